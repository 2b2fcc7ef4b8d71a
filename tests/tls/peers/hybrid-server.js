'use strict';
// The server half of an X25519MLKEM768 key exchange, for checking the client's hybrid share against an
// independent ML-KEM-768 (the vendored @noble/post-quantum, found through NODE_PATH) and Node's own
// X25519. Argument: the client share in hex (ML-KEM-768 encapsulation key, then the X25519 public key).
// Prints the server share (ciphertext, then the server's X25519 public key) and the shared secret (ML-KEM
// secret, then X25519 secret), in hex, one per line.
const crypto = require('node:crypto');
const { ml_kem768 } = require('@noble/post-quantum/ml-kem');

const share = Buffer.from(process.argv[2] || '', 'hex');
if (share.length !== 1216) {
  console.error('the client share must be 1216 bytes');
  process.exit(2);
}
const { cipherText, sharedSecret } = ml_kem768.encapsulate(share.subarray(0, 1184));
const server = crypto.generateKeyPairSync('x25519');
const serverPublic = Buffer.from(server.publicKey.export({ format: 'jwk' }).x, 'base64url');
const clientPublic = crypto.createPublicKey({
  key: { kty: 'OKP', crv: 'X25519', x: share.subarray(1184).toString('base64url') },
  format: 'jwk',
});
const x25519 = crypto.diffieHellman({ privateKey: server.privateKey, publicKey: clientPublic });
console.log(Buffer.concat([Buffer.from(cipherText), serverPublic]).toString('hex'));
console.log(Buffer.concat([Buffer.from(sharedSecret), x25519]).toString('hex'));

// The TLS 1.3 client against a scripted server on 127.0.0.1: a thread that answers the ClientHello with
// a ServerHello and an encrypted flight built here byte by byte (x25519, TLS_AES_128_GCM_SHA256, by
// default no certificate, so the client runs with server verification off), changed by each case to show
// how the client treats malformed or hostile flights. A second scripted server plays the first TLS 1.2
// flight up to ServerHelloDone.
// test-option: timeout:120
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "DerBuild.h"
#include "LoopbackWin.h"
#include "NClasses/NSha256.h"
#include "TaskRunner.h"
#include "crypto/NEd25519.h"
#include "crypto/NP256.h"
#include "crypto/NX25519.h"
#include "NClasses/NMemory.h"
#include "NClasses/NTcpStream.h"
#include "tls/NTls12.h"
#include "tls/NTlsCodec.h"
#include "tls/NTlsConn.h"
#include "tls/NTlsHandshake13.h"
#include "tls/NTlsKeySchedule.h"
#include "tls/NTlsRecord.h"

namespace {

// Runs the TLS client against a server thread that accepts one connection. RunHandshake starts
// Serve on a loopback listener, runs TlsHandshake13 inside a task, joins the thread and returns an
// Outcome. A Script carries each case's changes to Serve, and Seen carries back what the server
// observed. Serve derives the keys and transcript hashes on its own side, so a message added to
// the flight still gets a matching Finished and the client must refuse it for its content or
// order. Serve12 is the TLS 1.2 counterpart and stops once it has read the client's reply.
struct Script {
  u16 suite = 0x1301;
  // Only the number written into the key_share changes; the share that follows is the 32-byte
  // x25519 key whatever the group says.
  u16 group = 0x001D;
  std::string sessionEcho;       // legacy_session_id in the ServerHello
  // Sent unencrypted and left out of the transcript hash.
  Bytes beforeFlight;            // raw records sent between ServerHello and the encrypted flight
  // Type 8 with a two-byte body holding an empty extension list.
  Bytes encryptedExtensions = {8, 0, 0, 2, 0, 0};
  // Hashed and sealed together with EncryptedExtensions, so the Finished that follows still
  // matches these bytes.
  Bytes extraBeforeFinished;     // handshake messages between EE and Finished
  Bytes afterFinishedSameRecord; // handshake bytes sealed in the Finished's record
  bool emptyRecordFirst = false; // a protected handshake record with no content before the flight
  // The header takes the place of the Finished record. 16641 is 16384 + 257, one more than TLS 1.3
  // allows for a protected record.
  bool oversizedRecord = false;  // a record header declaring 16641 bytes
  // Serve does not read this; it takes effect only when a test passes its address to RunHandshake
  // as the suite list.
  u16 clientSuite = 0x1301;       // the one suite the client allows
  bool retryRequest = false;      // a HelloRetryRequest: its key_share names only a group
  bool keyUpdate = false;         // after the handshake: KeyUpdate (update_requested), then "hi" under new keys
  i32 certificateVerifies = 0;    // with a real Ed25519 Certificate: this many (valid) CertificateVerify
  i32 clientWrite = 0;            // after the handshake the client writes this many bytes (i * 7 mod 256)
};

// Filled in by the server thread, so read it only after that thread is joined. A server that
// returns early leaves the defaults, which count as not seen.
struct Seen {
  bool clientHello = false;
  bool serverName = false;
  bool clientFinished = false;
  bool keyUpdateAnswered = false;  // the client's KeyUpdate came under its old keys, before its own change
  std::vector<i32> written;        // plaintext lengths of the client's application records
  bool writtenIntact = false;      // and their bytes, joined, are what it wrote
};

// Five header bytes, then the body, with the length big-endian: Record(20, {1}) gives 20 3 3 0 1
// 1. The length has 16 bits, so the body must stay under 65536 bytes.
Bytes Record(u8 type, const Bytes& body) {
  Bytes r = {type, 3, 3, static_cast<u8>(body.size() >> 8), static_cast<u8>(body.size())};
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

// Keeps the five header bytes in `out`, so the content starts at index 5 and the whole buffer can
// go straight to the record opener.
bool ReadRecord(int s, Bytes* out) {
  u8 h[5];
  if (!LoopbackRecvAll(s, h, 5)) return false;
  out->assign(h, h + 5);
  size_t n = static_cast<size_t>(h[3] << 8 | h[4]);
  out->resize(5 + n);
  return n == 0 || LoopbackRecvAll(s, out->data() + 5, static_cast<int>(n));
}

// The x25519 share and whether server_name is present, from a ClientHello message.
bool ReadClientHello(const Bytes& m, u8 share[32], bool* serverName) {
  // Skips the message header, version and random to reach the session id length at offset 38. The
  // next three steps pass over the session id, the suites and the compression methods, each by its
  // own length prefix.
  size_t at = 4 + 2 + 32;
  at += 1 + m[at];
  at += 2 + TlsGet16(&m[at]);
  at += 1 + m[at];
  // Computed while `at` is still on the two-byte length of the extension list, hence the extra 2.
  size_t end = at + 2 + TlsGet16(&m[at]);
  at += 2;
  bool found = false;
  *serverName = false;
  while (at + 4 <= end) {
    u32 type = TlsGet16(&m[at]), size = TlsGet16(&m[at + 2]);
    if (type == 0) *serverName = true;
    if (type == 51) {
      // The extension body starts at at + 4 with a two-byte list length, so the first entry is at
      // at + 6. An entry is a group, a length and a key; other groups are stepped over by their
      // length.
      for (size_t p = at + 6; p + 4 <= at + 4 + size;) {
        u32 g = TlsGet16(&m[p]), n = TlsGet16(&m[p + 2]);
        if (g == 0x1D && n == 32) {
          memcpy(share, &m[p + 4], 32);
          found = true;
        }
        p += 4 + n;
      }
    }
    at += 4 + size;
  }
  return found;
}

void Append(Bytes* b, const u8* p, size_t n) { b->insert(b->end(), p, p + n); }

// The length is 24 bits, big-endian: an empty body with type 14 gives 14 0 0 0.
Bytes Handshake(u8 type, const Bytes& body) {
  Bytes m = {type, static_cast<u8>(body.size() >> 16), static_cast<u8>(body.size() >> 8), static_cast<u8>(body.size())};
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

// A certificate for "localhost" carrying the given public key (its own signature is not checked by a
// client with server verification off).
Bytes LeafCertificate(const Bytes& spki) {
  CertParts parts;
  parts.spki = spki;
  parts.subject = NameCn("localhost");
  return MakeCert(parts);
}

const u8 kEd25519Seed[32] = {9, 8, 7, 6, 5, 4, 3, 2, 1};

// Certificate and `count` CertificateVerify messages signed with kEd25519Seed over the transcript hash
// state `h` (which takes the Certificate in).
Bytes CertificateFlight(NHashContext* h, i32 count) {
  // The signing call takes the seed followed by the public key as one 64-byte buffer.
  u8 pair[64];
  memcpy(pair, kEd25519Seed, 32);
  Ed25519PublicFromSeed(kEd25519Seed, pair + 32);
  // A BIT STRING starts with its count of unused bits, zero here.
  Bytes bits = {0};
  Append(&bits, pair + 32, 32);
  Bytes cert = LeafCertificate(Seq({Seq({Oid(kOidEd25519)}), Tlv(0x03, bits)}));
  // An empty request context, the 24-bit list length, then the 24-bit certificate length. The list
  // counts those 3 length bytes and the 2 extension bytes added below, so a 300-byte certificate
  // gives 305 and then 300.
  Bytes body = {0, static_cast<u8>((cert.size() + 5) >> 16), static_cast<u8>((cert.size() + 5) >> 8),
                static_cast<u8>(cert.size() + 5), static_cast<u8>(cert.size() >> 16), static_cast<u8>(cert.size() >> 8),
                static_cast<u8>(cert.size())};
  body.insert(body.end(), cert.begin(), cert.end());
  body.insert(body.end(), {0, 0});
  Bytes flight = Handshake(11, body);
  // The signature covers the transcript through the Certificate, so this must come before the hash
  // is taken.
  HashUpdate(h, flight.data(), static_cast<i32>(flight.size()));
  // Finishing a copy leaves the running state able to take the CertificateVerify messages.
  NHashContext copy = *h;
  HashFinish(&copy);
  u8 hash[32], content[176], signature[64];
  memcpy(hash, copy.state, 32);
  // 64 spaces, the 33-character context string, a zero byte and the 32-byte hash make 130 bytes,
  // within the 176 reserved.
  i32 n = ServerCertVerifyContent(hash, 32, content, sizeof(content));
  Ed25519Sign(pair, content, n, kEd25519Pure, nullptr, 0, signature);
  Bytes cvBody = {8, 7, 0, 64};
  Append(&cvBody, signature, 64);
  // Each copy repeats the same signature and goes into the transcript, so with a count of 2 the
  // Finished still matches and the repeat itself is what the client has to refuse.
  for (i32 i = 0; i < count; ++i) {
    Bytes cv = Handshake(15, cvBody);
    HashUpdate(h, cv.data(), static_cast<i32>(cv.size()));
    flight.insert(flight.end(), cv.begin(), cv.end());
  }
  return flight;
}

void Serve(int listener, const Script& script, Seen* seen) {
  int s = LoopbackAccept(listener);
  if (s < 0) return;
  // Bounds the wait for a client that gave up, so the thread ends and the join in the caller
  // returns.
  LoopbackSetRecvTimeout(s, 5000);
  Bytes ch;
  u8 clientShare[32];
  if (!ReadRecord(s, &ch) || ch[5] != 1) return LoopbackClose(s);
  // The transcript covers handshake messages without record headers. The ClientHello is expected
  // to fit in this one record.
  Bytes chMessage(ch.begin() + 5, ch.end());
  seen->clientHello = ReadClientHello(chMessage, clientShare, &seen->serverName);
  u8 priv[32] = {7, 1, 2, 3}, pub[32], shared[32];
  X25519PublicKey(priv, pub);
  X25519(priv, clientShare, shared);

  Bytes sh = {3, 3};
  sh.insert(sh.end(), 32, 0x5A);
  sh.push_back(static_cast<u8>(script.sessionEcho.size()));
  sh.insert(sh.end(), script.sessionEcho.begin(), script.sessionEcho.end());
  sh.insert(sh.end(), {static_cast<u8>(script.suite >> 8), static_cast<u8>(script.suite), 0});
  // supported_versions picks 3, 4; the key_share body of 36 bytes is the group, the key length and
  // the 32-byte key.
  Bytes ext = {0, 43, 0, 2, 3, 4, 0, 51, 0, 36, static_cast<u8>(script.group >> 8), static_cast<u8>(script.group), 0, 32};
  Append(&ext, pub, 32);
  // Here the key_share body is two bytes, a group with no key after it.
  if (script.retryRequest) ext = {0, 43, 0, 2, 3, 4, 0, 51, 0, 2, 0, 0x17};
  sh.push_back(static_cast<u8>(ext.size() >> 8));
  sh.push_back(static_cast<u8>(ext.size()));
  sh.insert(sh.end(), ext.begin(), ext.end());
  Bytes shMessage = {2, 0, static_cast<u8>(sh.size() >> 8), static_cast<u8>(sh.size())};
  shMessage.insert(shMessage.end(), sh.begin(), sh.end());
  Bytes out = Record(22, shMessage);
  out.insert(out.end(), script.beforeFlight.begin(), script.beforeFlight.end());

  u8 early[32], hs[32], cs[32], ss[32], key[16], iv[12], hash[32];
  EarlySecretSha256(nullptr, 0, early);
  HandshakeSecretSha256(early, shared, 32, hs);
  NHashContext h;
  Sha256Init(&h);
  HashUpdate(&h, chMessage.data(), static_cast<i32>(chMessage.size()));
  HashUpdate(&h, shMessage.data(), static_cast<i32>(shMessage.size()));
  // The handshake traffic secrets depend on the two hellos only, so their hash is taken from a
  // copy before the flight is added.
  NHashContext afterHellos = h;
  HashFinish(&afterHellos);
  memcpy(hash, afterHellos.state, 32);
  DeriveSecretSha256(hs, "c hs traffic", hash, 32, cs);
  DeriveSecretSha256(hs, "s hs traffic", hash, 32, ss);
  // `ss` protects what the server sends; `cs` is kept for opening the client's Finished.
  TrafficKeyIvSha256(ss, 16, key, iv);

  Bytes flight = script.encryptedExtensions;
  flight.insert(flight.end(), script.extraBeforeFinished.begin(), script.extraBeforeFinished.end());
  HashUpdate(&h, flight.data(), static_cast<i32>(flight.size()));
  // CertificateFlight adds its messages to `h` itself; hashing them again here would make the
  // Finished wrong.
  if (script.certificateVerifies > 0) {
    Bytes certificate = CertificateFlight(&h, script.certificateVerifies);
    flight.insert(flight.end(), certificate.begin(), certificate.end());
  }
  NHashContext beforeFinished = h;
  HashFinish(&beforeFinished);
  memcpy(hash, beforeFinished.state, 32);
  u8 verify[32];
  FinishedVerifyDataSha256(ss, hash, verify);
  Bytes finished = {20, 0, 0, 32};
  Append(&finished, verify, 32);
  // The record number feeds the nonce and starts at 0 for a new key. With the empty record first,
  // the flight is number 1 and the Finished number 2.
  u64 seq = 0;
  // Full content plus 22 bytes: a 5-byte header, the inner type byte and a 16-byte tag.
  u8 sealed[16384 + 22];
  i32 n = 0;
  if (script.emptyRecordFirst) {
    AesGcmSealRecord128(key, iv, seq++, 22, nullptr, 0, sealed, &n);
    Append(&out, sealed, static_cast<size_t>(n));
  }
  AesGcmSealRecord128(key, iv, seq++, 22, flight.data(), static_cast<i32>(flight.size()), sealed, &n);
  Append(&out, sealed, static_cast<size_t>(n));
  // Added after the verify data is computed, so the Finished message itself stays correct.
  finished.insert(finished.end(), script.afterFinishedSameRecord.begin(), script.afterFinishedSameRecord.end());
  AesGcmSealRecord128(key, iv, seq++, 22, finished.data(), static_cast<i32>(finished.size()), sealed, &n);
  if (script.oversizedRecord) out.insert(out.end(), {23, 3, 3, 0x41, 0x01});
  else Append(&out, sealed, static_cast<size_t>(n));
  LoopbackSendAll(s, out.data(), static_cast<int>(out.size()));

  // The client's Finished, checked against the transcript through ours.
  Bytes record;
  u8 ckey[16], civ[12], expected[32];
  TrafficKeyIvSha256(cs, 16, ckey, civ);
  // Takes the 4-byte header and 32 bytes of verify data, leaving out anything appended to the same
  // record.
  HashUpdate(&h, finished.data(), 36);
  HashFinish(&h);
  memcpy(hash, h.state, 32);
  FinishedVerifyDataSha256(cs, hash, expected);
  // The next record must be the protected Finished. An alert in the clear or a closed connection
  // leaves clientFinished false.
  if (ReadRecord(s, &record) && record[0] == 23) {
    Bytes content(16384);
    i32 length = 0;
    u8 type = 0;
    seen->clientFinished = AesGcmOpenRecord128(ckey, civ, 0, record.data(), static_cast<i32>(record.size()),
                                               content.data(), &length, &type) &&
                           type == 22 && length == 36 && memcmp(content.data() + 4, expected, 32) == 0;
  }
  u8 master[32], sap[32], cap[32];
  MasterSecretSha256(hs, master);
  // `hash` still covers the transcript through the server's Finished. The application secrets need
  // exactly that, so the client's Finished is not added first.
  DeriveSecretSha256(master, "s ap traffic", hash, 32, sap);
  DeriveSecretSha256(master, "c ap traffic", hash, 32, cap);
  if (script.clientWrite > 0 && seen->clientFinished) {
    u8 k[16], v[12];
    TrafficKeyIvSha256(cap, 16, k, v);
    Bytes joined, content(16384 + 256);
    // Numbers restart at 0 under the application key. The loop ends when enough bytes have come,
    // or at the first record that cannot be read, does not open or is not application data.
    for (u64 sequence = 0; static_cast<i32>(joined.size()) < script.clientWrite && ReadRecord(s, &record); ++sequence) {
      i32 length = 0;
      u8 type = 0;
      if (!AesGcmOpenRecord128(k, v, sequence, record.data(), static_cast<i32>(record.size()), content.data(), &length,
                               &type) ||
          type != 23)
        break;
      seen->written.push_back(length);
      joined.insert(joined.end(), content.begin(), content.begin() + length);
    }
    // The length is checked first, then each byte against the pattern RunHandshake wrote; index 37
    // gives 259, stored as 3.
    seen->writtenIntact = static_cast<i32>(joined.size()) == script.clientWrite;
    for (size_t i = 0; seen->writtenIntact && i < joined.size(); ++i)
      seen->writtenIntact = joined[i] == static_cast<u8>(i * 7);
  }
  if (script.keyUpdate && seen->clientFinished) {
    u8 next[32], k[16], v[12];
    TrafficKeyIvSha256(sap, 16, k, v);
    const u8 update[5] = {24, 0, 0, 1, 1};
    Bytes send;
    // The KeyUpdate itself still goes under the old server key, as that key's first record.
    AesGcmSealRecord128(k, v, 0, 22, update, 5, sealed, &n);
    Append(&send, sealed, static_cast<size_t>(n));
    NextTrafficSecretSha256(sap, next);
    TrafficKeyIvSha256(next, 16, k, v);
    // A new key starts again at record 0, so the client can read "hi" only after changing its
    // receive keys.
    AesGcmSealRecord128(k, v, 0, 23, reinterpret_cast<const u8*>("hi"), 2, sealed, &n);
    Append(&send, sealed, static_cast<size_t>(n));
    LoopbackSendAll(s, send.data(), static_cast<int>(send.size()));
    // The answer must be the first record under the client's original application key. A script
    // that also set clientWrite would use up number 0 before this point.
    TrafficKeyIvSha256(cap, 16, k, v);
    Bytes content(16384);
    i32 length = 0;
    u8 type = 0;
    seen->keyUpdateAnswered = ReadRecord(s, &record) &&
                              AesGcmOpenRecord128(k, v, 0, record.data(), static_cast<i32>(record.size()),
                                                  content.data(), &length, &type) &&
                              type == 22 && length == 5 && memcmp(content.data(), "\x18\x00\x00\x01\x00", 5) == 0;
  }
  LoopbackClose(s);
}

struct Outcome {
  bool ok = false;
  i32 written = 0;   // what TlsWrite answered
  std::string read;  // application data read after the handshake
  Seen seen;
};

// `suites` points to a single suite; null leaves the client's default list. The client runs in a
// task because the connection needs that task's scheduler loop.
Outcome RunHandshake(const Script& script, const char* serverName = "localhost", const u16* suites = nullptr,
            bool hybrid = true) {
  int port = 0;
  int listener = LoopbackListen(&port, false, 4);
  Outcome o;
  // The thread holds references to `script` and `o`, so it has to be joined before this function
  // returns.
  std::thread server([&] { Serve(listener, script, &o.seen); });
  RunInTask([&] {
    NTlsConn conn;
    TlsConnInit(&conn, CurrentTask()->scheduler->loop);
    TlsSetInsecure(&conn, true);
    conn.hybridEnabled = hybrid ? 1 : 0;
    if (suites) TlsSetCipherSuites(&conn, suites, 1);
    // The handshake itself, without the connect operation's TLS 1.2 retry.
    conn.stream = static_cast<NTcpStream*>(MemAlloc(sizeof(NTcpStream)));
    TcpStreamInit(conn.stream, conn.loop);
    StringAssignCStr(&conn.serverName, serverName);
    // The address is fixed whatever `serverName` is, so a test can vary the name without any
    // lookup.
    if (TcpConnectHost(conn.stream, "127.0.0.1", static_cast<u16>(port), 5000))
      o.ok = TlsHandshake13(&conn, serverName, 5000);
    if (o.ok && script.clientWrite > 0) {
      // The handshake was called directly, so the connection is marked as connected here before it
      // is used for data.
      conn.connected = 1;
      Bytes data(static_cast<size_t>(script.clientWrite));
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 7);
      o.written = TlsWrite(&conn, data.data(), script.clientWrite);
    }
    if (o.ok && script.keyUpdate) {
      conn.connected = 1;
      u8 buf[16];
      i32 got = TlsRead(&conn, buf, sizeof(buf), 5000);
      if (got > 0) o.read.assign(reinterpret_cast<char*>(buf), static_cast<size_t>(got));
    }
    TlsConnDestroy(&conn);
  });
  // Only after the join are the server's writes to `o.seen` complete and readable from this
  // thread.
  server.join();
  LoopbackClose(listener);
  return o;
}

Bytes Ticket() { return {4, 0, 0, 13, 0, 0, 0, 60, 0, 0, 0, 1, 0, 0, 1, 'T', 0, 0}; }

// Each case starts from a default Script and gets its own connection, so one refusal cannot affect
// the next case.
TEST(TlsScriptedPeer, FlightsAcceptedAndRefused) {
  struct Case {
    const char* what;
    Script script;
    bool ok;
  };
  std::vector<Case> cases;
  cases.push_back({"plain flight", Script(), true});
  Script ccs;
  ccs.beforeFlight = Record(20, {1});
  cases.push_back({"compatibility ChangeCipherSpec", ccs, true});
  Script ccsJunk;
  ccsJunk.beforeFlight = Record(20, {2});
  cases.push_back({"ChangeCipherSpec holding 2", ccsJunk, false});
  Script ccsLong;
  ccsLong.beforeFlight = Record(20, {1, 1});
  cases.push_back({"ChangeCipherSpec of two bytes", ccsLong, false});
  Script warning;
  // Level 1 is a warning, which the client must pass over; the next case sends level 2, which must
  // end the handshake.
  warning.beforeFlight = Record(21, {1, 112});
  cases.push_back({"warning alert", warning, true});
  Script fatal;
  fatal.beforeFlight = Record(21, {2, 40});
  cases.push_back({"fatal alert", fatal, false});
  Script ticketInFinished;
  ticketInFinished.afterFinishedSameRecord = Ticket();
  cases.push_back({"ticket in the Finished record", ticketInFinished, false});
  Script suite;
  suite.clientSuite = 0x1303;  // the server still answers 0x1301, with keys right for it
  cases.push_back({"suite outside the caller's list", suite, false});
  Script echo;
  echo.sessionEcho = "x";
  cases.push_back({"non-empty session id echo", echo, false});
  Script empty;
  empty.emptyRecordFirst = true;
  cases.push_back({"zero-length handshake record", empty, false});
  Script oversized;
  oversized.oversizedRecord = true;
  cases.push_back({"record over the limit", oversized, false});
  Script twoEe;
  twoEe.extraBeforeFinished = {8, 0, 0, 2, 0, 0};
  cases.push_back({"two EncryptedExtensions", twoEe, false});
  Script cvOnly;
  // Scheme 0x0807 with a zero-length signature, in a flight that has no Certificate.
  cvOnly.extraBeforeFinished = {15, 0, 0, 4, 8, 7, 0, 0};
  cases.push_back({"CertificateVerify without Certificate", cvOnly, false});
  Script alpn;
  // The lengths nest: 11 for the body, 9 for the extension list, 5 for the ALPN extension, 3 for
  // its name list and 2 for "h2".
  alpn.encryptedExtensions = {8, 0, 0, 11, 0, 9, 0, 16, 0, 5, 0, 3, 2, 'h', '2'};
  cases.push_back({"ALPN answer to no offer", alpn, false});
  Script retry;
  retry.retryRequest = true;
  cases.push_back({"HelloRetryRequest", retry, false});
  Script hybrid;
  hybrid.group = 0x11EC;
  cases.push_back({"hybrid group not offered", hybrid, false});
  Script certified;
  certified.certificateVerifies = 1;
  cases.push_back({"Certificate and its CertificateVerify", certified, true});
  Script twoCv;
  twoCv.certificateVerifies = 2;
  cases.push_back({"two CertificateVerify after a Certificate", twoCv, false});

  for (const Case& c : cases) {
    // Hybrid is switched off only for the 0x11EC case, so that the server answers with a group the
    // client did not offer.
    Outcome o = RunHandshake(c.script, "localhost", &c.script.clientSuite, c.script.group != 0x11EC);
    // Checked for refused cases too, so a failure before the ClientHello cannot pass as a refusal.
    EXPECT_TRUE(o.seen.clientHello) << c.what;
    EXPECT_EQ(o.ok, c.ok) << c.what;
    if (c.ok) {
      EXPECT_TRUE(o.seen.clientFinished) << c.what;
    }
  }
}

// Reading "hi" shows that the client moved to the new receive keys; the server's flag shows that
// its own answer still used the old send keys.
TEST(TlsScriptedPeer, KeyUpdateAnsweredBeforeTheKeysChange) {
  Script script;
  script.keyUpdate = true;
  Outcome o = RunHandshake(script);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.read, "hi");
  EXPECT_TRUE(o.seen.keyUpdateAnswered);
}

TEST(TlsScriptedPeer, LargeWriteSplitIntoFullRecords) {
  Script script;
  script.clientWrite = 20000;
  Outcome o = RunHandshake(script);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.written, 20000);
  // 20000 bytes are one full record of 16384 and a rest of 3616.
  EXPECT_EQ(o.seen.written, (std::vector<i32>{16384, 3616}));
  EXPECT_TRUE(o.seen.writtenIntact);
}

// server_name carries host names, not IP literals. The handshake must succeed in all three cases,
// and only the presence of the extension differs.
TEST(TlsScriptedPeer, NoServerNameForAddresses) {
  struct Case {
    const char* name;
    bool sent;
  };
  const Case kCases[] = {{"localhost", true}, {"127.0.0.1", false}, {"::1", false}};
  for (const Case& c : kCases) {
    Outcome o = RunHandshake(Script(), c.name);
    EXPECT_TRUE(o.ok) << c.name;
    EXPECT_EQ(o.seen.serverName, c.sent) << c.name;
  }
}

// The first TLS 1.2 flight from a P-256 leaf, with its ServerKeyExchange signed by that leaf's key and
// labelled with `scheme`, under `suite`.
struct Flight12 {
  // Goes into the ServerHello; the leaf stays a P-256 key whatever suite is named.
  u16 suite;
  u16 scheme;
};

// Whether the client, after the flight, went on with its ClientKeyExchange.
void Serve12(int listener, const Flight12& f, bool* keyExchangeSent) {
  int s = LoopbackAccept(listener);
  if (s < 0) return;
  LoopbackSetRecvTimeout(s, 5000);
  Bytes ch;
  // The minimum of 43 bytes guarantees that the client random, taken from offsets 11 to 42 below,
  // is there.
  if (!ReadRecord(s, &ch) || ch.size() < 5 + 4 + 2 + 32 || ch[5] != 1) return LoopbackClose(s);
  const u8 leafKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  const u8 ephemeral[32] = {5, 4, 3, 2, 1};
  u8 leafPublic[64], point[64], rs[64], digest[32];
  P256PublicKey(leafKey, leafPublic);
  P256PublicKey(ephemeral, point);

  Bytes hello = {3, 3};
  hello.insert(hello.end(), 32, 0x3C);
  // An empty session id, the suite and compression 0; no extension block follows.
  hello.insert(hello.end(), {0, static_cast<u8>(f.suite >> 8), static_cast<u8>(f.suite), 0});
  Bytes bits = {0, 4};
  Append(&bits, leafPublic, 64);
  Bytes cert = LeafCertificate(Seq({Seq({Oid(kOidEcPublicKey), Oid(kOidP256)}), Tlv(0x03, bits)}));
  // Unlike the TLS 1.3 form there is no context and no per-certificate extensions, so the list is
  // only 3 bytes longer than the certificate.
  Bytes certBody = {static_cast<u8>((cert.size() + 3) >> 16), static_cast<u8>((cert.size() + 3) >> 8),
                    static_cast<u8>(cert.size() + 3), static_cast<u8>(cert.size() >> 16),
                    static_cast<u8>(cert.size() >> 8), static_cast<u8>(cert.size())};
  certBody.insert(certBody.end(), cert.begin(), cert.end());
  // A named curve (3), group 23 for P-256, then a 65-byte point: the marker 4 and the 64
  // coordinate bytes.
  Bytes params = {3, 0, 23, 65, 4};
  Append(&params, point, 64);
  Bytes signedData(ch.begin() + 11, ch.begin() + 43);  // the client random
  // The server random is bytes 2 to 33 of the hello. The signature covers both randoms and then
  // the parameters, in that order.
  signedData.insert(signedData.end(), hello.begin() + 2, hello.begin() + 34);
  signedData.insert(signedData.end(), params.begin(), params.end());
  Sha256Digest(signedData.data(), static_cast<i32>(signedData.size()), digest);
  // The signature is ECDSA over SHA-256 in every case; `scheme` changes only the label sent with
  // it.
  P256Sign(leafKey, digest, rs);
  // Encodes one half of the raw signature as a DER INTEGER. Leading zeros go unless the next byte
  // has its top bit set, and a first byte of 0x80 or more gets a zero in front so it does not read
  // as negative: 00 12 becomes 12, and 80 becomes 00 80.
  auto integer = [](const u8* half) {
    Bytes v(half, half + 32);
    while (v.size() > 1 && v[0] == 0 && !(v[1] & 0x80)) v.erase(v.begin());
    if (v[0] & 0x80) v.insert(v.begin(), 0);
    return Tlv(0x02, v);
  };
  Bytes signature = Seq({integer(rs), integer(rs + 32)});
  Bytes ske = params;
  // One byte is enough for the length: two INTEGERs of at most 35 bytes and the SEQUENCE header
  // make 72.
  ske.insert(ske.end(), {static_cast<u8>(f.scheme >> 8), static_cast<u8>(f.scheme), 0,
                         static_cast<u8>(signature.size())});
  ske.insert(ske.end(), signature.begin(), signature.end());
  Bytes flight = Handshake(2, hello);
  // All four messages share one record, and ServerHelloDone has an empty body.
  for (const Bytes& m : {Handshake(11, certBody), Handshake(12, ske), Handshake(14, {})})
    flight.insert(flight.end(), m.begin(), m.end());
  Bytes out = Record(22, flight);
  LoopbackSendAll(s, out.data(), static_cast<int>(out.size()));
  // A handshake record starting with type 16 means the client accepted the key exchange; an alert
  // or a closed connection gives false.
  Bytes reply;
  *keyExchangeSent = ReadRecord(s, &reply) && reply.size() > 5 && reply[0] == 22 && reply[5] == 16;
  LoopbackClose(s);
}

// Certificate verification is off, yet the client must still refuse a key exchange whose suite,
// signature label and leaf key type do not agree.
TEST(TlsScriptedPeer, Tls12KeyExchangeSignedForTheSuitesKeyType) {
  struct Case {
    const char* what;
    Flight12 flight;
    bool accepted;
  };
  const Case kCases[] = {
      {"ECDSA suite, ECDSA signature", {0xC02B, 0x0403}, true},
      {"RSA suite, ECDSA signature by the P-256 leaf", {0xC02F, 0x0403}, false},
      {"RSA suite, the ECDSA signature labelled PKCS#1", {0xC02F, 0x0401}, false},
      {"ECDSA suite, the ECDSA signature labelled RSA-PSS", {0xC02B, 0x0804}, false},
  };
  for (const Case& c : kCases) {
    int port = 0;
    int listener = LoopbackListen(&port, false, 4);
    bool sent = false;
    std::thread server([&] { Serve12(listener, c.flight, &sent); });
    RunInTask([&] {
      NTlsConn conn;
      TlsConnInit(&conn, CurrentTask()->scheduler->loop);
      TlsSetInsecure(&conn, true);
      conn.stream = static_cast<NTcpStream*>(MemAlloc(sizeof(NTcpStream)));
      TcpStreamInit(conn.stream, conn.loop);
      // The server stops after its flight, so the handshake fails in every case.
      if (TcpConnectHost(conn.stream, "127.0.0.1", static_cast<u16>(port), 5000)) {
        EXPECT_FALSE(TlsHandshake12(&conn, "localhost", 5000)) << c.what;
      }
      TlsConnDestroy(&conn);
    });
    server.join();
    LoopbackClose(listener);
    // The handshake fails in all four cases, so the ClientKeyExchange is what tells acceptance
    // from refusal. It is read after the join, when the server thread has finished writing it.
    EXPECT_EQ(sent, c.accepted) << c.what;
  }
}

}  // namespace

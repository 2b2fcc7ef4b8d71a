// Ed25519 signatures with the Ed25519ctx and Ed25519ph variants.
#pragma once
#include "NClasses/NTypes.h"

// Mode: -1 pure Ed25519 (context ignored), 1 Ed25519ph (the caller passes SHA-512 of the message as the
// message), any other value Ed25519ctx.
static const i32 kEd25519Pure = -1;
static const i32 kEd25519Ph = 1;

// keyPair: 32-byte seed then the 32-byte public key. The public half is checked against the one
// derived from the seed: a mismatch is refused (signing under a foreign public key would expose the
// private scalar). False with 64 zero bytes on every refusal; false when signatureOut is null.
bool Ed25519Sign(const u8 keyPair[64], const u8* message, i32 messageLength, i32 mode, const u8* context,
                 i32 contextLength, u8 signatureOut[64]);
bool Ed25519Verify(const u8 publicKey[32], const u8* message, i32 messageLength, i32 mode, const u8* context,
                   i32 contextLength, const u8 signature[64]);
// The public key of a 32-byte seed; out zeroed when the seed is null.
void Ed25519PublicFromSeed(const u8 seed[32], u8 out[32]);

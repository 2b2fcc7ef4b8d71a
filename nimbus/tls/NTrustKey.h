// A raw Ed25519 trust key from the bytes a caller hands over as a trusted key.
#pragma once
#include "NClasses/NTypes.h"

// The Ed25519 key of a DER certificate, or of a DER SubjectPublicKeyInfo that fills the data exactly;
// both read strictly. Bytes that merely contain the Ed25519 OID somewhere are not a key.
bool ExtractEd25519Key(const u8* data, i32 length, u8* out32);

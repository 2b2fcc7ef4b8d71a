/*
 * Keeps TLS 1.3 session tickets in a fixed-size cache and resumes later connections with them. A
 * received ticket is stored with its PSK under host, port and a digest of the trust settings; a
 * later connection with the same key takes it out, offers it and afterwards fills in the binder.
 * Taking removes the entry, so a stored ticket is offered at most once. The used slots are the
 * first entryCount of the array, and each slot owns its buffers. Nothing here locks the cache.
 */
#include "NTlsTickets.h"

#include <stdio.h>
#include <string.h>

#include "NClasses/NClock.h"
#include "NClasses/NSha256.h"
#include "crypto/NWipe.h"
#include "tls/NTlsCodec.h"
#include "tls/NTlsConn.h"
#include "tls/NTlsKeySchedule.h"
#include "tls/NTlsRecord.h"

namespace {

// Swaps the key and ticket buffers instead of overwriting them, so each buffer keeps exactly one
// owner. Afterwards from still holds its secret and the old ticket of to; the caller must move
// another slot into it or clear it.
void MoveSlot(NTlsTicket* to, NTlsTicket* from) {
  StringSwap(&to->key, &from->key);
  StringAssignCStr(&from->key, "");
  NByteArray t = to->ticket;
  to->ticket = from->ticket;
  from->ticket = t;
  memcpy(to->secret, from->secret, 48);
  to->secretLength = from->secretLength;
  to->suite = from->suite;
  to->lifetime = from->lifetime;
  to->ageAdd = from->ageAdd;
  to->issuedMs = from->issuedMs;
}

}  // namespace

// Must run before any other call on the ticket. On a ticket already in use it would drop the
// buffers without freeing them.
void TicketInit(NTlsTicket* ticket) {
  memset(ticket, 0, sizeof(*ticket));
  StringInit(&ticket->key);
  BytesInit(&ticket->ticket);
}

void TicketClear(NTlsTicket* ticket) {
  StringAssignCStr(&ticket->key, "");
  BytesRelease(&ticket->ticket);
  WipeBytes(ticket->secret, sizeof(ticket->secret));
  ticket->secretLength = 0;
  ticket->suite = 0;
  ticket->lifetime = 0;
  ticket->ageAdd = 0;
  ticket->issuedMs = 0;
}

void TicketRelease(NTlsTicket* ticket) {
  TicketClear(ticket);
  StringRelease(&ticket->key);
  BytesRelease(&ticket->ticket);
}

void TicketCacheInit(NTlsTicketCache* cache) {
  for (NTlsTicket& t : cache->entries) TicketInit(&t);
  cache->entryCount = 0;
}

// The second loop covers the unused slots too, because TicketCacheInit set up a string and a byte
// array in every one.
void TicketCacheDestroy(NTlsTicketCache* cache) {
  for (i32 i = 0; i < cache->entryCount; ++i) TicketClear(&cache->entries[i]);
  cache->entryCount = 0;
  for (NTlsTicket& t : cache->entries) TicketRelease(&t);
}

// Lowercases ASCII letters so that host names match in any case. Host "Example.COM", port 443 and
// settings 0x1f give "example.com:443/000000000000001f". The host part stops at 255 characters,
// and the suffix takes at most 23 more plus the terminator, so 288 bytes hold it.
NString TicketKey(const char* host, u16 port, u64 settings) {
  char key[256 + 32];
  i32 n = 0;
  for (; host && host[n] && n < 255; ++n) {
    char c = host[n];
    key[n] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  snprintf(key + n, sizeof(key) - static_cast<size_t>(n), ":%u/%016llx", static_cast<unsigned>(port),
           static_cast<unsigned long long>(settings));
  return StringFromCStr(key);
}

i32 TicketCacheFind(const NTlsTicketCache* cache, const NString* key) {
  for (i32 i = 0; i < cache->entryCount; ++i) {
    const NString* k = &cache->entries[i].key;
    if (StringLength(k) == StringLength(key) && memcmp(StringData(k), StringData(key), static_cast<size_t>(StringLength(key))) == 0)
      return i;
  }
  return -1;
}

// Closes the gap by moving later slots down one place, which keeps the used ones contiguous.
// Removing 0 of 3 moves 1 to 0 and 2 to 1, then clears slot 2, which by now holds the removed
// ticket buffer.
void TicketCacheRemoveAt(NTlsTicketCache* cache, i32 index) {
  if (index < 0 || index >= cache->entryCount) return;
  for (i32 i = index; i + 1 < cache->entryCount; ++i) MoveSlot(&cache->entries[i], &cache->entries[i + 1]);
  TicketClear(&cache->entries[cache->entryCount - 1]);
  --cache->entryCount;
}

bool TicketCacheStore(NTlsTicketCache* cache, const char* host, u16 port, u64 settings, const u8* ticket,
                      i32 ticketLength, const u8* secret, i32 secretLength, u16 suite, u32 lifetime, u32 ageAdd,
                      u64 nowMs) {
  if (!cache || !host || !host[0] || !ticket || ticketLength < 1 || ticketLength > kTicketMaxLength || !secret ||
      (secretLength != 32 && secretLength != 48) || lifetime < 1 || lifetime > kTicketMaxLifetime)
    return false;
  // Copied before the cache is touched, so a failed copy neither evicts nor alters an entry.
  NByteArray copy = BytesFromData(ticket, static_cast<u32>(ticketLength));
  if (static_cast<i32>(BytesSize(&copy)) != ticketLength) return false;
  NString key = TicketKey(host, port, settings);
  i32 slot = TicketCacheFind(cache, &key);
  if (slot < 0) {
    // Only a new key needs room; a known key reuses its slot, which keeps keys unique. When the
    // cache is full, the entry with the smallest issue time goes, the lower index winning a tie.
    if (cache->entryCount == kTicketCacheSlots) {
      i32 oldest = 0;
      for (i32 i = 1; i < cache->entryCount; ++i) {
        if (cache->entries[i].issuedMs < cache->entries[oldest].issuedMs) oldest = i;
      }
      TicketCacheRemoveAt(cache, oldest);
    }
    slot = cache->entryCount++;
  }
  NTlsTicket* t = &cache->entries[slot];
  // After the swap, key holds the slot's former string, and that is what gets released.
  StringSwap(&t->key, &key);
  StringRelease(&key);
  BytesRelease(&t->ticket);
  t->ticket = copy;
  // Zeroed first so that a 32-byte secret leaves nothing of an earlier 48-byte one behind it;
  // TicketCacheTake copies all 48 bytes.
  memset(t->secret, 0, sizeof(t->secret));
  memcpy(t->secret, secret, static_cast<size_t>(secretLength));
  t->secretLength = secretLength;
  t->suite = suite;
  t->lifetime = lifetime;
  t->ageAdd = ageAdd;
  t->issuedMs = nowMs;
  return true;
}

// Removes the matching entry whether it is still valid or not, so an expired ticket is dropped on
// lookup. out must have been through TicketInit and is filled before the slot is cleared.
bool TicketCacheTake(NTlsTicketCache* cache, const char* host, u16 port, u64 settings, u64 nowMs, NTlsTicket* out) {
  if (!cache || !host || !out) return false;
  NString key = TicketKey(host, port, settings);
  i32 slot = TicketCacheFind(cache, &key);
  StringRelease(&key);
  if (slot < 0) return false;
  NTlsTicket* t = &cache->entries[slot];
  // The order test comes first because the unsigned subtraction would wrap for an issue time in
  // the future. A lifetime of 7200 seconds is valid up to an age of 7199999 ms.
  bool valid = t->secretLength != 0 && t->lifetime != 0 && nowMs >= t->issuedMs &&
               nowMs - t->issuedMs < static_cast<u64>(t->lifetime) * 1000;
  if (valid) {
    StringAssign(&out->key, &t->key);
    BytesAssign(&out->ticket, &t->ticket);
    memcpy(out->secret, t->secret, 48);
    out->secretLength = t->secretLength;
    out->suite = t->suite;
    out->lifetime = t->lifetime;
    out->ageAdd = t->ageAdd;
    out->issuedMs = t->issuedMs;
  }
  TicketCacheRemoveAt(cache, slot);
  return valid;
}

// Condenses the trust settings into 64 bits for the cache key, so a ticket earned under one set of
// anchors or pins is not found by a connection with another.
u64 TlsTicketSettings(const NTlsConn* conn) {
  NHashContext h;
  Sha256Init(&h);
  u8 flags[2] = {conn->insecure, conn->useSystemStore};
  HashUpdate(&h, flags, 2);
  // The counts are hashed ahead of the lists so that bytes shifted from one list to the next do
  // not give the same input.
  i32 counts[4] = {conn->trustKeyCount, conn->anchors.count, conn->pinnedKeyCount, StringLength(&conn->pins)};
  HashUpdate(&h, counts, sizeof(counts));
  HashUpdate(&h, BytesData(&conn->trustKeys), conn->trustKeyCount * 32);
  if (conn->anchors.count > 0)
    HashUpdate(&h, conn->anchors.items, conn->anchors.count * static_cast<i32>(sizeof(NCertKey)));
  HashUpdate(&h, BytesData(&conn->pinnedKeys), conn->pinnedKeyCount * 32);
  HashUpdate(&h, StringData(&conn->pins), StringLength(&conn->pins));
  HashFinish(&h);
  u64 settings;
  memcpy(&settings, h.state, 8);
  return settings;
}

// A ticket from a connection whose server was not verified could come from anyone in the path; it is
// never kept, so no later connection can resume into it.
void TlsOnNewSessionTicket(NTlsConn* conn, const u8* message, i32 length) {
  // Type 4 is NewSessionTicket. More than 3 bytes are needed to read the type and the 24-bit
  // length after it.
  if (!conn->ticketCache || !conn->resumptionReady || conn->insecure || !message || length <= 3 || message[0] != 4)
    return;
  i32 bodyLength = static_cast<i32>(TlsGet24(message + 1));
  if (bodyLength == 0 || bodyLength > length - 4) return;
  u32 lifetime, ageAdd;
  const u8 *nonce, *ticket;
  i32 nonceLength, ticketLength;
  if (!ParseNewSessionTicket(message + 4, bodyLength, &lifetime, &ageAdd, &nonce, &nonceLength, &ticket, &ticketLength))
    return;
  u8 psk[48];
  // The PSK is bound to this ticket's nonce, so several tickets from one connection get different
  // keys. Its length follows the hash of the suite.
  bool ok = conn->hashLength == 48 ? ResumptionPskSha384(conn->resumptionSecret, nonce, nonceLength, psk)
                                   : ResumptionPskSha256(conn->resumptionSecret, nonce, nonceLength, psk);
  if (ok && TicketCacheStore(conn->ticketCache, StringData(&conn->serverName), conn->serverPort,
                             TlsTicketSettings(conn), ticket, ticketLength, psk, conn->hashLength, conn->suite,
                             lifetime, ageAdd, MonotonicMs()))
    conn->ticketStored = 1;
  WipeBytes(psk, sizeof(psk));
}

// Resumption is optional, so every path returns true and the handshake simply goes on without a
// PSK. Pins and OCSP rule it out because a resumed TLS 1.3 handshake carries no server certificate
// to check.
bool TlsOfferTicket(NTlsConn* conn, u8* block, i32* blockLength, i32 blockCapacity) {
  if (StringLength(&conn->pins) > 0 || conn->pinnedKeyCount > 0 || conn->requireOcsp || !conn->ticketCache ||
      conn->insecure)
    return true;
  NTlsTicket t;
  TicketInit(&t);
  u64 now = MonotonicMs();
  bool usable = TicketCacheTake(conn->ticketCache, StringData(&conn->serverName), conn->serverPort,
                                TlsTicketSettings(conn), now, &t) &&
                (t.secretLength == 32 || t.secretLength == 48) && BytesSize(&t.ticket) > 0;
  if (usable) {
    // Mode 1 is psk_dhe_ke, which keeps a fresh key exchange in the resumed handshake.
    const u8 mode = 1;
    i32 n = BuildPskModesExtension(&mode, 1, block + *blockLength, blockCapacity - *blockLength);
    if (n > 0) {
      *blockLength += n;
      const u8* id = BytesData(&t.ticket);
      i32 idLength = static_cast<i32>(BytesSize(&t.ticket));
      // The sum wraps modulo 2^32, as the protocol defines it: an age of 4000 ms with ageAdd
      // 4294967290 is sent as 3994.
      u32 age = static_cast<u32>(now - t.issuedMs) + t.ageAdd;
      i32 binderOffset = 0;
      // This extension must stay the last one in the block, since TlsFillBinder finds the binder
      // by counting back from the end of the message.
      n = BuildPreSharedKeyExtension(&id, &idLength, &age, 1, t.secretLength, block + *blockLength,
                                     blockCapacity - *blockLength, &binderOffset);
      if (n > 0) {
        *blockLength += n;
        conn->pskOffered = 1;
        memcpy(conn->offeredPsk, t.secret, 48);
        conn->offeredPskLength = t.secretLength;
      }
    }
  }
  TicketRelease(&t);
  return true;
}

// Run this on the otherwise finished message: the binder authenticates every byte before the
// binders list, so a later change there would invalidate it.
bool TlsFillBinder(NTlsConn* conn, u8* message, i32 length) {
  i32 h = conn->offeredPskLength;
  // Subtracts the 2-byte list length, the 1-byte binder length and the binder. With 512 bytes and
  // h = 32, the first 477 are hashed and the binder fills 480 to 511.
  i32 truncated = length - (2 + 1 + h);  // the binders list is the last thing in the message
  if (truncated <= 0 || truncated >= length) return false;
  u8 early[48], binderKey[48], hash[48], binder[48];
  bool ok;
  if (h == 48) {
    EarlySecretSha384(conn->offeredPsk, 48, early);
    Sha384Bytes(message, truncated, hash);
    ok = BinderKeySha384(early, false, binderKey) && PskBinderSha384(binderKey, hash, binder);
  } else {
    EarlySecretSha256(conn->offeredPsk, 32, early);
    Sha256Digest(message, truncated, hash);
    ok = BinderKeySha256(early, false, binderKey) && PskBinderSha256(binderKey, hash, binder);
  }
  if (ok) memcpy(message + truncated + 3, binder, static_cast<size_t>(h));
  WipeBytes(early, sizeof(early));
  WipeBytes(binderKey, sizeof(binderKey));
  WipeBytes(binder, sizeof(binder));
  return ok;
}

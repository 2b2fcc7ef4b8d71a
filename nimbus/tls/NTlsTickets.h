// Session tickets kept in memory for resumption, keyed by host, port and the verification settings of the
// connection that received them, so that a ticket from one trust setting never resumes under another.
#pragma once
#include "NClasses/NByteArray.h"
#include "NClasses/NString.h"
#include "NClasses/NTypes.h"

constexpr i32 kTicketCacheSlots = 32;
constexpr i32 kTicketMaxLength = 4096;
constexpr u32 kTicketMaxLifetime = 604800;

struct NTlsTicket {
  NString key;
  NByteArray ticket;
  u8 secret[48];
  i32 secretLength;
  u16 suite;
  u32 lifetime;
  u32 ageAdd;
  u64 issuedMs;
};

struct NTlsTicketCache {
  NTlsTicket entries[kTicketCacheSlots];
  i32 entryCount;
};

struct NTlsConn;

void TicketInit(NTlsTicket* ticket);
void TicketClear(NTlsTicket* ticket);
void TicketRelease(NTlsTicket* ticket);
void TicketCacheInit(NTlsTicketCache* cache);
void TicketCacheDestroy(NTlsTicketCache* cache);
// `settings` identifies the verification settings the ticket was obtained under (TlsTicketSettings).
bool TicketCacheStore(NTlsTicketCache* cache, const char* host, u16 port, u64 settings, const u8* ticket,
                      i32 ticketLength, const u8* secret, i32 secretLength, u16 suite, u32 lifetime, u32 ageAdd,
                      u64 nowMs);
bool TicketCacheTake(NTlsTicketCache* cache, const char* host, u16 port, u64 settings, u64 nowMs, NTlsTicket* out);
i32 TicketCacheFind(const NTlsTicketCache* cache, const NString* key);
void TicketCacheRemoveAt(NTlsTicketCache* cache, i32 index);
// The cache key: the host lower-cased (at most 255 bytes), ":port", "/" and the settings in hex.
NString TicketKey(const char* host, u16 port, u64 settings);

// A digest of what the connection trusts (system store switch, raw keys, anchors, pinned keys, pins).
u64 TlsTicketSettings(const NTlsConn* conn);
void TlsOnNewSessionTicket(NTlsConn* conn, const u8* message, i32 length);
// Appends psk_key_exchange_modes and pre_shared_key to a ClientHello's caller block when a ticket is at
// hand; the block's length grows. Returns false only for a failure that must stop the ClientHello.
bool TlsOfferTicket(NTlsConn* conn, u8* block, i32* blockLength, i32 blockCapacity);
// Writes the binder into a ClientHello message built with an offered ticket.
bool TlsFillBinder(NTlsConn* conn, u8* message, i32 length);

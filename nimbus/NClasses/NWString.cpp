/*
 * Binds the shared string template nstr::Rep to 16-bit units and exposes it as plain functions on
 * NWString. Most of them pass the data pointer straight to W, which holds the buffer logic; null
 * arguments and the choice of substring are handled here. Results that are new strings go through
 * Wrap.
 */
#include "NWString.h"

#include "NStringRep.h"

typedef nstr::Rep<wchar16> W;

// Replaces a null from W with the empty record, so a wrapped string has no null data pointer.
static NWString Wrap(wchar16* p) { return NWString{p ? p : W::Empty()}; }

void WStringInit(NWString* s) { s->data = W::Empty(); }
NWString WStringNull() { return Wrap(nullptr); }

NWString WStringFromWCStr(const wchar16* text) {
  if (!text) return WStringNull();
  return Wrap(W::FromData(text, W::CStrLength(text)));
}

NWString WStringFromData(const wchar16* data, i32 length) {
  if (!data || length < 0) return WStringNull();
  return Wrap(W::FromData(data, length));
}

NWString WStringCopy(const NWString* source) { return Wrap(W::Copy(source->data)); }

NWString WStringMove(NWString* source) {
  NWString out = Wrap(source->data);
  // The reference moves without being counted again; leaving the pointer in source would let both
  // strings release it.
  source->data = W::Empty();
  return out;
}

void WStringRelease(NWString* s) { W::Release(s->data); }
void WStringReset(NWString* s) { W::Release(s->data); }
void WStringAssignWCStr(NWString* target, const wchar16* text) { W::AssignCStr(target->data, text); }
void WStringSetWCStr(NWString* target, const wchar16* text) { W::AssignCStr(target->data, text); }
bool WStringPrepare(NWString* s, i32 n) { return W::Prepare(s->data, n); }
const wchar16* WStringData(const NWString* s) { return W::Chars(s->data); }
i32 WStringLength(const NWString* s) { return W::Length(s->data); }
bool WStringIsSharedEmpty(const NWString* s) { return W::IsEmptyRecord(s->data); }
void WStringAppendRaw(NWString* s, i32 n, const wchar16* data) { W::AppendRaw(s->data, n, data); }

void WStringAppendWCStr(NWString* s, const wchar16* text) {
  // A null text leaves the string as it is.
  if (text) W::AppendRaw(s->data, W::CStrLength(text), text);
}

i32 WStringCompareWCStr(const NWString* s, const wchar16* text) { return W::Compare(s->data, text); }

NWString WStringRight(const NWString* s, i32 n) {
  i32 length = WStringLength(s);
  // Asking for more than there is gives the whole text: 10 of "abc" is "abc", while 2 of "hello"
  // starts at 5 - 2 and gives "lo".
  if (n > length) n = length;
  if (n <= 0) return WStringNull();
  return WStringFromData(WStringData(s) + length - n, n);
}

bool WStringMakeUnique(NWString* s) { return W::MakeUnique(s->data); }
wchar16* WStringGetBuffer(NWString* s, i32 n) { return W::GetBuffer(s->data, n); }
wchar16* WStringSetLength(NWString* s, i32 n) { return W::SetLengthChecked(s->data, n); }
void WStringUpdateLength(NWString* s, i32 n) { W::UpdateLength(s->data, n); }
void WStringAdoptRep(NWString* s, wchar16* characters) { W::AdoptRep(s->data, characters); }
NStringHeader* WStringRetainRep(const NWString* s) { return W::RetainRep(s->data); }

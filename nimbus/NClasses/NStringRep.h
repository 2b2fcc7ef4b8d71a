// Internal: the record operations shared by NString (char) and NWString (wchar16). A record is a
// 12-byte NStringHeader followed by capacity + 1 characters; the last one in use is followed by a NUL.
#pragma once
#include <string.h>

#include "NMemory.h"
#include "NString.h"

namespace nstr {

const u8* SharedEmptyRecord();

// A string variable holds a pointer to its first character, and the header sits directly in front
// of it. Null and the shared empty record both stand for the empty string, so each operation
// either maps null through Chars or tests IsEmptyRecord first. A count of 2 or more marks a shared
// record that must be copied before it is written. A count of zero or below marks a record that
// Copy duplicates instead of sharing.
template <typename T>
struct Rep {
  static constexpr i32 kMax = sizeof(T) == 1 ? kStringMaxLength : 0x3FFFFFFD;

  static T* Empty() { return reinterpret_cast<T*>(const_cast<u8*>(SharedEmptyRecord()) + sizeof(NStringHeader)); }
  static T* Chars(T* p) { return p ? p : Empty(); }
  static bool IsEmptyRecord(const T* p) { return !p || p == Empty(); }
  // Null goes through Chars first, so Count, Length and Capacity can be asked of a null string:
  // they read the shared empty record's header.
  static NStringHeader* Hdr(const T* p) {
    return reinterpret_cast<NStringHeader*>(reinterpret_cast<u8*>(const_cast<T*>(Chars(const_cast<T*>(p)))) -
                                            sizeof(NStringHeader));
  }
  static i32 Count(const T* p) { return __atomic_load_n(&Hdr(p)->count, __ATOMIC_ACQUIRE); }
  static i32 Length(const T* p) { return Hdr(p)->length; }
  static i32 Capacity(const T* p) { return Hdr(p)->capacity; }

  static i32 CStrLength(const T* text) {
    i32 n = 0;
    while (text[n]) ++n;
    return n;
  }

  // A new record of count 1 and length 0, or null when the capacity is beyond the limit or memory runs out.
  static T* Allocate(i32 capacity) {
    if (capacity < 0 || capacity > kMax) return nullptr;
    // The sum is done in 64 bits, with one extra character for the NUL. A capacity of 5 takes 12 +
    // 6 = 18 bytes for char and 12 + 12 = 24 for wchar16.
    u64 bytes = sizeof(NStringHeader) + (static_cast<u64>(capacity) + 1) * sizeof(T);
    NStringHeader* h = static_cast<NStringHeader*>(MemAlloc(bytes));
    if (!h) return nullptr;
    h->count = 1;
    h->length = 0;
    h->capacity = capacity;
    T* chars = reinterpret_cast<T*>(h + 1);
    chars[0] = 0;
    return chars;
  }

  static void SetLength(T* p, i32 n) {
    Hdr(p)->length = n;
    p[n] = 0;
  }

  static T* FromData(const T* data, i32 n) {
    T* p = Allocate(n);
    if (!p) return nullptr;
    if (n > 0) memcpy(p, data, static_cast<size_t>(n) * sizeof(T));
    SetLength(p, n);
    return p;
  }

  // Drops one reference; the record is freed with the last one. Leaves the null string.
  static void Release(T*& p) {
    T* old = p;
    // The variable is moved to the empty string before the free, so it never points at a record
    // that is gone.
    p = Empty();
    if (IsEmptyRecord(old)) return;
    NStringHeader* h = Hdr(old);
    // fetch_sub returns the count before the subtraction: 1 means this was the last reference. A
    // record with a count of zero or below has a single owner and is freed at once.
    if (__atomic_fetch_sub(&h->count, 1, __ATOMIC_ACQ_REL) <= 1) MemFree(h);
  }

  // Returns a pointer that the caller owns and must Release. A positive count is shared by adding
  // a reference; any other count forces a full copy, which becomes the empty string when memory
  // runs out.
  static T* Copy(T* source) {
    if (IsEmptyRecord(source)) return Empty();
    NStringHeader* h = Hdr(source);
    if (Count(source) > 0) {
      __atomic_add_fetch(&h->count, 1, __ATOMIC_ACQ_REL);
      return source;
    }
    T* p = FromData(source, h->length);
    return p ? p : Empty();
  }

  // Writing requires the only reference (or a never-shared record).
  static bool Writable(const T* p) { return !IsEmptyRecord(p) && Count(p) <= 1; }

  // Makes s a writable record of length n whose characters the caller still has to fill. The old
  // text is not preserved, and after a failed allocation s is the empty string, since the old
  // record is released first.
  static bool Prepare(T*& s, i32 n) {
    if (n < 0) return false;
    if (Writable(s) && Capacity(s) >= n) {
      SetLength(s, n);
      return true;
    }
    Release(s);
    T* p = Allocate(n);
    if (!p) return false;
    SetLength(p, n);
    s = p;
    return true;
  }

  static void AssignData(T*& target, const T* text, i32 n) {
    const T* begin = Chars(target);
    // The test includes the terminator's position, so a pointer to the target's own end also
    // counts as inside.
    bool inside = !IsEmptyRecord(target) && text >= begin && text <= begin + Length(target);
    if (inside && Count(target) < 0) {
      memmove(target, text, static_cast<size_t>(n) * sizeof(T));
      SetLength(target, n);
      return;
    }
    // The source must be copied before the target changes. With target "abcdef", text at offset 2
    // and n = 4, Prepare would write its NUL at index 4 and destroy the 'e' before it was copied.
    // If the copy cannot be allocated, the target ends up empty.
    if (inside) {
      T* p = FromData(text, n);
      Release(target);
      if (p) target = p;
      return;
    }
    if (Prepare(target, n) && n > 0) memcpy(target, text, static_cast<size_t>(n) * sizeof(T));
  }

  static void AssignCStr(T*& target, const T* text) {
    if (!text) {
      Release(target);
      return;
    }
    i32 n = CStrLength(text);
    // Assigning "" to an empty target gives it a record of its own, whereas assigning null leaves
    // it on the shared one, so IsEmptyRecord tells the two apart afterwards.
    if (n == 0 && IsEmptyRecord(target)) {
      T* p = Allocate(0);
      if (p) target = p;
      return;
    }
    AssignData(target, text, n);
  }

  // Appends n characters, which may lie inside s itself. When the limit is exceeded or memory runs
  // out, s stays as it was.
  static void AppendRaw(T*& s, i32 n, const T* data) {
    if (n <= 0 || !data) return;
    i32 length = Length(s);
    if (Writable(s) && Capacity(s) - length >= n) {
      memmove(s + length, data, static_cast<size_t>(n) * sizeof(T));
      SetLength(s, length + n);
      return;
    }
    i64 m = static_cast<i64>(length) + n;
    if (m > kMax) return;
    // Grows by half to make repeated appends cheap: 10 characters plus 5 give m = 15 and a
    // capacity of 22. When one and a half times m would pass kMax, exactly m is asked for.
    i32 grown = kMax - m / 2 < m ? static_cast<i32>(m) : static_cast<i32>(m + m / 2);
    T* p = Allocate(grown);
    if (!p) p = Allocate(static_cast<i32>(m));
    if (!p) return;
    memcpy(p, Chars(s), static_cast<size_t>(length) * sizeof(T));
    memcpy(p + length, data, static_cast<size_t>(n) * sizeof(T));
    SetLength(p, static_cast<i32>(m));
    // The old record goes only after both copies, because data may point into it.
    Release(s);
    s = p;
  }

  // Ensures that s has a record that can be written without changing another string. False leaves
  // s unchanged.
  static bool MakeUnique(T*& s) {
    if (IsEmptyRecord(s)) {
      T* p = Allocate(0);
      if (!p) return false;
      s = p;
      return true;
    }
    if (Count(s) >= 2) {
      T* p = FromData(s, Length(s));
      if (!p) return false;
      Release(s);
      s = p;
    }
    return true;
  }

  // Returns characters with room for at least n, keeping the text. An empty s whose shared record
  // already has the capacity comes back as that record, so a caller must check IsEmptyRecord
  // before writing, as SetLengthChecked does.
  static T* GetBuffer(T*& s, i32 n) {
    if (n < 0) return nullptr;
    s = Chars(s);
    bool shared = !IsEmptyRecord(s) && Count(s) >= 2;
    if (shared || Capacity(s) < n) {
      i32 length = Length(s);
      // The larger of the two sizes is taken, so asking for a small buffer on a long shared string
      // does not cut its text.
      T* p = Allocate(n > length ? n : length);
      if (!p) return nullptr;
      memcpy(p, s, static_cast<size_t>(length) * sizeof(T));
      SetLength(p, length);
      Release(s);
      s = p;
    }
    return s;
  }

  static T* SetLengthChecked(T*& s, i32 n) {
    T* p = GetBuffer(s, n);
    // The shared empty record is read-only: never write its length or terminator.
    if (!p || IsEmptyRecord(p)) return nullptr;
    SetLength(p, n);
    return p;
  }

  static void UpdateLength(T*& s, i32 n) {
    if (IsEmptyRecord(s) || !MakeUnique(s)) return;
    // -1 asks for the length to be measured, which needs a NUL somewhere in the buffer. Other
    // values are clamped to 0..capacity.
    if (n == -1) n = CStrLength(s);
    i32 capacity = Capacity(s);
    if (n < 0) n = 0;
    if (n > capacity) n = capacity;
    SetLength(s, n);
  }

  static void Reserve(T*& s, i32 n) {
    if (n > kMax || n < 0) return;
    // An empty s passes as unshared only for n == 0; for a larger n it must get a record of its
    // own.
    bool unshared = IsEmptyRecord(s) ? n == 0 : Count(s) <= 1;
    if (unshared && Capacity(s) >= n) return;
    i32 length = Length(s);
    T* p = Allocate(n > length ? n : length);
    if (!p) return;
    memcpy(p, Chars(s), static_cast<size_t>(length) * sizeof(T));
    SetLength(p, length);
    Release(s);
    s = p;
  }

  static NStringHeader* RetainRep(T* s) {
    if (!IsEmptyRecord(s)) __atomic_add_fetch(&Hdr(s)->count, 1, __ATOMIC_ACQ_REL);
    return Hdr(s);
  }

  // Takes over the caller's reference to characters without raising the count. Null leaves s
  // empty.
  static void AdoptRep(T*& s, T* characters) {
    Release(s);
    if (characters) s = characters;
  }

  // Characters compare as unsigned values; with a signed char, 0xE9 would otherwise sort before
  // 'a'.
  static u32 Unit(T c) {
    if constexpr (sizeof(T) == 1) {
      return static_cast<u8>(c);
    } else {
      return static_cast<u16>(c);
    }
  }

  // Stops at the first NUL in either text, so characters behind an embedded NUL do not count. "ab"
  // against "abc" meets 0 and 'c' at index 2 and gives -1. A null text equals an empty string.
  static i32 Compare(const T* s, const T* text) {
    if (!text) return Length(s) == 0 ? 0 : 1;
    const T* a = Chars(const_cast<T*>(s));
    for (i32 i = 0;; ++i) {
      u32 x = Unit(a[i]);
      u32 y = Unit(text[i]);
      if (x != y) return x < y ? -1 : 1;
      if (x == 0) return 0;
    }
  }
};

}  // namespace nstr

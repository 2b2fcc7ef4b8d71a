/*
 * Turns the facts of a fault and a ring of recent actions into plain text held in memory the
 * caller supplies. CrashAppendChars is the one place that adds characters to a CrashBuffer; the
 * number, date, register and breadcrumb writers all end there, so its bound covers them.
 * BreadcrumbRecord fills the ring while the program runs and redacts at that moment, and
 * AppendReportHeader later prints the ring through AppendBreadcrumbSection. A buffer has to pass
 * through CrashBufferInit before the first append.
 */
#include "CrashText.h"

const char kCrashRedacted[] = "{...<sensitive-fields-redacted>...}";

namespace {

// Words that mark a breadcrumb text as possibly holding a secret; searched as substrings, so a wider
// net than the words themselves (a "spinner" is redacted too).
const char* const kSensitiveWords[] = {
    "mnemonic", "privatekey", "private_key", "passphrase", "password", "secret",  "keyhex", "seed",
    "apikey",   "api_key",    "\"key\"",     "token",      "pin_code", "pin",     "bearer", "authorization",
    "cookie",   "accesskey",  "access_key",  "xprv",       "wif",      "keystore",
};

// Changes A to Z only; other bytes, including those of UTF-8 sequences, pass through as they are.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Tries the word at each start position of text. Only the text is lowered, so word must already be
// lower-case or it can never match. An empty text contains nothing.
bool ContainsNoCase(const char* text, const char* word) {
  for (const char* start = text; *start; ++start) {
    const char* t = start;
    const char* w = word;
    while (*w && *t && LowerAscii(*t) == *w) {
      ++t;
      ++w;
    }
    if (!*w) return true;
  }
  return false;
}

bool IsSensitive(const char* text) {
  for (const char* word : kSensitiveWords)
    if (ContainsNoCase(text, word)) return true;
  return false;
}

const char kHexDigits[] = "0123456789ABCDEF";

void AppendRegister(CrashBuffer* b, const char* label, u64 value) {
  CrashAppend(b, label);
  CrashAppendHex(b, value, 16);
}

// The separators let one routine serve two layouts: "-", " ", ":" gives 2031-04-05 06:07:08 for
// the report, while "", "-", "" gives 20310405-060708 for a file name.
void AppendDate(CrashBuffer* b, const CrashFacts* f, const char* dateSep, const char* middle, const char* timeSep) {
  CrashAppendDec(b, f->year);
  CrashAppend(b, dateSep);
  CrashAppendTwo(b, f->month);
  CrashAppend(b, dateSep);
  CrashAppendTwo(b, f->day);
  CrashAppend(b, middle);
  CrashAppendTwo(b, f->hour);
  CrashAppend(b, timeSep);
  CrashAppendTwo(b, f->minute);
  CrashAppend(b, timeSep);
  CrashAppendTwo(b, f->second);
}

void AppendException(CrashBuffer* b, const CrashFacts* f) {
  CrashAppend(b, "Exception  : ");
  CrashAppendHex(b, f->code, 8);
  CrashAppend(b, " (");
  CrashAppend(b, ExceptionCodeName(f->code));
  CrashAppend(b, ")\nFault Addr : ");
  CrashAppendHex(b, f->address, 16);
  CrashAppend(b, "\n");
  // Windows supplies the access kind and the target address as the first two parameters of an
  // access violation, so the extra line needs both. A kind other than 0 or 1 is printed as
  // EXECUTE.
  if (f->code != kCodeAccessViolation || f->parameterCount < 2) return;
  CrashAppend(b, "Access Viol: ");
  CrashAppend(b, f->parameters[0] == 0 ? "READ from " : f->parameters[0] == 1 ? "WRITE to " : "EXECUTE at ");
  CrashAppendHex(b, f->parameters[1], 16);
  CrashAppend(b, "\n");
}

void AppendRegisters(CrashBuffer* b, const CrashFacts* f) {
  CrashAppend(b, "Registers  :\n");
  AppendRegister(b, "  RIP=", f->rip);
  AppendRegister(b, " RSP=", f->rsp);
  AppendRegister(b, " RBP=", f->rbp);
  AppendRegister(b, "\n  RAX=", f->rax);
  AppendRegister(b, " RBX=", f->rbx);
  AppendRegister(b, " RCX=", f->rcx);
  AppendRegister(b, " RDX=", f->rdx);
  AppendRegister(b, "\n  RSI=", f->rsi);
  AppendRegister(b, " RDI=", f->rdi);
  AppendRegister(b, " R8 =", f->r8);
  AppendRegister(b, " R9 =", f->r9);
  CrashAppend(b, "\n");
}

}  // namespace

void CrashBufferInit(CrashBuffer* b, char* data, i32 capacity) {
  b->data = data;
  b->capacity = capacity;
  b->length = 0;
  // Terminates at once, so the buffer is a valid empty text even if nothing is ever appended.
  if (data && capacity > 0) data[0] = 0;
}

// Copies until count, a NUL in text, or a full buffer, whichever comes first; what does not fit is
// dropped silently. With capacity 8 and length 5, two more characters fit and the last byte is
// kept for the NUL. The count is tested before text[i] is read, so text needs no terminator when
// count bounds it.
void CrashAppendChars(CrashBuffer* b, const char* text, i32 count) {
  if (!b->data || b->capacity <= 0 || !text) return;
  for (i32 i = 0; i < count && text[i] && b->length < b->capacity - 1; ++i) b->data[b->length++] = text[i];
  b->data[b->length] = 0;
}

// The count is the largest i32, so in practice the text's own NUL or the buffer's end stops the
// copy.
void CrashAppend(CrashBuffer* b, const char* text) { CrashAppendChars(b, text, 0x7FFFFFFF); }

void CrashAppendDec(CrashBuffer* b, u64 value) {
  char digits[24];
  i32 n = 0;
  // Digits come out lowest first and are reversed below. Testing at the end makes 0 print as "0";
  // the largest u64 has 20 digits, which fits the 24 bytes.
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value);
  char out[24];
  for (i32 i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  CrashAppendChars(b, out, n);
}

void CrashAppendHex(CrashBuffer* b, u64 value, i32 minDigits) {
  char out[20] = {'0', 'x'};
  // Starts from all 16 digits and drops leading zeros down to minDigits, but never below one
  // digit. 0x1A2B with minDigits 1 gives "0x1A2B", with 8 gives "0x00001A2B"; a value wider than
  // minDigits is not cut.
  i32 digits = 16;
  while (digits > 1 && digits > minDigits && ((value >> ((digits - 1) * 4)) & 0xF) == 0) --digits;
  for (i32 i = 0; i < digits; ++i) out[2 + i] = kHexDigits[(value >> ((digits - 1 - i) * 4)) & 0xF];
  CrashAppendChars(b, out, 2 + digits);
}

// Keeps the last two decimal digits: 7 gives "07" and 123 gives "23".
void CrashAppendTwo(CrashBuffer* b, u32 value) {
  char out[2] = {char('0' + (value / 10) % 10), char('0' + value % 10)};
  CrashAppendChars(b, out, 2);
}

void CrashCopyField(char* dst, i32 size, const char* src) {
  if (!dst || size <= 0) return;
  i32 n = 0;
  // Line breaks become spaces so that one field cannot spread over several report lines. A null
  // src gives an empty field.
  for (; src && src[n] && n < size - 1; ++n) dst[n] = src[n] == '\r' || src[n] == '\n' ? ' ' : src[n];
  dst[n] = 0;
}

// The whole source is searched before it is cut to the field, so a word beyond the cut still
// redacts. The entire text is replaced, not just the matching word.
void CrashCopyRedacted(char* dst, i32 size, const char* src) {
  CrashCopyField(dst, size, src && IsSensitive(src) ? kCrashRedacted : src);
}

// Unlisted codes share the default name; AppendException prints the number beside it, so they can
// still be told apart.
const char* ExceptionCodeName(u32 code) {
  switch (code) {
    case 0x80000003: return "EXCEPTION_BREAKPOINT";
    case 0xC0000005: return "EXCEPTION_ACCESS_VIOLATION";
    case 0xC0000006: return "EXCEPTION_IN_PAGE_ERROR";
    case 0xC000001D: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case 0xC0000025: return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
    case 0xC000008C: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case 0xC000008D: return "EXCEPTION_FLT_DENORMAL_OPERAND";
    case 0xC000008E: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case 0xC0000090: return "EXCEPTION_FLT_INVALID_OPERATION";
    case 0xC0000094: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case 0xC0000095: return "EXCEPTION_INT_OVERFLOW";
    case 0xC0000096: return "EXCEPTION_PRIV_INSTRUCTION";
    case 0xC00000FD: return "EXCEPTION_STACK_OVERFLOW";
    case 0xC0000374: return "STATUS_HEAP_CORRUPTION";
    case 0xC0000409: return "STATUS_STACK_BUFFER_OVERRUN";
    default: return "WINDOWS_SEH_EXCEPTION";
  }
}

// Zeroed slots have sequence 0, which the section writer skips. The counter is stored last, after
// the slots and the start time are in place.
void BreadcrumbRingReset(BreadcrumbRing* ring, u64 nowMs) {
  char* bytes = reinterpret_cast<char*>(ring->slots);
  for (u32 i = 0; i < sizeof ring->slots; ++i) bytes[i] = 0;
  ring->installMs = nowMs;
  __atomic_store_n(&ring->counter, 0u, __ATOMIC_RELEASE);
}

void BreadcrumbRecord(BreadcrumbRing* ring, u32 thread, u64 nowMs, const char* category, const char* key,
                      const char* detail) {
  if (!key || !*key) return;
  // The atomic add gives each caller its own number, so threads recording together get different
  // slots unless their numbers are a multiple of 32 apart. Number 33 goes to slot 1 and is
  // published as sequence 34.
  u32 n = __atomic_fetch_add(&ring->counter, 1u, __ATOMIC_ACQ_REL);
  Breadcrumb* slot = &ring->slots[n % kBreadcrumbSlots];
  __atomic_store_n(&slot->sequence, 0, __ATOMIC_RELEASE);
  slot->thread = thread;
  // A clock reading before the install time counts as 0 instead of wrapping to a huge unsigned
  // value.
  slot->sinceInstall = nowMs > ring->installMs ? nowMs - ring->installMs : 0;
  CrashCopyField(slot->category, sizeof slot->category, category && *category ? category : "app");
  CrashCopyRedacted(slot->key, sizeof slot->key, key);
  CrashCopyRedacted(slot->detail, sizeof slot->detail, detail);
  // Stored last with release order, pairing with the acquire load in AppendBreadcrumbSection, so a
  // reader that sees this number also sees the fields written before it.
  __atomic_store_n(&slot->sequence, i32(n + 1), __ATOMIC_RELEASE);
}

void AppendBreadcrumbSection(CrashBuffer* b, const BreadcrumbRing* ring) {
  CrashAppend(b, "Breadcrumbs (recent actions before crash):\n");
  u32 count = __atomic_load_n(&ring->counter, __ATOMIC_ACQUIRE);
  if (count == 0) {
    CrashAppend(b, "  <none>\n");
    return;
  }
  // Only the last 32 numbers can still be in the ring. With a count of 40, k runs from 8 to 39 and
  // visits slots 8 to 31, then 0 to 7, which is oldest first.
  for (u32 k = count > kBreadcrumbSlots ? count - kBreadcrumbSlots : 0; k < count; ++k) {
    const Breadcrumb* slot = &ring->slots[k % kBreadcrumbSlots];
    i32 sequence = __atomic_load_n(&slot->sequence, __ATOMIC_ACQUIRE);
    if (sequence <= 0) continue;
    CrashAppend(b, "  [#");
    CrashAppendDec(b, u64(sequence));
    CrashAppend(b, " +");
    CrashAppendDec(b, slot->sinceInstall);
    CrashAppend(b, "ms tid=");
    CrashAppendDec(b, slot->thread);
    CrashAppend(b, "] [");
    // Passing the field's size bounds the read even if the field holds no NUL.
    CrashAppendChars(b, slot->category, sizeof slot->category);
    CrashAppend(b, "] ");
    CrashAppendChars(b, slot->key, sizeof slot->key);
    if (slot->detail[0]) {
      CrashAppend(b, ": ");
      CrashAppendChars(b, slot->detail, sizeof slot->detail);
    }
    CrashAppend(b, "\n");
  }
}

void AppendRule(CrashBuffer* b) {
  static const char kRule[] = "================================================================================\n";
  CrashAppend(b, kRule);
}

void AppendReportHeader(CrashBuffer* b, const CrashFacts* f, const BreadcrumbRing* ring) {
  AppendRule(b);
  CrashAppend(b, "Zephra Crash Diagnostic Report (ZPCrash)\n");
  AppendRule(b);
  CrashAppend(b, "App        : ");
  CrashAppend(b, f->appName);
  CrashAppend(b, "\nTimestamp  : ");
  AppendDate(b, f, "-", " ", ":");
  CrashAppend(b, "\nProcess ID : ");
  CrashAppendDec(b, f->processId);
  CrashAppend(b, " (Thread ID: ");
  CrashAppendDec(b, f->threadId);
  CrashAppend(b, ")\n");
  if (f->reason) {
    CrashAppend(b, "Reason     : ");
    CrashAppend(b, f->reason);
    CrashAppend(b, "\n");
  }
  // The flags decide which blocks appear: exception fields are read only with hasException set,
  // registers only with hasContext set.
  if (f->hasException) AppendException(b, f);
  if (f->hasContext) AppendRegisters(b, f);
  CrashAppend(b, "\n");
  AppendBreadcrumbSection(b, ring);
  CrashAppend(b, "\n");
}

// The address is padded to 16 digits so frames line up, while the offset is printed without
// leading zeros: "  #03 0x0000000140001234 (app.exe+0x1234)".
void AppendFrameLine(CrashBuffer* b, i32 index, u64 address, const char* module, u64 offset) {
  CrashAppend(b, "  #");
  CrashAppendTwo(b, u32(index));
  CrashAppend(b, " ");
  CrashAppendHex(b, address, 16);
  CrashAppend(b, " (");
  CrashAppend(b, module);
  CrashAppend(b, "+");
  CrashAppendHex(b, offset, 1);
  CrashAppend(b, ")\n");
}

// The process ID keeps two processes that crash in the same second from getting the same name. The
// result is cut silently if the buffer is too small.
void AppendCrashFileName(CrashBuffer* b, const char* folder, const CrashFacts* f, const char* extension) {
  CrashAppend(b, folder);
  CrashAppend(b, "/crash-");
  AppendDate(b, f, "", "-", "");
  CrashAppend(b, "-");
  CrashAppendDec(b, f->processId);
  CrashAppend(b, extension);
}

// The text side of the JavaScript bridge: reading a request that the page posted, writing results,
// errors and events, and wrapping them into the script that hands them to the page. Everything here is
// free of the OS; page messages are untrusted input and every reader stays inside the text it is given.
#pragma once
#include "NClasses/NString.h"

// Where the value of the top-level member `key` begins (after the colon and any whitespace), or null.
// Keys are compared raw (escapes not decoded); keys of nested objects never match; the first match wins.
const char* JsonFindKey(const char* text, const char* key);
// The decoded string value of the top-level member `key`; empty when missing or not a string.
NString JsonGetStringValue(const char* text, const char* key);
// Four hex digits, first digit highest; false on any other byte.
bool ParseHex4(const char* p, u32* out);

// Bridge escaping for a JSON string: \t \n \r \" \\, other bytes below 0x20 as \u00XX (upper-case hex);
// everything else, "/" and UTF-8 included, unchanged.
void AppendJsonEscaped(NString* out, const char* text);

struct NBridgeRequest {
  i64 id;
  NString method;  // decoded; empty when missing or not a string
  NString args;    // the "a" object exactly as written, or "{}"
};

// Reads a request. False (nothing to answer) when "t" is not "req" or there is no usable "id": missing,
// not a number, negative, or beyond the signed 64-bit range. The caller releases method and args.
bool ParseBridgeRequest(const char* text, NBridgeRequest* out);
void BridgeRequestRelease(NBridgeRequest* request);

// The messages the native side sends.
NString BridgeResultMessage(i64 id, const char* resultJson);  // null or empty result: null
NString BridgeErrorMessage(i64 id, const char* code, const char* message);
NString BridgeDroppedMessage(i64 id);
NString BridgeEventMessage(const char* name, const char* dataJson);
// window.__nimbusRecv(JSON.parse("<message escaped>"))
NString BridgeDeliveryScript(const char* message);

// True when the text is one complete JSON value in well-formed UTF-8.
bool IsJsonValueText(const char* text);

// The script the web view runs at the creation of every document: defines window.nimbus and
// window.__nimbusRecv.
const char* BridgePageScript();

// Error codes of the bridge itself.
extern const char kBridgeNoMethod[];    // "ENOMETHOD"
extern const char kBridgeDropped[];     // "EDROPPED"
extern const char kBridgeFail[];        // "EFAIL"
extern const char kBridgeBadReply[];    // "EBADREPLY": a handler answered with text that is not JSON

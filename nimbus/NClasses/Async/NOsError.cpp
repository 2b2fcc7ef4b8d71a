#include "NOsError.h"

namespace {
struct Mapping {
  u32 number;
  i32 code;
};

// Win32 numbers first, then Winsock numbers; both ranges are sorted for the reader, not for the search.
const Mapping kMappings[] = {
    {121, -2},    {10060, -2},                                    // timed out
    {995, -3},    {1235, -3},   {10103, -3},                      // cancelled, aborted
    {1225, -4},   {10061, -4},                                    // refused
    {64, -5},     {10052, -5},  {10054, -5},                      // reset
    {1236, -6},   {10053, -6},                                    // connection aborted
    {1232, -7},   {10065, -7},                                    // host unreachable
    {1231, -8},   {10051, -8},                                    // network unreachable
    {10050, -9},                                                  // network down
    {10057, -10},                                                 // not connected
    {10056, -11},                                                 // already connected
    {10036, -12}, {10037, -12},                                   // in progress
    {10058, -13},                                                 // shut down
    {109, -14},   {232, -14},   {233, -14},                       // broken pipe
    {10048, -15},                                                 // address in use
    {10049, -16},                                                 // address not available
    {10047, -17},                                                 // family not supported
    {10038, -18},                                                 // not a socket
    {234, -19},   {10040, -19},                                   // message too long
    {10035, -20},                                                 // would block
    {10004, -21},                                                 // interrupted
    {87, -22},    {123, -22},   {131, -22}, {161, -22}, {10022, -22},  // invalid argument
    {5, -23},     {10013, -23},                                   // access denied
    {740, -24},   {1314, -24},                                    // not permitted
    {2, -25},     {3, -25},     {15, -25},  {53, -25},  {67, -25},     // not found
    {80, -26},    {183, -26},                                     // already exists
    {267, -28},                                                   // not a directory
    {145, -29},   {10066, -29},                                   // directory not empty
    {4, -30},     {10024, -30},                                   // too many open files
    {8, -31},     {14, -31},    {10055, -31},                     // out of memory or buffers
    {39, -32},    {112, -32},                                     // disk full
    {19, -33},                                                    // read-only medium
    {32, -34},    {33, -34},    {231, -34},                       // busy, sharing, lock
    {111, -35},   {206, -35},   {10063, -35},                     // name too long
    {1921, -36},  {10062, -36},                                   // too many links
    {17, -37},                                                    // cross-device
    {23, -39},    {31, -39},    {1117, -39},                      // input/output
    {6, -40},     {10009, -40},                                   // bad handle
    {122, -41},                                                   // buffer too small
    {11001, -50}, {11002, -50}, {11003, -50}, {11004, -50},       // host not found
    {38, -54},                                                    // end of file
};
}  // namespace

i32 OsErrorToCode(u32 n) {
  for (const Mapping& m : kMappings) {
    if (m.number == n) return m.code;
  }
  return -1;
}

i32 MapOsError(i32 n) { return n > 0 ? OsErrorToCode(static_cast<u32>(n)) : -1; }

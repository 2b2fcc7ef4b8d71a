// The rows of the decoder benchmarks: every input is decoded by ours and by the peer and the outputs are
// compared first; an input on which they differ prints a mismatch line and counts as a failure, and is
// never timed. A --smoke run stops after the comparison, so CI proves that both sides still agree.
#pragma once
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "BenchTimer.h"
#include "NClasses/NByteArray.h"

// One row whose outputs were already compared: the mismatch line, or (unless smoke) the timed
// comparison. Returns the number of failures (0 or 1).
template <typename Ours, typename Peer>
int BenchCheckedRow(const BenchOptions& o, const char* name, bool same, double unitsPerCall, Ours ours, Peer peer) {
  if (!same) {
    printf("%-52s OUTPUT MISMATCH\n", name);
    fflush(stdout);
    return 1;
  }
  if (!o.smoke) PrintRow(name, BenchCompare(o, unitsPerCall, ours, peer));
  return 0;
}

struct BenchDecodeInput {
  std::string name;
  std::vector<unsigned char> file;  // empty when it could not be read or made: a mismatch
  int kind;         // what the benchmark's own comparison needs to know of the input (grey, lossy, ...)
};

// The two decoders of a benchmark. Both decode a whole file into a fresh output, as a program decoding a
// picture does; throughput counts the bytes of our output.
struct BenchDecoders {
  bool (*ours)(const std::vector<unsigned char>& file, NByteArray* out);
  bool (*peer)(const std::vector<unsigned char>& file, std::vector<unsigned char>* out);
  // Whether the two outputs agree; null: byte for byte.
  bool (*same)(const BenchDecodeInput& in, const NByteArray& ours, const std::vector<unsigned char>& peer);
  // The peer's timed call where it can decode without handing its output over (a library that decodes
  // into a buffer of its own); null: `peer` into a fresh vector.
  bool (*peerTimed)(const std::vector<unsigned char>& file);
};

inline bool BenchSameBytes(const NByteArray& ours, const std::vector<unsigned char>& peer) {
  return static_cast<size_t>(BytesSize(&ours)) == peer.size() && memcmp(BytesData(&ours), peer.data(), peer.size()) == 0;
}

// Prints the header and a row per wanted input; returns the number of mismatches.
inline int BenchDecodeRows(const BenchOptions& o, const char* title, const BenchDecoders& d,
                           const std::vector<BenchDecodeInput>& inputs) {
  int failures = 0;
  PrintHeader(title);
  for (const BenchDecodeInput& in : inputs) {
    if (!BenchWanted(o, in.name.c_str())) continue;
    std::vector<unsigned char> want;
    NByteArray got;
    BytesInit(&got);
    bool same = !in.file.empty() && d.peer(in.file, &want) && d.ours(in.file, &got) &&
                (d.same ? d.same(in, got, want) : BenchSameBytes(got, want));
    double outBytes = static_cast<double>(BytesSize(&got));
    BytesRelease(&got);
    failures += BenchCheckedRow(
        o, in.name.c_str(), same, outBytes,
        [&] {
          NByteArray out;
          BytesInit(&out);
          d.ours(in.file, &out);
          BytesRelease(&out);
        },
        [&] {
          if (d.peerTimed) {
            d.peerTimed(in.file);
            return;
          }
          std::vector<unsigned char> out;
          d.peer(in.file, &out);
        });
  }
  return failures;
}

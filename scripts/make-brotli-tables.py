#!/usr/bin/env python3
"""Generates nimbus/net/NBrotliDictionaryData.cpp: the static dictionary and the 121 word transforms of the
Brotli format (RFC 7932, appendices A and B).

The dictionary bytes come from Debian's libbrotli1 package (MIT licence, /usr/share/doc/libbrotli1/copyright),
which carries them as data: the 122,784 bytes starting with "timedownlifeleft". They are then checked, and the
transforms are derived, by decoding hand-made streams with Debian's `brotli` tool: each stream holds one
dictionary reference, so what the tool prints is the dictionary word after one transform.

It also checks the context lookup tables of nimbus/net/NBrotliContext.cpp (RFC 7932 section 7.1) the same
way: a stream whose 64 literal codes each have one symbol, their own context number, prints the context the
tool computes after any two bytes.

Run: python3 scripts/make-brotli-tables.py   (needs the packages libbrotli1 and brotli)"""
import glob
import os
import random
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "nimbus", "net", "NBrotliDictionaryData.cpp")
CONTEXT = os.path.join(ROOT, "nimbus", "net", "NBrotliContext.cpp")
SIZE = 122784
NDBITS = [0, 0, 0, 0, 10, 10, 11, 11, 10, 10, 10, 10, 10, 9, 9, 8, 7, 7, 8, 7, 7, 6, 6, 5, 5]


def offsets():
    off = [0] * 26
    for n in range(4, 25):
        off[n + 1] = off[n] + (n << NDBITS[n])
    return off


def extract():
    for lib in sorted(glob.glob("/usr/lib/*/libbrotlicommon.so.1*")):
        data = open(lib, "rb").read()
        at = data.find(b"timedownlifeleft")
        if at >= 0:
            return data[at:at + SIZE]
    sys.exit("libbrotlicommon from the libbrotli1 package not found")


class Bits:
    def __init__(self):
        self.value = 0
        self.count = 0

    def put(self, v, n):
        self.value |= (v & ((1 << n) - 1)) << self.count
        self.count += n

    def align(self):
        self.count = (self.count + 7) // 8 * 8

    def raw(self, data):
        self.align()
        for c in data:
            self.put(c, 8)

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


def put_varlen8(b, v):
    if v == 0:
        b.put(0, 1)
    else:
        n = v.bit_length() - 1
        b.put(1, 1); b.put(n, 3); b.put(v - (1 << n), n)


def put_context_probe(b, mode, p1, p2):
    """An uncompressed meta-block of the bytes p2, p1, then a one-literal meta-block in context mode `mode`
    whose literal code k has the single symbol k and whose context map sends context k to code k: the
    literal decoded is the context of (p1, p2)."""
    b.put(0, 1); b.put(0, 2); b.put(1, 16); b.put(1, 1)  # not last, MLEN 2, uncompressed
    b.raw(bytes([p2, p1]))
    b.put(0, 1); b.put(0, 2); b.put(0, 16); b.put(0, 1)  # not last, MLEN 1, compressed
    b.put(0, 1); b.put(0, 1); b.put(0, 1)  # one block type each
    b.put(0, 2); b.put(0, 4)               # NPOSTFIX, NDIRECT
    b.put(mode, 2)
    put_varlen8(b, 63)                     # 64 literal trees
    b.put(0, 1)                            # no run lengths in the map
    b.put(0, 2)                            # complex code: code length code with only length 6 ...
    for sym in [1, 2, 3, 4, 0, 5, 17, 6, 16, 7, 8, 9, 10, 11, 12, 13, 14, 15]:
        if sym == 6:
            b.put(7, 4)
        else:
            b.put(0, 2)
    for k in range(64):                    # ... so every map entry is a 6-bit code, sent high bit first
        b.put(int(format(k, "06b")[::-1], 2), 6)
    b.put(0, 1)                            # no move-to-front
    put_varlen8(b, 0)                      # one distance tree
    for k in range(64):
        b.put(1, 2); b.put(0, 2); b.put(k, 8)
    b.put(1, 2); b.put(0, 2); b.put(8, 10)  # insert 1, copy 2: the meta-block ends after the literal
    b.put(1, 2); b.put(0, 2); b.put(0, 6)


def reference_stream(length, index, mlen):
    """One meta-block whose only command copies dictionary reference `index` of words of `length` bytes."""
    b = Bits()
    b.put(0, 1)                       # WBITS 16
    b.put(1, 1); b.put(0, 1)          # ISLAST, not ISLASTEMPTY
    b.put(0, 2); b.put(mlen - 1, 16)  # four nibbles of MLEN - 1
    b.put(0, 1); b.put(0, 1); b.put(0, 1)  # one block type each
    b.put(0, 2); b.put(0, 4)          # NPOSTFIX, NDIRECT
    b.put(0, 2)                       # context mode
    b.put(0, 1); b.put(0, 1)          # one literal tree, one distance tree
    # Three simple one-symbol prefix codes: literal (any), insert-and-copy, distance.
    copy_code = length - 2 if length < 10 else [8, 8, 9, 9, 10, 10, 10, 10, 11, 11, 11, 11, 12, 12, 12][length - 10]
    copy_base = [2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 18, 22][copy_code]
    copy_extra = [0] * 8 + [1, 1, 2, 2, 3][: copy_code - 7] if copy_code >= 8 else []
    symbol = 128 + copy_code if copy_code < 8 else 192 + (copy_code & 7)
    distance = 1 + index  # nothing decoded yet, so the largest backward distance is 0
    x = 0
    while True:
        nbits = 1 + (x >> 1)
        offset = ((2 + (x & 1)) << nbits) - 4
        if offset + 1 <= distance <= offset + (1 << nbits):
            break
        x += 1
    b.put(1, 2); b.put(0, 2); b.put(ord("a"), 8)
    b.put(1, 2); b.put(0, 2); b.put(symbol, 10)
    b.put(1, 2); b.put(0, 2); b.put(16 + x, 6)
    if copy_code >= 8:
        b.put(length - copy_base, [1, 1, 2, 2, 3][copy_code - 8])
    b.put(distance - offset - 1, nbits)
    return b.bytes()


def tool_decode(stream):
    with tempfile.NamedTemporaryFile() as t:
        t.write(stream)
        t.flush()
        r = subprocess.run(["brotli", "-d", "-c", t.name], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        return r.stdout if r.returncode == 0 else None


def check_context_tables():
    text = open(CONTEXT).read()
    body = text[text.index("kBrotliContextLookup[4][512] = {"):]
    ours = [int(v) for v in re.findall(r"\d+", body[:body.index("};")])[2:]]
    if len(ours) != 2048:
        sys.exit("context tables: expected 2048 entries in %s" % CONTEXT)
    for mode in range(4):
        # Each mode's context is a function of the two tables (or-ed, or for the signed mode the first
        # already shifted): probing one byte with the other 0 reads one table, and a sample of pairs
        # checks the combination.
        rng = random.Random(mode)
        pairs = [(p1, 0) for p1 in range(256)] + [(0, p2) for p2 in range(256)]
        pairs += [(rng.randrange(256), rng.randrange(256)) for _ in range(512)]
        b = Bits()
        b.put(0, 1)  # WBITS 16
        for p1, p2 in pairs:
            put_context_probe(b, mode, p1, p2)
        b.put(1, 1); b.put(1, 1)
        out = tool_decode(b.bytes())
        if out is None or len(out) != 3 * len(pairs):
            sys.exit("context probe stream of mode %d does not decode" % mode)
        table = ours[512 * mode:512 * (mode + 1)]
        for i, (p1, p2) in enumerate(pairs):
            if out[3 * i + 2] != table[p1] | table[256 + p2]:
                sys.exit("context mode %d, bytes %02x %02x: brotli gives %d, %s %d" % (
                    mode, p2, p1, out[3 * i + 2], CONTEXT, table[p1] | table[256 + p2]))


def word(dictionary, length, i):
    at = offsets()[length] + i * length
    return dictionary[at:at + length]


def check_words(dictionary):
    rng = random.Random(7932)
    for length in range(4, 25):
        count = 1 << NDBITS[length]
        for i in sorted({0, count - 1, rng.randrange(count), rng.randrange(count)}):
            if tool_decode(reference_stream(length, i, length)) != word(dictionary, length, i):
                sys.exit("dictionary word %d of length %d differs from what brotli decodes" % (i, length))


def derive_transforms(dictionary):
    # Two 12-byte lower-case words that differ at every position.
    words = [word(dictionary, 12, i) for i in range(1 << NDBITS[12])]
    plain = [w for w in words if all(97 <= c <= 122 for c in w)]
    a = plain[0]
    b = next(w for w in plain if all(x != y for x, y in zip(a, w)))
    ia, ib = words.index(a), words.index(b)
    transforms = []
    for t in range(121):
        for mlen in range(1, 40):
            out_a = tool_decode(reference_stream(12, ia | (t << NDBITS[12]), mlen))
            if out_a is not None:
                break
        else:
            sys.exit("transform %d: no length decodes" % t)
        out_b = tool_decode(reference_stream(12, ib | (t << NDBITS[12]), mlen))
        p = 0
        while out_a[p] == out_b[p]:
            p += 1
        s = 0
        while out_a[-1 - s] == out_b[-1 - s]:
            s += 1
        prefix, mid, suffix = out_a[:p], out_a[p:len(out_a) - s], out_a[len(out_a) - s:]
        kinds = {0: a, 10: a[:1].upper() + a[1:], 11: a.upper()}
        for k in range(1, 10):
            kinds[k] = a[:-k]
            kinds[11 + k] = a[k:]
        kind = [k for k, v in sorted(kinds.items()) if v == mid]
        if len(kind) != 1:
            sys.exit("transform %d: cannot tell its kind" % t)
        transforms.append((prefix, kind[0], suffix))
    return transforms


def c_bytes(data, per_line=24):
    lines = []
    for i in range(0, len(data), per_line):
        lines.append("    " + "".join("%d," % c for c in data[i:i + per_line]))
    return "\n".join(lines)


def main():
    dictionary = extract()
    if len(dictionary) != SIZE or offsets()[25] != SIZE:
        sys.exit("dictionary size mismatch")
    check_words(dictionary)
    check_context_tables()
    transforms = derive_transforms(dictionary)
    strings = []
    for prefix, _, suffix in transforms:
        for s in (prefix, suffix):
            if s not in strings:
                strings.append(s)
    index = {}
    blob = bytearray()
    for s in strings:
        index[s] = len(blob)
        blob += bytes([len(s)]) + s
    records = bytearray()
    for prefix, kind, suffix in transforms:
        records += bytes([strings.index(prefix), kind, strings.index(suffix)])
    string_offsets = [index[s] for s in strings]
    with open(OUT, "w") as f:
        f.write("// Generated by scripts/make-brotli-tables.py from Debian's libbrotli1 and brotli packages (MIT\n"
                "// licence); do not edit. The Brotli static dictionary and word transforms of RFC 7932.\n")
        f.write('#include "NBrotliDictionary.h"\n\n')
        f.write("const u8 kBrotliDictionary[%d] = {\n%s\n};\n\n" % (SIZE, c_bytes(dictionary)))
        f.write("// %d distinct prefix and suffix strings, each a length byte and its bytes.\n" % len(strings))
        f.write("const u8 kBrotliTransformStrings[%d] = {\n%s\n};\n\n" % (len(blob), c_bytes(blob)))
        f.write("const u16 kBrotliTransformStringOffsets[%d] = {\n%s\n};\n\n" % (
            len(strings), "    " + ", ".join(str(o) for o in string_offsets)))
        f.write("// Per transform: prefix string, kind (0 identity, 1-9 omit the last 1-9 bytes, 10 uppercase the\n"
                "// first character, 11 uppercase all, 12-20 omit the first 1-9 bytes), suffix string.\n")
        f.write("const u8 kBrotliTransforms[%d] = {\n%s\n};\n" % (len(records), c_bytes(records, 30)))
    print("wrote %s: %d strings, %d transforms" % (OUT, len(strings), len(transforms)))


if __name__ == "__main__":
    main()

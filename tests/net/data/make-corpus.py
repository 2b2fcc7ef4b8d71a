#!/usr/bin/env python3
"""Builds the differential corpus of the Brotli and Zstandard decoder tests with Debian's `brotli` and `zstd`
command-line tools: every quality and level, window sizes, checksums on and off, content sizes present and
absent, concatenated and skippable frames, raw, RLE and compressed blocks, empty input, and text, binary and
incompressible data. The inputs come from a seeded generator, so a run rebuilds the same inputs; only the
compressed files and, in MANIFEST, each one's expected decoded size and SHA-256 (or "fail") are kept.

Run from anywhere: python3 tests/net/data/make-corpus.py"""
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

WORDS = ("the of and to in is that for it as was with be by on not he this are or his from at which but have an "
         "they you were her all she there would their we him been has when who will more no if out so said what up "
         "its about into than them can only other new some could time these two may then do first any my now such "
         "like our over man me even most made after also did many before must through back years where much your "
         "way well down should because each just those people how too little state good very make world still own "
         "see men work long get here between both life being under never day same another know while last might us "
         "great old year off come since against go came right used take three download cleanup folder windows").split()
CHINESE = "系统优化清理磁盘空间文件缓存临时安装程序启动项注册表隐私浏览器更新下载完成失败错误警告"


def text(rng, n):
    out = []
    size = 0
    while size < n:
        r = rng.random()
        if r < 0.05:
            piece = '<div class="%s"><a href="https://www.example.com/%s">%s</a></div>\n' % (
                rng.choice(WORDS), rng.choice(WORDS), rng.choice(WORDS).capitalize())
        elif r < 0.08:
            piece = "".join(rng.choice(CHINESE) for _ in range(rng.randint(2, 12))) + "。"
        elif r < 0.10:
            piece = "%d.%02d " % (rng.randint(0, 99999), rng.randint(0, 99))
        else:
            w = rng.choice(WORDS[:40] if rng.random() < 0.6 else WORDS)
            if rng.random() < 0.1:
                w = w.capitalize()
            if rng.random() < 0.02:
                w = w.upper()
            piece = w + rng.choice(" " * 12 + ",.\n")
        out.append(piece)
        size += len(piece.encode())
    return "".join(out).encode()[:n]


# Paragraphs drawn again and again from a small pool, as in documents and pages: matches at every distance.
def paragraphs(rng, n):
    pool = [text(rng, rng.randint(200, 900)) for _ in range(48)]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(pool)
    return bytes(out[:n])


def binary(rng, n):
    out = bytearray()
    i = 0
    while len(out) < n:
        rec = bytearray(32)
        rec[0:4] = i.to_bytes(4, "little")
        rec[4:8] = rng.randint(0, 300).to_bytes(4, "little")
        rec[8:16] = (0x7FF6A0000000 + rng.randint(0, 4095) * 16).to_bytes(8, "little")
        rec[16] = rng.randint(0, 15)
        rec[20:22] = (0x8B48 + rng.randint(0, 7)).to_bytes(2, "little")
        out += rec
        i += 1
    return bytes(out[:n])


def runs(rng):
    return b"\0" * 200000 + binary(rng, 3000) + b"a" * 150000 + bytes([rng.randint(0, 255) for _ in range(500)])


def sources():
    rng = random.Random(20261214)
    return {
        "text": text(rng, 16000),
        "big": paragraphs(rng, 140000),
        "binary": binary(rng, 24000),
        "random": bytes(rng.getrandbits(8) for _ in range(6000)),
        "runs": runs(rng),
        "empty": b"",
        "one": b"x",
        "bomb": bytes(16 << 20),
    }


def run(args, data):
    """Compresses data given as a file, as a file's size lets the tools record it in the header."""
    with tempfile.NamedTemporaryFile() as t:
        t.write(data)
        t.flush()
        return subprocess.run(args + [t.name], stdout=subprocess.PIPE, check=True).stdout


def skippable(magic_low, payload):
    return (0x184D2A50 + magic_low).to_bytes(4, "little") + len(payload).to_bytes(4, "little") + payload


def zstd_cases(src):
    cases = []
    for level in ["--fast=5", "--fast=3", "--fast=1"] + ["-%d" % i for i in range(1, 20)] + \
                 ["--ultra -20", "--ultra -21", "--ultra -22"]:
        cases.append(("text" + level.replace("--ultra ", "").replace("--fast=", "-fast").replace(" ", ""),
                      "text", level.split()))
    cases += [
        ("text-nocheck", "text", ["-3", "--no-check"]),
        ("text-nosize", "text", ["-3", "--no-content-size"]),
        ("big-1", "big", ["-1"]), ("big-3", "big", ["-3"]), ("big-12", "big", ["-12"]), ("big-19", "big", ["-19"]),
        ("big-wlog10", "big", ["-3", "--zstd=wlog=10"]), ("big-wlog12", "big", ["-9", "--zstd=wlog=12"]),
        ("big-wlog17", "big", ["-19", "--zstd=wlog=17"]), ("big-long", "big", ["-5", "--long=21"]),
        ("binary-1", "binary", ["-1"]), ("binary-3", "binary", ["-3"]), ("binary-19", "binary", ["-19"]),
        ("binary-fast", "binary", ["--fast=4"]),
        ("random-3", "random", ["-3"]), ("random-19", "random", ["-19"]),
        ("runs-1", "runs", ["-1"]), ("runs-19", "runs", ["-19"]),
        ("bomb-19", "bomb", ["-19"]), ("empty-3", "empty", ["-3"]), ("empty-nocheck", "empty", ["-3", "--no-check"]), ("one-3", "one", ["-3"]),
    ]
    out = []
    for name, s, args in cases:
        out.append((name, run(["zstd", "-q", "-c", "--single-thread"] + args, src[s]), src[s]))
    # Streamed from a pipe: no content size and not a single segment.
    out.append(("big-stream", subprocess.run("cat | zstd -q -c -3", shell=True, input=src["big"],
                                             stdout=subprocess.PIPE, check=True).stdout, src["big"]))
    z = dict((n, (c, d)) for n, c, d in out)
    out.append(("concat", z["text-3"][0] + z["binary-3"][0] + z["empty-3"][0], src["text"] + src["binary"]))
    out.append(("skip-then-frame", skippable(0, b"meta") + z["text-3"][0], src["text"]))
    out.append(("frame-skip-frame", z["one-3"][0] + skippable(15, bytes(300)) + z["binary-1"][0],
                src["one"] + src["binary"]))
    out.append(("skip-only", skippable(7, b""), b""))
    fails = [
        ("cut-1", z["text-3"][0][:-1]), ("cut-half", z["text-19"][0][: len(z["text-19"][0]) // 2]),
        ("trailing-2", z["text-3"][0] + b"\0\0"), ("trailing-magic", z["text-3"][0] + b"\0\0\0\0"),
        ("bad-checksum", z["text-3"][0][:-1] + bytes([z["text-3"][0][-1] ^ 1])),
        ("skip-past-end", skippable(1, b"abc")[:-1]),
    ]
    return out, fails


def brotli_cases(src):
    cases = [("text-q%d" % q, "text", ["-q", str(q)]) for q in range(12)]
    cases += [
        ("big-q1-w10", "big", ["-q", "1", "-w", "10"]), ("big-q5-w10", "big", ["-q", "5", "-w", "10"]),
        ("big-q5-w16", "big", ["-q", "5", "-w", "16"]), ("big-q9-w18", "big", ["-q", "9", "-w", "18"]),
        ("big-q11-w12", "big", ["-q", "11", "-w", "12"]), ("big-q11-w24", "big", ["-q", "11", "-w", "24"]),
        ("big-q0", "big", ["-q", "0"]), ("big-q2-w24", "big", ["-q", "2", "-w", "24"]),
        ("binary-q1", "binary", ["-q", "1"]), ("binary-q5", "binary", ["-q", "5"]),
        ("binary-q11", "binary", ["-q", "11"]),
        ("random-q5", "random", ["-q", "5"]), ("random-q11", "random", ["-q", "11"]),
        ("runs-q0", "runs", ["-q", "0"]), ("runs-q11", "runs", ["-q", "11"]),
        ("empty-q0", "empty", ["-q", "0"]), ("empty-q11", "empty", ["-q", "11"]), ("one-q11", "one", ["-q", "11"]),
        ("bomb-q11", "bomb", ["-q", "11"]),
    ]
    out = []
    for name, s, args in cases:
        out.append((name, run(["brotli", "-c"] + args, src[s]), src[s]))
    b = dict((n, (c, d)) for n, c, d in out)
    # Bytes after the last meta-block are ignored.
    out.append(("trailing-junk", b["text-q5"][0] + b"junk", src["text"]))
    fails = [
        ("cut-1", b["text-q11"][0][:-1]), ("cut-half", b["big-q5-w16"][0][: len(b["big-q5-w16"][0]) // 2]),
        ("large-window", run(["brotli", "-c", "-q", "5", "--large_window=25"], src["big"])),
    ]
    return out, fails


def write(kind, ext, decodes, fails, check):
    folder = os.path.join(HERE, kind)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    lines = []
    for name, comp, plain in decodes:
        if check(comp) != plain:
            sys.exit("%s: the reference tool does not decode %s to its input" % (kind, name))
        with open(os.path.join(folder, name + ext), "wb") as f:
            f.write(comp)
        lines.append("%s%s %d %s" % (name, ext, len(plain), hashlib.sha256(plain).hexdigest()))
    for name, comp in fails:
        with open(os.path.join(folder, name + ext), "wb") as f:
            f.write(comp)
        lines.append("%s%s fail" % (name, ext))
    with open(os.path.join(folder, "MANIFEST"), "w") as f:
        f.write("\n".join(lines) + "\n")


def zstd_check(comp):
    return subprocess.run(["zstd", "-q", "-d", "-c"], input=comp, stdout=subprocess.PIPE, check=True).stdout


def brotli_check(comp):
    with tempfile.NamedTemporaryFile() as t:
        t.write(comp)
        t.flush()
        return subprocess.run(["brotli", "-d", "-c", t.name], stdout=subprocess.PIPE).stdout


def fuzz_seeds(src):
    """Small streams for the fuzz targets' seed folders: each format's tools at several settings."""
    root = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(HERE))), "fuzz", "corpus")
    pieces = {"text": src["text"][:1500], "binary": src["binary"][:1200], "mixed": src["text"][:400] + bytes(300)}
    for folder, ext, settings in (("Zstd", ".zst", [["-1"], ["-19"], ["--fast=3"], ["-3", "--no-check"]]),
                                  ("Brotli", ".br", [["-q", "0"], ["-q", "5", "-w", "10"], ["-q", "11"]])):
        out = os.path.join(root, folder)
        os.makedirs(out, exist_ok=True)
        for name, data in pieces.items():
            for args in settings:
                tool = ["zstd", "-q", "-c"] if ext == ".zst" else ["brotli", "-c"]
                tag = "".join(a.strip("-") for a in args).replace("=", "")
                with open(os.path.join(out, "%s-%s%s" % (name, tag, ext)), "wb") as f:
                    f.write(run(tool + args, data))


def main():
    src = sources()
    fuzz_seeds(src)
    write("zstd", ".zst", *zstd_cases(src), zstd_check)
    out, fails = brotli_cases(src)
    # The reference tool refuses trailing bytes; check the stream before them.
    write("brotli", ".br", out, fails, lambda c: brotli_check(c[:-4]) if c.endswith(b"junk") else brotli_check(c))


if __name__ == "__main__":
    main()

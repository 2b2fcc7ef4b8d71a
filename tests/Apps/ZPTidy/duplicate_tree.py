#!/usr/bin/env python3
"""Builds a seeded tree for the duplicate finder and writes the grouping an independent reference
expects: files of at least `minimum` bytes (empty files and links left out), the 2048 largest, one
entry per file (hard links are one file), grouped by size and SHA-256 (hashlib), in groups of at most
64, at most 80 groups.

usage: duplicate_tree.py ROOT OUT.json SEED MINIMUM
"""
import hashlib
import json
import os
import random
import sys

root, out_path, seed, minimum = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(seed)


def blob(size):
    return bytes(rng.getrandbits(8) for _ in range(min(size, 4096))) * (size // 4096 + 1)


def write(rel, data):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def build():
    # Groups of copies of several sizes, scattered over folders.
    for g in range(6):
        size = rng.randint(minimum, 8 * minimum)
        data = blob(size)[:size]
        for c in range(rng.randint(2, 4)):
            write("groups/g%d/sub%d/copy%d.bin" % (g, c % 2, c), data)
    # Equal sizes with different heads, and equal heads and tails with a different middle.
    size = 3 * minimum + 17
    base = bytearray(blob(size)[:size])
    for i in range(3):
        head = bytearray(base)
        head[i] ^= 0xFF
        write("heads/h%d.bin" % i, bytes(head))
    for i in range(3):
        mid = bytearray(base)
        mid[size // 2] = i
        write("middles/m%d.bin" % i, bytes(mid))
    write("middles/m0_copy.bin", bytes(bytearray(base[: size // 2]) + bytes([0]) + bytes(base[size // 2 + 1 :])))
    # Below the minimum and empty.
    small = blob(minimum - 1)[: minimum - 1]
    write("small/a.bin", small)
    write("small/b.bin", small)
    write("empty/a", b"")
    write("empty/b", b"")
    # Hard links: one of a file that has a copy, one of a file that has none.
    data = blob(2 * minimum)[: 2 * minimum]
    write("hard/orig.bin", data)
    write("hard/copy.bin", data)
    os.link(os.path.join(root, "hard/orig.bin"), os.path.join(root, "hard/link.bin"))
    lone = blob(2 * minimum + 5)[: 2 * minimum + 5]
    write("hard/lone.bin", lone)
    os.link(os.path.join(root, "hard/lone.bin"), os.path.join(root, "hard/lone_link.bin"))
    # A folder link that loops back to its ancestor, and a file link to a copy.
    os.makedirs(os.path.join(root, "loop"), exist_ok=True)
    os.symlink("..", os.path.join(root, "loop/up"))
    os.symlink("../hard/copy.bin", os.path.join(root, "loop/file_link.bin"))
    # 70 copies of one file: a group of 64 and a group of 6.
    data = blob(minimum + 1)[: minimum + 1]
    for i in range(70):
        write("many/%02d/c.bin" % i, data)
    # CJK names over 160 bytes, nested so that the path passes 519 bytes.
    name = "\u91cd\u590d\u6587\u4ef6" * 14  # 56 characters, 168 bytes
    deep = "/".join([name] * 4)
    data = blob(minimum + 333)[: minimum + 333]
    write("cjk/" + deep + "/a.bin", data)
    write("cjk/" + name + "/b.bin", data)


def reference():
    files = {}
    for dirpath, dirnames, filenames in os.walk(root, followlinks=False):
        for n in filenames:
            p = os.path.join(dirpath, n)
            if os.path.islink(p):
                continue
            st = os.lstat(p)
            rel = os.path.relpath(p, root)
            files[rel] = (st.st_size, st.st_ino)
    kept = sorted(((s, rel, ino) for rel, (s, ino) in files.items() if s > 0 and s >= minimum), reverse=True)[:2048]
    by_key = {}
    seen = set()
    for size, rel, ino in kept:
        if ino in seen:
            continue
        seen.add(ino)
        with open(os.path.join(root, rel), "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        by_key.setdefault((size, digest), []).append(ino)
    groups = []
    for (size, digest), inodes in sorted(by_key.items()):
        if len(inodes) < 2:
            continue
        split = [min(64, len(inodes) - i) for i in range(0, len(inodes), 64)]
        split = [n for n in split if n >= 2]
        groups.append({"size": size, "sha256": digest, "inodes": sorted(inodes), "split": split})
    return {"groups": groups[:80], "files": {rel: [s, ino] for rel, (s, ino) in files.items()}}


build()
with open(out_path, "w") as f:
    json.dump(reference(), f)

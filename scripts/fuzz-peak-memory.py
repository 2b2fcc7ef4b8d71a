#!/usr/bin/env python3
"""Checks that a libFuzzer target's peak memory on one input stays within a budget over its peak on a
small baseline input, so that the fuzzer's out-of-memory reports measure the code under test rather than
what the target itself keeps alive.

Usage: fuzz-peak-memory.py TARGET BASELINE_INPUT INPUT MAX_EXTRA_BYTES

Each input runs once in a process of its own (libFuzzer runs the files it is given), with AddressSanitizer's
quarantine off so that freed memory leaves the peak at once; the peak is the child's maximum resident set
size. Exits 1 when the input's peak exceeds the baseline's by more than MAX_EXTRA_BYTES, or a run fails.
"""
import os
import subprocess
import sys


def peak_kib(target, path):
    env = dict(os.environ, ASAN_OPTIONS="quarantine_size_mb=0:detect_leaks=1")
    child = subprocess.Popen([target, "-rss_limit_mb=4096", "-timeout=600", path], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(child.pid, 0)
    log = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    if status != 0:
        sys.exit("%s failed on %s (status %d):\n%s" % (target, path, status, log[-4000:]))
    return usage.ru_maxrss


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    target, baseline, path, budget = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    base, peak = peak_kib(target, baseline), peak_kib(target, path)
    extra = (peak - base) * 1024
    print("%s: peak %d KiB on %s, %d KiB on the baseline; %d bytes over it, budget %d" %
          (os.path.basename(target), peak, os.path.basename(path), base, extra, budget))
    if extra > budget:
        sys.exit("over budget")


if __name__ == "__main__":
    main()

#!/bin/sh
# check-shipped-symbols.sh <nm> <program> <test support library>
# Fails when the shipped program defines a name that the test support library defines: a test seam that
# was copied into the library and left in the program, or that came back. The names are read from the
# library's own objects, so a seam moved there later is checked without a change here. Names every
# program of the tree may define are left out: the entry point main, names the compiler makes (".refptr."
# and other dotted ones) and the C++ library's own (std::).
set -eu
nm=$1
program=$2
library=$3
# Seams still in the program whose move into the library is under way elsewhere: tolerated while listed.
pending=""

filt=${nm%nm}c++filt
command -v "$filt" >/dev/null 2>&1 || filt=c++filt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$nm" --defined-only "$program" | awk 'NF == 3 { print $3 }' | sort -u > "$work/program"
# A stripped program would pass for want of names.
if [ "$(wc -l < "$work/program")" -lt 1000 ]; then
  echo "$program has no symbol table to check"
  exit 1
fi
"$nm" -g --defined-only "$library" | awk 'NF == 3 && $3 !~ /^\./ && $3 != "main" { print $3 }' | sort -u > "$work/names"
"$filt" < "$work/names" > "$work/demangled"
paste "$work/names" "$work/demangled" |
  awk -F '\t' '$2 !~ /^((typeinfo|typeinfo name|vtable|VTT|guard variable|construction vtable) for )?std::/' \
  > "$work/library"
if [ ! -s "$work/library" ]; then
  echo "$library defines no names to check"
  exit 1
fi

# Program names (mangled and demangled) that the library defines too.
cut -f1 "$work/library" | comm -12 - "$work/program" > "$work/both"
found=0
while IFS= read -r name; do
  shown=$(printf '%s\n' "$name" | "$filt")
  tolerated=no
  for p in $pending; do
    case "$shown" in "$p("*) tolerated=yes ;; esac
  done
  if [ $tolerated = yes ]; then
    echo "pending: $shown"
  else
    echo "defined by the program and the test support library: $shown"
    found=$((found + 1))
  fi
done < "$work/both"

"$filt" < "$work/program" > "$work/program-demangled"
for p in $pending; do
  if grep -q "^$p(" "$work/program-demangled"; then
    echo "still in the program, to move into the test support library: $p"
  fi
done
echo "$(wc -l < "$work/library") names of the test support library looked for in $(basename "$program")"
[ $found -eq 0 ]

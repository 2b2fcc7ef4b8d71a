#!/usr/bin/env python3
"""Generates nimbus/image/avif/NAv1Tables.h and NAv1Tables.cpp from the markdown chapters of the public
AV1 Bitstream & Decoding Process Specification (one copy of every constant and table, regenerable).

    python3 scripts/make-av1-tables.py [--check] [AV1_MARKDOWN_DIR] [OUT_DIR]

With --check nothing is written: the script fails when the files on disk differ from what it generates.

Constants: the `| NAME | value |` rows of 03.symbols.md, and the `| value | NAME` rows of
07.bitstream.semantics.md (enumerations such as TX_4X4 or DC_PRED that tables use as elements).
Tables: every fenced `Name[dims] = { ... }` block of 06, 08, 09 and 10. The script asserts that each
table's value count equals the product of its dimensions, that every element evaluates to an integer, and
that no name is defined twice with different values. Each table gets the narrowest C integer type that
holds its values.
"""
import os
import re
import sys

ARGS = [a for a in sys.argv[1:] if a != '--check']
CHECK = '--check' in sys.argv[1:]
HERE = os.path.dirname(os.path.abspath(__file__))
# The standard's chapters sit in the shared folder beside the checkout.
SRC = ARGS[0] if len(ARGS) > 0 else os.path.join(HERE, '..', '..', 'shared', 'av1-spec')
OUT = ARGS[1] if len(ARGS) > 1 else os.path.join(HERE, '..', 'nimbus', 'image', 'avif')

NAME = r'[A-Za-z_][A-Za-z0-9_]*'

# Tables left out on purpose: inter prediction only, and their element names are defined nowhere in the
# sources (the wedge directions are prose).
SKIP = {'Wedge_Codebook'}


def read(name):
    with open(os.path.join(SRC, name), encoding='utf-8') as f:
        return f.read()


def unescape(text):
    # Markdown escapes in the sources: \<\< , \|, \*, \_.
    return re.sub(r'\\([<>|*_\\])', r'\1', text)


def evaluate(expr, consts, where):
    e = unescape(expr).strip()
    e = re.sub(r'/\*.*?\*/', ' ', e).strip()
    # No division: Python and C round negative quotients differently, and no source needs one.
    if not re.fullmatch(r'[A-Za-z0-9_+\-*()<> \t]+', e):
        raise SystemExit('%s: cannot evaluate %r' % (where, expr))

    def sub(m):
        n = m.group(0)
        if n not in consts:
            raise SystemExit('%s: unknown name %s in %r' % (where, n, expr))
        return '(%d)' % consts[n]
    e = re.sub(NAME, sub, e)
    v = eval(e, {'__builtins__': {}}, {})
    if not isinstance(v, int):
        raise SystemExit('%s: %r is not an integer' % (where, expr))
    return v


def define(consts, origin, name, value, where):
    if name in consts and consts[name] != value:
        raise SystemExit('%s: %s = %d conflicts with %d' % (where, name, value, consts[name]))
    if name not in consts:
        origin.append(name)
    consts[name] = value


def read_constants():
    consts = {}
    order = []
    pending = []
    for line in read('03.symbols.md').splitlines():
        m = re.match(r'^\|\s*`(%s)`\s*\|([^|]*)\|' % NAME, line)
        if m:
            pending.append((m.group(1), m.group(2)))
    # Some values refer to constants defined later in the table: resolve in passes.
    while pending:
        left = []
        for name, expr in pending:
            try:
                define(consts, order, name, evaluate(expr, consts, '03:' + name), '03')
            except SystemExit as e:
                if 'unknown name' not in str(e):
                    raise
                left.append((name, expr))
        if len(left) == len(pending):
            raise SystemExit('03: unresolvable constants: %s' % ', '.join(n for n, _ in left))
        pending = left
    symbols = len(order)
    for line in read('07.bitstream.semantics.md').splitlines():
        if not line.startswith('|'):
            continue
        cells = [x.strip() for x in line.strip().strip('|').split('|')]
        # A value row: integers, then the name; the name's value is the integer just before it
        # (lr_type | FrameRestorationType | name gives the second). Rows that map a value to several
        # names (CfL sign pairs) define none of them.
        k = 0
        while k < len(cells) and re.fullmatch(r'\d+', cells[k]):
            k += 1
        if k == 0 or k >= len(cells) or not re.fullmatch(r'[A-Z][A-Z0-9_]*', cells[k]):
            continue
        if k + 1 < len(cells) and re.fullmatch(r'[A-Z][A-Z0-9_]*', cells[k + 1]):
            continue
        define(consts, order, cells[k], int(cells[k - 1]), '07:' + cells[k])
    return consts, order, symbols


def split_values(body):
    # Elements are separated by commas; one table misses a comma at a line end, so newlines split too.
    body = re.sub(r'/\*.*?\*/', ' ', body, flags=re.S)
    body = re.sub(r'//[^\n]*', ' ', body)
    body = body.replace('{', ' ').replace('}', ' ')
    out = []
    for line in body.split('\n'):
        for part in line.split(','):
            if part.strip():
                out.append(part.strip())
    return out


def read_tables(consts):
    tables = []
    seen = {}
    head = re.compile(r'^([A-Z][A-Za-z0-9_]*)\s*((?:\[[^\]]*\]\s*)+)=\s*\{')
    for fname in ('06.bitstream.syntax.md', '08.decoding.process.md', '09.parsing.process.md',
                  '10.additional.tables.md'):
        lines = read(fname).splitlines()
        i = 0
        while i < len(lines):
            m = head.match(lines[i])
            if not m:
                i += 1
                continue
            name = m.group(1)
            if name in SKIP:
                i += 1
                continue
            start = i
            text = lines[i][m.end() - 1:]
            depth = text.count('{') - text.count('}')
            while depth > 0:
                i += 1
                if i >= len(lines) or lines[i].startswith('```'):
                    raise SystemExit('%s:%d: %s is not closed' % (fname, start + 1, name))
                piece = re.sub(r'/\*.*?\*/|//.*', '', lines[i])
                text += '\n' + lines[i]
                depth += piece.count('{') - piece.count('}')
            i += 1
            where = '%s:%d %s' % (fname, start + 1, name)
            dims_src = re.findall(r'\[([^\]]*)\]', m.group(2))
            dims = [evaluate(d, consts, where) for d in dims_src]
            values = [evaluate(v, consts, where) for v in split_values(text)]
            count = 1
            for d in dims:
                count *= d
            assert len(values) == count, '%s: %d values, dimensions %s give %d' % (
                where, len(values), dims, count)
            if name in seen:
                assert seen[name] == (dims, values), '%s: defined twice differently' % where
                continue
            seen[name] = (dims, values)
            tables.append((name, dims, dims_src, values, fname))
    return tables


def ctype(values):
    lo, hi = min(values), max(values)
    for t, a, b in (('uint8_t', 0, 255), ('int8_t', -128, 127), ('uint16_t', 0, 65535),
                    ('int16_t', -32768, 32767), ('uint32_t', 0, 2**32 - 1), ('int32_t', -2**31, 2**31 - 1)):
        if a <= lo and hi <= b:
            return t
    return 'int64_t'


def nested(values, dims, indent):
    if len(dims) == 1:
        rows = []
        for k in range(0, len(values), 16):
            rows.append(' ' * indent + ', '.join(str(v) for v in values[k:k + 16]) + ',')
        return '\n'.join(rows)
    step = len(values) // dims[0]
    parts = []
    for k in range(dims[0]):
        parts.append(' ' * indent + '{\n' + nested(values[k * step:(k + 1) * step], dims[1:], indent + 2) +
                     '\n' + ' ' * indent + '},')
    return '\n'.join(parts)


# Small tables that hot kernels index with constants: defined in the header, so that the compiler folds them.
HEADER_TABLES = {'Cos128_Lookup'}


def main():
    consts, order, symbols = read_constants()
    tables = read_tables(consts)
    banner = ('// Generated by scripts/make-av1-tables.py from the public AV1 Bitstream & Decoding Process\n'
              '// Specification (licence: AV1-LICENSE, AV1-PATENTS.md). Do not edit; regenerate.\n')
    h = [banner, '#pragma once\n', '#include <stdint.h>\n', 'namespace Av1 {\n',
         '// Constants of the standard (%d symbols, then enumeration values).' % symbols]
    for n in order:
        v = consts[n]
        h.append('constexpr %s %s = %d;' % ('int64_t' if abs(v) >= 2**31 else 'int32_t', n, v))
    h.append('')
    c = [banner, '#include "image/avif/NAv1Tables.h"\n', 'namespace Av1 {\n']
    for name, dims, dims_src, values, fname in tables:
        t = ctype(values)
        d = ''.join('[%d]' % x for x in dims)
        if name in HEADER_TABLES:
            h.append('// %s\ninline constexpr %s %s%s = {\n%s\n};' % (''.join('[%s]' % s.strip() for s in dims_src), t,
                                                                     name, d, nested(values, dims, 2)))
            continue
        h.append('extern const %s %s%s;  // %s' % (t, name, d, ''.join('[%s]' % s.strip() for s in dims_src)))
        c.append('const %s %s%s = {\n%s\n};\n' % (t, name, d, nested(values, dims, 2)))
    h.append('\n}  // namespace Av1\n')
    c.append('}  // namespace Av1\n')
    for name, text in (('NAv1Tables.h', '\n'.join(h)), ('NAv1Tables.cpp', '\n'.join(c))):
        path = os.path.join(OUT, name)
        if CHECK:
            with open(path, encoding='utf-8') as f:
                if f.read() != text:
                    raise SystemExit('%s differs from the generated tables' % path)
        else:
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
    print('%d constants, %d tables, %d values' % (len(order), len(tables), sum(len(t[3]) for t in tables)))


main()

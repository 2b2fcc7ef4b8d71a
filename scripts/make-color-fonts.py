#!/usr/bin/env python3
"""Builds the two small colour fonts of the colour glyph tests (python3-fonttools), written to
tests/image/data/color-fonts. Run from the repository root; the output is vendored so the tests need no
Python. Both fonts are this project's own.

colr.ttf (1000 units per em; COLR version 0 with CPAL, two palettes of three entries):
  U+0041 "layered": square 64..896 x 0..768 in entry 0, then the left bar 64..448 x 0..768 in entry 1,
                    then the dot 576..768 x 576..768 in the text colour (0xFFFF)
  U+0042 "plain":   the square in the text colour only
  U+0043 "square":  an outline glyph without layers
  palette 0: red (255, 0, 0, 255), blue at half alpha (0, 0, 255, 128), green (0, 255, 0, 255)
  palette 1: three greys, which the reader must not take (it reads the first palette)
  The edges lie on whole pixels at 1/16 pixel per unit (a scale exact in binary), so coverage there is exactly 0 or 255.

sbix.ttf (1000 units per em; strikes of 16 and 64 pixels per em):
  U+0041 "emoji": in the 16 strike a 16 x 16 PNG, opaque green; in the 64 strike a 64 x 64 PNG of
                  four quadrants (red, green, blue, and clear at the bottom right), origin (2, -3)
  U+0042 "copy":  a "dupe" record naming "emoji" in both strikes
"""
import os
import struct
import zlib

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import newTable
from fontTools.ttLib.tables.sbixGlyph import Glyph as SbixGlyph
from fontTools.ttLib.tables.sbixStrike import Strike as SbixStrike

OUT = "tests/image/data/color-fonts"


def box(x0, y0, x1, y1):
    pen = TTGlyphPen(None)
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()
    return pen.glyph()


def empty():
    return TTGlyphPen(None).glyph()


def png(width, height, pixel):
    """An 8-bit RGBA PNG whose pixel (x, y) is pixel(x, y)."""
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) +
            chunk(b"IEND", b""))


def base(names, glyphs, cmap):
    fb = FontBuilder(1000, isTTF=True)
    # Fixed dates, so running the script again gives the same bytes.
    fb.font.recalcTimestamp = False
    fb.updateHead(created=0x7C259DC0, modified=0x7C259DC0)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (1000, glyphs[n].xMin if hasattr(glyphs[n], "xMin") else 0) for n in names})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Nimbus Colour Test", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, usWinAscent=800, usWinDescent=200)
    fb.setupPost()
    return fb


def colr_font(path):
    names = [".notdef", "layered", "plain", "square", "bar", "dot"]
    glyphs = {".notdef": empty(), "layered": empty(), "plain": empty(), "square": box(64, 0, 896, 768),
              "bar": box(64, 0, 448, 768), "dot": box(576, 576, 768, 768)}
    fb = base(names, glyphs, {0x41: "layered", 0x42: "plain", 0x43: "square"})
    fb.setupCOLR({"layered": [("square", 0), ("bar", 1), ("dot", 0xFFFF)], "plain": [("square", 0xFFFF)]},
                 version=0)
    fb.setupCPAL([[(1, 0, 0, 1), (0, 0, 1, 128 / 255), (0, 1, 0, 1)],
                  [(0.25, 0.25, 0.25, 1), (0.5, 0.5, 0.5, 1), (0.75, 0.75, 0.75, 1)]])
    fb.save(path)


def quadrant(size):
    colours = [(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (0, 0, 0, 0)]
    return lambda x, y: colours[(x >= size // 2) + 2 * (y >= size // 2)]


def sbix_font(path):
    names = [".notdef", "emoji", "copy"]
    glyphs = {n: empty() for n in names}
    fb = base(names, glyphs, {0x41: "emoji", 0x42: "copy"})
    sbix = newTable("sbix")
    sbix.version = 1
    sbix.flags = 1
    sbix.strikes = {}
    for ppem, image, origin in ((16, png(16, 16, lambda x, y: (0, 255, 0, 255)), (0, 0)),
                                (64, png(64, 64, quadrant(64)), (2, -3))):
        strike = SbixStrike(ppem=ppem, resolution=72)
        strike.glyphs["emoji"] = SbixGlyph(glyphName="emoji", graphicType="png ", originOffsetX=origin[0],
                                           originOffsetY=origin[1], imageData=image)
        strike.glyphs["copy"] = SbixGlyph(glyphName="copy", graphicType="dupe", imageData=struct.pack(">H", 1))
        sbix.strikes[ppem] = strike
    fb.font["sbix"] = sbix
    fb.save(path)


def main():
    os.makedirs(OUT, exist_ok=True)
    colr_font(os.path.join(OUT, "colr.ttf"))
    sbix_font(os.path.join(OUT, "sbix.ttf"))


if __name__ == "__main__":
    main()

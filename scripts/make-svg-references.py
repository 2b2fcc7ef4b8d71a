#!/usr/bin/env python3
"""Builds tests/image/data/svg-reference: the comparable part of the SVG 1.1 path and shape tests
(librsvg2-tests) and reference renderings of it by rsvg-convert (librsvg2-bin).

The icon rasteriser draws seven shapes with flat paints and ignores everything else, so a test file is
reduced to the shapes it would draw the same way as a full renderer:

  kept      rect, circle, ellipse, line, polygon, polyline and path elements that are children of the
            root or of groups carrying nothing but id, font-family and font-size (text-only properties),
            whose attributes are only their geometry, id, fill, stroke and stroke-width;
  dropped   a shape with any other attribute (style, class, transform, fill-rule, opacity, markers,
            clip paths, filters, rx/ry on rect), with a paint other than none, #rgb, #rrggbb, black,
            white, gray or grey (the short palette's other names are not the CSS colours), a path with
            S, T or A commands (not drawn), a filled path with more than one subpath (each subpath is
            filled on its own, so holes are not cut), a stroke without an explicit stroke-width;
            and every other element (text, groups with other attributes and what they hold, defs,
            use, gradients, images, nested svg).

The reduced document keeps the root's viewBox and sets width and height to the viewBox size (a scale of
1 for the 480 x 360 suite), fill="#000000" and stroke-width="1" on the root so the rasteriser's icon
defaults meet the standard ones. Files left with no shape are not written. Run from the repository root.
"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import quoteattr

SUITE = "/usr/libexec/installed-tests/RSVG/fixtures/reftests/svg1.1"
OUT = "tests/image/data/svg-reference"
SVG = "{http://www.w3.org/2000/svg}"
GEOMETRY = {
    "path": ["d"], "rect": ["x", "y", "width", "height"], "circle": ["cx", "cy", "r"],
    "ellipse": ["cx", "cy", "rx", "ry"], "line": ["x1", "y1", "x2", "y2"],
    "polygon": ["points"], "polyline": ["points"],
}
PAINT = ["fill", "stroke", "stroke-width"]
GROUP_OK = {"id", "font-family", "font-size"}
COLOR = re.compile(r"^\s*(none|#[0-9a-fA-F]{3}|#[0-9a-fA-F]{6}|black|white|gray|grey)\s*$")


def shape_ok(tag, attrs):
    for name, value in attrs.items():
        if name.startswith("{"):
            continue
        if name not in GEOMETRY[tag] and name not in PAINT and name != "id":
            return False
        if name in ("fill", "stroke") and not COLOR.match(value):
            return False
    if attrs.get("stroke", "none").strip() != "none" and "stroke-width" not in attrs:
        return False
    if tag == "path":
        d = attrs.get("d", "")
        if re.search(r"[SsTtAa]", d):
            return False
        if attrs.get("fill", "").strip() != "none" and len(re.findall(r"[Mm]", d)) > 1:
            return False
    return True


def shapes(parent, out):
    for child in parent:
        if not child.tag.startswith(SVG):
            continue
        tag = child.tag[len(SVG):]
        if tag == "g" and all(a in GROUP_OK for a in child.attrib if not a.startswith("{")):
            shapes(child, out)
        elif tag in GEOMETRY and shape_ok(tag, child.attrib):
            kept = [(a, v) for a, v in child.attrib.items() if a in GEOMETRY[tag] or a in PAINT]
            out.append("<%s %s/>" % (tag, " ".join("%s=%s" % (a, quoteattr(v)) for a, v in kept)))


def reduce(path):
    root = ET.parse(path).getroot()
    box = [float(v) for v in re.split(r"[\s,]+", root.attrib.get("viewBox", "").strip()) if v]
    if len(box) != 4 or box[2] <= 0 or box[3] <= 0:
        return None
    body = []
    shapes(root, body)
    if not body:
        return None
    w, h = int(box[2]), int(box[3])
    head = ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="%s" width="%d" height="%d" fill="#000000" '
            'stroke-width="1">' % (root.attrib["viewBox"].strip(), w, h))
    return head + "\n" + "\n".join(body) + "\n</svg>\n", w, h


def main():
    os.makedirs(OUT, exist_ok=True)
    written = 0
    for name in sorted(os.listdir(SUITE)):
        if not name.endswith(".svg") or not name.startswith(("paths-", "shapes-")):
            continue
        reduced = reduce(os.path.join(SUITE, name))
        if not reduced:
            print("skip", name)
            continue
        text, w, h = reduced
        svg = os.path.join(OUT, name)
        with open(svg, "w") as f:
            f.write(text)
        png = svg[:-4] + ".png"
        subprocess.run(["rsvg-convert", "-w", str(w), "-h", str(h), "-o", png, svg], check=True)
        written += 1
    print(written, "files in", OUT)


if __name__ == "__main__":
    sys.exit(main())

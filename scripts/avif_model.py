"""An independent model of the AVIF picture assembly, run on the planes of the reference AV1 decoder (dav1d):
the item layout read from the box tree, each coded item decoded by dav1d, the YUV to RGBA conversion in
14-bit fixed point, grid tiles placed on a zero canvas, the alpha item merged, premultiplied alpha undone,
then clean aperture, rotation and mirror. ICC profiles are not modelled (the picture is left as converted).

model_rgba(path) -> (width, height, bytes of RGBA)
"""
import os
import re
import struct
import subprocess
import tempfile


def boxes(data, start, end):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
            header = 16
        elif size == 0:
            size = end - at
        if size < header or at + size > end:
            return
        yield kind.decode("latin-1"), at + header, at + size
        at += size


def be(data, at, n):
    return int.from_bytes(data[at:at + n], "big") if n else 0


class Tree:
    def __init__(self, data):
        self.data = data
        self.items = {}  # id -> dict(type, method, base, extents, props)
        self.props = [None]  # 1-based: (kind, start, end)
        self.refs = []  # (kind, from, [to...])
        self.primary = None
        self.idat = None
        for kind, s, e in boxes(data, 0, len(data)):
            if kind == "meta":
                self.read_meta(s + 4, e)

    def item(self, iid):
        return self.items.setdefault(iid, {"type": "", "method": 0, "base": 0, "extents": [], "props": []})

    def read_meta(self, s, e):
        d = self.data
        for kind, cs, ce in boxes(d, s, e):
            version = d[cs]
            if kind == "pitm":
                self.primary = be(d, cs + 4, 2 if version == 0 else 4)
            elif kind == "idat":
                self.idat = (cs, ce)
            elif kind == "iinf":
                at = cs + 4 + (2 if version == 0 else 4)
                for k, s2, e2 in boxes(d, at, ce):
                    if k == "infe" and d[s2] >= 2:
                        v = d[s2]
                        iid = be(d, s2 + 4, 2 if v == 2 else 4)
                        t = s2 + (8 if v == 2 else 10)
                        self.item(iid)["type"] = d[t:t + 4].decode("latin-1")
            elif kind == "iloc":
                self.read_iloc(cs, ce)
            elif kind == "iref":
                idsize = 2 if version == 0 else 4
                for k, s2, e2 in boxes(d, cs + 4, ce):
                    frm = be(d, s2, idsize)
                    count = be(d, s2 + idsize, 2)
                    to = [be(d, s2 + idsize + 2 + i * idsize, idsize) for i in range(count)]
                    self.refs.append((k, frm, to))
            elif kind == "iprp":
                for k, s2, e2 in boxes(d, cs, ce):
                    if k == "ipco":
                        for pk, ps, pe in boxes(d, s2, e2):
                            self.props.append((pk, ps, pe))
                    elif k == "ipma":
                        self.read_ipma(s2, e2)

    def read_iloc(self, s, e):
        d = self.data
        version = d[s]
        offset_size, length_size = d[s + 4] >> 4, d[s + 4] & 15
        base_size, index_size = d[s + 5] >> 4, (d[s + 5] & 15 if version in (1, 2) else 0)
        at = s + 6
        count = be(d, at, 2 if version < 2 else 4)
        at += 2 if version < 2 else 4
        for _ in range(count):
            iid = be(d, at, 2 if version < 2 else 4)
            at += 2 if version < 2 else 4
            item = self.item(iid)
            if version in (1, 2):
                item["method"] = be(d, at, 2) & 15
                at += 2
            at += 2  # data reference index
            item["base"] = be(d, at, base_size)
            at += base_size
            extents = be(d, at, 2)
            at += 2
            for _ in range(extents):
                at += index_size
                off = be(d, at, offset_size)
                at += offset_size
                length = be(d, at, length_size)
                at += length_size
                item["extents"].append((off, length))

    def read_ipma(self, s, e):
        d = self.data
        version, flags = d[s], be(d, s + 1, 3)
        at = s + 4
        count = be(d, at, 4)
        at += 4
        for _ in range(count):
            iid = be(d, at, 2 if version < 1 else 4)
            at += 2 if version < 1 else 4
            n = d[at]
            at += 1
            for _ in range(n):
                if flags & 1:
                    index = be(d, at, 2) & 0x7FFF
                    at += 2
                else:
                    index = d[at] & 0x7F
                    at += 1
                self.item(iid)["props"].append(index)

    def prop(self, iid, kind, sub=None):
        for index in self.items[iid]["props"]:
            if 0 < index < len(self.props):
                k, s, e = self.props[index]
                if k == kind and (sub is None or self.data[s:s + 4] == sub):
                    return s, e
        return None

    def item_bytes(self, iid):
        item = self.items[iid]
        source = self.data if item["method"] == 0 else self.data[self.idat[0]:self.idat[1]]
        out = b""
        for off, length in item["extents"]:
            start = item["base"] + off
            out += source[start:] if length == 0 else source[start:start + length]
        return out

    def refs_from(self, kind, iid):
        return [to for k, frm, to in self.refs if k == kind and frm == iid]

    def refs_to(self, kind, iid):
        return [frm for k, frm, to in self.refs if k == kind and iid in to]


def dav1d_planes(obu):
    """The planes of the first picture, as lists of rows, and the y4m header fields."""
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "i.obu"), os.path.join(tmp, "o.y4m")
        with open(src, "wb") as f:
            f.write(obu)
        subprocess.run(["dav1d", "-q", "--threads", "1", "--filmgrain", "0", "--demuxer", "section5", "-i", src,
                        "-o", dst], check=True)
        y4m = open(dst, "rb").read()
    header, rest = y4m.split(b"\n", 1)
    fields = {f[:1].decode(): f[1:].decode() for f in header.split()[1:]}
    w, h = int(fields["W"]), int(fields["H"])
    cs = fields.get("C", "420jpeg")
    digits = re.search(r"(?:p|mono)(\d+)$", cs)
    depth = int(digits.group(1)) if digits else 8
    frame = rest.split(b"\n", 1)[1]
    size = 2 if depth > 8 else 1
    sx, sy = (1, 1) if cs.startswith("420") else (1, 0) if cs.startswith("422") else (0, 0)
    mono = cs.startswith("mono")
    dims = [(w, h)] + ([] if mono else [((w + sx) >> sx, (h + sy) >> sy)] * 2)
    planes, at = [], 0
    for pw, ph in dims:
        rows = []
        for _ in range(ph):
            raw = frame[at:at + pw * size]
            at += pw * size
            rows.append(list(raw) if size == 1 else list(struct.unpack("<%dH" % pw, raw)))
        planes.append(rows)
    return {"w": w, "h": h, "depth": depth, "sx": sx, "sy": sy, "mono": mono, "planes": planes}


# Luma weights (Kr, Kb) of the matrix codes with fixed weights; other codes but 12 take BT.601's.
WEIGHTS = {1: (0.2126, 0.0722), 4: (0.30, 0.11), 7: (0.212, 0.087), 9: (0.2627, 0.0593), 10: (0.2627, 0.0593)}
# White, red, green, blue chromaticities of the colour primaries codes (H.273).
PRIMARIES = {
    1: (0.3127, 0.3290, 0.640, 0.330, 0.300, 0.600, 0.150, 0.060),
    9: (0.3127, 0.3290, 0.708, 0.292, 0.170, 0.797, 0.131, 0.046),
    11: (0.314, 0.351, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060),
    12: (0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060),
}


def derived_weights(primaries):
    """Kr and Kb of matrix code 12 (chromaticity-derived non-constant luminance), H.273's formula; primaries
    without chromaticities (unspecified) are taken as BT.709's."""
    wx, wy, rx, ry, gx, gy, bx, by = PRIMARIES.get(primaries, PRIMARIES[1])
    zr, zg, zb, zw = 1 - (rx + ry), 1 - (gx + gy), 1 - (bx + by), 1 - (wx + wy)
    d = wy * (rx * (gy * zb - by * zg) + gx * (by * zr - ry * zb) + bx * (ry * zg - gy * zr))
    kr = ry * (wx * (gy * zb - by * zg) + wy * (bx * zg - gx * zb) + zw * (gx * by - bx * gy)) / d
    kb = by * (wx * (ry * zg - gy * zr) + wy * (gx * zr - rx * zg) + zw * (rx * gy - gx * ry)) / d
    return kr, kb


def round_to_nearest(v):
    return int(v + 0.5) if v >= 0 else -int(-v + 0.5)


def coefficients(matrix, primaries):
    """Cr to R, Cr to G, Cb to G, Cb to B in 14-bit fixed point."""
    kr, kb = derived_weights(primaries) if matrix == 12 else WEIGHTS.get(matrix, (0.299, 0.114))
    kg = 1 - kr - kb
    return tuple(round_to_nearest(v * 16384) for v in
                 (2 * (1 - kr), -2 * (1 - kr) * kr / kg, -2 * (1 - kb) * kb / kg, 2 * (1 - kb)))


def chroma(c, x, y, w, sx, sy, pos):
    ch, cw = len(c), len(c[0])

    def at(r, g):
        return c[min(max(r, 0), ch - 1)][min(max(g, 0), cw - 1)]

    if not sx:
        return at(y, x)
    if not sy:
        if w & 1 and x == w - 1:
            return at(y, cw - 1)
        if pos == 2:
            return at(y, x // 2) if x % 2 == 0 else (at(y, (x - 1) // 2) + at(y, (x + 1) // 2) + 1) >> 1
        k = (x - 1) >> 1
        return (at(y, k) + 3 * at(y, k + 1) + 2) >> 2 if x % 2 == 0 else (3 * at(y, k) + at(y, k + 1) + 2) >> 2
    if pos in (1, 2):
        g, t = x >> 1, 4 if x % 2 == 0 else 2
    else:
        g, t = (x - 1) >> 1, 1 if x % 2 == 0 else 3
    if w & 1 and x == w - 1:
        g, t = cw - 1, 4
    if pos == 2:
        r, u = y >> 1, 4 if y % 2 == 0 else 2
    else:
        r, u = (y - 1) >> 1, 1 if y % 2 == 0 else 3
    return ((t * at(r + 1, g) + (4 - t) * at(r + 1, g + 1)) * (4 - u) + (t * at(r, g) + (4 - t) * at(r, g + 1)) * u + 8) >> 4


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def clamp8(v):
    return 0 if v < 0 else 255 if v > 255 else v


def to_rgba(pic, matrix, primaries, full, pos=0):
    depth, w, h = pic["depth"], pic["w"], pic["h"]
    s, mx = depth - 8, (1 << depth) - 1
    half, zero, yoff, yrange, crange = mx >> 1, 1 << (depth - 1), 16 << s, 219 << s, 224 << s

    def scale(v):
        if full:
            return v if depth == 8 else tdiv(v * 255 + half, mx)
        return tdiv((v - yoff) * 255 + (yrange >> 1), yrange)

    def f(x):
        return (x + 8192) >> 14 if x >= 0 else -((8192 - x) >> 14)

    out = bytearray()
    Y = pic["planes"][0]
    for i in range(h):
        for j in range(w):
            y = Y[i][j]
            if pic["mono"]:
                g = clamp8(scale(y))
                out += bytes((g, g, g, 255))
                continue
            cb = chroma(pic["planes"][1], j, i, w, pic["sx"], pic["sy"], pos)
            cr = chroma(pic["planes"][2], j, i, w, pic["sx"], pic["sy"], pos)
            if matrix == 0:
                out += bytes((clamp8(scale(cr)), clamp8(scale(y)), clamp8(scale(cb)), 255))
                continue
            crr, crg, cbg, cbb = coefficients(matrix, primaries)
            if full and depth == 8:
                y14, cb8, cr8 = y * 16384, cb - 128, cr - 128
            elif full:
                y14, cb8, cr8 = tdiv(y * 4177920 + half, mx), tdiv((cb - zero) * 255, mx), tdiv((cr - zero) * 255, mx)
            else:
                y14 = tdiv((y - yoff) * 4177920 + (yrange >> 1), yrange)
                cb8, cr8 = tdiv((cb - zero) * 255, crange), tdiv((cr - zero) * 255, crange)
            out += bytes((clamp8(f(y14 + crr * cr8)), clamp8(f(y14 + crg * cr8 + cbg * cb8)),
                          clamp8(f(y14 + cbb * cb8)), 255))
    return w, h, out


def coded_item(tree, iid, nclx):
    own = tree.prop(iid, "colr", b"nclx")
    if own:
        nclx = own
    av1c = tree.prop(iid, "av1C")
    config = tree.data[av1c[0] + 4:av1c[1]] if av1c else b""
    pic = dav1d_planes(config + tree.item_bytes(iid))
    matrix, primaries, full = -1, -1, -1
    if nclx:
        s = nclx[0]
        primaries, matrix, full = be(tree.data, s + 4, 2), be(tree.data, s + 8, 2), tree.data[s + 10] >> 7
    stream_primaries, stream_matrix, stream_full = stream_colour(config + tree.item_bytes(iid))
    if not nclx or stream_matrix == 0:
        primaries, matrix, full = stream_primaries, stream_matrix, stream_full
    else:
        matrix = stream_matrix if matrix == 2 else matrix
        primaries = stream_primaries if primaries == 2 else primaries
    w, h, rgba = to_rgba(pic, matrix, primaries, full)
    ispe = tree.prop(iid, "ispe")
    if ispe:
        iw, ih = be(tree.data, ispe[0] + 4, 4), be(tree.data, ispe[0] + 8, 4)
        if 1 <= iw <= w and 1 <= ih <= h and (iw, ih) != (w, h):
            rgba = crop(rgba, w, 0, 0, iw, ih)
            w, h = iw, ih
    return w, h, rgba


def stream_colour(obus):
    """color_primaries, matrix_coefficients and color_range of the first sequence header, read by hand."""
    at = 0
    while at < len(obus):
        header = obus[at]
        kind, ext, has_size = (header >> 3) & 15, (header >> 2) & 1, (header >> 1) & 1
        at += 1 + ext
        size, shift = 0, 0
        while True:
            b = obus[at]
            at += 1
            size |= (b & 127) << shift
            shift += 7
            if b < 128:
                break
        if kind == 1:
            return parse_colour(obus[at:at + size])
        at += size
    return 2, 2, 0


def parse_colour(p):
    bits = "".join(format(b, "08b") for b in p)
    pos = [0]

    def r(n):
        v = int(bits[pos[0]:pos[0] + n] or "0", 2)
        pos[0] += n
        return v

    profile = r(3)
    r(1)  # still_picture
    reduced = r(1)
    if reduced:
        r(5)  # seq_level_idx[0]
    else:
        if r(1):  # timing_info_present_flag
            raise ValueError("timing information is not modelled")
        delay = r(1)  # initial_display_delay_present_flag
        for _ in range(r(5) + 1):  # operating points
            r(12)
            if r(5) > 7:
                r(1)
            if delay and r(1):
                r(4)
    wbits, hbits = r(4) + 1, r(4) + 1
    r(wbits)
    r(hbits)
    if not reduced and r(1):  # frame_id_numbers_present_flag
        r(7)
    r(3)  # 128x128 superblocks, filter intra, intra edge filter
    if not reduced:
        r(4)  # interintra, masked compound, warped motion, dual filter
        order_hint = r(1)
        if order_hint:
            r(2)  # jnt_comp, ref_frame_mvs
        force_screen = 2 if r(1) else r(1)
        if force_screen > 0 and not r(1):
            r(1)
        if order_hint:
            r(3)
    r(3)  # superres, cdef, restoration
    high = r(1)
    if profile == 2 and high:
        r(1)
    mono = r(1) if profile != 1 else 0
    if r(1):  # color_description_present_flag
        primaries, transfer, mc = r(8), r(8), r(8)
    else:
        primaries, transfer, mc = 2, 2, 2
    if not mono and primaries == 1 and transfer == 13 and mc == 0:
        return primaries, mc, 1  # sRGB in identity: full range, not coded
    return primaries, mc, r(1)


def crop(rgba, stride, x, y, w, h):
    out = bytearray()
    for row in range(y, y + h):
        out += rgba[(row * stride + x) * 4:(row * stride + x + w) * 4]
    return out


def image_item(tree, iid, primary):
    nclx = tree.prop(iid, "colr", b"nclx")
    if tree.items[iid]["type"] != "grid":
        return coded_item(tree, iid, nclx)
    g = tree.item_bytes(iid)
    wide = g[1] & 1
    rows, cols = g[2] + 1, g[3] + 1
    gw, gh = (be(g, 4, 4), be(g, 8, 4)) if wide else (be(g, 4, 2), be(g, 6, 2))
    tiles = tree.refs_from("dimg", iid)[0]
    canvas = bytearray(gw * gh * 4)
    tw = th = 0
    for r in range(rows):
        for c in range(cols):
            w, h, px = coded_item(tree, tiles[r * cols + c], nclx)
            if r == c == 0:
                tw, th = w, h
            x0, y0 = c * tw, r * th
            if x0 >= gw or y0 >= gh:
                continue
            cw, ch = min(w, gw - x0), min(h, gh - y0)
            for row in range(ch):
                canvas[((y0 + row) * gw + x0) * 4:((y0 + row) * gw + x0 + cw) * 4] = px[row * w * 4:(row * w + cw) * 4]
    return gw, gh, canvas


def is_alpha(tree, iid):
    aux = tree.prop(iid, "auxC")
    return aux and tree.data[aux[0] + 4:aux[1]].startswith(b"urn:mpeg:mpegB:cicp:systems:auxiliary:alpha")


def model_rgba(path):
    tree = Tree(open(path, "rb").read())
    primary = tree.primary
    w, h, rgba = image_item(tree, primary, True)
    alpha = [a for a in tree.refs_to("auxl", primary) if is_alpha(tree, a)]
    if alpha:
        aw, ah, apx = image_item(tree, alpha[0], False)
        for y in range(min(h, ah)):
            for x in range(min(w, aw)):
                rgba[(y * w + x) * 4 + 3] = apx[(y * aw + x) * 4]
        if any(k == "prem" and frm == primary for k, frm, to in tree.refs):
            for i in range(0, len(rgba), 4):
                a = rgba[i + 3]
                if 0 < a < 255:
                    for k in range(3):
                        rgba[i + k] = min(255, (rgba[i + k] * 255 + a // 2) // a)
    clap = tree.prop(primary, "clap")
    if clap:
        f = list(struct.unpack(">IIIIiIiI", tree.data[clap[0]:clap[0] + 32]))
        cw, ch = f[0] // f[1], f[2] // f[3]
        x = min(max(round_half_away((w - cw) * f[5] + 2 * f[4], 2 * f[5]), 0), w - cw)
        y = min(max(round_half_away((h - ch) * f[7] + 2 * f[6], 2 * f[7]), 0), h - ch)
        rgba, w, h = crop(rgba, w, x, y, cw, ch), cw, ch
    irot = tree.prop(primary, "irot")
    for _ in range(tree.data[irot[0]] & 3 if irot else 0):  # a quarter turn anticlockwise each
        turned = bytearray()
        for i in range(w):
            for j in range(h):
                src = (j * w + (w - 1 - i)) * 4
                turned += rgba[src:src + 4]
        rgba, w, h = turned, h, w
    imir = tree.prop(primary, "imir")
    if imir:
        rows = [rgba[r * w * 4:(r + 1) * w * 4] for r in range(h)]
        if tree.data[imir[0]] & 1:
            rows = [b"".join(row[x * 4:x * 4 + 4] for x in reversed(range(w))) for row in rows]
        else:
            rows.reverse()
        rgba = bytearray(b"".join(rows))
    return w, h, bytes(rgba)


def round_half_away(n, d):
    return (n + d // 2) // d if n >= 0 else -((-n + d // 2) // d)

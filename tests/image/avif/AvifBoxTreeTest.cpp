// The box reader, the brand tests and the AVIF box tree on files built box by box.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "NClasses/NMemory.h"
#include "image/avif/NAvifBoxTree.h"
#include "image/avif/NBoxReader.h"

namespace {

using Bytes = std::vector<u8>;

// Big-endian, as box fields are, and only the low 16 bits of v are written. A larger value is cut
// without notice, so counts and ids passed here must fit in 16 bits.
void Put16(Bytes* b, u32 v) {
  b->push_back(static_cast<u8>(v >> 8));
  b->push_back(static_cast<u8>(v));
}
void Put32(Bytes* b, u32 v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The size field counts the 8-byte header as well: a payload of 3 bytes gives size 11. Exactly
// four characters of type are copied, so it must hold at least four.
Bytes Box(const char* type, const Bytes& payload) {
  Bytes b;
  Put32(&b, static_cast<u32>(payload.size() + 8));
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
// A full box: version and 24 bits of flags before the payload.
Bytes FullBox(const char* type, u8 version, u32 flags, const Bytes& payload) {
  // These four bytes become the start of the payload, so a full box is 12 bytes longer than the
  // content passed in.
  Bytes b = {version, static_cast<u8>(flags >> 16), static_cast<u8>(flags >> 8), static_cast<u8>(flags)};
  b.insert(b.end(), payload.begin(), payload.end());
  return Box(type, b);
}
Bytes Text(const char* s, bool nul = false) {
  Bytes b(s, s + strlen(s));
  if (nul) b.push_back(0);
  return b;
}
Bytes Ftyp(const char* major, std::initializer_list<const char*> compatible) {
  Bytes b = Text(major);
  // The minor version takes bytes 12 to 15 of the box, so the compatible brands start at byte 16.
  Put32(&b, 0);
  for (const char* c : compatible) {
    Bytes t = Text(c);
    b.insert(b.end(), t.begin(), t.end());
  }
  return Box("ftyp", b);
}
Bytes Infe(u16 id, const char* type) {
  Bytes b;
  Put16(&b, id);
  // Item protection index, which sits between the id and the item type in version 2.
  Put16(&b, 0);
  Bytes t = Text(type);
  b.insert(b.end(), t.begin(), t.end());
  b.push_back(0);  // empty item name
  return FullBox("infe", 2, 0, b);
}
Bytes Ispe(u32 w, u32 h) {
  Bytes b;
  Put32(&b, w);
  Put32(&b, h);
  return FullBox("ispe", 0, 0, b);
}
Bytes AuxC(const char* urn) { return FullBox("auxC", 0, 0, Text(urn, true)); }
// ipma version 0, 8-bit associations: {item, {indices}}.
Bytes Ipma(std::initializer_list<std::pair<u16, std::vector<u8>>> entries) {
  Bytes b;
  Put32(&b, static_cast<u32>(entries.size()));
  for (const auto& e : entries) {
    Put16(&b, e.first);
    // One byte holds the association count and one byte each index. The top bit of an index byte
    // is the essential flag, so indices must stay below 128 to leave it clear.
    b.push_back(static_cast<u8>(e.second.size()));
    for (u8 i : e.second) b.push_back(i);
  }
  return FullBox("ipma", 0, 0, b);
}
// A single-item reference: the source id, a count, then the target ids. All are 16 bits wide,
// which fits the version 0 iref that the tests wrap around it.
Bytes Ref(const char* type, u16 from, std::initializer_list<u16> to) {
  Bytes b;
  Put16(&b, from);
  Put16(&b, static_cast<u32>(to.size()));
  for (u16 t : to) Put16(&b, t);
  return Box(type, b);
}
Bytes Pitm(u16 id) {
  Bytes b;
  Put16(&b, id);
  return FullBox("pitm", 0, 0, b);
}
Bytes Iinf(std::initializer_list<Bytes> infes) {
  Bytes b;
  Put16(&b, static_cast<u32>(infes.size()));
  for (const Bytes& i : infes) b.insert(b.end(), i.begin(), i.end());
  return FullBox("iinf", 0, 0, b);
}
Bytes Meta(std::initializer_list<Bytes> children) { return FullBox("meta", 0, 0, Cat(children)); }

// An image (item 1) with properties [unknown, ispe, av1C, auxC alpha], an alpha item 2 and a depth item 3.
Bytes Properties(u32 w, u32 h, std::initializer_list<Bytes> extra = {}) {
  Bytes av1c = Box("av1C", {0x81, 0x00, 0x0C, 0x00});  // 8-bit 4:2:0
  // The order fixes the 1-based indices the tests pass to Ipma: 1 free, 2 ispe, 3 av1C, 4 alpha, 5
  // depth. Inserting a box before any of these shifts every later index; extra properties start at
  // 6.
  Bytes ipco = Cat({Box("free", {1, 2, 3}), Ispe(w, h), av1c, AuxC("urn:mpeg:mpegB:cicp:systems:auxiliary:alpha"),
                    AuxC("urn:example:depth")});
  ipco = Cat({ipco, Cat(extra)});
  return ipco;
}

Bytes File(const Bytes& meta) { return Cat({Ftyp("avif", {"mif1", "miaf"}), meta, Box("mdat", {9, 9, 9})}); }

// Owns the tree for one test. A failing ASSERT returns from the test early, and the destructor
// still frees the memory then.
struct TreeHolder {
  NAvifBoxTree* tree = static_cast<NAvifBoxTree*>(MemAlloc(sizeof(NAvifBoxTree)));
  ~TreeHolder() { MemFree(tree); }
};

TEST(AvifBoxTreeTest, Brands) {
  struct Case {
    Bytes file;
    bool avif, heif;
  } cases[] = {
      {Ftyp("avif", {}), true, true},
      {Ftyp("mif1", {"miaf", "avis"}), true, true},
      {Ftyp("heic", {"mif1"}), false, true},
      {Ftyp("isom", {"mp41"}), false, false},
  };
  // A brand counts as major or as compatible: mif1 with avis passes as AVIF, while heic with mif1
  // is HEIF only.
  for (const Case& c : cases) {
    EXPECT_EQ(c.avif, IsAvif(c.file.data(), static_cast<i32>(c.file.size())));
    EXPECT_EQ(c.heif, FtypHasHeifBrand(c.file.data(), static_cast<i32>(c.file.size())));
  }
  // The minor version is no brand; a 64-bit ftyp and a first box of another type are not recognised.
  Bytes minor = Box("ftyp", Cat({Text("isom"), Text("avif"), Text("mp41")}));
  EXPECT_FALSE(IsAvif(minor.data(), static_cast<i32>(minor.size())));
  Bytes large = Ftyp("avif", {});
  // Turns the size field from 16 into 1, the value that announces a 64-bit size after the type.
  large[3] = 1;
  EXPECT_FALSE(IsAvif(large.data(), static_cast<i32>(large.size())));
  Bytes other = Cat({Box("free", {}), Ftyp("avif", {})});
  EXPECT_FALSE(IsAvif(other.data(), static_cast<i32>(other.size())));
}

TEST(AvifBoxTreeTest, BoxHeadersStayInsideTheirWindow) {
  // size 0 runs to the end; a 64-bit size; a size below the header or past the end ends the walk.
  Bytes buf = Cat({Box("aaaa", {1, 2}), Bytes{0, 0, 0, 1, 'b', 'b', 'b', 'b', 0, 0, 0, 0, 0, 0, 0, 17, 7},
                   Bytes{0, 0, 0, 0, 'c', 'c', 'c', 'c', 5, 5}});
  NBoxReader r;
  BoxReaderInit(&r, buf.data(), static_cast<i64>(buf.size()), 0, -1);
  NBox box;
  ASSERT_TRUE(BoxReaderNext(&r, &box));
  EXPECT_TRUE(BoxIs(&box, "aaaa"));
  EXPECT_EQ(2, box.payloadSize);
  ASSERT_TRUE(BoxReaderNext(&r, &box));
  // The 64-bit size adds 8 bytes to the usual header of 8, so the stated size of 17 leaves one
  // byte of payload.
  EXPECT_EQ(16, box.headerSize);
  EXPECT_EQ(1, box.payloadSize);
  ASSERT_TRUE(BoxReaderNext(&r, &box));
  // With size 0 the box takes the 10 bytes left in the buffer, 8 of them header.
  EXPECT_EQ(2, box.payloadSize);
  EXPECT_FALSE(BoxReaderNext(&r, &box));
  // The box is really 9 bytes long: 7 cannot hold its own header and 200 runs past the buffer.
  for (u8 bad : {u8(7), u8(200)}) {
    Bytes b = Box("dddd", {1});
    b[3] = bad;
    EXPECT_FALSE(ParseBoxHeader(b.data(), static_cast<i64>(b.size()), 0, nullptr)) << int(bad);
  }
  // A child that claims more than its parent holds is refused, even though the buffer goes on.
  Bytes child = Box("kid1", {1, 2, 3, 4});
  // The child is really 12 bytes long and fills the parent's payload, bytes 8 to 20. Claiming 30
  // takes it to byte 38, past the parent but still inside the 60-byte file, so only the parent's
  // limit can refuse it.
  child[3] = 30;
  Bytes file = Cat({Box("prnt", child), Bytes(40, 0)});
  NBox parent;
  ASSERT_TRUE(ParseBoxHeader(file.data(), static_cast<i64>(file.size()), 0, &parent));
  NBoxReader inner;
  BoxReaderInit(&inner, file.data(), static_cast<i64>(file.size()), parent.payloadOffset, parent.next);
  EXPECT_FALSE(BoxReaderNext(&inner, &box));
}

TEST(AvifBoxTreeTest, ItemsPropertiesAndReferences) {
  // All three items share the ispe and av1C; items 2 and 3 differ only in their auxC, index 4 or
  // 5. That property alone tells the alpha item from the depth item, since both refer to item 1 by
  // auxl.
  Bytes meta = Meta({Box("hdlr", Bytes(20, 0)), Pitm(1), Iinf({Infe(1, "av01"), Infe(2, "av01"), Infe(3, "av01")}),
                     Box("iprp", Cat({Box("ipco", Properties(640, 480)),
                                      Ipma({{1, {2, 3}}, {2, {2, 3, 4}}, {3, {2, 3, 5}}})})),
                     FullBox("iref", 0, 0, Cat({Ref("auxl", 2, {1}), Ref("auxl", 3, {1}), Ref("prem", 1, {2})}))});
  Bytes file = File(meta);
  TreeHolder h;
  ASSERT_TRUE(ParseAvifBoxTree(file.data(), static_cast<i32>(file.size()), h.tree, false));
  NAvifBoxTree& t = *h.tree;
  EXPECT_TRUE(t.hasPrimary);
  EXPECT_EQ(1u, t.primaryId);
  // Properties are numbered from 1 as in ipma, so the last one is properties[5].
  EXPECT_EQ(5, t.propertyCount);
  // The unknown first child keeps index 1, so the known ones stay where ipma names them.
  EXPECT_EQ(kAvifPropOther, t.properties[1].kind);
  EXPECT_EQ(kAvifPropIspe, t.properties[2].kind);
  EXPECT_EQ(640u, t.properties[2].width);
  EXPECT_EQ(kAvifPropAv1C, t.properties[3].kind);
  EXPECT_EQ(8, t.properties[3].bitDepth);
  EXPECT_TRUE(t.properties[4].alpha);
  EXPECT_FALSE(t.properties[5].alpha);
  EXPECT_EQ(3, t.itemCount);
  // The depth map referenced after the alpha does not take its place.
  EXPECT_TRUE(t.alphaFound);
  EXPECT_EQ(2u, t.alphaId);
  // The prem reference runs from the colour item to its alpha item, the opposite direction to
  // auxl.
  EXPECT_TRUE(t.premultiplied);
  ASSERT_NE(nullptr, t.mdat);
  EXPECT_EQ(3, t.mdatSize);

  NAvifInfo info;
  // Works from the file bytes alone, without the tree parsed above. The size matches the primary
  // item's ispe and the depth its av1C.
  ASSERT_TRUE(GetAvifInfo(file.data(), static_cast<i32>(file.size()), &info));
  EXPECT_EQ(640, info.width);
  EXPECT_EQ(480, info.height);
  EXPECT_EQ(8, info.bitDepth);
  EXPECT_TRUE(info.hasAlpha);
  EXPECT_FALSE(info.isSequence);
}

TEST(AvifBoxTreeTest, AlphaRules) {
  // Depth first, then alpha: the alpha item replaces it.
  Bytes meta = Meta({Pitm(1), Box("iprp", Cat({Box("ipco", Properties(8, 8)), Ipma({{1, {2}}, {2, {4}}, {3, {5}}})})),
                     FullBox("iref", 0, 0, Cat({Ref("auxl", 3, {1}), Ref("auxl", 2, {1})}))});
  Bytes file = File(meta);
  TreeHolder h;
  ASSERT_TRUE(ParseAvifBoxTree(file.data(), static_cast<i32>(file.size()), h.tree, false));
  EXPECT_TRUE(h.tree->alphaFound);
  EXPECT_EQ(2u, h.tree->alphaId);
  // A depth map alone is no alpha.
  meta = Meta({Pitm(1), Box("iprp", Cat({Box("ipco", Properties(8, 8)), Ipma({{1, {2}}, {3, {5}}})})),
               FullBox("iref", 0, 0, Ref("auxl", 3, {1}))});
  file = File(meta);
  // The same tree is parsed into again, so this also checks that the alpha found in the first file
  // does not survive into the second.
  ASSERT_TRUE(ParseAvifBoxTree(file.data(), static_cast<i32>(file.size()), h.tree, false));
  EXPECT_FALSE(h.tree->alphaFound);
}

TEST(AvifBoxTreeTest, ItemLocationsKeepSixteenExtentsAndMarkTheRest) {
  Bytes iloc;
  iloc.push_back(0x44);  // offset and length sizes 4
  iloc.push_back(0x00);  // base offset size 0
  Put16(&iloc, 2);       // two items
  for (u16 id : {1, 2}) {
    // One extent more than an item keeps, and on the first item, so that the second item's entry
    // follows the dropped extent.
    u16 extents = id == 1 ? 17 : 1;
    Put16(&iloc, id);
    Put16(&iloc, 0);  // data reference index
    Put16(&iloc, extents);
    for (u16 e = 0; e < extents; ++e) {
      // Each offset names its item and extent: extent 15 of item 1 is 115, and the first of item 2
      // is 200.
      Put32(&iloc, 100u * id + e);
      Put32(&iloc, 10);
    }
  }
  // There is no iinf, and item 1 appears in iloc alone, so finding it below shows that iloc
  // entries create items too.
  Bytes meta = Meta({Pitm(2), FullBox("iloc", 0, 0, iloc), Box("iprp", Cat({Box("ipco", Ispe(4, 4)), Ipma({{2, {1}}})}))});
  Bytes file = File(meta);
  TreeHolder h;
  ASSERT_TRUE(ParseAvifBoxTree(file.data(), static_cast<i32>(file.size()), h.tree, false));
  NAvifItem* first = FindAvifItem(h.tree, 1);
  NAvifItem* second = FindAvifItem(h.tree, 2);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(16, first->extentCount);
  EXPECT_TRUE(first->extentsDropped);
  EXPECT_EQ(115u, first->extents[15].offset);
  EXPECT_TRUE(second->located);
  EXPECT_FALSE(second->extentsDropped);
  // Holds only if the 17th extent of item 1 was read past though not stored; otherwise item 2
  // would be read from the wrong place.
  EXPECT_EQ(200u, second->extents[0].offset);
}

TEST(AvifBoxTreeTest, InfoSizeLimitApertureAndRotation) {
  struct Case {
    u32 w, h;
    Bytes extra;  // further properties, associated with the primary after the ispe
    bool ok;
    i32 outW, outH;
  };
  Bytes clapLarge, clapSmall;
  // Four numerator and denominator pairs: width, height, horizontal and vertical offset. Here
  // 700/1 is wider than the 640-pixel picture, so the aperture is ignored, while 600/2 below gives
  // a width of 300.
  for (u32 v : {700u, 1u, 400u, 1u, 0u, 1u, 0u, 1u}) Put32(&clapLarge, v);
  for (u32 v : {600u, 2u, 400u, 1u, 0u, 1u, 0u, 1u}) Put32(&clapSmall, v);
  const Case cases[] = {
      {16384, 16384, {}, true, 16384, 16384},
      {16385, 16384, {}, false, 0, 0},
      {0xFFFFFFFFu, 0xFFFFFFFFu, {}, false, 0, 0},  // the product is taken without overflow
      {640, 480, Box("clap", clapLarge), true, 640, 480},
      {640, 480, Box("clap", clapSmall), true, 300, 400},
      {640, 480, Box("irot", {3}), true, 480, 640},
  };
  for (const Case& c : cases) {
    Bytes ipco = Cat({Ispe(c.w, c.h), c.extra});
    std::vector<u8> assoc = {1};
    // The extra property is second in ipco. Without one, index 2 would name nothing, so it is
    // associated only when present.
    if (!c.extra.empty()) assoc.push_back(2);
    Bytes meta = Meta({Pitm(1), Box("iprp", Cat({Box("ipco", ipco), Ipma({{1, assoc}})}))});
    Bytes file = File(meta);
    NAvifInfo info;
    EXPECT_EQ(c.ok, GetAvifInfo(file.data(), static_cast<i32>(file.size()), &info)) << c.w;
    // A refused file must report a size of 0 x 0, so the size is checked for the failing cases as
    // well.
    EXPECT_EQ(c.outW, info.width) << c.w;
    EXPECT_EQ(c.outH, info.height) << c.w;
  }
}

}  // namespace

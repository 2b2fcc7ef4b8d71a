// The operations every image class inherits: loading from a path or a buffer, probing, saving through a
// temporary file, and the error report after a failed load.
#include <gtest/gtest.h>

#include "TempTree.h"
#include "image/ImageTestUtil.h"
#include "image/NPngFile.h"

namespace {

struct PngObject {
  NPngFile png;
  PngObject() { PngFileInit(&png); }
  ~PngObject() { ImageFileDestroy(&png.base, 0); }
  NImageFile* f() { return &png.base; }
  std::string text() { return StringData(&png.base.errorText); }
};

ImageBytes SmallPng() { return MakePng(1, 1, 8, 0, {0, 9}); }

TEST(ImageFile, LoadFromFileErrors) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  PngObject o;
  EXPECT_FALSE(o.f()->ops->LoadFromFile(o.f(), ""));
  EXPECT_EQ(o.f()->errorCode, 8);
  EXPECT_EQ(o.text(), "invalid file path");
  EXPECT_FALSE(o.f()->ops->LoadFromFile(o.f(), t.Path("missing.png").c_str()));
  EXPECT_EQ(o.f()->errorCode, 2);
  EXPECT_EQ(o.text(), "file not found or empty");
  ASSERT_TRUE(t.WriteFile("empty.png", ""));
  EXPECT_FALSE(o.f()->ops->LoadFromFile(o.f(), t.Path("empty.png").c_str()));
  EXPECT_EQ(o.text(), "file not found or empty");
  ImageBytes png = SmallPng();
  ASSERT_TRUE(t.WriteFile("a.png", std::string(png.begin(), png.end())));
  EXPECT_TRUE(o.f()->ops->LoadFromFile(o.f(), t.Path("a.png").c_str()));
  EXPECT_EQ(o.f()->loaded, 1);
  EXPECT_EQ(o.f()->errorCode, 0);
}

TEST(ImageFile, LoadAndLoadFromBufferAgree) {
  ImageBytes png = SmallPng();
  NByteArray good = BytesFromData(png.data(), static_cast<u32>(png.size()));
  NByteArray bad = BytesFromData("nope, not an image at all", 25);
  NByteArray empty = BytesEmpty();
  for (auto op : {&NImageFileOps::Load, &NImageFileOps::LoadFromBuffer}) {
    PngObject o;
    EXPECT_FALSE((o.f()->ops->*op)(o.f(), &empty));
    EXPECT_EQ(o.f()->errorCode, 2);
    EXPECT_EQ(o.text(), "buffer is empty");
    EXPECT_TRUE((o.f()->ops->*op)(o.f(), &good));
    EXPECT_FALSE((o.f()->ops->*op)(o.f(), &bad));
    // A failed parse leaves nothing behind.
    EXPECT_EQ(o.f()->loaded, 0);
    EXPECT_EQ(o.f()->errorCode, 4);
    EXPECT_EQ(o.text(), "not a PNG (signature mismatch)");
    NByteArray s = ImageFileSerialize(o.f());
    EXPECT_EQ(BytesSize(&s), 0u);
    BytesRelease(&s);
    // Probe looks at the signature only and leaves the error as it was.
    EXPECT_FALSE(o.f()->ops->Probe(o.f(), &empty));
    EXPECT_TRUE(o.f()->ops->Probe(o.f(), &good));
    EXPECT_EQ(o.f()->errorCode, 4);
  }
  BytesRelease(&good);
  BytesRelease(&bad);
}

TEST(ImageFile, SaveToFileReplacesWholeOrWritesNothing) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  PngObject o;
  std::string target = t.Path("out.png");
  EXPECT_FALSE(o.f()->ops->SaveToFile(o.f(), target.c_str()));  // not loaded
  EXPECT_FALSE(t.Exists("out.png"));
  EXPECT_FALSE(t.Exists("out.png.tmp"));
  EXPECT_FALSE(o.f()->ops->SaveToFile(o.f(), ""));

  ASSERT_TRUE(t.WriteFile("out.png", std::string(5000, 'x')));
  ImageBytes png = SmallPng();
  ASSERT_TRUE(ImageFileParse(o.f(), png.data(), static_cast<i32>(png.size())));
  EXPECT_TRUE(o.f()->ops->SaveToFile(o.f(), target.c_str()));
  std::string back;
  ASSERT_TRUE(t.ReadFile("out.png", &back));
  EXPECT_EQ(back, std::string(png.begin(), png.end()));
  EXPECT_FALSE(t.Exists("out.png.tmp"));

  // A target inside a missing folder: the temporary file cannot be created and nothing is left.
  EXPECT_FALSE(o.f()->ops->SaveToFile(o.f(), t.Path("no/such/out.png").c_str()));
  EXPECT_FALSE(t.Exists("no"));
}

}  // namespace

/*
 * Checks the pictures and cursors that controls load by name: their sizes, background colours, hot
 * spots and the errors for unknown names. Named bitmaps are loaded into a TBitmap and then added
 * to an image list with their mask colour, the way an indicator list is built from them. Cursors
 * are looked up as images and also loaded as handles, which are set on the headless screen to see
 * that the name arrives there. The last test registers a picture of its own and loads it back
 * through the same route.
 */
#include "platform/gui/Resources.h"

#include <gtest/gtest.h>

#include "platform/gui/Bitmaps.h"
#include "platform/gui/Cursors.h"
#include "platform/gui/GuiErrors.h"
#include "platform/gui/HeadlessScreen.h"
#include "platform/gui/ImgList.h"

namespace {

struct TBitmapCase {
  const char* Name;
  int32_t Width, Height;
  TColorRef Background;  // the colour the controls mask it by
};

// The bitmaps the grid loads by name, with the mask colour it uses for each.
const TBitmapCase kBitmaps[] = {
    {"DBGARROWEH", 10, 10, RGB(255, 255, 255)},    {"DBEDITEH", 10, 10, RGB(255, 255, 255)},
    {"DBINSERTEH", 10, 10, RGB(255, 255, 255)},    {"DBMULTIDOTEH", 10, 10, RGB(255, 255, 255)},
    {"DBMULTIARROWEH", 10, 10, RGB(255, 255, 255)}, {"DBGARROWEHW", 10, 10, RGB(0, 128, 128)},
    {"DBSMDOWNEH", 9, 8, RGB(255, 0, 255)},         {"DBSMUPEH", 9, 8, RGB(255, 0, 255)},
};

TEST(ResourcesTest, EachNamedBitmapLoadsWithItsSizeBackgroundAndAPicture) {
  THeadlessScreen screen;
  for (const TBitmapCase& c : kBitmaps) {
    TBitmap b;
    b.LoadFromResourceName(c.Name);
    EXPECT_EQ(b.Width(), c.Width) << c.Name;
    EXPECT_EQ(b.Height(), c.Height) << c.Name;
    // The corner must have the mask colour, because the controls leave out exactly the pixels of
    // that colour; any other shade would show as a box around the picture.
    EXPECT_EQ(b.PixelRGB(0, 0), c.Background) << c.Name << ": the corner is background";
    int ink = 0;
    for (int32_t y = 0; y < b.Height(); ++y) {
      // Counts the pixels that would remain visible after masking.
      for (int32_t x = 0; x < b.Width(); ++x) ink += b.PixelRGB(x, y) != c.Background ? 1 : 0;
    }
    EXPECT_GT(ink, 3) << c.Name << " shows something";
  }
  // Names match regardless of letter case.
  TBitmap lower;
  lower.LoadFromResourceName("dbgarroweh");
  EXPECT_EQ(lower.Width(), 10);
}

TEST(ResourcesTest, AMissingBitmapRaisesTheResourceError) {
  THeadlessScreen screen;
  // Given a size beforehand, so that a failed load that cleared or resized the bitmap would show.
  TBitmap b(3, 3);
  try {
    b.LoadFromResourceName("NOSUCHBITMAP");
    FAIL();
  } catch (const EResNotFound& e) {
    EXPECT_STREQ(e.what(), "Resource NOSUCHBITMAP not found");
  }
  EXPECT_EQ(b.Width(), 3) << "the bitmap is left as it was";
}

TEST(ResourcesTest, TheIndicatorAndSortMarkerListsBuildFromTheBitmapsWithTheirMasks) {
  THeadlessScreen screen;
  TBitmap b;
  b.LoadFromResourceName("DBGARROWEH");
  // The list takes its image size from the first bitmap; each picture added below is also 10 by
  // 10.
  TImageList indicators(nullptr, b.Width(), b.Height());
  for (const char* name : {"DBGARROWEH", "DBEDITEH", "DBINSERTEH", "DBMULTIDOTEH", "DBMULTIARROWEH"}) {
    b.LoadFromResourceName(name);
    indicators.AddMasked(b, static_cast<TColor>(0xFFFFFF));
  }
  b.LoadFromResourceName("DBGARROWEHW");
  // The same teal as RGB(0, 128, 128) in the table above: a TColor holds blue in the high byte and
  // red in the low one, which gives 0x808000.
  indicators.AddMasked(b, static_cast<TColor>(0x808000));
  ASSERT_EQ(indicators.Count(), 6);
  EXPECT_FALSE(indicators.MaskPixel(0, 0, 0)) << "white is left out";
  EXPECT_TRUE(indicators.MaskPixel(0, 3, 4)) << "the arrow is drawn";
  // Index 5 is the sixth image, the one masked by teal instead of white.
  EXPECT_FALSE(indicators.MaskPixel(5, 0, 0)) << "teal is left out of the highlighted arrow";
  EXPECT_TRUE(indicators.MaskPixel(5, 3, 4));
}

TEST(ResourcesTest, EachNamedCursorLoadsWithAHotSpotOnItsShape) {
  THeadlessScreen screen;
  for (const char* name : {"DOWNCUREH", "RIGHTCUREH", "LEFTCUREH"}) {
    const std::optional<TCursorImage> image = FindCursorResource(name);
    // Has to stop the test here, since the lines below dereference the optional.
    ASSERT_TRUE(image) << name;
    EXPECT_EQ(image->Width, 32);
    EXPECT_EQ(image->Height, 32);
    // Pixels are stored row by row, 32 to a row, so a hot spot at X 3, Y 2 would be entry 2 * 32 +
    // 3 = 67.
    const size_t hot = static_cast<size_t>(image->HotSpot.Y * 32 + image->HotSpot.X);
    // The top byte is the opacity: 0xFF000000 is solid black, and 0 is fully transparent.
    EXPECT_EQ(image->Pixels[hot], 0xFF000000u) << name << ": the hot spot is on the black shape";
    EXPECT_EQ(image->Pixels[0], 0u) << name << ": transparent around it";
    const HCURSOR h = LoadCursorResource(name);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(CursorImage(h)->Name, name);
    SetCursor(h);
    EXPECT_EQ(screen.CursorName(), name);
    // The handle is released only after the screen has reported the cursor's name.
    DestroyCursor(h);
  }
  // The arrows point where their names say.
  EXPECT_GT(FindCursorResource("RIGHTCUREH")->HotSpot.X, 16);
  EXPECT_LT(FindCursorResource("LEFTCUREH")->HotSpot.X, 16);
  EXPECT_GT(FindCursorResource("DOWNCUREH")->HotSpot.Y, 16);
}

TEST(ResourcesTest, AMissingCursorRaisesTheOutOfResourcesError) {
  THeadlessScreen screen;
  try {
    LoadCursorResource("NOCURSOR");
    FAIL();
  } catch (const EOutOfResources& e) {
    EXPECT_STREQ(e.what(), "Cannot load cursor resource");
  }
  // The lookup by handle reports a missing name with 0, where LoadCursorResource throws.
  EXPECT_EQ(FindCursorResourceHandle("NOCURSOR"), 0u);
}

TEST(ResourcesTest, TheClassLibraryCursorsHaveTheirPicturesAndStandardShapes) {
  THeadlessScreen screen;
  EXPECT_EQ(CursorImage(CursorHandleOf(crHSplit))->Name, "CRHSPLIT");
  EXPECT_EQ(CursorImage(CursorHandleOf(crDrag))->Name, "CRDRAG");
  EXPECT_EQ(CursorImage(CursorHandleOf(crNoDrop))->Name, "CRNODROP");
  EXPECT_EQ(CursorImage(CursorHandleOf(crHourGlass))->Standard, scsWait);
  EXPECT_EQ(CursorImage(CursorHandleOf(crDefault))->Standard, scsArrow);
  // No cursor is expressed by the null handle, so this one has no image to look up.
  EXPECT_EQ(CursorHandleOf(crNone), 0u);
  EXPECT_EQ(CursorToString(crHourGlass), "crHourGlass");
}

TEST(ResourcesTest, TheProgramCanRegisterItsOwnPictures) {
  THeadlessScreen screen;
  // Each string is a row and each letter a pixel looked up in the colour list, so "ab" over "ba"
  // gives a 2 by 2 checkerboard with b at (1, 0).
  RegisterBitmapResource("TESTPIC", [](TBitmap& b) { PaintPixelArt(b, {"ab", "ba"}, {{'a', RGB(1, 2, 3)}, {'b', RGB(4, 5, 6)}}); });
  TBitmap b;
  // The different letter case shows that registered names match like the built-in ones.
  b.LoadFromResourceName("TestPic");
  EXPECT_EQ(b.PixelRGB(1, 0), RGB(4, 5, 6));
  const auto names = BitmapResourceNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "TESTPIC"), names.end());
}

}  // namespace

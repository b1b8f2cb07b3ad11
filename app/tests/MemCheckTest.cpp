// The leak counter's routines: counting inside the window only, reallocation, the text of the
// count and the warning box.
#include "app/MemCheck.h"

#include <gtest/gtest.h>

#include "platform/gui/HeadlessScreen.h"

namespace {

TEST(MemCheck, CountsBlocksMadeInsideTheWindowOnly) {
  THeadlessScreen screen;
  void* before = LeakGetMem(8);
  MemCheckInitialize();
  const int32_t start = LeakCount();
  void* a = LeakGetMem(10);
  EXPECT_EQ(LeakCount(), start + 1);
  LeakFreeMem(before);  // made before the window: not counted either way
  EXPECT_EQ(LeakCount(), start + 1);
  void* b = LeakReallocMem(nullptr, 5);  // null to a size: one block made
  EXPECT_EQ(LeakCount(), start + 2);
  b = LeakReallocMem(b, 4);  // shrinking in place (or moving) keeps the count
  EXPECT_EQ(LeakCount(), start + 2);
  b = LeakReallocMem(b, 1 << 20);
  EXPECT_EQ(LeakCount(), start + 2);
  LeakFreeMem(nullptr);
  EXPECT_EQ(LeakCount(), start + 2);
  LeakFreeMem(a);
  LeakFreeMem(b);
  EXPECT_EQ(LeakCount(), start);
  MemCheckFinalize();
  EXPECT_TRUE(screen.MessageBoxes().empty());
}

TEST(MemCheck, LeftBlocksGiveTheWarningBox) {
  THeadlessScreen screen;
  MemCheckInitialize();
  MemCheckInitialize();  // nested: only the outermost pair counts
  void* blocks[3] = {LeakGetMem(1), LeakGetMem(2), LeakGetMem(3)};
  MemCheckFinalize();
  EXPECT_TRUE(screen.MessageBoxes().empty());
  MemCheckFinalize();
  ASSERT_EQ(screen.MessageBoxes().size(), 1u);
  EXPECT_EQ(screen.MessageBoxes()[0].Text, std::string("3") + SLeakMessageTail);
  EXPECT_EQ(screen.MessageBoxes()[0].Caption, SLeakCaption);
  EXPECT_EQ(screen.MessageBoxes()[0].Flags, MB_ICONWARNING | MB_OK);
  for (void* b : blocks) LeakFreeMem(b);
}

TEST(MemCheck, CountToText) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "0"}, {3, "3"}, {-7, "-7"}, {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"}};
  for (auto [v, text] : cases) EXPECT_EQ(LeakCountToText(v), text) << v;
}

}  // namespace

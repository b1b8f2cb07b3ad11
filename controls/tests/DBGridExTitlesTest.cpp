/*
 * Checks how column captions split at "|" become a tree of title nodes, and how that tree guards
 * its own edits. BuildTitleTree hangs the groups under a root the caller owns and returns one leaf
 * per caption; Describe then flattens the tree into a string, so one comparison covers order,
 * nesting and widths.
 */
#include "controls/DBGridExTitles.h"

#include <gtest/gtest.h>

#include "platform/classlib/SysUtils.h"
#include "platform/gui/tests/StdControlsSupport.h"

namespace {

// "text:width" per node, children in brackets, siblings separated by blanks.
std::string Describe(const THeadTreeNode* node) {
  std::string out;
  const THeadTreeNode* child = node->Child;
  if (!child) return out;
  // Siblings form a ring, so the walk ends on returning to the first child, not at a null Next.
  do {
    if (!out.empty()) out += ' ';
    out += child->Text + ":" + std::to_string(child->Width);
    if (child->Child) out += "[" + Describe(child) + "]";
    // Each description also checks the parent link of every node it visits.
    EXPECT_EQ(child->Host, node);
    child = child->Next;
  } while (child != node->Child);
  return out;
}

TEST(TitleTree, CaptionsGroupIntoLevels) {
  struct Case {
    std::vector<std::string> captions;
    std::vector<int32_t> widths;
    std::string tree;
  };
  // A group is as wide as its columns plus the lines between them: 10 + 1 + 20 = 31 for the first
  // tree. Only neighbouring captions merge, so a B between two A columns leaves two A groups, and
  // an empty level, as in "A||x", is skipped.
  const Case cases[] = {
      {{"A|x", "A|y", "B"}, {10, 20, 30}, "A:31[x:10 y:20] B:30"},
      {{"A|x", "B", "A|y"}, {10, 20, 30}, "A:10[x:10] B:20 A:30[y:30]"},
      {{"A|B|c", "A|B|d"}, {10, 10}, "A:21[B:21[c:10 d:10]]"},
      {{"plain"}, {10}, "plain:10"},
      {{"A||x", "A|y"}, {10, 10}, "A:21[x:10 y:10]"},
      // a hidden column (-1 with its line) adds nothing to the group
      {{"A|x", "A|hidden", "A|y"}, {10, -1, 10}, "A:21[x:10 hidden:-1 y:10]"},
      // a run ends at a leaf under another parent
      {{"A|B|c", "B|d"}, {10, 10}, "A:10[B:10[c:10]] B:10[d:10]"},
      {{Sjis("作業|時間"), Sjis("作業|分")}, {40, 40}, Sjis("作業:81[時間:40 分:40]")},
  };
  for (const Case& c : cases) {
    // Each case needs its own root, as the description covers everything under it.
    THeadTreeNode root;
    std::vector<TTitleLeafInfo> infos;
    for (size_t i = 0; i < c.captions.size(); ++i) infos.push_back({c.captions[i], c.widths[i], false, nullptr});
    std::vector<THeadTreeNode*> leaves = BuildTitleTree(root, infos, 24, 1);
    EXPECT_EQ(Describe(&root), c.tree) << c.captions[0];
    ASSERT_EQ(leaves.size(), c.captions.size());
    // The returned leaves must be nodes of this very tree.
    for (THeadTreeNode* leaf : leaves) EXPECT_TRUE(root.FindNode(leaf));
  }
}

TEST(TitleTree, LevelsTakeTheirHeightFromTheLeaves) {
  THeadTreeNode root;
  std::vector<THeadTreeNode*> leaves =
      BuildTitleTree(root, {{"A|B|c", 10, true, nullptr}, {"A|B|d", 10, false, nullptr}}, 60, 0);
  EXPECT_EQ(leaves[0]->Height, 20);  // 60 less two levels of 20
  EXPECT_EQ(leaves[0]->DrawFlags, 16u);
  EXPECT_EQ(leaves[1]->DrawFlags, 0u);
  EXPECT_EQ(root.Child->Width, 20);  // no lines
  int nodes = 0;
  root.ForEach([&](THeadTreeNode*) { ++nodes; });
  // A, B, c and d are counted; the root itself is not visited.
  EXPECT_EQ(nodes, 4);
}

TEST(TitleTree, MisuseRaises) {
  THeadTreeNode root;
  THeadTreeNode other;
  THeadTreeNode* a = root.Add(&root, "a", 1, 1);
  THeadTreeNode* b = root.Insert(a, "b", 1, 1);
  THeadTreeNode* stray = other.Add(&other, "x", 1, 1);
  auto message = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const Exception& e) {
      return std::string(e.what());
    }
    // An empty result means nothing was raised, which fails the comparisons below.
    return std::string();
  };
  EXPECT_EQ(message([&] { root.Add(stray, "y", 1, 1); }), "Node not in Tree");
  // The range must run forwards, and b comes after a.
  EXPECT_EQ(message([&] { root.InsertParent(b, a, 1, "p"); }), "ATo not in level");
  // Both refused calls left the tree as it was.
  EXPECT_EQ(Describe(&root), "a:1 b:1");
  root.InsertParent(a, b, 0, "p");
  EXPECT_EQ(Describe(&root), "p:2[a:1 b:1]");
}

}  // namespace

/*
 * Turns column captions such as "Sales|North" and "Sales|South" into a tree of multi-level titles,
 * with Sales above North and South. BuildTitleTree hangs one leaf per column under the root, then
 * repeatedly wraps a run of sibling leaves with the same first part in a new node through
 * InsertParent. Siblings form a closed ring through Next, with the parent's Child pointing at the
 * first and Host leading back to the parent. A node owns its children, so the leaves handed back
 * live only as long as the tree.
 */
#include "controls/DBGridExTitles.h"

#include "platform/classlib/SysUtils.h"
#include "platform/text/Cp932.h"

namespace {

constexpr int32_t kLevelHeight = 20;  // the starting height of each new level

// The "|"-separated parts of a caption (empty parts skipped; a trail byte is never a "|").
std::vector<std::string> CaptionParts(const std::string& text) {
  std::vector<std::string> parts;
  std::string current;
  for (size_t i = 0; i < text.size();) {
    const size_t len = mbcs::CharLength(text, i);
    if (len == 1 && text[i] == '|') {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text, i, len);
    }
    i += len;
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

// The caption without its first part and the "|" after it (up to its second part).
std::string WithoutFirstPart(const std::string& text) {
  bool seenPart = false;
  bool afterBar = false;
  for (size_t i = 0; i < text.size();) {
    const size_t len = mbcs::CharLength(text, i);
    const bool bar = len == 1 && text[i] == '|';
    // Bars in a row count as one, to agree with CaptionParts: "A||B|C" gives "B|C", and "|A|B"
    // gives "B".
    if (!bar && afterBar) return text.substr(i);
    if (bar && seenPart) afterBar = true;
    if (!bar) seenPart = true;
    i += len;
  }
  return "";
}

void FreeRing(THeadTreeNode* first) {
  if (!first) return;
  THeadTreeNode* node = first;
  do {
    // Read before the delete, which also frees the node's own children through its destructor.
    THeadTreeNode* next = node->Next;
    delete node;
    node = next;
  } while (node != first);
}

}  // namespace

THeadTreeNode::THeadTreeNode() : Height(10), Text("Root") {}

THeadTreeNode::THeadTreeNode(THeadTreeNode* host, const std::string& text, int32_t width, int32_t height)
    : Height(height), Host(host), Text(text), Width(width) {}

THeadTreeNode::~THeadTreeNode() { Union(); }

void THeadTreeNode::Union() {
  THeadTreeNode* first = Child;
  Child = nullptr;
  FreeRing(first);
}

bool THeadTreeNode::FindNode(const THeadTreeNode* node) const {
  if (node == this) return true;
  THeadTreeNode* child = Child;
  if (!child) return false;
  do {
    if (child->FindNode(node)) return true;
    child = child->Next;
  } while (child != Child);
  return false;
}

void THeadTreeNode::ForEach(const std::function<void(THeadTreeNode*)>& proc) {
  THeadTreeNode* child = Child;
  if (!child) return;
  do {
    proc(child);
    child->ForEach(proc);
    child = child->Next;
  } while (child != Child);
}

THeadTreeNode* THeadTreeNode::Add(THeadTreeNode* after, const std::string& text, int32_t width, int32_t height) {
  if (!FindNode(after)) throw Exception("Node not in Tree");
  auto* node = new THeadTreeNode(after, text, width, height);
  // The new node becomes the last child of after. A first child gets no Next here, so this relies
  // on a new node being a ring of one.
  if (!after->Child) {
    after->Child = node;
    return node;
  }
  THeadTreeNode* last = after->Child;
  while (last->Next != after->Child) last = last->Next;
  last->Next = node;
  node->Next = after->Child;
  return node;
}

THeadTreeNode* THeadTreeNode::Insert(THeadTreeNode* node, const std::string& text, int32_t width, int32_t height) {
  if (!FindNode(node)) throw Exception("Node not in Tree");
  auto* added = new THeadTreeNode(node->Host, text, width, height);
  added->Next = node->Next;
  node->Next = added;
  return added;
}

THeadTreeNode* THeadTreeNode::InsertParent(THeadTreeNode* from, THeadTreeNode* to, int32_t height,
                                           const std::string& text) {
  if (!FindNode(from) || from == this) throw Exception("Node not in Tree");
  THeadTreeNode* host = from->Host;
  // to must follow from in the ring before the ring starts over at the parent's first child.
  THeadTreeNode* walk = from;
  while (walk != to) {
    walk = walk->Next;
    if (walk == host->Child) throw Exception("ATo not in level");
  }
  // If from is the first child, the walk stops at the last one, which closes the ring.
  THeadTreeNode* before = host->Child;
  while (before->Next != from) before = before->Next;
  THeadTreeNode* after = to->Next;

  auto* parent = new THeadTreeNode(host, text, 0, height);
  parent->WIndent = to->WIndent;
  // True when the run covers all siblings; nothing is left to link to, so the parent forms a ring
  // alone.
  const bool wholeRing = after == from;
  if (wholeRing) {
    parent->Next = parent;
  } else {
    before->Next = parent;
    parent->Next = after;
  }
  if (host->Child == from || wholeRing) host->Child = parent;

  int64_t width = 0;
  for (THeadTreeNode* n = from;; n = n->Next) {
    // The new level takes its height out of the nodes below it: 60 becomes 40 under a level of 20,
    // and the total is unchanged.
    n->Height -= height;
    n->Host = parent;
    width += int64_t{n->Width} + n->WIndent;
    if (n == to) break;
  }
  to->Next = from;  // the run is its own ring now
  parent->Child = from;
  // Widths 50 and 60 with lines of 1 sum to 112; less the parent's own line that gives 111, so
  // parent and line span the same 112.
  if (parent->WIndent >= 1) width -= parent->WIndent;
  parent->Width = static_cast<int32_t>(width);
  return parent;
}

std::vector<THeadTreeNode*> BuildTitleTree(THeadTreeNode& root, const std::vector<TTitleLeafInfo>& columns,
                                           int32_t leafHeight, int32_t lineWidth) {
  // Frees the former tree, so leaves from an earlier call on this root must no longer be used.
  root.Union();
  std::vector<THeadTreeNode*> leaves;
  leaves.reserve(columns.size());
  for (const TTitleLeafInfo& c : columns) {
    THeadTreeNode* leaf = root.Add(&root, c.Caption, c.Width, leafHeight);
    leaf->Column = c.Column;
    leaf->WIndent = lineWidth;
    leaf->DrawFlags = c.SortMarked ? 16 : 0;
    leaves.push_back(leaf);
  }
  // Starts over after each group, as texts and parents have changed. "A|B|C" and "A|B|D" first go
  // under A as "B|C" and "B|D", then under B as "C" and "D". Each group takes a part from at least
  // one leaf, so the loop ends.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < leaves.size() && !changed; ++i) {
      std::vector<std::string> parts = CaptionParts(leaves[i]->Text);
      if (parts.size() < 2) continue;
      const std::string group = parts[0];
      size_t last = i;
      // A run ends at a leaf under another parent: only siblings can share a new parent.
      while (last + 1 < leaves.size() && leaves[last + 1]->Host == leaves[i]->Host) {
        std::vector<std::string> next = CaptionParts(leaves[last + 1]->Text);
        if (next.size() < 2 || next[0] != group) break;
        ++last;
      }
      for (size_t k = i; k <= last; ++k) leaves[k]->Text = WithoutFirstPart(leaves[k]->Text);
      root.InsertParent(leaves[i], leaves[last], kLevelHeight, group);
      changed = true;
    }
  }
  return leaves;
}

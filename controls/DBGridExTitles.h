// Multi-level titles of the data grid: title captions split at "|" into levels, adjacent
// columns sharing a first part grouped under one node. The tree is a root ("Root") whose
// children, and every node's children, form a ring through Next (the last points back to the
// first; a node alone points to itself); Host is the parent, Child the first child.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/classlib/Classes.h"

class TColumnEx;

class THeadTreeNode : public TObject {
 public:
  // A root: text "Root", width 0, height 10.
  THeadTreeNode();
  THeadTreeNode(THeadTreeNode* host, const std::string& text, int32_t width, int32_t height);
  // Frees every descendant.
  ~THeadTreeNode() override;
  THeadTreeNode(const THeadTreeNode&) = delete;
  THeadTreeNode& operator=(const THeadTreeNode&) = delete;

  // A child at the end of after's ring of children (or its only child); raises Exception
  // "Node not in Tree" when after is not in this tree.
  THeadTreeNode* Add(THeadTreeNode* after, const std::string& text, int32_t width, int32_t height);
  // A sibling right after node, with the same parent.
  THeadTreeNode* Insert(THeadTreeNode* node, const std::string& text, int32_t width, int32_t height);
  // A new parent replacing the run from..to of one ring; raises "Node not in Tree" or
  // "ATo not in level" when to is not reached from from within the ring.
  THeadTreeNode* InsertParent(THeadTreeNode* from, THeadTreeNode* to, int32_t height, const std::string& text);
  // Whether node lies in this subtree.
  bool FindNode(const THeadTreeNode* node) const;
  // Frees every descendant and clears Child.
  void Union();
  // Every node below this one, depth first, each before its children.
  void ForEach(const std::function<void(THeadTreeNode*)>& proc);

  THeadTreeNode* Child = nullptr;   // owned (with its ring)
  TColumnEx* Column = nullptr;      // a leaf's column; not owned
  bool Drawn = false;               // painted in the current paint
  int32_t Height = 0;
  THeadTreeNode* Host = nullptr;    // not owned
  THeadTreeNode* Next = this;       // sibling ring; owned through the parent's Child
  std::string Text;
  int32_t WIndent = 0;              // line width: 1 with column lines, else 0
  int32_t Width = 0;
  uint32_t DrawFlags = 0;           // 16 for a leaf whose title shows a sort marker
};

// One column as the title tree sees it.
struct TTitleLeafInfo {
  std::string Caption;
  int32_t Width = 0;        // -1 or 0 for a hidden column (see BuildTitleTree)
  bool SortMarked = false;
  TColumnEx* Column = nullptr;
};

// Rebuilds the tree below root from the columns' captions; answers each column's leaf.
std::vector<THeadTreeNode*> BuildTitleTree(THeadTreeNode& root, const std::vector<TTitleLeafInfo>& columns,
                                           int32_t leafHeight, int32_t lineWidth);

/*
 * Pins down the expression node, the pool that recycles nodes and the helpers that free and
 * measure trees. The node tests build nodes as local variables and link them by plain pointers,
 * which works because a node does not delete its children. The pool tests follow nodes through
 * Push and Pop, on a private stack and then on the engine's. The tree tests take nodes from
 * NewExpToken and give them back with FreeExpTree, so they run on the engine's shared pool.
 */
#include "engine/expr/ExpToken.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"

namespace {

// A newly built node has estimates of 0, whereas one that went through Reset has -1; the reset and
// pool tests below rely on that difference.
TEST(ExpTokenTest, NewNodeKeepsA640ByteBufferAndZeroEstimates) {
  TExpToken node;
  EXPECT_EQ(node.ValueCapacity(), 640);
  EXPECT_EQ(node.ValueSize(), 0);
  EXPECT_EQ(node.RecordEstimate, 0);
  EXPECT_EQ(node.CostEstimate, 0);
  EXPECT_EQ(node.Kind, 0);
  EXPECT_TRUE(node.Arguments.empty());
  for (int i = 0; i < node.ValueCapacity(); ++i) ASSERT_EQ(node.Value()[i], 0);
}

TEST(ExpTokenTest, SetValueSizeGrowsInBlocksAndKeepsTheBytes) {
  TExpToken node;
  node.SetStringValue("abc");
  // Three characters and the terminator.
  EXPECT_EQ(node.ValueSize(), 4);
  node.SetValueSize(513);
  EXPECT_EQ(node.ValueCapacity(), 640);
  // One byte more than the first 640 adds a whole block of 128, giving 768.
  node.SetValueSize(641);
  EXPECT_EQ(node.ValueCapacity(), 768);
  // The text ends at its terminator, not at the value size, which is 641 by now.
  EXPECT_EQ(node.StringValue(), "abc");
  EXPECT_EQ(node.Value()[700], 0);  // the grown part is zero
  node.SetValueSize(10);
  EXPECT_EQ(node.ValueCapacity(), 768);  // never shrinks here
  // A negative size counts as 0 and the buffer stays allocated.
  node.SetValueSize(-5);
  EXPECT_EQ(node.ValueSize(), 0);
  EXPECT_NE(node.Value(), nullptr);
}

TEST(ExpTokenTest, ResetClearsEveryFieldAndDropsABigBuffer) {
  TExpToken node, child;
  node.Text = "x";
  node.Kind = nkFunction;
  node.Code = fnUpper;
  node.OptimizeLevel = 2;
  node.ColumnName = "c";
  node.CorrelationName = "t";
  node.FieldNumber = 3;
  node.UserData = &node;
  node.Left = &child;
  node.Arguments.push_back(&child);
  node.IsNull = true;
  node.AuxValue = 4;
  node.DataType = dtString;
  // 2,001 bytes with the terminator, enough to outgrow the first buffer, so the capacity check
  // after Reset proves that the big one was given up.
  node.SetStringValue(std::string(2000, 'x'));
  ASSERT_GT(node.ValueCapacity(), 640);
  node.Reset();
  EXPECT_TRUE(node.Text.empty());
  EXPECT_TRUE(node.ColumnName.empty());
  EXPECT_TRUE(node.CorrelationName.empty());
  EXPECT_EQ(node.Kind, 0);
  EXPECT_EQ(node.Code, 0);
  EXPECT_EQ(node.OptimizeLevel, 0);
  EXPECT_EQ(node.FieldNumber, 0);
  EXPECT_EQ(node.RecordEstimate, -1);
  EXPECT_EQ(node.CostEstimate, -1);
  EXPECT_EQ(node.UserData, nullptr);
  EXPECT_EQ(node.Left, nullptr);
  EXPECT_TRUE(node.Arguments.empty());
  EXPECT_FALSE(node.IsNull);
  EXPECT_EQ(node.AuxValue, 0u);
  EXPECT_EQ(node.DataType, 0);
  EXPECT_EQ(node.ValueSize(), 0);
  EXPECT_EQ(node.ValueCapacity(), 640);
  EXPECT_EQ(node.Value()[0], 0);
}

TEST(ExpTokenTest, TypedValuesAreLittleEndian) {
  TExpToken node;
  node.SetInt32Value(0x01020304);
  EXPECT_EQ(node.ValueSize(), 4);
  EXPECT_EQ(node.Value()[0], 0x04);
  EXPECT_EQ(node.Value()[3], 0x01);
  EXPECT_EQ(node.Int32Value(), 0x01020304);
  node.SetInt64Value(-2);
  EXPECT_EQ(node.ValueSize(), 8);
  EXPECT_EQ(node.Int64Value(), -2);
  // -2 is FFFFFFFFFFFFFFFE, so the highest byte, stored last, is FF.
  EXPECT_EQ(node.Value()[7], 0xFF);
  node.SetWordValue(0xABCD);
  EXPECT_EQ(node.Value()[0], 0xCD);
  EXPECT_EQ(node.WordValue(), 0xABCD);
  node.SetDoubleValue(1.5);
  EXPECT_EQ(node.DoubleValue(), 1.5);
  EXPECT_EQ(node.Value()[7], 0x3F);  // 1.5 = 3FF8000000000000
}

TEST(ExpTokenTest, ArgumentsGrowOnSet) {
  TExpToken node, a, b;
  EXPECT_EQ(node.GetArgument(0), nullptr);
  // Setting index 2 of an empty list makes three slots, and the two skipped ones hold null.
  // Reading past the end also gives null, so a caller cannot tell an unset slot from a missing
  // one.
  node.SetArgument(2, &b);
  ASSERT_EQ(node.Arguments.size(), 3u);
  EXPECT_EQ(node.GetArgument(0), nullptr);
  EXPECT_EQ(node.GetArgument(2), &b);
  node.SetArgument(0, &a);
  EXPECT_EQ(node.GetArgument(0), &a);
  EXPECT_EQ(node.GetArgument(3), nullptr);
}

TEST(ExpTokenTest, LongTextsAndBlobsArePresentedAsMemoReferences) {
  TExpToken node;
  node.DataType = dtString;
  // 512 characters and the terminator make 513 bytes, the largest text still presented as a
  // string.
  node.SetStringValue(std::string(512, 'a'));
  EXPECT_EQ(node.GetDataType(), dtString);
  EXPECT_EQ(node.GetDataSize(), 513);

  node.SetStringValue(std::string(600, 'b'));
  EXPECT_EQ(node.GetDataType(), dtBlob);
  EXPECT_EQ(node.GetSubType(), stMemo);
  ASSERT_EQ(node.GetDataSize(), TExpToken::kMemoReferenceSize);
  uint8_t reference[TExpToken::kMemoReferenceSize];
  node.GetValue(reference);
  // The reference starts with the length in four bytes, low byte first and without the terminator:
  // 600, not 601. The address of the node's own buffer follows at offset 4, so the reference holds
  // only as long as the node keeps that buffer and its value.
  EXPECT_EQ(reference[0] | reference[1] << 8 | reference[2] << 16 | reference[3] << 24, 600);
  const uint8_t* address = nullptr;
  std::memcpy(&address, reference + 4, sizeof address);
  EXPECT_EQ(address, node.Value());

  TExpToken small;
  small.DataType = dtInteger;
  small.SetInt32Value(7);
  uint8_t bytes[4];
  small.GetValue(bytes);
  EXPECT_EQ(bytes[0], 7);
  EXPECT_EQ(small.GetDataSize(), 4);
}

TEST(ExpTokenTest, AssignCopiesFieldsValueAndSharesChildren) {
  TExpToken source, left, argument, copy;
  source.Text = "UPPER";
  source.Kind = nkFunction;
  source.Code = fnUpper;
  source.Left = &left;
  source.Arguments.push_back(&argument);
  source.DataType = dtString;
  source.SetStringValue(std::string(1000, 'q'));
  source.RecordEstimate = 12;
  // The value is copied into a buffer of the copy's own, but children are copied as pointers.
  // Source and copy then lead to the same child nodes, so freeing both as whole trees would
  // release those children twice.
  copy.Assign(source);
  EXPECT_EQ(copy.Text, "UPPER");
  EXPECT_EQ(copy.Left, &left);
  ASSERT_EQ(copy.Arguments.size(), 1u);
  EXPECT_EQ(copy.Arguments[0], &argument);
  EXPECT_EQ(copy.ValueCapacity(), source.ValueCapacity());
  EXPECT_EQ(copy.StringValue(), source.StringValue());
  EXPECT_NE(copy.Value(), source.Value());
  EXPECT_EQ(copy.RecordEstimate, 12);
}

TEST(ExpTokenTest, SameNodeComparesWhatMatters) {
  const auto constant = [](int32_t v) {
    auto n = std::make_unique<TExpToken>();
    n->Kind = nkConstant;
    n->DataType = dtInteger;
    n->SetInt32Value(v);
    return n;
  };
  auto a = constant(5), b = constant(5), c = constant(6);
  EXPECT_TRUE(a->SameNode(*b));
  EXPECT_FALSE(a->SameNode(*c));
  // The value bytes still match; the null flag alone makes the nodes differ.
  b->IsNull = true;
  EXPECT_FALSE(a->SameNode(*b));

  TExpToken x, y;
  x.Kind = y.Kind = nkColumn;
  // Column names match without regard to case, and the correlation name counts as well.
  x.ColumnName = "Name";
  y.ColumnName = "NAME";
  x.SetInt32Value(1);  // values of non-constants do not count
  y.SetInt32Value(2);
  EXPECT_TRUE(x.SameNode(y));
  y.CorrelationName = "t";
  EXPECT_FALSE(x.SameNode(y));

  // Two long texts that differ only past 65,535 bytes are different.
  TExpToken s1, s2;
  s1.Kind = s2.Kind = nkConstant;
  // With the terminator the size is 70,001; cut to 16 bits it would be 4,465, and the change at
  // 69,000 would go unnoticed.
  std::string text(70000, 'a');
  s1.SetStringValue(text);
  text[69000] = 'b';
  s2.SetStringValue(text);
  EXPECT_FALSE(s1.SameNode(s2));
}

TEST(ExpTokenStackTest, PopsResetNodesAndKeepsAtMost256) {
  TExpTokenStack stack;
  TExpToken* node = stack.Pop();
  node->Text = "used";
  node->Kind = nkColumn;
  TExpToken* kept = node;
  stack.Push(node);
  // Push takes the pointer by reference and clears it, so the caller cannot go on using a node
  // that now belongs to the pool.
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(stack.Count(), 1u);
  TExpToken* again = stack.Pop();
  EXPECT_EQ(again, kept);  // the same object, reset
  EXPECT_TRUE(again->Text.empty());
  EXPECT_EQ(again->Kind, 0);
  EXPECT_EQ(again->RecordEstimate, -1);
  // A popped node belongs to the caller. Deleting it leaves the stack empty, so the count below
  // starts from 0.
  delete again;

  std::vector<TExpToken*> nodes;
  for (int i = 0; i < 257; ++i) nodes.push_back(new TExpToken());
  for (TExpToken*& n : nodes) stack.Push(n);  // the 257th is freed (ASan would see a leak)
  EXPECT_EQ(stack.Count(), 256u);
  TExpToken* none = nullptr;
  // A null pointer is ignored and takes no place in the pool.
  stack.Push(none);
  EXPECT_EQ(stack.Count(), 256u);
}

TEST(ExpTokenStackTest, ABigBufferDoesNotWaitInThePool) {
  TExpTokenStack stack;
  TExpToken* node = new TExpToken();
  node->SetStringValue(std::string(100000, 'x'));
  TExpToken* kept = node;
  stack.Push(node);
  TExpToken* again = stack.Pop();
  EXPECT_EQ(again, kept);
  EXPECT_EQ(again->ValueCapacity(), 640);
  delete again;
}

TEST(ExpTokenStackTest, ThreadsShareThePool) {
  TExpTokenStack stack;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&stack] {
      for (int i = 0; i < 2000; ++i) {
        TExpToken* a = stack.Pop();
        TExpToken* b = stack.Pop();
        a->Text = "a";
        stack.Push(a);
        stack.Push(b);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Four threads hold two nodes each at most, and a new node is made only when the pool is empty,
  // so no more than 8 ever exist.
  EXPECT_LE(stack.Count(), 8u);
}

TEST(ExpTokenStackTest, TheEngineOwnsAPoolMadeOnFirstUse) {
  TDataEngine* engine = DataEngine();
  ASSERT_NE(engine, nullptr);
  TExpToken* node = engine->PopExpToken();
  ASSERT_NE(engine->TokenPool, nullptr);
  auto* pool = static_cast<TExpTokenStack*>(engine->TokenPool.get());
  // Counts are compared with this one because other tests use the same engine pool. It is taken
  // after a pop, so at most 255 nodes are waiting and the next push has room.
  const size_t before = pool->Count();
  engine->PushExpToken(node);
  EXPECT_EQ(pool->Count(), before + 1);
  TExpToken* viaHelper = NewExpToken();
  EXPECT_EQ(pool->Count(), before);
  ReleaseExpToken(viaHelper);
  EXPECT_EQ(viaHelper, nullptr);
  EXPECT_EQ(pool->Count(), before + 1);
}

// A chain of n nodes: each node's left child is the next.
TExpToken* Chain(size_t n) {
  TExpToken* root = nullptr;
  // Built from the leaf upwards, each new node taking the chain so far as its left child; n of 0
  // gives null.
  for (size_t i = 0; i < n; ++i) {
    TExpToken* node = NewExpToken();
    node->Kind = nkUnary;
    node->Left = root;
    root = node;
  }
  return root;
}

TEST(ExpTreeTest, FreeExpTreeReturnsEveryNodeWithoutRecursion) {
  TExpToken* root = NewExpToken();
  root->Kind = nkFunction;
  // The null between the two arguments must be skipped, and the node hung below the last one is
  // reached through its Left.
  root->Arguments = {NewExpToken(), nullptr, NewExpToken()};
  root->Arguments[2]->Left = NewExpToken();
  FreeExpTree(root);
  EXPECT_EQ(root, nullptr);
  FreeExpTree(root);  // null: nothing

  TExpToken* deep = Chain(20000);  // far deeper than any recursion could go
  // The second argument lifts the limit above 20,000, so the true height comes back.
  EXPECT_EQ(ExpTreeHeight(deep, 30000), 20000u);
  EXPECT_EQ(ExpTreeHeight(deep), kMaxExpTreeHeight + 1);  // stops counting past the limit
  // The pool keeps 256 nodes at most, so nearly all of these are deleted rather than kept.
  FreeExpTree(deep);
  EXPECT_EQ(ExpTreeHeight(nullptr), 0u);
}

TEST(ExpTreeTest, HeightCountsTheLongestPath) {
  TExpToken* root = NewExpToken();
  root->Kind = nkFunction;
  root->Arguments = {Chain(3), Chain(5), nullptr};
  root->Left = Chain(1);
  // The root adds 1 to its tallest child: 1 + max(1, 3, 5) = 6, with the null argument counting 0.
  EXPECT_EQ(ExpTreeHeight(root), 6u);
  FreeExpTree(root);
}

}  // namespace

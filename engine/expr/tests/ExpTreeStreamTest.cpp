/*
 * Checks that expression trees survive being written to a flat byte stream and read back, and that
 * broken streams are refused with an engine error. The usual test parses a filter text, writes its
 * tree with WriteExpTree, then either looks at the bytes or gives them to ReadExpTree. A record is
 * 19 items, each a 4-byte little-endian length and that many data bytes; children are named by
 * their offset from the start of the stream. The helpers walk those lengths, so an item must be
 * located before its record is damaged. Trees read back belong to the test.
 */
#include "engine/expr/ExpTreeStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/DataTypes.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/tests/ExprTestSupport.h"

namespace {

constexpr uint32_t kAllFlags = pfAggregates | pfAllColumns | pfExtendedPredicates | pfParameters;

// The error code and context are set before the first token is read, so that a bad text is
// reported as an invalid filter. NextToken has to load the first token before ParseExpression
// runs. The caller owns the tree.
TExpTreePtr ParseTree(const std::string& text) {
  TExpressionParser p(nullptr);
  p.ErrorCode = VARURU_INVALIDFILTER;
  p.ErrorContext = "filter expression";
  p.SetText(text);
  p.NextToken();
  return TExpTreePtr(p.ParseExpression(kAllFlags));
}

// The tree is freed on return; the bytes stand on their own, so tests may damage them. The
// writer's result must be the length of the whole buffer.
std::vector<uint8_t> Stream(const std::string& text) {
  TExpTreePtr tree = ParseTree(text);
  std::vector<uint8_t> buffer;
  const size_t size = WriteExpTree(tree.get(), buffer);
  EXPECT_EQ(size, buffer.size());
  return buffer;
}

uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened before its shift: as a promoted int, a byte of 0x80 or more shifted by
  // 24 would land in the sign bit. The caller guarantees that at + 3 lies inside the buffer.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

void PutU32At(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Offset of the length field of item (1-based, as the layout numbers them) of the record at
// recordOffset.
size_t ItemAt(const std::vector<uint8_t>& b, size_t recordOffset, int item) {
  size_t at = recordOffset;
  // Steps over a length field and its data. In a record whose text is AND, item 1 takes 4 + 3
  // bytes, so item 2 has its length at 7 and its data at 11. Asking for item 20 gives the end of
  // the record.
  for (int i = 1; i < item; ++i) at += 4 + U32At(b, at);
  return at;
}

// The value of a 4-byte item.
uint32_t Item32(const std::vector<uint8_t>& b, size_t recordOffset, int item) {
  const size_t at = ItemAt(b, recordOffset, item);
  EXPECT_EQ(U32At(b, at), 4u);
  return U32At(b, at + 4);
}

// Correlation names do not travel: the receiver binds columns again.
void ClearCorrelations(TExpToken* node) {
  if (node == nullptr) return;
  node->CorrelationName.clear();
  ClearCorrelations(node->Left);
  ClearCorrelations(node->Right);
  for (TExpToken* argument : node->Arguments) ClearCorrelations(argument);
}

// The two sides are not interchangeable: a is the tree that was written, b the one read back, and
// only b is required to have no parent links.
bool SameTrees(const TExpToken* a, const TExpToken* b) {
  if (!a || !b) return a == b;
  // SameNode is widened here by fields that also have to travel. The value sizes are compared
  // before memcmp, which would otherwise read past the shorter value.
  if (!a->SameNode(*b) || a->Text != b->Text || a->IsNull != b->IsNull || a->FieldNumber != b->FieldNumber ||
      a->OptimizeLevel != b->OptimizeLevel || a->ValueSize() != b->ValueSize() ||
      std::memcmp(a->Value(), b->Value(), static_cast<size_t>(a->ValueSize())) != 0)
    return false;
  if (b->Parent != nullptr) return false;
  if (!SameTrees(a->Left, b->Left) || !SameTrees(a->Right, b->Right)) return false;
  if (a->Arguments.size() != b->Arguments.size()) return false;
  for (size_t i = 0; i < a->Arguments.size(); ++i)
    if (!SameTrees(a->Arguments[i], b->Arguments[i])) return false;
  return true;
}

// The detail text of the error that reading the stream raises.
std::string ReadError(const std::vector<uint8_t>& stream, uint16_t code = VARURU_REMOTEINVREQUEST) {
  TExpToken* root = nullptr;
  // A refusal has three parts, all checked here: the error is raised with the requested code, root
  // stays null so that nothing is left to free, and the detail text is in Context[6].
  const EVARURUEngineError e = CatchEngineError([&] { ReadExpTree(stream.data(), stream.size(), root, code); });
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(e.ErrorCode, code);
  return e.Context[6];
}

// The offsets follow from the sizes: a record here has 76 bytes of lengths and 35 of fixed-width
// data, plus its text, column name and value. AND takes 76 + 35 + 3 = 114, the column a 111 + 1 +
// 1 = 113, '=' 112, and the constant 1 takes 111 + 1 + 4 = 116.
TEST(ExpTreeStreamTest, RecordsAreWrittenFieldByFieldInPreOrder) {
  const std::vector<uint8_t> b = Stream("a AND (b = 1)");
  // The AND record: 76 bytes of lengths and 38 of data.
  const uint8_t head[] = {3, 0, 0, 0, 'A', 'N', 'D', 1, 0, 0, 0, nkBinary, 1, 0, 0, 0, opAnd, 1, 0, 0, 0, 0,
                          0, 0, 0, 0};  // text, kind, code, optimize level, empty column name
  // A fatal check, because the memcmp below would read past a shorter buffer.
  ASSERT_GE(b.size(), sizeof head);
  EXPECT_EQ(std::memcmp(b.data(), head, sizeof head), 0);
  EXPECT_EQ(Item32(b, 0, 16), 114u);        // left: the column a, just after the AND record
  EXPECT_EQ(Item32(b, 0, 17), 114u + 113);  // right: after a's 113 bytes
  EXPECT_EQ(Item32(b, 0, 18), 0u);          // no arguments
  EXPECT_EQ(Item32(b, 0, 19), 0u);
  // The '=' record, then b, then the constant 1 with its four value bytes.
  EXPECT_EQ(Item32(b, 227, 16), 227u + 112);
  EXPECT_EQ(Item32(b, 227, 17), 227u + 112 + 113);
  // The constant starts at 452, and with its 116 bytes the stream ends at 568.
  const size_t one = 227 + 112 + 113;
  EXPECT_EQ(Item32(b, one, 7), 4u);  // value size
  const size_t value = ItemAt(b, one, 8);
  EXPECT_EQ(U32At(b, value), 4u);
  EXPECT_EQ(U32At(b, value + 4), 1u);
  EXPECT_EQ(b.size(), one + 116);

  TExpToken* root = nullptr;
  EXPECT_EQ(ReadExpTree(b.data(), b.size(), root), b.size());
  TExpTreePtr owned(root);
  EXPECT_EQ(TreeText(root), "(a AND (b = 1))");
  EXPECT_EQ(root->Left->Parent, nullptr);
  EXPECT_EQ(root->Right->Right->Int32Value(), 1);
}

// The three arguments hang off the function by count and first offset. Left and right are 0, which
// can mean "none" because offset 0 is the root's own record and no child can start there.
TEST(ExpTreeStreamTest, ArgumentsFollowTheirFunctionsRecord) {
  const std::vector<uint8_t> b = Stream("SUBSTRING(a FROM 2 FOR 3)");
  const size_t recordSize = ItemAt(b, 0, 20);  // just past item 19
  EXPECT_EQ(Item32(b, 0, 16), 0u);
  EXPECT_EQ(Item32(b, 0, 17), 0u);
  EXPECT_EQ(Item32(b, 0, 18), 3u);
  EXPECT_EQ(Item32(b, 0, 19), recordSize);
}

TEST(ExpTreeStreamTest, NullTreesAndBuffers) {
  // The leftover bytes show that the writer empties the buffer even when there is no tree to
  // write.
  std::vector<uint8_t> buffer{1, 2, 3};
  EXPECT_EQ(WriteExpTree(nullptr, buffer), 0u);
  EXPECT_TRUE(buffer.empty());
  TExpToken* root = NewExpToken();
  // The reader overwrites root without freeing what it pointed to, so the node is kept under a
  // second name and released at the end.
  TExpToken* kept = root;
  EXPECT_EQ(ReadExpTree(nullptr, 10, root), 0u);
  EXPECT_EQ(root, nullptr);
  ReleaseExpToken(kept);
}

TEST(ExpTreeStreamTest, TreesComeBackUnchanged) {
  const char* const texts[] = {
      "a AND (b = 1)",
      "x NOT LIKE 'a%' ESCAPE '\\' OR y IN (1, 2.5, 'z', NULL) AND z BETWEEN 1 AND 9",
      "NOT (a IS NULL) AND -b * 2147483648 <> +c MOD 3",
      "SUBSTRING(name FROM 2 FOR 3) || UPPER(t.name) || CAST(d AS DECIMAL(10, 2))",
      "IF(a > 1 THEN 'x' ELSE COALESCE(b, c, ''))",
      "TRIM(BOTH ' ' FROM name) = '\x83\x5C\x83\x74\x83\x67' AND EXTRACT(YEAR FROM d) = 2004",
      "PI() + RAND() + ROUND(x TO 2) + COUNT(*) + TRUE",
      "[Order Details].[Unit Price] * 1.5e3 >= CURRENT_DATE",
  };
  for (const char* text : texts) {
    TExpTreePtr tree = ParseTree(text);
    // Without this the comparison would fail on columns such as t.name, whose correlation is
    // dropped by the stream.
    ClearCorrelations(tree.get());
    // These fields get values of their own, so that one lost or swapped on the way shows up. The
    // four bytes of AuxValue all differ, which exposes a wrong byte order. A function at the root
    // has no left operand, hence the test.
    if (tree->Left) tree->Left->FieldNumber = 7;
    tree->OptimizeLevel = 2;
    tree->AuxValue = 0x01020304;
    tree->AuxByte1 = 1;
    tree->AuxByte2 = 2;
    tree->TypeExtra = 3;
    tree->SubType = stMoney;
    std::vector<uint8_t> buffer;
    const size_t size = WriteExpTree(tree.get(), buffer);
    TExpToken* root = nullptr;
    EXPECT_EQ(ReadExpTree(buffer.data(), buffer.size(), root), size) << text;
    TExpTreePtr back(root);
    EXPECT_TRUE(SameTrees(tree.get(), back.get())) << text;
    EXPECT_EQ(TreeText(back.get()), TreeText(tree.get())) << text;
    // Writing the tree that was read must give the same bytes, which also covers written fields
    // that SameTrees does not compare.
    std::vector<uint8_t> again;
    WriteExpTree(back.get(), again);
    EXPECT_EQ(again, buffer) << text;
  }
}

TEST(ExpTreeStreamTest, QualifiedColumnsKeepTheirTextButNotTheirCorrelation) {
  const std::vector<uint8_t> b = Stream("t.name = 1");
  TExpToken* root = nullptr;
  ReadExpTree(b.data(), b.size(), root);
  TExpTreePtr back(root);
  EXPECT_EQ(back->Left->Text, "t.name");
  EXPECT_EQ(back->Left->ColumnName, "name");
  EXPECT_EQ(back->Left->CorrelationName, "");
}

TEST(ExpTreeStreamTest, BytesAfterTheTreeAreLeftToTheCaller) {
  std::vector<uint8_t> b = Stream("a = 1");
  const size_t size = b.size();
  // The filler directly follows the last record. The reader must stop at the tree's end and return
  // the size without the ten extra bytes.
  b.resize(size + 10, 0xEE);
  TExpToken* root = nullptr;
  EXPECT_EQ(ReadExpTree(b.data(), b.size(), root), size);
  FreeExpTree(root);
}

TEST(ExpTreeStreamTest, ANullArgumentSlotTravelsAsANullConstant) {
  TExpTreePtr tree = ParseTree("COALESCE(a, b)");
  TExpTreePtr a(tree->Arguments[0]);  // what the slot held, freed here
  // The slot is emptied, not removed, so the argument count stays 2. It also keeps the tree from
  // freeing the argument a second time.
  tree->Arguments[0] = nullptr;
  std::vector<uint8_t> buffer;
  WriteExpTree(tree.get(), buffer);
  TExpToken* root = nullptr;
  ReadExpTree(buffer.data(), buffer.size(), root);
  TExpTreePtr back(root);
  EXPECT_EQ(TreeText(back.get()), "COALESCE#68(NULL, b)");
}

TEST(ExpTreeStreamTest, EveryTruncationIsRefused) {
  const std::vector<uint8_t> b = Stream("UPPER(x) LIKE 'a%' AND y IN (1, 2) OR NOT z");
  // Starts at 1 because an empty vector may hand out a null pointer, and a null buffer is read as
  // no tree instead of being refused. The rfind at position 0 tests for the prefix only.
  for (size_t n = 1; n < b.size(); ++n) {
    const std::vector<uint8_t> cut(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(ReadError(cut).rfind("Malformed expression tree stream: ", 0), 0u) << n;
  }
}

TEST(ExpTreeStreamTest, DamagedStreamsAreRefusedWithWhatWasWrong) {
  struct Case {
    const char* text;
    size_t record;  // offset of the record to damage (0: the root)
    int item;       // 1-based item
    int newLength;  // -1 keeps the length
    uint32_t value; // written over the item's first bytes (up to 4) when the length is kept
    const char* detail;
  };
  // A changed length moves no bytes, so it decides which check fires. The stream of "a = 1" has
  // 112 + 113 + 116 = 341 bytes, and the root's column name data starts at 24, leaving 317. A
  // length of 1000 exceeds that, while 256 fits and runs into the limit on names instead.
  const Case cases[] = {
      {"a = 1", 0, 2, -1, nkSubSelect, "sub-select node"},
      {"a = 1", 0, 2, -1, 99, "unknown node kind"},
      {"a = 1", 0, 3, -1, 99, "unknown operator code"},
      {"a = 1", 0, 2, 2, 0, "kind of the wrong width"},
      {"a = 1", 0, 1, 0x7FFFFFFF, 0, "text longer than the bytes left"},
      {"a = 1", 0, 5, 1000, 0, "column name longer than the bytes left"},
      {"a = 1", 0, 5, 256, 0, "column name too long"},
      {"a = 1", 0, 9, -1, 2, "null flag neither 0 nor 1"},
      {"a = 1", 0, 16, -1, 0, "operator without its left operand"},
      {"a = 1", 0, 17, -1, 5, "right operand not where it belongs"},
      {"a = 1", 0, 18, -1, 1, "unexpected arguments"},
      {"a = 1", 0, 7, -1, 0x7FFFFFF0, "value size beyond the bytes left"},
      {"UPPER(a)", 0, 18, -1, 2, "wrong argument count"},
      {"UPPER(a)", 0, 18, -1, 0, "wrong argument count"},
      {"UPPER(a)", 0, 3, -1, 99, "unknown function or predicate code"},
      {"COALESCE(a)", 0, 18, -1, 0x10000000, "more arguments than the bytes left can hold"},
      {"UPPER(a)", 0, 19, -1, 0, "arguments offset and count disagree"},
      {"UPPER(a)", 0, 19, -1, 3, "arguments not where they belong"},
      {"x IN (1)", 0, 3, -1, opInSelect, "unknown function or predicate code"},
      {"a", 0, 16, -1, 114, "unexpected left operand"},
      {"1", 0, 13, -1, dtBoolean, "value of the wrong size for its type"},
      {"'ab'", 0, 13, -1, dtString, nullptr},  // fine as it is: the text is terminated
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = Stream(c.text);
    const size_t at = ItemAt(b, c.record, c.item);
    if (c.newLength >= 0) {
      PutU32At(b, at, static_cast<uint32_t>(c.newLength));
    } else {
      const uint32_t length = U32At(b, at);
      // Stops at the item's own width, so that a one-byte item such as the kind takes the low byte
      // of the value and the next item's length stays intact.
      for (uint32_t i = 0; i < length && i < 4; ++i) b[at + 4 + i] = static_cast<uint8_t>(c.value >> (8 * i));
    }
    // Here the stream has to be accepted: an engine error would escape and fail the test.
    if (c.detail == nullptr) {
      TExpToken* root = nullptr;
      ReadExpTree(b.data(), b.size(), root);
      FreeExpTree(root);
      continue;
    }
    const std::string detail = ReadError(b);
    EXPECT_NE(detail.find(c.detail), std::string::npos) << c.text << " item " << c.item << ": " << detail;
  }

  // A text whose terminator was overwritten.
  std::vector<uint8_t> b = Stream("'ab'");
  const size_t value = ItemAt(b, 0, 8);
  // The value is a, b and a zero byte after the 4-byte length, so index 2 is the terminator.
  b[value + 4 + 2] = 'c';
  EXPECT_NE(ReadError(b).find("text value without its terminator"), std::string::npos);

  // The caller's code is raised.
  b = Stream("a");
  // The message gives the offset of the record, 0 for the root, and not that of the kind byte,
  // which lies at 9.
  b[ItemAt(b, 0, 2) + 4] = 0;
  EXPECT_EQ(ReadError(b, VARURU_INVALIDFILTER), "Malformed expression tree stream: unknown node kind at offset 0");
}

// A chain of NOT nodes over a Boolean constant, height levels in all.
TExpTreePtr NotChain(size_t height) {
  TExpTreePtr root(NewExpToken());
  root->Kind = nkConstant;
  root->DataType = dtBoolean;
  root->SetWordValue(1);
  for (size_t i = 1; i < height; ++i) {
    TExpToken* node = NewExpToken();
    node->Kind = nkUnary;
    node->Code = opNot;
    node->Text = "NOT";
    // The child is released before root takes the new node; otherwise reset would free the subtree
    // just attached. A height of 3 gives NOT over NOT over the constant.
    node->Left = root.release();
    root.reset(node);
  }
  return root;
}

TEST(ExpTreeStreamTest, HeightIsBounded) {
  std::vector<uint8_t> buffer;
  WriteExpTree(NotChain(kMaxExpTreeHeight).get(), buffer);
  TExpToken* root = nullptr;
  EXPECT_EQ(ReadExpTree(buffer.data(), buffer.size(), root), buffer.size());
  EXPECT_EQ(ExpTreeHeight(root), kMaxExpTreeHeight);
  FreeExpTree(root);

  // One level above the limit is still written without complaint; the reader is the side that
  // refuses it.
  WriteExpTree(NotChain(kMaxExpTreeHeight + 1).get(), buffer);
  EXPECT_NE(ReadError(buffer).find("tree higher than 1024 levels"), std::string::npos);

  // The writer needs no recursion: a very high tree is written all the same.
  TExpTreePtr high = NotChain(20000);
  // Each of the 20000 records needs at least the 76 bytes of its 19 length fields.
  EXPECT_GT(WriteExpTree(high.get(), buffer), 20000u * 76);
}

TEST(ExpTreeStreamTest, RandomDamageNeverCrashes) {
  const std::vector<uint8_t> original =
      Stream("UPPER(x) LIKE 'a%' ESCAPE '!' AND y IN (1, 2.5, 'z') OR NOT z BETWEEN -1 AND CAST(q AS VARCHAR(5))");
  // The fixed seed makes the 3000 rounds the same in every run, so a failing one can be repeated.
  std::mt19937 random(4711);
  const uint8_t values[] = {0, 1, 2, 3, 4, 5, 6, 10, 12, 0x7F, 0x80, 0xFF};
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> b = original;
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < changes; ++i) b[random() % b.size()] = values[random() % std::size(values)];
    TExpToken* root = nullptr;
    // Damage may leave a readable tree, so both outcomes pass. Another kind of exception is not
    // caught and fails the test. FreeExpTree then gets either the tree or null.
    try {
      ReadExpTree(b.data(), b.size(), root);
    } catch (const EVARURUEngineError&) {
    }
    FreeExpTree(root);
  }
}

}  // namespace

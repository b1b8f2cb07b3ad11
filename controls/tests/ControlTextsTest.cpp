// The controls' Japanese texts (messages, questions, captions) stand in the source as they
// read and are converted to code page 932 once; what the user sees, and what callers compare,
// must stay byte for byte what it was when they were written as code page 932 bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "controls/DBGridEx.h"
#include "controls/DBGridExImpExp.h"
#include "controls/DBLookupGridsEx.h"

namespace {

// Gives two lowercase digits per byte, zero-padded, so a mismatch is readable whatever the
// console's code page, and the length is twice the byte count.
std::string Hex(const std::string& bytes) {
  std::string out;
  // Two digits and the terminating zero that snprintf writes.
  char two[3];
  // Unsigned, because where plain char is signed the byte 8a would become a negative int and
  // format as ffffff8a, of which the buffer would keep only ff.
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// The expected bytes are written out instead of being converted here from the same Japanese
// source, since a wrong conversion would then agree with itself. A changed wording, source
// encoding or conversion shows up as a differing digit string.
TEST(ControlTexts, EveryTextKeepsItsCodePage932Bytes) {
  struct TCase {
    const char* Name;
    const std::string& Text;
    // Compared as text, so the digits must be lowercase; long values are split into adjacent
    // literals, which the language joins.
    const char* Bytes;  // hexadecimal
  };
  // A text is covered by its own row here; a new one needs a row to be compared.
  const TCase cases[] = {
      {"SGridColumnLimit", SGridColumnLimit,
       "834f838a8362836882cc834a83898380909482cc8cc08a4582f092b482a682dc82b582bd"},
      {"SFieldNameNotFound", SFieldNameNotFound, "8d8096da96bc20272573272082aa91b68ddd82b582dc82b982f18142"},
      {"SDataSetClosed", SDataSetClosed,
       "8366815b835e835a8362836782cd95c282b682c482a282e982bd82df2c2082b182cc91808dec82cd8ec08d7382c582ab82dc82b982f1"},
      {"SDeleteRecordEx", SDeleteRecordEx, "838c8352815b836882f08ded8f9c82b582c482e082e682a282c582b782a98148"},
      {"SDeleteMultipleRecordsEx", SDeleteMultipleRecordsEx,
       "914991f082b382ea82bd838c8352815b836882f082b782d782c48ded8f9c82b582c482e682a282c582b782a98148"},
      {"SClearSelectedCellsEx", SClearSelectedCellsEx, "914991f0835a838b82f0834e838a8341815b82b582dc82b782a98148"},
      {"SConfirmCaptionEx", SConfirmCaptionEx, "8a6d9446"},
      {"SBadTextFormatEx", SBadTextFormatEx,
       "544442477269644578496d706f72744173546578742e436865636b53746174653a20957390b382c88365834c835883678c608eae"},
      {"SBadGridbifPrefixEx", SBadGridbifPrefixEx,
       "544442477269644578496d706f72744173475249444249462e526561645072656669783a20957390b382c820475249444249"
       "46208c608eae"},
      {"SGridbifCutShortEx", SGridbifCutShortEx,
       "544442477269644578496d706f72744173475249444249462e5265616456616c75653a2047524944424946208366815b835e"
       "82aa9372928682c590d882ea82c482a282dc82b7"},
      {"SGridbifBadTagEx", SGridbifBadTagEx,
       "544442477269644578496d706f72744173475249444249462e5265616456616c75653a20957390b382c82047524944424946"
       "20835e834f"},
      {"SGridbifBadLengthEx", SGridbifBadLengthEx,
       "544442477269644578496d706f72744173475249444249462e5265616456616c75653a20957390b382c82047524944424946"
       "208366815b835e92b7"},
      {"SGridbifValuesWithoutColumnsEx", SGridbifValuesWithoutColumnsEx,
       "544442477269644578496d706f72744173475249444249462e526561645072656669783a2097f182cc82c882a22047524944"
       "4249462082c9926c82aa82a082e882dc82b7"},
      {"SPropDefByLookup", SPropDefByLookup,
       "8e7792e882b582bd8376838d83708365834282cd204c6f6f6b75702083748342815b838b836882c58e7792e88dcf82dd82c582b7"},
      {"SNotReplicatable", SNotReplicatable,
       "8e7792e882b382ea82bd93ae8dec82cd2044424374726c477269642082c582cd8354837c815b836782b382ea82c482a282dc82b982f1"},
      {"SCircularDataLinkEx", SCircularDataLinkEx, "8366815b835e8ad482cc8f7a8ac28e518fc682cd8b9682b382ea82dc82b982f1"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports each differing text by its
  // name.
  for (const TCase& c : cases) EXPECT_EQ(Hex(c.Text), c.Bytes) << c.Name;
}

}  // namespace

/*
 * Checks the message formatter and pins the wording of shared error texts. FormatText puts its
 * arguments into the %s marks from left to right, and the result is compared as a whole.
 */
#include "platform/classlib/ClasslibMessages.h"

#include <gtest/gtest.h>

namespace {

TEST(ClasslibMessages, FormatTextFillsPlaceholdersInOrder) {
  EXPECT_EQ(FormatText(SListIndexError, {"7"}), "List index out of bounds (7)");
  EXPECT_EQ(FormatText(SVarTypeCastError, {"Null", "Integer"}),
            "Could not convert variant of type (Null) into type (Integer)");
  // The doubled percent sign gives one and uses up no argument, so x still reaches the %s.
  EXPECT_EQ(FormatText("100%% of %s", {"x"}), "100% of x");
  EXPECT_EQ(FormatText("%s and %s", {"one"}), "one and %s");  // a missing argument stays visible
  // Only %s and %% are special: an unknown mark and a lone percent at the end are copied, and the
  // unused argument is dropped.
  EXPECT_EQ(FormatText("%x %", {"a"}), "%x %");
}

// Texts the callers show; they change only on purpose.
TEST(ClasslibMessages, TextsArePinned) {
  EXPECT_STREQ(SAssignError, "Cannot assign a %s to a %s");
  EXPECT_STREQ(SReadError, "Stream read error");
  EXPECT_STREQ(SInvalidStreamFormat, "Invalid stream format");
  EXPECT_STREQ(SVarOverflow, "Overflow while converting variant of type (%s) into type (%s)");
  EXPECT_STREQ(SParamNotFound, "Parameter '%s' not found");
  EXPECT_STREQ(SIniFileWriteError, "Unable to write to %s");
  EXPECT_STREQ(SOperationAborted, "Operation aborted");
}

}  // namespace

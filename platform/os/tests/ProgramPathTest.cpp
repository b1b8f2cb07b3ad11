/*
 * Checks that a set path replaces the program's real one, and that the real one can come back
 * afterwards.
 */
#include "platform/os/ProgramPath.h"

#include <gtest/gtest.h>

#include <string>

TEST(ProgramPath, TheRealPathUntilATestSetsOne) {
  const std::string real = os::ProgramPath();
  EXPECT_TRUE(real.ends_with("/platform_os_tests")) << real;
  os::SetProgramPath("/opt/x/ovaret");
  EXPECT_EQ(os::ProgramPath(), "/opt/x/ovaret");
  os::SetProgramPath("");
  EXPECT_EQ(os::ProgramPath(), real);
}

// Where the program keeps its files: beside the program when that folder is writable, else in
// the user's configuration folder; the default database folder made empty when missing.
#include "app/AppPaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/os/FileSystem.h"
#include "platform/os/ProgramPath.h"
#include "platform/os/tests/TestSupport.h"

namespace {

class AppPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (dir.Path() + "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir.Path() + "data").c_str(), 1);
  }
  void TearDown() override {
    os::SetProgramPath("");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
  }
  ostest::ScratchDir dir;
};

TEST_F(AppPathsTest, TheSettingsFileLiesBesideAWritableProgram) {
  os::SetProgramPath(dir.Path() + "bin/ovaret");
  os::CreateDirectory(dir.Path() + "bin");
  EXPECT_EQ(apppaths::SettingsFileName(), dir.Path() + "bin/ovaret.ini");
  os::SetProgramPath(dir.Path() + "bin/prog.exe");
  EXPECT_EQ(apppaths::SettingsFileName(), dir.Path() + "bin/prog.ini");
}

TEST_F(AppPathsTest, AnInstalledProgramKeepsItsSettingsInTheConfigurationFolder) {
  os::SetProgramPath(dir.Path() + "missing/ovaret");  // a folder the user cannot write to
  EXPECT_EQ(apppaths::SettingsFileName(), dir.Path() + "config/ovaret/ovaret.ini");
  EXPECT_TRUE(os::DirectoryExists(dir.Path() + "config/ovaret"));
  EXPECT_EQ(apppaths::RegistryIniFileName("Software\\Maker\\Tool"),
            dir.Path() + "config/ovaret/registry/Software_Maker_Tool.ini");
}

TEST_F(AppPathsTest, TheDefaultDatabaseFolderIsMadeEmpty) {
  EXPECT_EQ(apppaths::DefaultDatabaseDir(), dir.Path() + "data/ovaret/Tallybok");
  EXPECT_TRUE(os::DirectoryExists(dir.Path() + "data/ovaret/Tallybok"));
  unsetenv("XDG_DATA_HOME");
  const std::string home = dir.Path() + "home";
  const char* saved = std::getenv("HOME");
  const std::string savedHome = saved != nullptr ? saved : "";
  setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(apppaths::DefaultDatabaseDir(), home + "/.local/share/ovaret/Tallybok");
  setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace

// Where the program keeps its files: the settings in the user's configuration folder (an old
// file beside the program moved there once); the default database folder made empty when
// missing.
#include "app/AppPaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/os/FileSystem.h"
#include "platform/os/ProgramPath.h"
#include "platform/os/tests/TestSupport.h"

namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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

TEST_F(AppPathsTest, TheSettingsFileLiesInTheConfigurationFolderNeverBesideTheProgram) {
  os::CreateDirectory(dir.Path() + "bin");
  for (const char* program : {"bin/ovaret", "bin/prog.exe", "missing/ovaret"}) {
    SCOPED_TRACE(program);
    os::SetProgramPath(dir.Path() + program);
    EXPECT_EQ(apppaths::SettingsFileName(), dir.Path() + "config/ovaret/ovaret.ini");
  }
  EXPECT_TRUE(os::DirectoryExists(dir.Path() + "config/ovaret"));
  EXPECT_FALSE(os::FileExists(dir.Path() + "bin/ovaret.ini"));
  EXPECT_EQ(apppaths::RegistryIniFileName("Software\\Maker\\Tool"),
            dir.Path() + "config/ovaret/registry/Software_Maker_Tool.ini");
  // Without XDG_CONFIG_HOME the home folder's .config.
  unsetenv("XDG_CONFIG_HOME");
  const char* saved = std::getenv("HOME");
  const std::string savedHome = saved != nullptr ? saved : "";
  setenv("HOME", (dir.Path() + "home").c_str(), 1);
  EXPECT_EQ(apppaths::SettingsFileName(), dir.Path() + "home/.config/ovaret/ovaret.ini");
  setenv("HOME", savedHome.c_str(), 1);
}

// A settings file of an earlier build beside the program is moved once; afterwards, or when
// the configuration folder already has one, a file beside the program is left alone.
TEST_F(AppPathsTest, ASettingsFileBesideTheProgramIsMovedOnce) {
  const std::string settings = dir.Path() + "config/ovaret/ovaret.ini";
  os::CreateDirectory(dir.Path() + "bin");
  os::SetProgramPath(dir.Path() + "bin/ovaret");
  std::ofstream(dir.Path() + "bin/ovaret.ini") << "[Database]\r\nDirName=/old\r\n";
  EXPECT_EQ(apppaths::SettingsFileName(), settings);
  EXPECT_FALSE(os::FileExists(dir.Path() + "bin/ovaret.ini"));
  EXPECT_EQ(Contents(settings), "[Database]\r\nDirName=/old\r\n");
  std::ofstream(dir.Path() + "bin/ovaret.ini") << "stale";
  EXPECT_EQ(apppaths::SettingsFileName(), settings);
  EXPECT_EQ(Contents(settings), "[Database]\r\nDirName=/old\r\n");
  EXPECT_EQ(Contents(dir.Path() + "bin/ovaret.ini"), "stale");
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

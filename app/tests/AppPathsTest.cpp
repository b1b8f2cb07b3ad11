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

// The file keeps the program's own name, its extension replaced by ".ini".
TEST_F(AppPathsTest, TheSettingsFileLiesInTheConfigurationFolderUnderTheProgramsName) {
  os::CreateDirectory(dir.Path() + "bin");
  const struct {
    const char* program;
    const char* settings;
  } cases[] = {
      {"bin/ovaret", "ovaret.ini"},
      {"bin/ovaret.exe", "ovaret.ini"},
      {"bin/tallybok", "tallybok.ini"},
      {"bin/tally.v2.exe", "tally.v2.ini"},
      {"missing/ovaret", "ovaret.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    os::SetProgramPath(dir.Path() + c.program);
    EXPECT_EQ(apppaths::SettingsFileName(), dir.Path() + "config/ovaret/" + c.settings);
  }
  EXPECT_TRUE(os::DirectoryExists(dir.Path() + "config/ovaret"));
  EXPECT_FALSE(os::FileExists(dir.Path() + "bin/ovaret.ini"));
  EXPECT_EQ(apppaths::RegistryIniFileName("Software\\Maker\\Tool"),
            dir.Path() + "config/ovaret/registry/Software_Maker_Tool.ini");
  // Without XDG_CONFIG_HOME the home folder's .config.
  os::SetProgramPath(dir.Path() + "bin/ovaret");
  unsetenv("XDG_CONFIG_HOME");
  const char* saved = std::getenv("HOME");
  const std::string savedHome = saved != nullptr ? saved : "";
  setenv("HOME", (dir.Path() + "home").c_str(), 1);
  EXPECT_EQ(apppaths::SettingsFileName(), dir.Path() + "home/.config/ovaret/ovaret.ini");
  setenv("HOME", savedHome.c_str(), 1);
}

// A settings file of an earlier build beside the program is moved once, under the program's
// name, whatever file of another program the configuration folder holds; afterwards a file
// beside the program is left alone.
TEST_F(AppPathsTest, ASettingsFileBesideTheProgramIsMovedOnce) {
  const std::string settings = dir.Path() + "config/ovaret/tallybok.ini";
  os::CreateDirectory(dir.Path() + "bin");
  os::CreateDirectory(dir.Path() + "config");
  os::CreateDirectory(dir.Path() + "config/ovaret");
  std::ofstream(dir.Path() + "config/ovaret/ovaret.ini") << "[Database]\r\nDirName=/other\r\n";
  os::SetProgramPath(dir.Path() + "bin/tallybok.exe");
  std::ofstream(dir.Path() + "bin/tallybok.ini") << "[Database]\r\nDirName=/old\r\n";
  EXPECT_EQ(apppaths::SettingsFileName(), settings);
  EXPECT_FALSE(os::FileExists(dir.Path() + "bin/tallybok.ini"));
  EXPECT_EQ(Contents(settings), "[Database]\r\nDirName=/old\r\n");
  std::ofstream(dir.Path() + "bin/tallybok.ini") << "stale";
  EXPECT_EQ(apppaths::SettingsFileName(), settings);
  EXPECT_EQ(Contents(settings), "[Database]\r\nDirName=/old\r\n");
  EXPECT_EQ(Contents(dir.Path() + "bin/tallybok.ini"), "stale");
  EXPECT_EQ(Contents(dir.Path() + "config/ovaret/ovaret.ini"), "[Database]\r\nDirName=/other\r\n");
}

// Where no configuration folder can be made, the settings stay beside the program, as earlier
// builds kept them, never in the root folder.
TEST_F(AppPathsTest, WithoutAConfigurationFolderTheSettingsStayBesideTheProgram) {
  os::CreateDirectory(dir.Path() + "bin");
  std::ofstream(dir.Path() + "file") << "a file, not a folder";
  setenv("XDG_CONFIG_HOME", (dir.Path() + "file/config").c_str(), 1);
  EXPECT_EQ(apppaths::ConfigDir(), "");
  os::SetProgramPath(dir.Path() + "bin/tallybok.exe");
  std::ofstream(dir.Path() + "bin/tallybok.ini") << "[Database]\r\nDirName=/old\r\n";
  EXPECT_EQ(apppaths::SettingsFileName(), dir.Path() + "bin/tallybok.ini");
  EXPECT_EQ(Contents(dir.Path() + "bin/tallybok.ini"), "[Database]\r\nDirName=/old\r\n");
  EXPECT_EQ(apppaths::RegistryIniFileName("Software\\Maker\\Tool"), dir.Path() + "bin/registry/Software_Maker_Tool.ini");
  EXPECT_TRUE(os::DirectoryExists(dir.Path() + "bin/registry"));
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

// The README's server section followed as its reader follows it, against the real varurusv:
// the admin snippet as the README has it (its port and database folder the test's), which
// first changes the administrator's well-known password; then the client program built from
// the README's text, given its password on its standard input as a person would type it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/sql/QueryStatement.h"
#include "engine/tables/DataDirectory.h"
#include "platform/classlib/AppHooks.h"
#include "platform/os/tests/TestSupport.h"
#include "server/tests/CommandFixture.h"

extern char** environ;

// The README's admin snippet (server/tests/ReadmeSnippet.cmake).
void ReadmeAdminSnippet(int32_t adminPort, const std::string& salesFolder);

using namespace servertest;

namespace {

// The password the README's snippet gives the administrator.
const char* const kReadmeAdminPassword = "a password of your own";

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

struct TClientRun {
  int Status = -1;  // the exit status; -1 when it did not end within the bound
  std::string Out;
  std::string Err;
};

class ReadmeProgramsTest : public CommandFixture {
 protected:
  // The README's client program with the main port as its argument and input as its standard
  // input; what it writes to its output and to its errors kept apart.
  TClientRun RunClient(const std::string& input) {
    const std::string in = scratch.Path + "/client.in";
    const std::string out = scratch.Path + "/client.out";
    const std::string err = scratch.Path + "/client.err";
    std::ofstream(in, std::ios::binary) << input;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string port = std::to_string(mainPort);
    char* argv[] = {const_cast<char*>(README_CLIENT_PATH), const_cast<char*>(port.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, README_CLIENT_PATH, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    TClientRun run;
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << README_CLIENT_PATH;
      return run;
    }
    const std::optional<int> status = ostest::WaitForExit(pid, 120000);
    if (status) {
      run.Status = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    } else {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    run.Out = FileText(out);
    run.Err = FileText(err);
    return run;
  }

  // Runs the README's admin snippet; what it prints (the database names) is answered, and any
  // exception fails the test.
  std::string RunAdminSnippet() {
    testing::internal::CaptureStdout();
    std::string failure;
    try {
      ReadmeAdminSnippet(adminPort, scratch.Path + "/sales");
    } catch (const std::exception& e) {
      failure = e.what();
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(failure, "");
    return printed;
  }

  // The table the README's client expects, with the two jobs its output starts from, made by
  // the clerk the snippet added.
  void MakeJobs() {
    std::unique_ptr<TDataSession> clerk = MainSession("clerk", "secret");
    clerk->Connect();
    clerk->Login();
    TDataDirectory* sales = clerk->OpenDataDirectory("Sales", "");
    for (const char* sql : {"CREATE TABLE Jobs (Code INTEGER, Name VARCHAR(20), Hours INTEGER, PRIMARY KEY (Code))",
                            "INSERT INTO Jobs VALUES (10, 'Drawing', 8)", "INSERT INTO Jobs VALUES (30, 'Welding', 4)"}) {
      TQueryStatement statement(sales);
      TDataCursor* none = nullptr;
      statement.Prepare(sql);
      statement.Execute(none);
    }
    clerk->CloseDataDirectory(sales);
    clerk->Logout();
  }
};

}  // namespace

// The snippet changes the administrator's password before anything else, so that the default
// one no longer logs in (the silent abort the README describes) and the new one does; it adds
// the clerk, the database and his rights, and lists the database.
TEST_F(ReadmeProgramsTest, TheAdminSnippetRunsAsTheReadmeShowsIt) {
  EXPECT_EQ(RunAdminSnippet(), "Sales\n");

  TAdminClient withDefault(&clientEngine, adminPort);
  EXPECT_THROW(withDefault.Open(), EAbort);
  TAdminClient withNew(&clientEngine, adminPort, DefaultAdminName, kReadmeAdminPassword);
  EXPECT_NO_THROW(withNew.Open());
  EXPECT_EQ(withNew.U32(AdminRequest::GetDatabaseUser, TParams().T("Sales").T("clerk")), 31u);
}

// The client program logs in through its OnRemoteLogin handler, which reads the password from
// its input: no password gives up (the handler declines), three wrong ones end in 11287, and a
// wrong one followed by the right one is asked again and gets in. Only then does the program
// add, change and list the jobs, printing what the README shows.
TEST_F(ReadmeProgramsTest, TheClientProgramLogsInAndReadsItsRowsAsTheReadmeShows) {
  ASSERT_EQ(RunAdminSnippet(), "Sales\n");
  MakeJobs();
  const std::string prompt = "Password for clerk: ";
  struct TCase {
    const char* Name;
    const char* Input;
    int Status;
    size_t Prompts;
    std::string Out;
    std::string ErrEnd;
  };
  // In this order: only the last one changes the table.
  const TCase cases[] = {
      {"no password", "", 1, 1, "", "login given up\n"},
      {"three wrong passwords", "wrong\nwrong\nwrong\n", 1, 3, "",
       "VARURU Engine Error # 11287 A connection to the database server at '127.0.0.1' cannot be established, the "
       "login information provided is invalid\n"},
      {"a wrong password, then the right one", "wrong\nsecret\n", 0, 2,
       "2 jobs changed\n10 Drawing 8\n30 Welding 6\n40 Survey 5\n", prompt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TClientRun run = RunClient(c.Input);
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    EXPECT_EQ(run.Out, c.Out);
    EXPECT_EQ(Occurrences(run.Err, prompt), c.Prompts) << run.Err;
    ASSERT_GE(run.Err.size(), c.ErrEnd.size()) << run.Err;
    EXPECT_EQ(run.Err.substr(run.Err.size() - c.ErrEnd.size()), c.ErrEnd);
  }
}

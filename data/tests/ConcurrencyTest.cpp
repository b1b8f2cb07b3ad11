// Two users of one record: two session components of this process and a second process, under
// both lock protocols. A lock refusal (10258) reaches Edit and OnEditError, a change made
// meanwhile (8708) reaches Post and OnPostError, and nothing posted is lost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "data/tests/DataTestSupport.h"

extern char** environ;

namespace {

using namespace datatest;

class ConcurrencyTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    Items(3);
    tables.clear();
    second = std::make_unique<TVARURUSession>(nullptr);
    second->SetSessionName("Second");
    second->SetLockRetryCount(2);
    second->SetLockWaitTime(1);
    secondDb = std::make_unique<TVARURUDatabase>(nullptr);
    secondDb->SetSessionName("Second");
    secondDb->SetDatabaseName("Work");
    secondDb->SetDirectory(dir.Path());
  }
  void TearDown() override {
    tables.clear();
    secondDb.reset();
    second.reset();
    ComponentTest::TearDown();
  }
  // The Items table through a session, on the record with ID 10.
  TVARURUTable* Open(const std::string& sessionName) {
    TVARURUTable* t = Table("Items");
    t->SetSessionName(sessionName);
    t->Open();
    EXPECT_TRUE(t->Locate("ID", Variant(10), {}));
    return t;
  }
  void SetProtocol(TLockProtocol protocol) {
    Session->SetLockProtocol(protocol);
    second->SetLockProtocol(protocol);
  }
  // What ID 10 holds now, read afresh.
  std::pair<std::string, double> Stored() {
    TVARURUTable* t = Table("Items");
    t->Open();
    EXPECT_TRUE(t->Locate("ID", Variant(10), {}));
    return {t->FieldByName("NAME")->AsString(), t->FieldByName("PRICE")->AsFloat()};
  }

  std::unique_ptr<TVARURUSession> second;
  std::unique_ptr<TVARURUDatabase> secondDb;
};

TEST_F(ConcurrencyTest, PessimisticLocksRefuseTheSecondEdit) {
  SetProtocol(lpPessimistic);
  TVARURUTable* a = Open("");
  TVARURUTable* b = Open("Second");
  ASSERT_NE(a->Database()->Handle(), b->Database()->Handle());
  std::vector<uint16_t> editErrors;
  b->OnEditError = [&](TDataSet*, EDatabaseError& e, TDataAction& action) {
    editErrors.push_back(GetErrorCode(e));
    action = daFail;
  };
  a->Edit();
  EXPECT_EQ(CodeOf([&] { b->Edit(); }), 10258);
  EXPECT_EQ(editErrors, (std::vector<uint16_t>{10258}));
  EXPECT_EQ(b->State(), dsBrowse);
  editErrors.clear();
  a->FieldByName("NAME")->SetAsString("fromA");
  a->Post();
  // The lock is free again, but b still shows the record as it was: the edit says so.
  EXPECT_EQ(CodeOf([&] { b->Edit(); }), 8708);
  b->Refresh();
  b->Edit();
  EXPECT_EQ(b->FieldByName("NAME")->AsString(), "fromA");
  b->FieldByName("PRICE")->SetAsFloat(9);
  b->Post();
  a->Close();
  b->Close();
  EXPECT_EQ(Stored(), (std::pair<std::string, double>{"fromA", 9.0}));
}

TEST_F(ConcurrencyTest, OptimisticPostsDetectAChangeMadeMeanwhile) {
  SetProtocol(lpOptimistic);
  TVARURUTable* a = Open("");
  TVARURUTable* b = Open("Second");
  std::vector<uint16_t> postErrors;
  b->OnPostError = [&](TDataSet*, EDatabaseError& e, TDataAction& action) {
    postErrors.push_back(GetErrorCode(e));
    action = daFail;
  };
  a->Edit();
  b->Edit();  // no lock is taken before the write
  a->FieldByName("NAME")->SetAsString("fromA");
  a->Post();
  b->FieldByName("PRICE")->SetAsFloat(7);
  EXPECT_EQ(CodeOf([&] { b->Post(); }), 8708);
  EXPECT_EQ(postErrors, (std::vector<uint16_t>{8708}));
  EXPECT_EQ(b->State(), dsEdit);
  b->Cancel();
  b->Refresh();
  b->Edit();
  b->FieldByName("PRICE")->SetAsFloat(7);
  b->Post();
  EXPECT_DOUBLE_EQ(b->FieldByName("PRICE")->AsFloat(), 7.0);
  a->Refresh();
  EXPECT_DOUBLE_EQ(a->FieldByName("PRICE")->AsFloat(), 7.0);
  EXPECT_EQ(Stored(), (std::pair<std::string, double>{"fromA", 7.0}));
}

// ---- A second process ------------------------------------------------------------------------

// The child's side: run by the parent test with VARURU_CHILD_DIR set, skipped otherwise. It
// locks ID 10 for an edit, says so, waits for the parent's word, then posts.
TEST(SecondProcessChild, Run) {
  const char* folder = std::getenv("VARURU_CHILD_DIR");
  if (folder == nullptr) GTEST_SKIP() << "run by ConcurrencyTest.ASecondProcessHoldsTheRecord";
  ResetEngine();
  TVARURUDatabase db(nullptr);
  db.SetDatabaseName("Child");
  db.SetDirectory(folder);
  {
    TVARURUTable t(nullptr);
    t.SetDatabaseName("Child");
    t.SetTableName("Items");
    t.Open();
    ASSERT_TRUE(t.Locate("ID", Variant(10), {}));
    t.Edit();
    t.FieldByName("NAME")->SetAsString("child");
    std::cout << "\nCHILD:locked" << std::endl;
    std::string word;
    std::getline(std::cin, word);  // the parent's word, or the end of the pipe
    t.Post();
    std::cout << "\nCHILD:posted" << std::endl;
  }
  Engine->SetActive(false);
}

// Reads the child's output until a line equals marker; false after the time limit or at the
// end of the output.
bool WaitForLine(int fd, const std::string& marker, std::string& pending) {
  for (int waited = 0; waited < 600; ++waited) {  // 600 x 100 ms
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line == marker) return true;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    pending.append(buf, static_cast<size_t>(n));
  }
  return false;
}

TEST_F(ConcurrencyTest, ASecondProcessHoldsTheRecordAndItsPostIsKept) {
  int toChild[2];
  int fromChild[2];
  ASSERT_EQ(pipe2(toChild, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(fromChild, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back("VARURU_CHILD_DIR=" + dir.Path());
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=SecondProcessChild.Run";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  close(fromChild[1]);

  std::string pending;
  const bool locked = WaitForLine(fromChild[0], "CHILD:locked", pending);
  EXPECT_TRUE(locked);
  if (locked) {
    SetProtocol(lpPessimistic);
    TVARURUTable* mine = Open("");
    std::vector<uint16_t> editErrors;
    mine->OnEditError = [&](TDataSet*, EDatabaseError& e, TDataAction&) { editErrors.push_back(GetErrorCode(e)); };
    EXPECT_EQ(CodeOf([&] { mine->Edit(); }), 10258);
    EXPECT_EQ(editErrors, (std::vector<uint16_t>{10258}));
    mine->Close();
  }
  ASSERT_EQ(write(toChild[1], "go\n", 3), 3);
  close(toChild[1]);
  EXPECT_TRUE(WaitForLine(fromChild[0], "CHILD:posted", pending));
  // What the child still writes is read to its end (a full pipe would stop it), then the child
  // is waited for.
  for (pollfd p{fromChild[0], POLLIN, 0}; poll(&p, 1, ostest::Child::TimeoutMs) == 1;) {
    char buf[512];
    if (read(fromChild[0], buf, sizeof buf) <= 0) break;
  }
  close(fromChild[0]);
  const std::optional<int> status = ostest::WaitForExit(child, ostest::Child::TimeoutMs);
  if (!status) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);

  // The child's post is there, and this process can change the record after it.
  TVARURUTable* after = Open("");
  EXPECT_EQ(after->FieldByName("NAME")->AsString(), "child");
  after->Edit();
  after->FieldByName("PRICE")->SetAsFloat(5);
  after->Post();
  EXPECT_EQ(Stored(), (std::pair<std::string, double>{"child", 5.0}));
}

}  // namespace

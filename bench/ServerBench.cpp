// Round trips through the database server against the same call on a local session, in one
// run: the server binary is started on 127.0.0.1 (port 0, its ini and configuration in a
// scratch folder) and a remote session asks it one question per iteration (does a table
// exist: one request, one reply, no read-ahead), plain, encrypted, compressed and both. Each
// remote case prints its round trips per second and its ratio to the local call. A scan of a
// table of 10,000 rows (read-ahead 100) runs the same way: rows per second locally and through
// the server, and the share of the local rate the remote scan reaches, with the server's
// processor time per scan beside the client's (the two sides wait on each other) and the part
// of it spent in the system (sockets and wake-ups, a batch of rows each), and the context
// switches per scan of either side. Both scans are also timed pass by pass: on a shared machine
// a pass that was put off the processor says nothing of the code, so the share is taken from
// the best pass of each side (best_remote_of_local) beside the share of the means.
// Many clients inserting into one table of a database on disk (a new empty table for each run),
// each a process of its own, for a few seconds once all of them are connected: rows per second
// and the 99th percentile of an insert's time, at 4 and at 32 clients (the goal: 32 clients
// insert at least as many rows per second as 4), and the server's processor time per second
// (how many of its threads work rather than wait), and the client processes' beside it. The
// clients of an office run on their own machines: with "apart" (the machine has 4 processors
// or more) the client processes run on a third of the processors this run may use and the
// server on the rest, so that what is measured is the server and not 32 client processes
// taking the server's processors; "shared" runs them all on every processor, as before.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/core/ByteOrder.h"
#include "engine/core/DataTypes.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/RemoteMessage.h"
#include "server/ServerConfig.h"

namespace {

// The server binary running in a scratch folder, stopped with SIGTERM at the end of the run.
struct TServerProcess {
  TServerProcess() {
    std::string pattern = (std::filesystem::temp_directory_path() / "serverbench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    Folder = pattern;
    const std::string ini = Folder + "/bench.ini";
    std::ofstream(ini) << "[Server]\nMainAddress=127.0.0.1\nMainPort=0\nAdminAddress=127.0.0.1\nAdminPort=0\n"
                          "ConfigFileName=bench\n[Log]\nFile=bench.log\nMaxRecords=1000\n";
    chmod(ini.c_str(), 0600);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    Pid = fork();
    if (Pid == 0) {
      dup2(out[1], 1);
      execl(VARURUSV_PATH, VARURUSV_PATH, "--config", ini.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string text;
    for (int i = 0; i < 300 && text.find("Admin server") == std::string::npos; ++i) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    const size_t at = text.find("Main server listening on 127.0.0.1 port ");
    if (at != std::string::npos) Port = std::stoi(text.substr(at + 40));
    const size_t admin = text.find("Admin server listening on 127.0.0.1 port ");
    if (admin != std::string::npos) AdminPort = std::stoi(text.substr(admin + 41));
  }
  ~TServerProcess() {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
    std::error_code ignored;
    if (!Folder.empty()) std::filesystem::remove_all(Folder, ignored);
  }
  std::string Folder;
  pid_t Pid = -1;
  int Port = 0;
  int AdminPort = 0;
};

TServerProcess& Server() {
  static TServerProcess server;
  return server;
}

// Processor time the server process has used so far, in seconds, user and system apart; zeros
// when unknown. The scan's counters split the remote time between the two sides with it.
struct TCpuTimes {
  double User = 0;
  double System = 0;
};

TCpuTimes ServerCpuSeconds() {
  if (Server().Pid <= 0) return {};
  std::ifstream stat("/proc/" + std::to_string(Server().Pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return {};
  // Fields after the command's closing parenthesis: state is field 3, utime 14 and stime 15.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int n = 3; n <= 15 && rest >> field; ++n) {
    if (n == 14) user = std::stoull(field);
    if (n == 15) system = std::stoull(field);
  }
  const long ticks = sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return {};
  return {static_cast<double>(user) / static_cast<double>(ticks), static_cast<double>(system) / static_cast<double>(ticks)};
}

// Context switches (voluntary and not) of every thread of the server process so far; 0 when
// unknown.
uint64_t ServerContextSwitches() {
  if (Server().Pid <= 0) return 0;
  const std::filesystem::path tasks = "/proc/" + std::to_string(Server().Pid) + "/task";
  std::error_code error;
  uint64_t total = 0;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::stoull(line.substr(line.find(':') + 1));
  }
  return total;
}

// Context switches of this process's threads so far (the benchmark's own thread among them).
uint64_t ClientContextSwitches() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<uint64_t>(usage.ru_nvcsw) + static_cast<uint64_t>(usage.ru_nivcsw);
}

TDataEngine& Engine() {
  static TDataEngine* engine = [] {
    auto* e = new TDataEngine();
    e->StartEngine();
    return e;
  }();
  return *engine;
}

double LocalRate = 0;  // round trips per second of the local call, measured first

double Rate(benchmark::State& state, std::chrono::steady_clock::time_point started) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0;
}

// Points the session at a port of the benchmark's server as the default administrator.
void PointAtServer(TDataSession& session, int port) {
  session.SetSessionType(stRemote);
  session.RemotePort = static_cast<uint16_t>(port);
  session.RemoteUser = DefaultAdminName;
  session.RemotePassword = DefaultAdminPassword;
}

// Connects the session to the benchmark's server with the run's encryption (range 0) and
// compression level (range 1); false, with the run marked skipped, when the server is not there.
bool ConnectRemote(benchmark::State& state, TDataSession& session) {
  if (Server().Port == 0) {
    state.SkipWithError("the server binary did not start");
    return false;
  }
  PointAtServer(session, Server().Port);
  session.SetRemoteEncryption(state.range(0) != 0);
  session.RemoteCompression = static_cast<uint8_t>(state.range(1));
  session.Connect();
  session.Login();
  return true;
}

void BM_LocalTableExists(benchmark::State& state) {
  TDataSession session(&Engine());
  TDataDirectory* memory = session.OpenDataDirectory("Memory", "");
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(memory->TableExists("Nothing"));
  LocalRate = Rate(state, started);
  state.counters["per_second"] = LocalRate;
  session.CloseDataDirectory(memory);
}

void BM_RemoteTableExists(benchmark::State& state) {
  TDataSession session(&Engine());
  if (!ConnectRemote(state, session)) return;
  TDataDirectory* memory = session.OpenDataDirectory("Memory", "");
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(memory->TableExists("Nothing"));
  const double rate = Rate(state, started);
  state.counters["per_second"] = rate;
  if (rate > 0 && LocalRate > 0) state.counters["local_per_remote"] = LocalRate / rate;
  session.CloseDataDirectory(memory);
  session.Logout();
}

constexpr int ScanRows = 10000;
double LocalScanRate = 0;      // rows per second of the local scan, measured first
double LocalBestScanRate = 0;  // the same of its fastest pass

// What a run of scans measured: rows per second over all passes and in the fastest one.
struct TScanRates {
  double Mean = 0;
  double Best = 0;
};

// Makes the table (an integer Code with the default primary index and a 40-character Text).
void CreateCodeTextTable(TDataCursor& c, const std::string& name) {
  TTableCreateInfo info;
  TFieldDefinition code;
  code.Name = "Code";
  code.DataType = dtInteger;
  TFieldDefinition text;
  text.Name = "Text";
  text.DataType = dtString;
  text.Size = 40;
  info.Fields = {code, text};
  info.Indexes = {TIndexDefinition::DefaultPrimary()};
  c.SetTableName(name);
  c.SetExclusive(true);
  c.CreateTable(info, nullptr, true);
  c.SetExclusive(false);
}

// Makes the table Scan in the database and fills it.
void MakeScanTable(TDataDirectory* d) {
  TDataCursor c(d);
  CreateCodeTextTable(c, "Scan");
  c.OpenCursor();
  std::vector<uint8_t> record(c.GetRecordSize(), 0);
  uint8_t value[64] = {};
  for (int i = 0; i < ScanRows; ++i) {
    c.InitRecord(record.data());
    PutI32(value, i);
    c.SetFieldValue(1, record.data(), value);
    std::snprintf(reinterpret_cast<char*>(value), sizeof value, "row %d of the scan", i);
    c.SetFieldValue(2, record.data(), value);
    c.AppendRecord(record.data());
  }
  c.CloseCursor();
}

// Scans the table once per iteration (a pass); rows per second over all passes and in the
// fastest. The same loop serves the local and the remote scan.
TScanRates Scan(benchmark::State& state, TDataDirectory* d) {
  TDataCursor c(d);
  c.SetTableName("Scan");
  c.OpenCursor();
  c.SetReadAheadCount(100);
  std::vector<uint8_t> record(c.GetRecordSize(), 0);
  int64_t rows = 0;
  double bestPass = 0;  // seconds of the fastest pass, 0 before the first
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto passStarted = std::chrono::steady_clock::now();
    c.SetToBegin();
    while (c.GetNextRecord(record.data()) == 0) ++rows;
    const double pass = std::chrono::duration<double>(std::chrono::steady_clock::now() - passStarted).count();
    if (bestPass == 0 || pass < bestPass) bestPass = pass;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  c.CloseCursor();
  if (rows != static_cast<int64_t>(state.iterations()) * ScanRows) state.SkipWithError("the scan missed rows");
  TScanRates rates;
  if (seconds > 0) rates.Mean = static_cast<double>(rows) / seconds;
  if (bestPass > 0) rates.Best = ScanRows / bestPass;
  return rates;
}

void BM_LocalScan(benchmark::State& state) {
  TDataSession session(&Engine());
  TDataDirectory* memory = session.OpenDataDirectory("Memory", "");
  MakeScanTable(memory);
  const uint64_t switchesBefore = ClientContextSwitches();
  const TScanRates rates = Scan(state, memory);
  const uint64_t switchesAfter = ClientContextSwitches();
  LocalScanRate = rates.Mean;
  LocalBestScanRate = rates.Best;
  state.counters["rows_per_second"] = LocalScanRate;
  state.counters["best_rows_per_second"] = LocalBestScanRate;
  if (state.iterations() > 0)
    state.counters["client_switches"] =
        static_cast<double>(switchesAfter - switchesBefore) / static_cast<double>(state.iterations());
  session.CloseDataDirectory(memory);
}

void BM_RemoteScan(benchmark::State& state) {
  TDataSession session(&Engine());
  if (!ConnectRemote(state, session)) return;
  TDataDirectory* memory = session.OpenDataDirectory("Memory", "");
  if (!memory->TableExists("Scan")) MakeScanTable(memory);
  const TCpuTimes serverBefore = ServerCpuSeconds();
  const uint64_t serverSwitchesBefore = ServerContextSwitches();
  const uint64_t clientSwitchesBefore = ClientContextSwitches();
  const TScanRates rates = Scan(state, memory);
  const uint64_t clientSwitchesAfter = ClientContextSwitches();
  const uint64_t serverSwitchesAfter = ServerContextSwitches();
  const TCpuTimes serverAfter = ServerCpuSeconds();
  state.counters["rows_per_second"] = rates.Mean;
  state.counters["best_rows_per_second"] = rates.Best;
  if (LocalScanRate > 0) state.counters["remote_of_local"] = rates.Mean / LocalScanRate;
  if (LocalBestScanRate > 0) state.counters["best_remote_of_local"] = rates.Best / LocalBestScanRate;
  // The server's processor time per scan, beside the client's that the benchmark prints, and
  // the part of it in the system (sockets, wake-ups); the context switches per scan of both.
  if (state.iterations() > 0) {
    const double scans = static_cast<double>(state.iterations());
    const double perScan = 1000 / scans;
    const double user = serverAfter.User - serverBefore.User;
    const double system = serverAfter.System - serverBefore.System;
    state.counters["server_cpu_ms"] = (user + system) * perScan;
    state.counters["server_sys_ms"] = system * perScan;
    state.counters["server_switches"] = static_cast<double>(serverSwitchesAfter - serverSwitchesBefore) / scans;
    state.counters["client_switches"] = static_cast<double>(clientSwitchesAfter - clientSwitchesBefore) / scans;
  }
  session.CloseDataDirectory(memory);
  session.Logout();
}

// Processor time, user and system, of the child processes ended and waited for so far (the
// server is not among them until it ends).
double ChildrenCpuSeconds() {
  rusage usage{};
  if (getrusage(RUSAGE_CHILDREN, &usage) != 0) return 0;
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// ---- Many clients inserting -----------------------------------------------------------------

constexpr int InsertSeconds = 4;
double InsertRateAt4[2] = {};  // rows per second of the 4-client run, shared and apart, measured first

// The processors of a many-client run: the server's and the clients'. Apart, when this process
// may use 4 processors or more: the clients the last third (at least one), the server the rest.
struct TPlacement {
  cpu_set_t Server;
  cpu_set_t Clients;
  bool Apart = false;
};

TPlacement Placement(bool apart) {
  TPlacement p{};
  cpu_set_t all;
  CPU_ZERO(&all);
  if (sched_getaffinity(0, sizeof all, &all) != 0) return p;
  p.Server = p.Clients = all;
  const int count = CPU_COUNT(&all);
  if (!apart || count < 4) return p;
  CPU_ZERO(&p.Clients);
  int clients = std::max(1, count / 3);
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && clients > 0; --cpu) {
    if (!CPU_ISSET(cpu, &all)) continue;
    CPU_CLR(cpu, &p.Server);
    CPU_SET(cpu, &p.Clients);
    --clients;
  }
  p.Apart = true;
  return p;
}

// Every thread of the server onto the given processors; threads it makes later take them from
// the thread that makes them.
void PlaceServer(const cpu_set_t& cpus) {
  if (Server().Pid <= 0) return;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(Server().Pid) + "/task", error))
    sched_setaffinity(std::stoi(task.path().filename().string()), sizeof cpus, &cpus);
}

// The database "Bench" (a folder of the server's scratch folder), made once through the admin
// port.
bool MakeInsertDatabase() {
  static const bool made = [] {
    try {
      TDataSession admin(&Engine());
      PointAtServer(admin, Server().AdminPort);
      admin.SetRemoteEncryption(true);
      admin.Connect();
      admin.Login();
      const std::string folder = Server().Folder + "/bench";
      admin.RemoteRequest(910, [&](TMessageWriter& w) {
        w.WriteText("Bench");
        w.WriteText("");
        w.WriteText(folder);
      });
      admin.Logout();
      return true;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench database: %s\n", e.what());
      return false;
    }
  }();
  return made;
}

// A new empty table of the database "Bench" for one run: each run inserts into a table of its
// own, so that 32 clients do not meet a table deeper than 4 did (the 4-client run comes
// first). False, said on the error stream, when it cannot be made.
bool MakeInsertTable(const std::string& name) {
  try {
    TDataSession session(&Engine());
    PointAtServer(session, Server().Port);
    session.Connect();
    session.Login();
    TDataDirectory* d = session.OpenDataDirectory("Bench", "");
    {
      TDataCursor c(d);
      CreateCodeTextTable(c, name);
    }
    session.CloseDataDirectory(d);
    session.Logout();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench table: %s\n", e.what());
    return false;
  }
}

void BM_ManyClientInsert(benchmark::State& state) {
  if (Server().Port == 0 || Server().AdminPort == 0 || !MakeInsertDatabase()) {
    state.SkipWithError("the server binary did not start");
    return;
  }
  const int clients = static_cast<int>(state.range(0));
  const TPlacement placement = Placement(state.range(1) != 0);
  PlaceServer(placement.Server);
  static std::atomic<int> run{0};
  const int base = ++run * 10000000;
  const std::string table = "Rows" + std::to_string(run.load());
  if (!MakeInsertTable(table)) {
    state.SkipWithError("the table could not be made");
    return;
  }
  for (auto _ : state) {
    // Each client is a process of its own, as the clients of an office are. It connects, logs in
    // and opens the table, says so with a byte in its pipe and waits for the start (the end of
    // the start pipe, closed once every client is ready): the rate is that of inserts with all
    // the clients connected, not of 32 logins on a shared machine. It then inserts for the
    // same few seconds as the others and writes into its pipe the end of its last insert
    // (seconds on the monotonic clock, which all processes share) and each insert's time (ms).
    int start[2];
    if (pipe(start) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    const double clientCpuBefore = ChildrenCpuSeconds();
    std::vector<std::pair<pid_t, int>> children;
    for (int client = 0; client < clients; ++client) {
      int out[2];
      if (pipe(out) != 0) break;
      const pid_t pid = fork();
      if (pid == 0) {
        sched_setaffinity(0, sizeof placement.Clients, &placement.Clients);
        close(out[0]);
        close(start[1]);
        std::vector<double> times;
        double lastEnd = 0;
        bool began = false;  // it said it was ready: the parent reads its results
        int status = 0;
        try {
          TDataEngine engine;
          engine.StartEngine();
          TDataSession session(&engine);
          PointAtServer(session, Server().Port);
          session.Connect();
          session.Login();
          TDataDirectory* d = session.OpenDataDirectory("Bench", "");
          auto cursor = std::make_unique<TDataCursor>(d);
          TDataCursor& c = *cursor;
          c.SetTableName(table);
          c.OpenCursor();
          std::vector<uint8_t> record(c.GetRecordSize(), 0);
          uint8_t value[64] = {};
          const char ready = 1;
          char go = 0;
          began = write(out[1], &ready, 1) == 1;
          if (!began || read(start[0], &go, 1) != 0) throw std::runtime_error("no start");
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(InsertSeconds);
          for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
            c.InitRecord(record.data());
            PutI32(value, base + client * 100000 + i);
            c.SetFieldValue(1, record.data(), value);
            std::snprintf(reinterpret_cast<char*>(value), sizeof value, "client %d row %d", client, i);
            c.SetFieldValue(2, record.data(), value);
            const auto before = std::chrono::steady_clock::now();
            c.AppendRecord(record.data());
            const auto after = std::chrono::steady_clock::now();
            times.push_back(std::chrono::duration<double, std::milli>(after - before).count());
            lastEnd = std::chrono::duration<double>(after.time_since_epoch()).count();
          }
          c.CloseCursor();
          cursor.reset();  // before its directory
          session.CloseDataDirectory(d);
          session.Logout();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "client %d: %s\n", client, e.what());
          status = 1;
        }
        const size_t bytes = times.size() * sizeof(double);
        if (began && (write(out[1], &lastEnd, sizeof lastEnd) != static_cast<ssize_t>(sizeof lastEnd) ||
                      write(out[1], times.data(), bytes) != static_cast<ssize_t>(bytes)))
          status = 1;
        close(out[1]);
        _exit(status);
      }
      close(out[1]);
      children.emplace_back(pid, out[0]);
    }
    close(start[0]);
    for (const auto& [pid, fd] : children) {
      char ready = 0;
      if (read(fd, &ready, 1) != 1) break;  // a client that failed: its end is counted below
    }
    const TCpuTimes cpuBefore = ServerCpuSeconds();
    const auto started = std::chrono::steady_clock::now();
    close(start[1]);  // the start of every client
    std::vector<double> all;
    double lastEnd = 0;
    int failures = clients - static_cast<int>(children.size());
    for (const auto& [pid, fd] : children) {
      double end = 0;
      if (read(fd, &end, sizeof end) == static_cast<ssize_t>(sizeof end)) lastEnd = std::max(lastEnd, end);
      double time = 0;
      while (read(fd, &time, sizeof time) == static_cast<ssize_t>(sizeof time)) all.push_back(time);
      close(fd);
      int status = 0;
      waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    }
    const TCpuTimes cpuAfter = ServerCpuSeconds();
    const double clientCpu = ChildrenCpuSeconds();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // From the start to the end of the last insert: the clients' logouts are not inserts.
    const double seconds = std::max(1e-3, lastEnd - std::chrono::duration<double>(started.time_since_epoch()).count());
    std::sort(all.begin(), all.end());
    const double rate = static_cast<double>(all.size()) / seconds;
    state.counters["rows_per_second"] = rate;
    if (!all.empty()) {
      state.counters["p50_ms"] = all[all.size() / 2];
      state.counters["p99_ms"] = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    state.counters["server_cores"] = (cpuAfter.User + cpuAfter.System - cpuBefore.User - cpuBefore.System) / wall;
    // The client processes share the machine's processors with the server: what they used,
    // their connecting and logging in included.
    state.counters["client_cores"] = (clientCpu - clientCpuBefore) / wall;
    state.counters["server_cpus"] = CPU_COUNT(&placement.Server);
    state.counters["client_cpus"] = placement.Apart ? CPU_COUNT(&placement.Clients) : 0;  // 0: shared
    double& at4 = InsertRateAt4[placement.Apart ? 1 : 0];
    if (clients == 4) at4 = rate;
    if (clients != 4 && at4 > 0) state.counters["of_4_clients"] = rate / at4;
    if (failures > 0) state.SkipWithError("a client failed");
  }
}

}  // namespace

BENCHMARK(BM_ManyClientInsert)
    ->ArgNames({"clients", "apart"})
    ->Args({4, 1})
    ->Args({32, 1})
    ->Args({4, 0})
    ->Args({32, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_LocalScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoteScan)
    ->ArgNames({"encrypted", "level"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalTableExists);
BENCHMARK(BM_RemoteTableExists)->ArgNames({"encrypted", "level"})->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

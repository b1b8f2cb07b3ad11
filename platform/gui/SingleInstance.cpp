/*
 * Keeps one running copy per name with a lock file, and lets a later copy ask the running one over
 * a Unix socket to come forward. Start picks a folder and tries the lock; the winner listens, the
 * loser sends the request and waits briefly for an answer. The winner serves connections on its
 * own thread, which only posts a message to a window, so the raise itself happens where that
 * window's messages are handled. The destructor stops the thread before releasing what it uses,
 * and gives up the lock last.
 */
#include "platform/gui/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/gui/Forms.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/WindowCore.h"
#include "platform/os/FileSystem.h"
#include "platform/text/Cp932.h"

namespace {

// sizeof counts the ending zero of these arrays, so callers pass sizeof - 1: 6 bytes for the
// request, 3 for the answer.
constexpr char kRequest[] = "RAISE\n";
constexpr char kAnswer[] = "OK\n";
constexpr uint32_t kRaiseMessage = WM_USER + 1;
// How long the running copy waits for a connected copy to send its request.
constexpr int kRequestTimeoutMs = 2000;

// Makes one path component of the name. Different names can meet: "My App" and "My/App" both
// become "My_App" and then share a lock. An empty name becomes "_", and ".." becomes "_..".
std::string FileNameOf(const std::string& name) {
  std::string out;
  for (char c : name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    out += keep ? c : '_';
  }
  if (out.empty() || out[0] == '.') out.insert(0, "_");
  return out;
}

// A directory of this user that nobody else may enter.
bool IsPrivateDirectory(const std::string& path) {
  struct stat st;
  // A relative path is refused because it would depend on the working directory, and two copies
  // could then look in different places.
  if (path.empty() || path[0] != '/' || lstat(path.c_str(), &st) != 0) return false;
  // Any permission bit for group or others disqualifies the directory: 0700 passes, 0750 does not.
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The path must leave room for the ending zero, which the memset has already put there.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// Reads until the text ends in '\n', the limit, the peer closes or the time runs out.
std::string ReadLine(int fd, int timeoutMs, size_t limit) {
  std::string got;
  // The deadline is fixed once for the whole line, so a peer sending single bytes cannot extend
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got.size() < limit && (got.empty() || got.back() != '\n')) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[16];
    // Reading no more than the remainder keeps the result within the limit.
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - got.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end
    // the program. send may take only part of the data, hence the loop.
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TSingleInstance::TSingleInstance(const std::string& name) : name_(FileNameOf(name)) {}

TSingleInstance::~TSingleInstance() {
  // The thread may be waiting in poll without a timeout, so a byte in the pipe wakes it. The join
  // must come before the descriptors are closed and the window is freed, because ListenLoop and
  // Serve use them. A connection being served is finished first.
  if (listener_.joinable()) {
    const char wake = 1;
    (void)!write(wakePipe_[1], &wake, 1);
    listener_.join();
  }
  if (listenFd_ >= 0) {
    close(listenFd_);
    // The socket file is this copy's as long as it holds the lock.
    unlink((folder_ + "/" + name_ + ".sock").c_str());
  }
  for (int fd : wakePipe_) {
    if (fd >= 0) close(fd);
  }
  if (window_) DeallocateHWnd(window_);
  // The lock file stays: removing it while another copy opens it would let two copies each
  // lock a file of their own.
  if (lockFd_ >= 0) close(lockFd_);
}

bool TSingleInstance::FindFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && IsPrivateDirectory(runtime)) {
    folder_ = runtime;
  } else {
    const std::string temp = os::UserTempPath();
    // The temporary path is in code page 932, while the system calls here get UTF-8.
    std::optional<std::string> native = temp.empty() ? std::nullopt : mbcs::Cp932ToUtf8(temp);
    if (!native) {
      error_ = "no private folder for the running-copy marker";
      return false;
    }
    folder_ = *native;
  }
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
  return true;
}

// A false result has two meanings: with heldByOther set another holder has the lock, otherwise
// error_ tells what failed.
bool TSingleInstance::TakeLock(bool& heldByOther) {
  heldByOther = false;
  const std::string path = folder_ + "/" + name_ + ".lock";
  lockFd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0) {
    error_ = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  // Checks the opened descriptor rather than the path, so the answer concerns the very file that
  // gets locked.
  if (fstat(lockFd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    error_ = path + " is not a file of this user";
    return false;
  }
  // The braces also zero l_pid, which F_OFD_SETLK requires.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // the whole file
  // This lock belongs to the open file description, so it lasts while lockFd_ stays open and the
  // system drops it when the process dies. A second object in the same process is refused too,
  // which a plain F_SETLK would not do.
  if (fcntl(lockFd_, F_OFD_SETLK, &lock) == 0) return true;
  if (errno == EAGAIN || errno == EACCES) {
    heldByOther = true;
  } else {
    error_ = "cannot lock " + path + ": " + std::strerror(errno);
  }
  close(lockFd_);
  lockFd_ = -1;
  return false;
}

// Call this only with the lock held: it removes whatever socket file is at the path, which would
// otherwise cut off a running copy.
bool TSingleInstance::Listen() {
  const std::string path = folder_ + "/" + name_ + ".sock";
  sockaddr_un address;
  if (!FillAddress(path, address)) {
    error_ = "the socket path " + path + " is too long";
    return false;
  }
  listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    error_ = std::string("cannot make a socket: ") + std::strerror(errno);
    return false;
  }
  // A socket left by a copy that was killed is this user's and may go.
  unlink(path.c_str());
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || chmod(path.c_str(), 0600) != 0 ||
      listen(listenFd_, 4) != 0 || pipe2(wakePipe_, O_CLOEXEC) != 0) {
    error_ = "cannot listen on " + path + ": " + std::strerror(errno);
    close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  // The window must exist before the thread starts, since Serve posts to it.
  window_ = AllocateHWnd([this](TMessage& m) { WindowProc(m); });
  listener_ = std::thread([this] { ListenLoop(); });
  return true;
}

bool TSingleInstance::AskRunningCopy() {
  sockaddr_un address;
  if (!FillAddress(folder_ + "/" + name_ + ".sock", address)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool answered = false;
  // No socket yet (the running copy is still starting): nothing to ask.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && WriteAll(fd, kRequest, sizeof kRequest - 1)) {
    // The limit of 8 leaves room for the 3-byte answer; reading normally ends at its newline.
    answered = ReadLine(fd, kAnswerTimeoutMs, 8) == kAnswer;
  }
  close(fd);
  return answered;
}

TSingleInstance::TStartResult TSingleInstance::Start() {
  if (lockFd_ >= 0) return srFirst;
  if (!FindFolder()) return srNoMarker;
  bool heldByOther = false;
  if (!TakeLock(heldByOther)) {
    if (!heldByOther) return srNoMarker;
    // The outcome does not matter here: the lock alone shows that another copy runs, even if it
    // did not answer.
    AskRunningCopy();
    return srOtherRunning;
  }
  return Listen() ? srFirst : srNoMarker;
}

void TSingleInstance::ListenLoop() {
  while (true) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    const int ready = poll(p, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe is looked at first, so a waiting connection does not hold up the shutdown.
    if (p[1].revents != 0) return;
    if (!(p[0].revents & POLLIN)) continue;
    const int connection = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // Connections are served one at a time; later ones wait in the socket's queue meanwhile.
    Serve(connection);
    close(connection);
  }
}

void TSingleInstance::Serve(int connection) {
  // Only the user's own copies may ask.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) return;
  // The limit equals the request's length, so reading stops after 6 bytes even without a newline.
  if (ReadLine(connection, kRequestTimeoutMs, sizeof kRequest - 1) != kRequest) return;
  // The answer means that the message was queued, not that the window has already come forward.
  if (PostMessage(window_, kRaiseMessage, 0, 0)) WriteAll(connection, kAnswer, sizeof kAnswer - 1);
}

void TSingleInstance::WindowProc(TMessage& message) {
  if (message.Msg != kRaiseMessage) return;
  // A handler replaces the default restoring of the main form; with neither a handler nor an
  // application the request has no effect.
  if (OnRaiseRequest) {
    OnRaiseRequest();
  } else if (ApplicationExists()) {
    Application().RestoreMainForm();
  }
}

// The single running copy of the program, per user. The first copy to start takes a lock on
// a file in the user's private runtime folder and listens on a local socket beside it; a
// second copy finds the lock taken, asks the running copy through the socket to restore and
// raise its main window, and ends. A copy that is still starting (its main window not shown
// yet) hears the request and does nothing, so the second copy ends without effect either way.
//
// The folder is $XDG_RUNTIME_DIR when it is a directory of this user that nobody else may
// enter, else the user's own folder under the temporary folder (os::UserTempPath). The lock is
// an open-file-description lock on "<name>.lock", which the system drops when the process ends
// however it ends (kill -9 included), so a stale file never blocks a new start; nobody but the
// user can open the file, so nobody else can hold the lock. The socket "<name>.sock" answers
// only connections of the same user.
//
// Protocol on the socket: the second copy writes "RAISE\n"; the running copy answers "OK\n"
// once the request is queued for its screen thread, and closes.
//
// Start belongs to the screen thread; the request reaches OnRaiseRequest there, through the
// message queue.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "platform/gui/Messages.h"

class TSingleInstance {
 public:
  enum TStartResult {
    srFirst,         // this is the running copy now
    srOtherRunning,  // another copy runs (it was asked to raise its window): end now
    srNoMarker,      // the folder, lock or socket could not be had: runs without the guarantee
  };

  // name: the marker's name ("Pelko_Tallybok_Mutex"); characters other than ASCII letters,
  // digits, '_', '-' and '.' become '_' in the file names.
  explicit TSingleInstance(const std::string& name);
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;
  // Stops listening, removes the socket and drops the lock.
  ~TSingleInstance();

  TStartResult Start();
  // What went wrong when Start answered srNoMarker.
  const std::string& Error() const { return error_; }
  // The folder of the lock and the socket (native, UTF-8); "" until Start found one.
  const std::string& Folder() const { return folder_; }

  // Runs on the screen thread when another copy asks; the default restores and raises the
  // application's main form (TApplication::RestoreMainForm) when it is showing.
  std::function<void()> OnRaiseRequest;

  // How long a second copy waits for the running copy's answer.
  static constexpr int kAnswerTimeoutMs = 3000;

 private:
  bool FindFolder();
  bool TakeLock(bool& heldByOther);
  bool Listen();
  bool AskRunningCopy();
  void ListenLoop();
  void Serve(int connection);
  void WindowProc(TMessage& message);

  std::string name_;        // the file-name form of the marker's name
  std::string folder_;      // native path of the folder
  std::string error_;
  int lockFd_ = -1;         // holds the lock while open
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};  // written by the destructor to end the listener
  HWND window_ = 0;         // receives the posted requests on the screen thread
  std::thread listener_;
};

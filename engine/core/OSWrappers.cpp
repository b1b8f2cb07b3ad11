/*
 * Forwards the engine's calls to the os layer, turning optional values, enums and owning pointers
 * into plain numbers, strings and raw handles. Events, sections and files are handed out as raw
 * pointers that the caller must give back to the matching free or close function. File calls check
 * the handle and arguments first, so a bad argument sets the last error itself and never reaches
 * the os layer. The open and create functions share one helper and differ in access, sharing and
 * disposition.
 */
#include "engine/core/OSWrappers.h"

#include <cstdlib>

#include "platform/classlib/StringList.h"
#include "platform/os/Clock.h"
#include "platform/os/Errors.h"
#include "platform/os/FileSystem.h"
#include "platform/os/Path.h"
#include "platform/os/System.h"
#include "platform/text/Locale.h"

TCriticalSection* NewSection() { return new TCriticalSection(); }

// Deleting null does nothing, so a second call on the same variable is harmless. No thread may
// still be inside the section.
void FreeSection(TCriticalSection*& cs) {
  delete cs;
  cs = nullptr;
}

// The caller owns the event and frees it with CloseOSHandle.
TEventHandle CreateManualEvent() { return new os::Event(true, false); }

bool SignalEvent(TEventHandle e) {
  if (!e) return false;
  e->Set();
  return true;
}

bool ClearEvent(TEventHandle e) {
  if (!e) return false;
  e->Reset();
  return true;
}

// Only 1 means signalled: time-out (2) and failure (3) are non-zero too, so the result must not be
// tested as a boolean. A null event gives 3 without waiting.
int WaitEvent(TEventHandle e, uint32_t timeoutMs) {
  if (!e) return 3;
  switch (e->Wait(timeoutMs)) {
    case os::WaitResult::Signaled:
      return 1;
    case os::WaitResult::Abandoned:
      return 0;
    case os::WaitResult::Timeout:
      return 2;
    default:
      return 3;
  }
}

void CloseOSHandle(TEventHandle& e) {
  delete e;
  e = nullptr;
}

bool IsValidLocaleId(uint32_t id) { return mbcs::IsInstalledLocale(id); }

// An unreadable current directory comes back as an empty string.
std::string GetCurrentDirStr() { return os::CurrentDirectory().value_or(std::string()); }
std::string GetTempPathStr() { return os::TempPath(); }
// The cut counts bytes, not characters; a shorter name passes whole.
std::string GetComputerNameStr() { return os::ComputerName().substr(0, 15); }
uint32_t GetProcessIdent() { return os::ProcessId(); }
uint32_t GetThreadIdent() { return os::ThreadId(); }
// Read this straight after the failing call, since a later system call may replace the value.
uint32_t OSLastError() { return os::LastError(); }
uint32_t SocketLastError() { return os::LastSocketError(); }

Currency OSVersionNumber() {
  // The text "major.minor" read as a number: the minor digits are decimals.
  os::OsVersion v = os::Version();
  int64_t scaled = static_cast<int64_t>(v.major) * Currency::Scale;
  // The divisor becomes the first power of ten above minor: minor 1 gives 10, so 6.1 adds 1/10;
  // minor 14 gives 100, so 10.14 adds 14/100.
  int64_t divisor = 10;
  while (divisor <= v.minor) divisor *= 10;
  // Multiplying before dividing matters: minor / divisor alone is always 0 in integer arithmetic.
  scaled += static_cast<int64_t>(v.minor) * Currency::Scale / divisor;
  return Currency::FromScaled(scaled);
}

uint32_t OSPlatformId() { return os::Version().platformId; }
uint32_t GetTicks() { return os::TickCount(); }

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and the leap
  // day falls at its end.
  y -= m <= 2;
  // Eras are 400 years, or 146097 days. Subtracting 399 makes the division round down for negative
  // years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March is month 0 here: for 1 January, (153 * 10 + 2) / 5 + 1 - 1 = 306 days after 1 March.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the count at 1970-01-01: era 4 gives 584388, and year 369 of it with day 306 gives
  // 135080, which sum to 719468, so the result is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

double NowUTC() {
  os::SystemTime t = os::UtcNow();
  const int64_t days = DaysFromCivil(t.year, t.month, t.day) + 25569;  // 1970-01-01 is day 25569
  // The 60.0 keeps the sum in floating point. Noon gives 43200000 ms, so 1970-01-01 12:00 returns
  // 25569.5.
  const double ms = ((t.hour * 60.0 + t.minute) * 60.0 + t.second) * 1000.0 + t.milliseconds;
  return static_cast<double>(days) + ms / 86400000.0;
}

int OSFileReadOnly(const std::string& name) {
  std::optional<bool> ro = os::IsReadOnly(name);
  if (!ro) {
    os::SetLastError(os::ERROR_FILE_NOT_FOUND);
    return -1;
  }
  return *ro ? 1 : 0;
}

// DOS date-times from 2044 on have the top bit set and turn negative here, so callers must compare
// with -1 rather than test for below zero.
int32_t OSFileAge(const std::string& name) {
  std::optional<uint32_t> age = os::FileAge(name);
  return age ? static_cast<int32_t>(*age) : -1;
}

// Any file, whatever its last-write time: one that a DOS date-time cannot hold (before 1980 or
// after 2107, as a copy restored with an archive's times may have) must not look missing, or a
// create over it would replace its data.
bool OSFileExists(const std::string& name) { return os::FileExists(name); }

namespace {

uint32_t Attributes(bool temporary, bool hidden) {
  // The normal attribute is used only when neither of the others is asked for.
  if (!temporary && !hidden) return os::FILE_ATTRIBUTE_NORMAL;
  return (temporary ? os::FILE_ATTRIBUTE_TEMPORARY : 0) | (hidden ? os::FILE_ATTRIBUTE_HIDDEN : 0);
}

TOSFileHandle Open(const std::string& name, os::FileAccess access, os::FileShare share,
                   os::FileDisposition disposition, bool temporary, bool hidden) {
  // release() passes ownership to the caller, who must end it with OSCloseFile. An empty pointer
  // comes out as nullptr, which equals InvalidOSFileHandle.
  return os::File::Open(name, access, share, disposition, Attributes(temporary, hidden)).release();
}

}  // namespace

// Mode 0x42, for example, splits into access 2 (read and write) and sharing 4 (others may read and
// write). Access 3 or sharing above 4 is refused before anything is opened; the remaining bits are
// ignored.
TOSFileHandle OSOpenFile(const std::string& name, uint32_t mode, bool temporary, bool hidden) {
  os::FileAccess access;
  switch (mode & 3) {
    case 0:
      access = os::FileAccess::Read;
      break;
    case 1:
      access = os::FileAccess::Write;
      break;
    case 2:
      access = os::FileAccess::ReadWrite;
      break;
    default:
      os::SetLastError(os::ERROR_INVALID_PARAMETER);
      return InvalidOSFileHandle;
  }
  os::FileShare share;
  switch ((mode >> 4) & 0xF) {
    case 0:
    case 1:
      share = os::FileShare::None;
      break;
    case 2:
      // The fmShareDeny names say what others may not do, while FileShare says what they may:
      // denying write (0x20) becomes Read.
      share = os::FileShare::Read;
      break;
    case 3:
      share = os::FileShare::Write;
      break;
    case 4:
      share = os::FileShare::ReadWrite;
      break;
    default:
      os::SetLastError(os::ERROR_INVALID_PARAMETER);
      return InvalidOSFileHandle;
  }
  return Open(name, access, share, os::FileDisposition::OpenExisting, temporary, hidden);
}

TOSFileHandle OSCreateFile(const std::string& name, bool temporary, bool hidden) {
  return Open(name, os::FileAccess::ReadWrite, os::FileShare::None, os::FileDisposition::CreateAlways, temporary,
              hidden);
}

TOSFileHandle OSCreateNewFile(const std::string& name, bool temporary, bool hidden) {
  return Open(name, os::FileAccess::ReadWrite, os::FileShare::None, os::FileDisposition::CreateNew, temporary,
              hidden);
}

bool OSCloseFile(TOSFileHandle handle) {
  if (!handle) {
    os::SetLastError(os::ERROR_INVALID_HANDLE);
    return false;
  }
  // The handle is passed by value, so the caller's variable still holds the old pointer and must
  // not be used again.
  delete handle;
  return true;
}

bool OSDeleteFile(const std::string& name) { return os::DeleteFile(name); }
bool OSRenameFile(const std::string& oldName, const std::string& newName) { return os::MoveFile(oldName, newName); }

int64_t OSSeekFile(TOSFileHandle handle, int64_t distance, int origin) {
  if (!handle || origin < 0 || origin > 2) {
    os::SetLastError(handle ? os::ERROR_INVALID_PARAMETER : os::ERROR_INVALID_HANDLE);
    return -1;
  }
  // The cast relies on os::SeekOrigin numbering start, current and end as 0, 1 and 2.
  return handle->Seek(distance, static_cast<os::SeekOrigin>(origin));
}

int32_t OSReadFile(TOSFileHandle handle, void* buffer, int32_t count) {
  // A negative count must stop here: cast to size_t it would become a huge length. With both
  // arguments bad, the null handle decides the error.
  if (!handle || count < 0) {
    os::SetLastError(handle ? os::ERROR_INVALID_PARAMETER : os::ERROR_INVALID_HANDLE);
    return -1;
  }
  return static_cast<int32_t>(handle->Read(buffer, static_cast<size_t>(count)));
}

int32_t OSWriteFile(TOSFileHandle handle, const void* buffer, int32_t count) {
  if (!handle || count < 0) {
    os::SetLastError(handle ? os::ERROR_INVALID_PARAMETER : os::ERROR_INVALID_HANDLE);
    return -1;
  }
  return static_cast<int32_t>(handle->Write(buffer, static_cast<size_t>(count)));
}

// The 64-bit result keeps -1 distinct from every 32-bit byte count.
int64_t OSReadFileAt(TOSFileHandle handle, uint64_t position, void* buffer, uint32_t count) {
  if (!handle) {
    os::SetLastError(os::ERROR_INVALID_HANDLE);
    return -1;
  }
  return handle->ReadAt(position, buffer, count);
}

int64_t OSWriteFileAt(TOSFileHandle handle, uint64_t position, const void* buffer, uint32_t count) {
  if (!handle) {
    os::SetLastError(os::ERROR_INVALID_HANDLE);
    return -1;
  }
  return handle->WriteAt(position, buffer, count);
}

// In this group the handle is tested first, so a null one gives false and is never dereferenced.
bool OSTruncateFile(TOSFileHandle handle) { return handle && handle->SetEnd(); }
bool OSSetFileSize(TOSFileHandle handle, uint64_t size) { return handle && handle->SetSizeAt(size); }
bool OSFlushFile(TOSFileHandle handle) { return handle && handle->Flush(); }
bool OSLockFile(TOSFileHandle handle, uint64_t offset, uint64_t length) { return handle && handle->Lock(offset, length); }
bool OSLockFileRun(TOSFileHandle handle, uint64_t offset, uint64_t count) {
  return handle && handle->LockRun(offset, count);
}
bool OSUnlockFile(TOSFileHandle handle, uint64_t offset, uint64_t length) {
  return handle && handle->Unlock(offset, length);
}
bool OSUnlockFileRun(TOSFileHandle handle, uint64_t offset, uint64_t length) {
  return handle && handle->UnlockRun(offset, length);
}

void ListFileNames(TStrings& list, const std::string& pattern, bool keepExtension) {
  list.Clear();
  for (const std::string& name : os::ListFileNames(pattern)) {
    if (keepExtension) {
      list.Add(name);
      continue;
    }
    // Only the last extension goes: "a.tar.gz" is added as "a.tar", and a name without a dot is
    // added whole.
    const size_t dot = name.rfind('.');
    list.Add(dot == std::string::npos ? name : name.substr(0, dot));
  }
}

// The buffer must come from malloc or its relatives, not from new. Null is accepted.
void FreeBuffer(void*& p) {
  std::free(p);
  p = nullptr;
}

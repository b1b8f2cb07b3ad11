// The engine's file registry: the TDataEngine operations that find, make, share and free the
// TBaseFile objects of the process. Two names are the same file when, trimmed of blanks and
// control characters and with either path delimiter, they are equal regardless of ASCII letter
// case; the registry never holds two objects of one kind and name.
#include <algorithm>
#include <mutex>
#include <string>

#include "engine/core/BaseFile.h"
#include "engine/core/DataEngine.h"
#include "engine/core/OSWrappers.h"
#include "engine/core/SpillFile.h"
#include "engine/core/StringRoutines.h"
#include "platform/classlib/StringList.h"

namespace {

// Errors travel as negated codes, so one int32_t carries both outcomes: below 0 a failure,
// otherwise the result of the operation.
constexpr int32_t NotFound = -static_cast<int32_t>(VARURU_OSENOENT);
constexpr int32_t AccessDenied = -static_cast<int32_t>(VARURU_OSEACCES);

// The casts matter for bytes from 128 up: as a signed char they would be negative, count as
// control characters and be trimmed off the name.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

// The form two names are compared in: trimmed, '/' as the delimiter.
std::string ComparableName(std::string_view name) { return FixPathDelimiters(Trimmed(name)); }

// For example " Data\Orders.dat" and "data/orders.DAT" are one file.
bool SameFileName(std::string_view a, std::string_view b) {
  return LocaleCompare(0, ComparableName(a), ComparableName(b), true) == 0;
}

using TFileList = std::vector<std::unique_ptr<TBaseFile>>;

// The kind is part of the key: a memory file and a disk file of the same name can both be
// registered, and a search for one passes over the other.
TFileList::iterator FindEntry(TFileList& list, std::string_view name, bool inMemory) {
  return std::find_if(list.begin(), list.end(), [&](const std::unique_ptr<TBaseFile>& f) {
    return f->IsMemoryFile() == inMemory && SameFileName(f->FileName(), name);
  });
}

// The caller's pointer is only compared, not followed, so a pointer whose object has left the list
// can be looked up without touching freed memory.
TFileList::iterator FindObject(TFileList& list, const TBaseFile* file, bool inMemory) {
  return std::find_if(list.begin(), list.end(), [&](const std::unique_ptr<TBaseFile>& f) {
    return f.get() == file && f->IsMemoryFile() == inMemory;
  });
}

std::unique_ptr<TBaseFile> MakeFile(TDataEngine* engine, const std::string& name, bool inMemory, bool memoryFirst) {
  if (inMemory) return std::make_unique<TMemoryFile>(engine, name);
  if (memoryFirst) return std::make_unique<TSpillFile>(engine, name);
  return std::make_unique<TPhysicalFile>(engine, name);
}

}  // namespace

// A registered object without users is taken again with new settings; one in use, or any match
// under newOnly, refuses the call. A new object joins the list only after its creation succeeded,
// so a failure leaves the registry as it was.
int32_t TDataEngine::CreateFile(const std::string& name, bool inMemory, TBaseFile*& file, bool temporary, bool hidden,
                                bool newOnly, bool memoryFirst) {
  std::lock_guard<os::CriticalSection> g(FilesLock);
  file = nullptr;
  const auto it = FindEntry(FileList, name, inMemory);
  if (it != FileList.end()) {
    TBaseFile* f = it->get();
    if (f->UserCount() > 0 || newOnly) return AccessDenied;
    // The creator holds the file alone: OpenFile refuses other users while this is set and the
    // file is in use.
    f->Exclusive = true;
    f->Temporary = temporary;
    f->Hidden = hidden;
    f->ReadOnly = false;
    f->ForcedReadOnly = false;
    const int32_t result = f->CreateFile(false);
    if (result > 0) file = f;
    return result;
  }
  std::unique_ptr<TBaseFile> f = MakeFile(this, name, inMemory, memoryFirst);
  f->Exclusive = true;
  f->Temporary = temporary;
  f->Hidden = hidden;
  const int32_t result = f->CreateFile(newOnly);
  if (result < 0) return result;
  // The pointer is taken before the move empties f. The object itself stays where it is, so
  // pointers handed out survive the growth of the list.
  file = f.get();
  FileList.push_back(std::move(f));
  return result;
}

// The first user sets the mode: without users the object takes the caller's settings, while later
// users join it as it is, and only when neither side wants it exclusive. readOnly goes both ways:
// the wish goes in, the mode obtained comes out.
int32_t TDataEngine::OpenFile(const std::string& name, bool inMemory, TBaseFile*& file, bool& forcedReadOnly,
                              bool& readOnly, bool exclusive, bool temporary, bool hidden) {
  std::lock_guard<os::CriticalSection> g(FilesLock);
  file = nullptr;
  forcedReadOnly = false;
  const auto it = FindEntry(FileList, name, inMemory);
  if (it != FileList.end()) {
    TBaseFile* f = it->get();
    if (f->UserCount() == 0) {
      f->Exclusive = exclusive;
      f->Temporary = temporary;
      f->Hidden = hidden;
      f->ReadOnly = readOnly;
      const int32_t result = f->OpenFile();
      if (result < 0) return result;
      readOnly = f->ReadOnly;
      forcedReadOnly = f->ForcedReadOnly;
      file = f;
      return result;
    }
    if (f->Exclusive || exclusive) return AccessDenied;
    const int32_t result = f->OpenFile();
    if (result < 0) return result;
    // A disk file shares one operating-system handle: when that handle could only read, so
    // can the new user, and it is told so.
    readOnly = readOnly || (!inMemory && f->ReadOnly);
    forcedReadOnly = f->ForcedReadOnly;
    file = f;
    return result;
  }
  // A memory file exists only as a registered object, whereas a disk file unknown to the registry
  // may still be on the disk.
  if (inMemory) return NotFound;
  auto f = std::make_unique<TPhysicalFile>(this, name);
  f->Exclusive = exclusive;
  f->Temporary = temporary;
  f->Hidden = hidden;
  f->ReadOnly = readOnly;
  const int32_t result = f->OpenFile();
  if (result < 0) return result;
  readOnly = f->ReadOnly;
  forcedReadOnly = f->ForcedReadOnly;
  file = f.get();
  FileList.push_back(std::move(f));
  return result;
}

// Gives back one use; the rest happens when the last user leaves. A temporary file is deleted and
// dropped, another disk file is dropped unless it is resident, and a memory file stays registered,
// as OpenFile could not find it again otherwise.
int32_t TDataEngine::CloseFile(TBaseFile* file, bool inMemory, int32_t handle) {
  std::lock_guard<os::CriticalSection> g(FilesLock);
  const auto it = FindObject(FileList, file, inMemory);
  if (it == FileList.end() || file->UserCount() == 0) return NotFound;
  file->CloseFile(handle);
  if (file->UserCount() > 0) return 0;
  if (file->Temporary) {
    file->DeleteFile();  // a temporary file that cannot be deleted is left behind; nothing to report to
    FileList.erase(it);
  } else if (!inMemory && !file->Resident()) {
    FileList.erase(it);
  }
  return 0;
}

int32_t TDataEngine::RenameFile(const std::string& name, bool inMemory, const std::string& newName) {
  std::lock_guard<os::CriticalSection> g(FilesLock);
  const auto it = FindEntry(FileList, name, inMemory);
  if (it != FileList.end()) {
    if ((*it)->UserCount() > 0) return AccessDenied;
    const auto other = FindEntry(FileList, newName, inMemory);
    // A match with the entry itself is allowed, so a rename from orders.dat to Orders.dat is not
    // taken for a clash.
    if (other != FileList.end() && other != it) return AccessDenied;
    return (*it)->RenameFile(newName);
  }
  if (inMemory) return NotFound;
  // A disk file that is not registered needs no entry: a passing object does the work and ends
  // with the statement.
  return TPhysicalFile(this, name).RenameFile(newName);
}

int32_t TDataEngine::DeleteFile(const std::string& name, bool inMemory) {
  std::lock_guard<os::CriticalSection> g(FilesLock);
  const auto it = FindEntry(FileList, name, inMemory);
  if (it != FileList.end()) {
    if ((*it)->UserCount() > 0) return AccessDenied;
    const int32_t result = (*it)->DeleteFile();
    if (result < 0) return result;
    // Dropped only after the deletion succeeded; on failure the object stays registered.
    FileList.erase(it);
    return 0;
  }
  if (inMemory) return NotFound;
  return TPhysicalFile(this, name).DeleteFile();
}

bool TDataEngine::FileExists(const std::string& name, bool inMemory) {
  std::lock_guard<os::CriticalSection> g(FilesLock);
  // FileRegistered takes FilesLock while it is held here, and MakeUniqueFileName adds one more
  // level, so the lock must let its owner enter again.
  return FileRegistered(name, inMemory) || (!inMemory && OSFileExists(name));
}

bool TDataEngine::FileRegistered(const std::string& name, bool inMemory) {
  std::lock_guard<os::CriticalSection> g(FilesLock);
  return FindEntry(FileList, name, inMemory) != FileList.end();
}

void TDataEngine::FindFiles(bool inMemory, const std::string& pattern, bool keepExtensions, TStrings& list) {
  std::lock_guard<os::CriticalSection> g(FilesLock);
  if (!inMemory) {
    ListFileNames(list, pattern, keepExtensions);
    return;
  }
  list.Clear();
  const std::string wanted = ComparableName(pattern);
  for (const auto& f : FileList) {
    if (!f->IsMemoryFile()) continue;
    // The pattern is matched against the name with its path, but only the part after the last
    // delimiter is listed: tmp/orders.dat is listed as orders.dat.
    const std::string name = ComparableName(f->FileName());
    if (!MatchWildcard(name, wanted, false, {}, false)) continue;
    const size_t slash = name.rfind('/');
    const std::string bare = slash == std::string::npos ? name : name.substr(slash + 1);
    list.Add(keepExtensions ? bare : RemoveFileExt(bare, {}));
  }
}

// Joins up to five digits of the thread id and a counter: id 1234567 with suffix .tmp gives
// 123450.tmp, then 123451.tmp. Nothing is created or registered here, so the name is taken only
// once a file is made under it.
std::string TDataEngine::MakeUniqueFileName(const std::string& directory, const std::string& suffix, bool inMemory) {
  std::lock_guard<os::CriticalSection> g(FilesLock);
  // Widened to 64 bits before the sign is dropped, as the lowest 32-bit number has no positive
  // counterpart in 32 bits.
  const int64_t id = static_cast<int32_t>(GetThreadIdent());  // the id as a signed number
  const std::string prefix = AddTrailingBackslash(directory) + std::to_string(id < 0 ? -id : id).substr(0, 5);
  for (uint64_t counter = 0;; ++counter) {
    std::string name = prefix + std::to_string(counter) + suffix;
    if (!FileExists(name, inMemory)) return name;
  }
}

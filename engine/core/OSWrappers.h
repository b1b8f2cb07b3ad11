// The engine's thin wrappers over the operating system: critical sections, manual-reset
// events, locale ids, single-character path strings, system queries and files. They hold no
// state and never raise: each reports failure by its result, and the caller maps the last
// operating-system error to an engine error code (MapOSError).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/classlib/Currency.h"
#include "platform/os/File.h"
#include "platform/os/Sync.h"

class TStrings;

// Critical sections: allocated and freed by the engine; FreeSection clears the variable.
using TCriticalSection = os::CriticalSection;
TCriticalSection* NewSection();
inline void InitSection(TCriticalSection*) {}  // ready when made
inline void EnterSection(TCriticalSection* cs) { cs->Enter(); }
inline void LeaveSection(TCriticalSection* cs) { cs->Leave(); }
inline void DoneSection(TCriticalSection*) {}
void FreeSection(TCriticalSection*& cs);

// Events: always manual reset, unnamed, created not signalled.
using TEventHandle = os::Event*;
TEventHandle CreateManualEvent();
bool SignalEvent(TEventHandle e);
bool ClearEvent(TEventHandle e);
// 1 signalled, 0 abandoned, 2 time-out, 3 any other result.
int WaitEvent(TEventHandle e, uint32_t timeoutMs);
void CloseOSHandle(TEventHandle& e);

// Locale ids: language id in the low word (sublanguage * 1024 + primary), sort id high.
inline uint32_t MakeLocaleId(uint32_t lang, uint32_t sort) { return (sort << 16) | (lang & 0xFFFF); }
inline uint32_t MakeLangId(uint32_t primary, uint32_t sub) { return ((sub & 0xFF) * 1024) | (primary & 0xFF); }
inline uint32_t PrimaryLangId(uint32_t lang) { return lang & 0x3FF; }
inline uint32_t SubLangId(uint32_t lang) { return (lang & 0xFFFF) >> 10; }
bool IsValidLocaleId(uint32_t id);

// Single-character path strings. The path delimiter of this platform is '/', so
// BackslashStr, which names the delimiter, gives "/" too.
inline void BackslashStr(std::string& s) { s = "/"; }
inline void SlashStr(std::string& s) { s = "/"; }
inline void ColonStr(std::string& s) { s = ":"; }
inline void DotStr(std::string& s) { s = "."; }

// System queries.
std::string GetCurrentDirStr();
std::string GetTempPathStr();      // with the trailing delimiter
std::string GetComputerNameStr();  // at most 15 bytes
uint32_t GetProcessIdent();
uint32_t GetThreadIdent();
uint32_t OSLastError();
uint32_t SocketLastError();
Currency OSVersionNumber();        // major.minor, e.g. 6.1
uint32_t OSPlatformId();
uint32_t GetTicks();
inline uint32_t ElapsedTicks(uint32_t start, uint32_t now) { return now - start; }  // across the wrap
double NowUTC();                   // days since 1899-12-30, the time as the fraction

// Files. A handle is an owning pointer; nullptr is the invalid handle.
using TOSFileHandle = os::File*;
inline constexpr TOSFileHandle InvalidOSFileHandle = nullptr;

// Open modes: access in the low two bits (0 read, 1 write, 2 read and write); sharing in
// bits 4-7 (0 and 1 none, 2 others may read, 3 others may write, 4 others may read and write).
inline constexpr uint32_t fmOpenRead = 0x00;
inline constexpr uint32_t fmOpenWrite = 0x01;
inline constexpr uint32_t fmOpenReadWrite = 0x02;
inline constexpr uint32_t fmShareExclusive = 0x10;
inline constexpr uint32_t fmShareDenyWrite = 0x20;
inline constexpr uint32_t fmShareDenyRead = 0x30;
inline constexpr uint32_t fmShareDenyNone = 0x40;

// -1 (last error 2) when the attributes cannot be read; 1 read-only; 0 not.
int OSFileReadOnly(const std::string& name);
// Last-write time as a local DOS date-time; -1 when missing, a directory, or unconvertible.
int32_t OSFileAge(const std::string& name);
bool OSFileExists(const std::string& name);
TOSFileHandle OSOpenFile(const std::string& name, uint32_t mode, bool temporary, bool hidden);
// Creates or truncates: read and write access, no sharing.
TOSFileHandle OSCreateFile(const std::string& name, bool temporary, bool hidden);
// Creates only when no such file exists (last error 80 otherwise): read and write, no sharing.
TOSFileHandle OSCreateNewFile(const std::string& name, bool temporary, bool hidden);
bool OSCloseFile(TOSFileHandle handle);
bool OSDeleteFile(const std::string& name);
bool OSRenameFile(const std::string& oldName, const std::string& newName);
// The new position, or -1 on failure. Origin 0 start, 1 current, 2 end.
int64_t OSSeekFile(TOSFileHandle handle, int64_t distance, int origin);
int32_t OSReadFile(TOSFileHandle handle, void* buffer, int32_t count);
int32_t OSWriteFile(TOSFileHandle handle, const void* buffer, int32_t count);
// At position, without moving the file pointer: the bytes transferred, or -1 on failure.
int64_t OSReadFileAt(TOSFileHandle handle, uint64_t position, void* buffer, uint32_t count);
int64_t OSWriteFileAt(TOSFileHandle handle, uint64_t position, const void* buffer, uint32_t count);
bool OSTruncateFile(TOSFileHandle handle);
// Cuts or extends the file to size bytes; the file pointer stays.
bool OSSetFileSize(TOSFileHandle handle, uint64_t size);
bool OSFlushFile(TOSFileHandle handle);
bool OSLockFile(TOSFileHandle handle, uint64_t offset, uint64_t length);
// count neighbouring bytes from offset locked with one call, each unlockable on its own.
bool OSLockFileRun(TOSFileHandle handle, uint64_t offset, uint64_t count);
bool OSUnlockFile(TOSFileHandle handle, uint64_t offset, uint64_t length);
// Neighbouring ranges of the handle that together make up exactly [offset, offset + length).
bool OSUnlockFileRun(TOSFileHandle handle, uint64_t offset, uint64_t length);
// Clears the list, then adds every file (not directory) matching the pattern, without its
// extension unless keepExtension.
void ListFileNames(TStrings& list, const std::string& pattern, bool keepExtension);

void FreeBuffer(void*& p);

/*
 * Forwards each file operation to the engine's registry or to the shared TBaseFile, and turns
 * failed results into raised engine errors that carry this file's name. OpenFile and CreateFile
 * fill BaseFile, Handle and IsOpen, which the handle-based operations rely on until CloseFile
 * clears them. The content stamp moves around every change made through this handle, so that a
 * descendant can tell when its copy of the bytes is out of date.
 */
#include "engine/core/EngineFile.h"

#include <mutex>

#include "engine/core/BaseFile.h"
#include "engine/core/DataEngine.h"

namespace {

// Content stamps are unique in the process, so that a copy of one file's bytes never matches
// another file, nor a file object made later at the same address.
std::atomic<uint64_t> LastContentStamp{0};

// fetch_add returns the value before the addition, so the first stamp is 1. Relaxed order is
// enough because the atomic addition alone keeps two threads from getting the same number.
uint64_t NextContentStamp() { return LastContentStamp.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace

TEngineFile::TEngineFile(TDataEngine* engine) : Stamp(NextContentStamp()), Owner(engine) {}

// The release store pairs with the acquire load in ContentStamp.
void TEngineFile::NewContentStamp() { Stamp.store(NextContentStamp(), std::memory_order_release); }

TEngineFile::~TEngineFile() {
  if (IsOpen) TEngineFile::CloseFile();
}

std::string TEngineFile::GetFileName() const { return FileName; }

void TEngineFile::RaiseFileError(uint16_t code) const { RaiseError(Owner, code, {}, {}, {}, GetFileName()); }

// Registry results below zero are negated engine codes: -11013 raises 11013. Widening to 64 bits
// before negating keeps the lowest int32_t value from overflowing.
void TEngineFile::Check(int32_t result) const {
  if (result < 0) RaiseFileError(static_cast<uint16_t>(-static_cast<int64_t>(result)));
}

bool TEngineFile::FileExists() { return Owner->FileExists(FileName, InMemory); }

void TEngineFile::OpenFile() {
  if (IsOpen) return;
  ReadOnlyAttribute = false;
  TBaseFile* file = nullptr;
  bool readOnly = ReadOnly;
  bool forced = false;
  // The flags come back in locals and reach the members only after Check, so a failed open leaves
  // ReadOnly as the caller set it.
  const int32_t result = Owner->OpenFile(FileName, InMemory, file, forced, readOnly, Exclusive, Temporary, Hidden);
  // A missing file is "not found" whatever the open's own reason; asked only after a failed
  // open, since the open looks the name up anyway.
  if (result < 0 && !FileExists()) RaiseFileError(VARURU_OSENOENT);
  Check(result);
  BaseFile = file;
  Handle = result;
  ReadOnly = readOnly;
  ReadOnlyAttribute = forced;
  IsOpen = true;
  NewContentStamp();
}

void TEngineFile::CloseFile() {
  NewContentStamp();
  // A handle of 0 means closed and is never passed to the registry, which makes a second close
  // harmless.
  if (Handle >= 1 && BaseFile) Owner->CloseFile(BaseFile, InMemory, Handle);
  BaseFile = nullptr;
  Handle = 0;
  IsOpen = false;
}

void TEngineFile::CreateFile() {
  TBaseFile* file = nullptr;
  const int32_t result = Owner->CreateFile(FileName, InMemory, file, Temporary, Hidden, CreateNew, MemoryFirst);
  Check(result);
  BaseFile = file;
  Handle = result;
  IsOpen = true;
  NewContentStamp();
}

void TEngineFile::DeleteFile() { Check(Owner->DeleteFile(FileName, InMemory)); }

void TEngineFile::RenameFile(const std::string& newName) {
  Check(Owner->RenameFile(FileName, InMemory, newName));
  // Reached only when the registry has renamed the file, so a failed rename keeps the old name.
  FileName = newName;
}

void TEngineFile::CompressToNamedFile(const std::string& name, bool inMemory, uint8_t level,
                                      const TFileProgressEvent& progress, int32_t step) {
  // This file is the source here, hence the read error; the decompressing methods write to it and
  // raise the write error instead.
  if (!BaseFile) RaiseFileError(VARURU_READERR);
  // The leading :: is needed because the member of the same name hides the free function.
  Check(::CompressToNamedFile(*Owner, *BaseFile, Handle, name, inMemory, level, progress, step));
}

void TEngineFile::DecompressFromNamedFile(const std::string& name, bool inMemory, const TFileProgressEvent& progress,
                                          int32_t step) {
  if (!BaseFile) RaiseFileError(VARURU_WRITEERR);
  NewContentStamp();
  const int32_t result = ::DecompressFromNamedFile(*Owner, *BaseFile, Handle, name, inMemory, progress, step);
  NewContentStamp();
  // Checked last, so that the stamp has moved a second time even when a failed decompression left
  // part of the file replaced.
  Check(result);
}

void TEngineFile::CompressToFile(TEngineFile& dest, uint8_t level, const TFileProgressEvent& progress, int32_t step) {
  if (!BaseFile) RaiseFileError(VARURU_READERR);
  // Raised through dest, so the error text names the file that is not open.
  if (!dest.BaseFile) dest.RaiseFileError(VARURU_WRITEERR);
  Check(::CompressToFile(*Owner, *BaseFile, Handle, *dest.BaseFile, dest.Handle, level, progress, step));
}

void TEngineFile::DecompressFromFile(TEngineFile& source, uint64_t uncompressedSize,
                                     const TFileProgressEvent& progress, int32_t step) {
  if (!BaseFile) RaiseFileError(VARURU_WRITEERR);
  if (!source.BaseFile) source.RaiseFileError(VARURU_READERR);
  NewContentStamp();
  const int32_t result = ::DecompressFromFile(*Owner, *BaseFile, Handle, *source.BaseFile, source.Handle,
                                              uncompressedSize, progress, step);
  NewContentStamp();
  Check(result);
}

void TEngineFile::SkipCompressedImage(TEngineFile& source, uint64_t uncompressedSize) {
  if (!source.BaseFile) source.RaiseFileError(VARURU_READERR);
  // Only source is read; this object just supplies the engine, so a failure is reported under
  // source's name.
  source.Check(::SkipCompressedImage(*Owner, *source.BaseFile, source.Handle, uncompressedSize));
}

uint32_t TEngineFile::Read(void* buffer, uint32_t count, bool ignoreShort) {
  if (!BaseFile) RaiseFileError(VARURU_READERR);
  const int64_t n = BaseFile->Read(Handle, buffer, count);
  // With 512 bytes asked for and 100 read, this raises 9217, or returns 100 under ignoreShort. A
  // negative result raises in both cases.
  if (n < 0 || (n < count && !ignoreShort)) RaiseFileError(VARURU_READERR);
  return static_cast<uint32_t>(n);
}

// The stamp moves before a write (which may fail half done) and after it (a copy read while
// it ran may hold some of the old bytes).
void TEngineFile::Write(const void* buffer, uint32_t count) {
  NewContentStamp();
  // Without a BaseFile this is false, so a write to a closed file raises 9218 too.
  const bool whole = BaseFile && BaseFile->Write(Handle, buffer, count) == count;
  NewContentStamp();
  if (!whole) RaiseFileError(VARURU_WRITEERR);
}

void TEngineFile::Flush() {
  if (BaseFile && !BaseFile->Flush()) RaiseFileError(VARURU_WRITEERR);
}

int64_t TEngineFile::Seek(int64_t offset, uint16_t origin) {
  if (!BaseFile) return 0;
  return BaseFile->Seek(Handle, origin, offset);
}

uint64_t TEngineFile::GetSize() {
  if (!BaseFile) return 0;
  const int64_t size = BaseFile->GetSize();
  if (size < 0) RaiseFileError(VARURU_READERR);
  return static_cast<uint64_t>(size);
}

bool TEngineFile::GetIdentity(os::FileIdentity& identity) { return BaseFile && BaseFile->GetIdentity(identity); }
bool TEngineFile::TrackedIdentity(os::FileIdentity& identity) {
  return BaseFile && BaseFile->TrackedIdentity(identity);
}

bool TEngineFile::OnlyOpener() { return BaseFile && BaseFile->OnlyUser(); }

uint32_t TEngineFile::ReadAt(uint64_t position, void* buffer, uint32_t count, bool ignoreShort) {
  if (!BaseFile) RaiseFileError(VARURU_READERR);
  const int64_t n = BaseFile->ReadAt(Handle, position, buffer, count);
  if (n < 0 || (n < count && !ignoreShort)) RaiseFileError(VARURU_READERR);
  return static_cast<uint32_t>(n);
}

void TEngineFile::WriteAt(uint64_t position, const void* buffer, uint32_t count) {
  NewContentStamp();
  const bool whole = BaseFile && BaseFile->WriteAt(Handle, position, buffer, count) == count;
  NewContentStamp();
  if (!whole) RaiseFileError(VARURU_WRITEERR);
}

bool TEngineFile::SetRegionLock(bool lock, uint64_t offset, uint64_t length) {
  // The caller cannot tell this false from a refused lock.
  if (!BaseFile) return false;
  return lock ? BaseFile->LockRegion(offset, length) : BaseFile->UnlockRegion(offset, length);
}

bool TEngineFile::LockRegionRun(uint64_t offset, uint64_t count) {
  return BaseFile && BaseFile->LockRegionRun(offset, count);
}

bool TEngineFile::UnlockRegionRun(uint64_t offset, uint64_t length) {
  return BaseFile && BaseFile->UnlockRegionRun(offset, length);
}

// Enter and Leave each test BaseFile on their own, so the file must not be opened or closed
// between them, or the section's calls would no longer pair up.
void TEngineFile::EnterFileSection() {
  if (BaseFile) BaseFile->Section().Enter();
}

void TEngineFile::LeaveFileSection() {
  if (BaseFile) BaseFile->Section().Leave();
}

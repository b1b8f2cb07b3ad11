// TSafeObject: the base of every engine object whose handle callers and clients hand back to
// the engine (directories, cursors, BLOB buffers, statements, server sessions).
//
// Such a handle is never trusted as a pointer. Each live object is entered in a process-wide
// registry under a 32-bit id; a handle is accepted only when the registry knows it, so a bogus
// or stale handle is refused without its memory ever being read.
#pragma once

#include <cstdint>

class TSafeObject {
 public:
  TSafeObject();
  virtual ~TSafeObject();
  TSafeObject(const TSafeObject&) = delete;
  TSafeObject& operator=(const TSafeObject&) = delete;

  // The object's id in the registry: never 0, unique among live objects.
  uint32_t SafeHandle() const { return Handle; }

 private:
  uint32_t Handle;
};

// True when the pointer is a live safe object (looked up, not dereferenced).
bool IsSafeObject(const void* p);
// True when the id names a live safe object.
bool IsSafeObjectHandle(uint32_t handle);
// The live object with that id, or nullptr.
TSafeObject* FindSafeObject(uint32_t handle);

// The live object with that id when it is a T, else nullptr.
template <typename T>
T* SafeObjectAs(uint32_t handle) {
  return dynamic_cast<T*>(FindSafeObject(handle));
}

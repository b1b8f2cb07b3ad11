#include "engine/core/SafeObject.h"

#include <mutex>
#include <unordered_map>

namespace {

struct TSafeRegistry {
  std::mutex Mutex;                                       // guards everything below
  std::unordered_map<uint32_t, TSafeObject*> ByHandle;    // live objects by id
  std::unordered_map<const void*, uint32_t> ByAddress;    // the same, by address
  uint32_t LastHandle = 0;                                // the last id given out
};

TSafeRegistry& Registry() {
  static TSafeRegistry* registry = new TSafeRegistry();  // outlives every static object
  return *registry;
}

}  // namespace

TSafeObject::TSafeObject() {
  TSafeRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Mutex);
  do {
    ++r.LastHandle;  // wraps at 2^32; 0 and ids still in use are skipped
  } while (r.LastHandle == 0 || r.ByHandle.count(r.LastHandle) != 0);
  Handle = r.LastHandle;
  r.ByHandle.emplace(Handle, this);
  r.ByAddress.emplace(static_cast<const void*>(this), Handle);
}

TSafeObject::~TSafeObject() {
  TSafeRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Mutex);
  r.ByHandle.erase(Handle);
  r.ByAddress.erase(static_cast<const void*>(this));
}

bool IsSafeObject(const void* p) {
  if (p == nullptr) return false;
  TSafeRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Mutex);
  return r.ByAddress.count(p) != 0;
}

bool IsSafeObjectHandle(uint32_t handle) { return FindSafeObject(handle) != nullptr; }

TSafeObject* FindSafeObject(uint32_t handle) {
  if (handle == 0) return nullptr;
  TSafeRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Mutex);
  auto it = r.ByHandle.find(handle);
  return it == r.ByHandle.end() ? nullptr : it->second;
}

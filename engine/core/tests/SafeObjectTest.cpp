/*
 * Checks that a live TSafeObject is recognised by pointer and by handle, that both fail once it is
 * destroyed, and that invented values are refused. Each test makes its own objects, so the tests
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/core/SafeObject.h"

namespace {

class TDerived : public TSafeObject {};
class TOther : public TSafeObject {};

TEST(SafeObjectTest, LiveObjectsPassAndFreedOnesFail) {
  EXPECT_FALSE(IsSafeObject(nullptr));
  auto derived = std::make_unique<TDerived>();
  // reset() empties derived, so the address is kept here. After that only the pointer's value is
  // used; dereferencing it would be undefined.
  TSafeObject* base = derived.get();
  uint32_t handle = derived->SafeHandle();
  EXPECT_NE(handle, 0u);
  EXPECT_TRUE(IsSafeObject(base));
  EXPECT_TRUE(IsSafeObjectHandle(handle));
  EXPECT_EQ(FindSafeObject(handle), base);
  EXPECT_EQ(SafeObjectAs<TDerived>(handle), derived.get());
  EXPECT_EQ(SafeObjectAs<TOther>(handle), nullptr) << "a handle of another class is refused";
  derived.reset();
  EXPECT_FALSE(IsSafeObject(base)) << "a freed object fails without its memory being read";
  EXPECT_FALSE(IsSafeObjectHandle(handle));
}

TEST(SafeObjectTest, BogusHandlesAreRefused) {
  int notAnObject = 0;
  EXPECT_FALSE(IsSafeObject(&notAnObject));
  EXPECT_FALSE(IsSafeObject(reinterpret_cast<void*>(0x1234)));
  EXPECT_FALSE(IsSafeObjectHandle(0));
  EXPECT_FALSE(IsSafeObjectHandle(0xFFFFFFFFu));
}

TEST(SafeObjectTest, HandlesAreUniqueAmongLiveObjects) {
  TDerived a, b, c;
  EXPECT_NE(a.SafeHandle(), b.SafeHandle());
  EXPECT_NE(b.SafeHandle(), c.SafeHandle());
  EXPECT_NE(a.SafeHandle(), c.SafeHandle());
}

}  // namespace

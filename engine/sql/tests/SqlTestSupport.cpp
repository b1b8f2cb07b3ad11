#include "engine/sql/tests/SqlTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

#include "engine/core/DataEngine.h"
#include "platform/text/Cp932.h"

namespace {

// Every test of this library runs with the engine object: nodes come from its pool and the
// locale list is its own.
class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { CreateDataEngine(); }
  void TearDown() override { FreeDataEngine(); }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

}  // namespace

std::string Cp932(std::string_view utf8) {
  const std::optional<std::string> converted = mbcs::Utf8ToCp932(utf8);
  EXPECT_TRUE(converted.has_value()) << utf8;
  return converted.value_or(std::string());
}

std::string Utf8(std::string_view cp932) {
  const std::optional<std::string> converted = mbcs::Cp932ToUtf8(cp932);
  EXPECT_TRUE(converted.has_value());
  return converted.value_or(std::string());
}

EVARURUEngineError CatchEngineError(const std::function<void()>& f) {
  try {
    f();
  } catch (const EVARURUEngineError& e) {
    return e;
  }
  ADD_FAILURE() << "no engine error was raised";
  return EVARURUEngineError(TEngineErrorContext{});
}

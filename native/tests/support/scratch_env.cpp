/*
 * Implements environment overrides that undo themselves, and a gtest fixture built on them.
 * ScopedEnv records each variable's value the first time it is touched, and its destructor writes
 * those values back. ScratchEnvTest::SetUp makes a uniquely named temporary folder and points
 * APPDATA and XDG_CONFIG_HOME into it; TearDown deletes that folder.
 */
#include "support/scratch_env.hpp"

#include <cstdlib>
#include <random>
#include <string>

namespace {

void put_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // An empty value removes the variable on Windows.
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

}  // namespace

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) put_env(name, value);
}

void ScopedEnv::remember(const std::string& name) {
  // Only the first call for a name records anything, so repeated set or unset calls still restore
  // the value from before the test.
  if (saved_.count(name) != 0) return;
  const char* value = std::getenv(name.c_str());
  // nullopt marks a variable that did not exist, so the destructor unsets it rather than setting
  // it to empty.
  saved_[name] = value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  put_env(name, value);
}

void ScopedEnv::unset(const std::string& name) {
  remember(name);
  put_env(name, std::nullopt);
}

void ScratchEnvTest::SetUp() {
  std::random_device source;
  for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() / ("velmora-test-" + std::to_string(source()));
    std::error_code ec;
    // create_directory fails on a name that already exists, so a collision just draws another
    // number.
    if (std::filesystem::create_directory(candidate, ec)) root_ = candidate;
  }
  ASSERT_FALSE(root_.empty()) << "no fresh temporary folder";
  env_.set("APPDATA", (root_ / "appdata").string());
  env_.set("XDG_CONFIG_HOME", (root_ / "config").string());
}

void ScratchEnvTest::TearDown() {
  std::error_code ignored;
  if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

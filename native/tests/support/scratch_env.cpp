#include "support/scratch_env.hpp"

#include <cstdlib>
#include <string>

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

void ScopedEnv::remember(const std::string& name) {
  if (saved_.count(name) != 0) return;
  const char* value = std::getenv(name.c_str());
  saved_[name] = value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

void ScratchEnvTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  env_.set("APPDATA", (root_ / "appdata").string());
  env_.set("XDG_CONFIG_HOME", (root_ / "config").string());
}

void ScratchEnvTest::TearDown() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

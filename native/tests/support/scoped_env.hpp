#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace test_support {

// Sets an environment variable of the process (or removes it, for nothing) and puts the old state back when it
// ends. Values are paths in the system's own form, so no conversion alters them; an empty value stays set.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::filesystem::path> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::filesystem::path> old_;
};

}  // namespace test_support

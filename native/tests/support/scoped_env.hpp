#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// Any number of changes over one scope: every variable gets back the state it had before its first change, when
// restore() is called or the scope ends.
class EnvChanges {
 public:
  EnvChanges() = default;
  ~EnvChanges() { restore(); }
  EnvChanges(const EnvChanges&) = delete;
  EnvChanges& operator=(const EnvChanges&) = delete;

  void set(const char* name, std::optional<std::filesystem::path> value);
  void unset(const char* name) { set(name, std::nullopt); }
  void restore();

 private:
  std::vector<std::unique_ptr<ScopedEnv>> changes_;
};

}  // namespace test_support

#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// The whole file as bytes (empty when it cannot be read).
std::string file_text(const std::filesystem::path& path);

// Writes the bytes, creating missing folders.
void put_file(const std::filesystem::path& path, std::string_view bytes);

// Sets an environment variable (or removes it, for nothing) and puts the old state back when it ends.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Gives each test a fresh temporary folder and points the per-user folders into it:
// APPDATA at root()/"appdata", XDG_CONFIG_HOME at root()/"config", XDG_DATA_HOME at root()/"data".
// Everything, the working folder included, is restored and the folder deleted afterwards.
class StoreEnv : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& root() const { return root_; }
  // Where the store keeps its files while APPDATA points at root()/"appdata".
  std::filesystem::path data_dir() const;

  // Points APPDATA elsewhere (or unsets it, for nothing) for the rest of the test.
  void set_appdata(std::optional<std::string> value);
  // Points XDG_CONFIG_HOME elsewhere for the rest of the test, as another user's configuration would be.
  void set_config_home(const std::filesystem::path& path);

 private:
  std::filesystem::path root_;
  std::filesystem::path old_cwd_;
  std::optional<ScopedEnv> appdata_;
  std::optional<ScopedEnv> config_home_;
  std::optional<ScopedEnv> data_home_;
};

}  // namespace test_support

#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/scoped_env.hpp"
#include "support/test_files.hpp"

namespace test_support {

// The error code that a write of a file gives where a folder stands in its place.
int folder_in_the_way_error();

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

  // Ends a death test's child process: exit code 0 when no failure is given, else 1 with the failure on standard
  // error. A POSIX child is a fork that shares the folder with the test; a Windows child is a process of its own
  // that ran the set-up for itself, so it removes its own folder first.
  [[noreturn]] void exit_child(const std::optional<std::string>& failure) const;

  // Further changes of the environment for the rest of the test, undone with the per-user folders.
  EnvChanges env_;

 private:
  std::filesystem::path root_;
  std::filesystem::path old_cwd_;
};

}  // namespace test_support

/*
 * Implements the StoreEnv fixture. SetUp makes a fresh folder, remembers the working folder and
 * points APPDATA, XDG_CONFIG_HOME and XDG_DATA_HOME into the fresh folder; TearDown goes back to
 * the old working folder, restores the variables and deletes the folder.
 */
#include "support/store_env.hpp"

#include <cstdlib>
#include <iostream>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include "build_info.hpp"

namespace test_support {

void StoreEnv::SetUp() {
  root_ = fresh_folder();
  old_cwd_ = std::filesystem::current_path();
  env_.set("APPDATA", root_ / "appdata");
  env_.set("XDG_CONFIG_HOME", root_ / "config");
  env_.set("XDG_DATA_HOME", root_ / "data");
}

void StoreEnv::TearDown() {
  // The working folder is changed back before remove_all, so the folder being deleted is not the
  // current one.
  std::filesystem::current_path(old_cwd_);
  env_.restore();
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path StoreEnv::data_dir() const { return root_ / "appdata" / "VelmoraWin" / build_info::environment; }

void StoreEnv::exit_child(const std::optional<std::string>& failure) const {
  if (failure) std::cerr << *failure << std::endl;
#ifdef _WIN32
  std::filesystem::current_path(old_cwd_);
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
#endif
  // The exit code is the child's only result: 0 without a failure, 1 with one.
  std::exit(failure ? 1 : 0);
}

int folder_in_the_way_error() {
#ifdef _WIN32
  // The new file is renamed over the name, and the system refuses to replace a folder that way.
  return ERROR_ACCESS_DENIED;
#else
  return EISDIR;
#endif
}

}  // namespace test_support

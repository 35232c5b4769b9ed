#include "support/store_env.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include "build_info.hpp"

namespace test_support {
namespace {

// A new folder of this test's own in the system's temporary folder.
std::filesystem::path fresh_folder() {
  std::mt19937_64 rng{std::random_device{}()};
  for (;;) {
    auto path = std::filesystem::temp_directory_path() / ("velmora-test-" + std::to_string(rng()));
    if (std::filesystem::create_directory(path)) return path;
  }
}

}  // namespace

void StoreEnv::SetUp() {
  root_ = fresh_folder();
  old_cwd_ = std::filesystem::current_path();
  appdata_.emplace("APPDATA", root_ / "appdata");
  config_home_.emplace("XDG_CONFIG_HOME", root_ / "config");
  data_home_.emplace("XDG_DATA_HOME", root_ / "data");
}

void StoreEnv::TearDown() {
  std::filesystem::current_path(old_cwd_);
  data_home_.reset();
  config_home_.reset();
  appdata_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path StoreEnv::data_dir() const { return root_ / "appdata" / "VelmoraWin" / build_info::environment; }

void StoreEnv::set_appdata(std::optional<std::filesystem::path> value) {
  appdata_.reset();
  appdata_.emplace("APPDATA", std::move(value));
}

void StoreEnv::set_config_home(const std::filesystem::path& path) {
  config_home_.reset();
  config_home_.emplace("XDG_CONFIG_HOME", path);
}

void StoreEnv::exit_child(const std::optional<std::string>& failure) const {
  if (failure) std::cerr << *failure << std::endl;
#ifdef _WIN32
  std::filesystem::current_path(old_cwd_);
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
#endif
  std::exit(failure ? 1 : 0);
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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

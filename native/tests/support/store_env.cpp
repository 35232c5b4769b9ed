#include "support/store_env.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "build_info.hpp"

namespace test_support {

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

void StoreEnv::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  old_cwd_ = std::filesystem::current_path();
  appdata_.emplace("APPDATA", (root_ / "appdata").string());
  config_home_.emplace("XDG_CONFIG_HOME", (root_ / "config").string());
  data_home_.emplace("XDG_DATA_HOME", (root_ / "data").string());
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

void StoreEnv::set_appdata(std::optional<std::string> value) {
  appdata_.reset();
  appdata_.emplace("APPDATA", std::move(value));
}

void StoreEnv::set_config_home(const std::filesystem::path& path) {
  config_home_.reset();
  config_home_.emplace("XDG_CONFIG_HOME", path.string());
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

}  // namespace test_support

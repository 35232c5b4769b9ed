/*
 * Helpers for test files: a uniquely named empty folder in the temporary folder the process first
 * saw, and whole-file reads and writes in binary mode.
 */
#include "support/test_files.hpp"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace test_support {
namespace {

const std::filesystem::path& original_temp() {
  // The static is set on the first call only, so later changes to the temporary-folder variables
  // do not move fresh_folder.
  static const std::filesystem::path folder = std::filesystem::temp_directory_path();
  return folder;
}

}  // namespace

std::filesystem::path fresh_folder() {
  std::random_device source;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = original_temp() / ("velmora-test-" + std::to_string(source()));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) return candidate;
  }
  // After 100 failed attempts it throws rather than return an empty path.
  throw std::runtime_error("no fresh temporary folder");
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  // trunc replaces any old content, and binary mode keeps the bytes unchanged.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace test_support

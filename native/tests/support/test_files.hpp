#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

// A new empty folder of the test's own, made in the temporary folder the program started with (a test that points
// TMPDIR or TEMP elsewhere still gets its folder where it will be cleaned up).
std::filesystem::path fresh_folder();

// The whole file as bytes (empty when it cannot be read).
std::string file_text(const std::filesystem::path& path);

// Writes the bytes, creating missing folders.
void put_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace test_support

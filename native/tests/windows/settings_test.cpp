#include "settings.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include "support/store_env.hpp"
#include "windows/scratch.hpp"

namespace {

using nlohmann::json;
using test_support::file_text;

class WindowsSettings : public test_support::StoreEnv {};

// Windows has no file size limit to cut a write short; a settings file that another program holds open without
// letting it be replaced stops the write after the new bytes are written, just before they take its place.
TEST_F(WindowsSettings, AWriteThatFailsHalfWayKeepsTheEarlierFileAndLeavesNothingBehind) {
  const auto file = data_dir() / "settings.json";
  settings::set("kept", "before");
  const std::string before = file_text(file);
  {
    scratch::HeldFile holder(file, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(holder.held());
    settings::set("big", std::string(4096, 'x'));
    EXPECT_EQ(settings::get("big"), std::nullopt);
  }
  EXPECT_EQ(file_text(file), before);
  EXPECT_EQ(settings::get("kept"), json("before"));
  EXPECT_EQ(scratch::listing(data_dir()), L"settings.json;");
}

}  // namespace

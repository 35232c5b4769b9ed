#pragma once
#include <sys/types.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

// Starts the program with its standard output on a pipe and answers the first line it writes there; throws when
// none comes.
pid_t start_and_read_line(const std::vector<std::string>& argv, std::string& line);

// A display and a session bus of the test program's own for the app under test: an Xvfb server and a
// dbus-daemon that activates no services, and the window manager that VELMORA_TEST_WINDOW_MANAGER names (none when
// it is unset), all ended when the program ends.
class DesktopSession : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

 private:
  pid_t xvfb_ = -1;
  pid_t bus_ = -1;
  pid_t window_manager_ = -1;
  std::filesystem::path bus_config_;
};

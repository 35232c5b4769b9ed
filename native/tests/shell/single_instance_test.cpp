/*
 * Tests single_instance, where the first acquire on a socket path becomes the running instance and
 * each later acquire hands its Handover (arguments and working folder) to it and gets back a null
 * pointer. The fixture points XDG_RUNTIME_DIR at a fresh temporary folder so socket_path resolves
 * inside it, and restores the variable before deleting that folder. Inbox collects hand-overs from
 * the listener thread under a mutex and lets a test block until enough have arrived. The remaining
 * tests cover stale and foreign files at the socket path, malformed peer messages, the runtime
 * folder fallback and the length-prefixed message format.
 */
#include "single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "support/nul_bytes.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace std::chrono_literals;
using single_instance::Handover;

// Hand-overs as the running instance receives them, on its listener thread.
class Inbox {
 public:
  // The lambda captures this, so the Inbox must outlive the instance that calls it; notify_all
  // wakes any pending wait_for after each arrival.
  std::function<void(Handover)> callback() {
    return [this](Handover handover) {
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(handover));
      changed_.notify_all();
    };
  }
  std::vector<Handover> wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    // Waits at most 10 s and then returns whatever has arrived, so the caller checks the size
    // itself; wait_for(0) returns at once with a snapshot.
    changed_.wait_for(lock, 10s, [&] { return received_.size() >= count; });
    return received_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Handover> received_;
};

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so pattern holds the created folder's name afterwards.
    char pattern[] = "/tmp/velmora-runtime-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    runtime_ = pattern;
    // Set before socket_path is called, since the path is resolved from this variable.
    runtime_variable_.emplace("XDG_RUNTIME_DIR", runtime_);
    auto path = single_instance::socket_path("app.velmora.vpn.win");
    ASSERT_TRUE(path.ok()) << path.error();
    socket_ = path.value();
  }
  void TearDown() override {
    // The variable is restored before its folder is removed.
    runtime_variable_.reset();
    std::filesystem::remove_all(runtime_);
  }

  std::filesystem::path runtime_;
  std::filesystem::path socket_;
  std::optional<test_support::ScopedEnv> runtime_variable_;
};

// Connects a plain Unix stream socket with no protocol on top, so a test can send arbitrary bytes;
// a failed connect fails the test, but the descriptor is still returned.
int raw_connect(const std::filesystem::path& path) {
  const int handle = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return handle;
}

TEST_F(SingleInstance, SocketIsNamedFromTheIdentifierInTheRuntimeFolder) {
  EXPECT_EQ(socket_, runtime_ / "app.velmora.vpn.win.sock");
}

TEST_F(SingleInstance, ASecondStartHandsItsArgumentsAndFolderToTheFirst) {
  Inbox inbox;
  // The path is free, so this acquire becomes the running instance and returns a non-null handle.
  auto first = single_instance::acquire(socket_, {{"velmora"}, "/"}, inbox.callback());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_NE(first.value(), nullptr);

  // Arguments mix a path, a URL, non-ASCII text and a string whose last byte is not valid UTF-8,
  // and the folder is non-ASCII too.
  const Handover second{{"/usr/bin/velmora", "velmora://open?x=1", "澄舟", std::string("bad\xff", 4)}, "/home/u/文件"};
  Inbox unused;
  auto handed = single_instance::acquire(socket_, second, unused.callback());
  ASSERT_TRUE(handed.ok()) << handed.error();
  EXPECT_EQ(handed.value(), nullptr);  // the caller ends with exit code 0

  // An empty argument list is still handed over.
  auto third = single_instance::acquire(socket_, {{}, "/tmp"}, unused.callback());
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third.value(), nullptr);

  const auto received = inbox.wait_for(2);
  ASSERT_EQ(received.size(), 2u);
  Handover expected = second;
  // The invalid byte arrives replaced, and the rest of the hand-over is kept.
  expected.args[3] = "bad\xEF\xBF\xBD";
  // Hand-overs arrive in the order the starts made them.
  EXPECT_EQ(received[0], expected);
  EXPECT_EQ(received[1], (Handover{{}, "/tmp"}));
}

TEST_F(SingleInstance, ASecondStartLearnsTheRunningProcessBeforeItHandsOver) {
  std::vector<std::optional<std::uint32_t>> told;
  size_t received_by_then = 0;
  Inbox inbox;
  // Records each notice call and how many hand-overs the running instance held at that moment.
  const auto record = [&](std::optional<std::uint32_t> running) {
    told.push_back(running);
    received_by_then = inbox.wait_for(0).size();
  };
  auto first = single_instance::acquire(socket_, {{"a"}, "/"}, inbox.callback(), record);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(told.empty());  // the running instance has nobody to let forward

  Inbox unused;
  auto second = single_instance::acquire(socket_, {{"b"}, "/"}, unused.callback(), record);
  ASSERT_TRUE(second.ok()) << second.error();
  // Both acquires run in this one process, so the running process's id is this test's own pid.
  EXPECT_EQ(told, (std::vector<std::optional<std::uint32_t>>{static_cast<std::uint32_t>(::getpid())}));
  // Nothing had been received at notice time, so the notice comes before the hand-over is
  // delivered.
  EXPECT_EQ(received_by_then, 0u);
  EXPECT_EQ(inbox.wait_for(1).size(), 1u);
}

TEST_F(SingleInstance, ASocketLeftBehindIsTakenOver) {
  {
    // A listener that died without removing its socket file.
    const int handle = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_.c_str());
    // Binding creates the socket file; closing without unlinking leaves a file that nobody listens
    // on.
    ASSERT_EQ(::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(handle);
  }
  ASSERT_TRUE(std::filesystem::exists(socket_));
  Inbox inbox;
  // Nothing answers on the left-behind file, so this acquire takes over the path.
  auto first = single_instance::acquire(socket_, {{"a"}, "/"}, inbox.callback());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_NE(first.value(), nullptr);

  Inbox unused;
  auto second = single_instance::acquire(socket_, {{"b"}, "/x"}, unused.callback());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value(), nullptr);
  EXPECT_EQ(inbox.wait_for(1).at(0), (Handover{{"b"}, "/x"}));

  // The running instance removes its socket when it ends, and the next start takes over.
  first.value().reset();
  EXPECT_FALSE(std::filesystem::exists(socket_));
  auto next = single_instance::acquire(socket_, {{"c"}, "/"}, inbox.callback());
  ASSERT_TRUE(next.ok());
  EXPECT_NE(next.value(), nullptr);
}

TEST_F(SingleInstance, AFileThatIsNotASocketIsNeitherUsedNorRemoved) {
  { std::ofstream(socket_) << "mine"; }
  Inbox inbox;
  // A regular file at the path makes acquire fail without deleting it.
  auto first = single_instance::acquire(socket_, {{"a"}, "/"}, inbox.callback());
  EXPECT_FALSE(first.ok());
  EXPECT_TRUE(std::filesystem::is_regular_file(socket_));
}

TEST_F(SingleInstance, GarbageFromAPeerIsIgnored) {
  Inbox inbox;
  auto first = single_instance::acquire(socket_, {{"a"}, "/"}, inbox.callback());
  ASSERT_TRUE(first.ok());
  // Each call uses its own connection, so one bad message cannot spoil the next.
  auto send_raw = [&](const std::string& bytes) {
    const int handle = raw_connect(socket_);
    (void)!::write(handle, bytes.data(), bytes.size());
    ::close(handle);
  };
  // Prefixes the body with its length as four big-endian bytes; a 9-byte body gets 00 00 00 09 in
  // front.
  auto framed = [](const std::string& body) {
    std::string message;
    for (int shift = 24; shift >= 0; shift -= 8) message += static_cast<char>((body.size() >> shift) & 0xff);
    return message + body;
  };
  // Empty input, input shorter than the prefix, a length of 0xffffffff with four bytes behind it,
  // bodies that are not the expected JSON object, and a frame cut after ten bytes must never reach
  // the inbox.
  send_raw("");
  send_raw("xy");
  send_raw(std::string("\xff\xff\xff\xff", 4) + "huge");
  send_raw(framed("not json"));
  send_raw(framed(R"({"args":"one","cwd":"/"})"));
  send_raw(framed(R"({"args":[1],"cwd":"/"})"));
  send_raw(framed(R"({"args":[]})"));
  send_raw(framed(R"([])"));
  send_raw(framed(R"({"args":["x"],"cwd":"/"})").substr(0, 10));
  // Only the message built by encode should arrive.
  send_raw(single_instance::encode({{"valid"}, "/ok"}));
  const auto received = inbox.wait_for(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (Handover{{"valid"}, "/ok"}));
}

TEST_F(SingleInstance, RuntimeFolderFallsBackToAPrivateFolderUnderTmp) {
  ::chmod(runtime_.c_str(), 0777);  // open to others: not a runtime folder to trust
  const std::string name = "velmora-test-" + std::to_string(::getpid());
  const std::filesystem::path fallback = "/tmp/" + name + "-" + std::to_string(::geteuid());
  // With XDG_RUNTIME_DIR open to others, user_runtime_dir falls back to /tmp/<name>-<euid> and
  // creates that folder with mode 0700.
  auto folder = os::user_runtime_dir(name);
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(folder.value(), fallback);
  struct stat info {};
  ASSERT_EQ(::stat(fallback.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  ::chmod(fallback.c_str(), 0755);
  // A fallback that others can read, or a link in its place, is refused rather than reused.
  EXPECT_FALSE(os::user_runtime_dir(name).ok());
  std::filesystem::remove_all(fallback);
  ::symlink("/tmp", fallback.c_str());
  EXPECT_FALSE(os::user_runtime_dir(name).ok());
  std::filesystem::remove(fallback);

  ::chmod(runtime_.c_str(), 0700);
  // Once the runtime folder is private again, it is preferred over the fallback.
  EXPECT_EQ(os::user_runtime_dir(name).value(), runtime_);
}

TEST(SingleInstanceMessage, EncodingRoundTrips) {
  const Handover handover{{"a", "", "velmora://x"}, "/"};
  const std::string message = single_instance::encode(handover);
  ASSERT_GE(message.size(), 4u);
  // The first four bytes are the body length, big-endian; this body is under 256 bytes, so only
  // the fourth byte is non-zero.
  EXPECT_EQ(message.substr(0, 4), std::string("\0\0\0", 3) + static_cast<char>(message.size() - 4));
  EXPECT_EQ(single_instance::decode(message.substr(4)), handover);
}

TEST(SingleInstanceMessage, ARawNulAnywhereMakesTheHandOverUnreadable) {
  // substr(4) strips the length prefix, leaving the body that decode takes.
  const std::string body = single_instance::encode({{"velmora://auth/callback?code=abc"}, "/"}).substr(4);
  ASSERT_TRUE(single_instance::decode(body).has_value());
  // Every variant from with_nul_bytes must decode to nullopt.
  for (const std::string& text : test_support::with_nul_bytes(body)) {
    EXPECT_EQ(single_instance::decode(text), std::nullopt) << ::testing::PrintToString(text);
  }
}

}  // namespace

/*
 * Tests the process layer. start_quiet_fake_in_job gives a running fake child and an optional job,
 * and the tests check that destroying the job or calling terminate ends the child. Both spawn
 * paths must return the system's error code, not a child, for a missing program. On POSIX,
 * create_private_directory must build a 0700 folder and refuse anything else at that path.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "os/error.hpp"
#include "os/job.hpp"
#include "os/process.hpp"
#include "os/temp.hpp"
#include "support/fake_sidecar.hpp"
#include "support/scratch.hpp"

namespace {

using testing_support::eventually;
using testing_support::process_alive;
using testing_support::Scratch;
using testing_support::start_quiet_fake_in_job;

TEST(KillOnCloseJob, ClosingTheJobEndsTheChild) {
  Scratch scratch;
  auto [child, job] = start_quiet_fake_in_job(scratch);
  const long pid = static_cast<long>(child.id());
  ASSERT_TRUE(job.has_value());
  EXPECT_TRUE(process_alive(pid));
  // Destroying the job is what must end the child; nothing else touches it.
  job.reset();
  EXPECT_TRUE(eventually([&] { return !process_alive(pid); }));
  // Runs after the child has ended, to collect it.
  child.kill_and_wait();
}

TEST(KillOnCloseJob, TerminateEndsTheChildWhileTheJobStays) {
  Scratch scratch;
  auto [child, job] = start_quiet_fake_in_job(scratch);
  const long pid = static_cast<long>(child.id());
  ASSERT_TRUE(job.has_value());
  // The job object is kept alive here; only its processes end, with exit code 1.
  job->terminate(1);
  EXPECT_TRUE(eventually([&] { return !process_alive(pid); }));
  child.kill_and_wait();
}

TEST(KillOnCloseJob, AProgramThatIsNotThereAnswersTheSystemsCode) {
  Scratch scratch;
  // A missing program yields the int alternative, which is_not_found must recognise.
  auto spawned = os::spawn_in_kill_on_close_job({scratch.root() / "missing", {}, scratch.root(), "X", "y"});
  ASSERT_TRUE(std::holds_alternative<int>(spawned));
  EXPECT_TRUE(os::is_not_found(std::get<int>(spawned))) << os::error_text(std::get<int>(spawned));
}

TEST(SpawnHidden, AnswersTheSystemsCodeForAProgramThatIsNotThere) {
  Scratch scratch;
  auto spawned = os::spawn_hidden({scratch.root() / "missing", {}, scratch.root(), "X", "y"});
  ASSERT_TRUE(std::holds_alternative<int>(spawned));
  EXPECT_TRUE(os::is_not_found(std::get<int>(spawned))) << os::error_text(std::get<int>(spawned));
}

// Modes, owners and links of a temporary folder shared between users; Windows's own check is in windows/.
#ifndef _WIN32

TEST(PrivateDirectory, IsOpenToTheUserAloneAndRefusesFoldersThatAreNotOurs) {
  Scratch scratch;
  const auto fresh = scratch.temp() / "a" / "b";
  // nullopt means success; the missing parent "a" is created along the way.
  ASSERT_EQ(os::create_private_directory(fresh), std::nullopt);
  struct stat info {};
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Calling again on a folder that is already ours with mode 0700 is accepted.
  EXPECT_EQ(os::create_private_directory(fresh), std::nullopt) << "our own folder is fine";

  const auto shared = scratch.temp() / "shared";
  std::filesystem::create_directories(shared);
  std::filesystem::permissions(shared, std::filesystem::perms(0755));
  // An existing folder with mode 0755 is refused even though this user owns it.
  EXPECT_EQ(os::create_private_directory(shared), EEXIST);

  const auto link = scratch.temp() / "link";
  std::filesystem::create_directory_symlink(fresh, link);
  // A link is refused even though it points at a good private folder, so the link is not followed.
  EXPECT_EQ(os::create_private_directory(link), EEXIST);

  test_support::put_file(scratch.temp() / "file", "");
  // A regular file at the path is refused with EEXIST.
  EXPECT_EQ(os::create_private_directory(scratch.temp() / "file"), EEXIST);
}
#endif

}  // namespace

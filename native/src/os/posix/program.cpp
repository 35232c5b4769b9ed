/*
 * Runs a program found through PATH with all three standard streams on /dev/null, waits for it and
 * returns its exit code.
 */
#include "os/program.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "os/error.hpp"

extern char** environ;

namespace os {

Result<std::optional<int>> run_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int stream : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A program not found is an empty optional rather than an error.
  if (spawned == ENOENT) return std::optional<int>();
  if (spawned != 0) return fail("无法运行 " + program + "：" + error_text(spawned));

  int status = 0;
  // Wait failures other than EINTR are errors.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return fail("无法等待 " + program + "：" + error_text(errno));
  }
  // A child ended by a signal gives -1.
  return std::optional<int>(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

}  // namespace os

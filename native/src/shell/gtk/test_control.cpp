/*
 * Runs a line protocol on standard input and output, switched on only when VELMORA_TEST_CONTROL is
 * exactly "1". The environment is read once during static initialisation; while it is off,
 * from_environment gives no control and report writes nothing. A GLib watch on descriptor 0 reads
 * each line on the main loop, strips its line endings and hands it to command. command splits off
 * the verb and dispatches to the tray or the page. The watch ends itself on end of input or a read
 * failure; otherwise the destructor removes it.
 */
#include "test_control.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "gtk/tray.hpp"

namespace {

// Serialises report's writes, so lines reported from different threads never interleave.
std::mutex output;

bool enabled_in_environment() {
  const char* enabled = std::getenv("VELMORA_TEST_CONTROL");
  // Only the exact text "1" turns the control on; "true", "yes" or "1 " leave it off.
  return enabled != nullptr && std::string_view(enabled) == "1";
}

// Read before main, so that the start-up's stages are reported from the first one on; only while the control is
// on does the program write to its standard output.
const bool reporting = enabled_in_environment();

}  // namespace

bool TestControl::enabled() { return reporting; }

std::unique_ptr<TestControl> TestControl::from_environment(PageView& page) {
  if (!reporting) return nullptr;
  return std::unique_ptr<TestControl>(new TestControl(page));
}

TestControl::TestControl(PageView& page) : page_(page) {
  GIOChannel* input = g_io_channel_unix_new(0);
  watch_ = g_io_add_watch(
      input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](GIOChannel* channel, GIOCondition, gpointer self) -> gboolean {
        gchar* line = nullptr;
        gsize length = 0;
        // Any status other than a whole line read, end of input included, ends the watch; watch_
        // is zeroed so the destructor does not remove a source that is already gone.
        if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
          g_free(line);
          static_cast<TestControl*>(self)->watch_ = 0;
          return G_SOURCE_REMOVE;
        }
        std::string_view text(line, length);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        static_cast<TestControl*>(self)->command(text);
        g_free(line);
        return G_SOURCE_CONTINUE;
      },
      this);
  // The watch holds its own reference to the channel, so dropping ours leaves the channel alive as
  // long as the watch.
  g_io_channel_unref(input);
}

TestControl::~TestControl() {
  if (watch_ != 0) g_source_remove(watch_);
}

void TestControl::report(const std::string& line) {
  if (!reporting) return;
  std::lock_guard lock(output);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void TestControl::command(std::string_view line) {
  // "tray quit" gives verb "tray" and argument "quit"; a line with no space, such as "eval", gives
  // an empty argument.
  const size_t space = line.find(' ');
  const std::string_view verb = line.substr(0, space);
  const std::string argument(space == std::string_view::npos ? "" : line.substr(space + 1));
  if (verb == "tray") {
    report("tray " + argument + (tray::activate(argument) ? " chosen" : " unknown"));
  } else if (verb == "eval") {
    // The callback captures nothing and report is static, so the answer can be reported whenever
    // it arrives.
    page_.call_async(argument, [](bool ok, std::string text) { report(std::string("eval ") + (ok ? "ok " : "error ") + text); });
  } else {
    report("unknown " + std::string(line));
  }
}

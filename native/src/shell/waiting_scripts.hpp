#pragma once
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

// Scripts for the page while its document is not there (being loaded, or gone with the engine's page process):
// they run in the next document once it has loaded, not in the one being replaced. A page that stays away must
// not make them pile up, and the newest request is what counts: a script that already waits waits once, at the
// place of its newest request, and past `limit` the oldest are dropped.
class WaitingScripts {
 public:
  static constexpr std::size_t limit = 32;

  void add(std::string script);
  // Every waiting script, oldest first; none wait afterwards.
  std::vector<std::string> take();

 private:
  std::deque<std::string> scripts_;
};

/*
 * Keeps a bounded queue of page scripts without repeats, newest last, and hands all of them over
 * at once.
 */
#include "waiting_scripts.hpp"

#include <algorithm>
#include <iterator>

void WaitingScripts::add(std::string script) {
  // An equal waiting script moves to the back.
  std::erase(scripts_, script);
  scripts_.push_back(std::move(script));
  if (scripts_.size() > limit) scripts_.pop_front();
}

std::vector<std::string> WaitingScripts::take() {
  std::vector<std::string> taken(std::make_move_iterator(scripts_.begin()), std::make_move_iterator(scripts_.end()));
  scripts_.clear();
  return taken;
}

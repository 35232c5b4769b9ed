#pragma once
// The admin command line: nodes, plans, prices, rules, regions, and the nodes' client list.
#include <ostream>
#include <string>
#include <vector>

#include "clock.hpp"

namespace velmora::admin {

// args: [--config FILE] [--database URL] COMMAND ARGS...; answers the exit code.
int run(const std::vector<std::string>& args, const Clock& clock, std::ostream& out, std::ostream& err);

}  // namespace velmora::admin

#pragma once

#include <nlohmann/json.hpp>

#include "result.hpp"

struct ScreenPoint {
  double x;
  double y;
};

// The page's point for "monitor_from_point": both hosts take the same numeric x and y and refuse anything else.
inline Result<ScreenPoint> point_argument(const nlohmann::json& args) {
  const auto x = args.find("x");
  const auto y = args.find("y");
  if (x == args.end() || y == args.end() || !x->is_number() || !y->is_number()) {
    return fail("monitor_from_point 需要数值 x 和 y");
  }
  return ScreenPoint{x->get<double>(), y->get<double>()};
}

// The host's tests that do not look at the page link this stand-in for the WebView2 view; it reports what the
// host asks of the page on the test control's output.
#include <cstdlib>
#include <string>
#include <string_view>

#include "win32/page.hpp"
#include "win32/test_control.hpp"

namespace {

class FakePage final : public Page {
 public:
  void evaluate(const std::string& script) override { TestControl::report("page-eval " + script); }
  void resize(const RECT& bounds) override {
    TestControl::report("page-bounds " + std::to_string(bounds.left) + " " + std::to_string(bounds.top) + " " +
                        std::to_string(bounds.right) + " " + std::to_string(bounds.bottom));
  }
  void focus() override { TestControl::report("page-focus"); }
  void set_visible(bool) override {}
  void moved() override {}
  void close() override {}
};

}  // namespace

Result<std::string> Page::engine_version() {
  // A machine without the engine, as the tests choose.
  const char* missing = std::getenv("VELMORA_TEST_NO_ENGINE");
  if (missing != nullptr && std::string_view(missing) == "1") return fail("没有安装 WebView2 运行时");
  return std::string("test");
}

std::unique_ptr<Page> Page::create(HWND, Host) { return std::make_unique<FakePage>(); }

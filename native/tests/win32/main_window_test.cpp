#include <windows.h>
#include <gtest/gtest.h>

#include <memory>

#include "app_state.hpp"
#include "support/scripted_tunnel.hpp"
#include "win32/main_window.hpp"

// The window "main" in this process, where its messages can be watched.
namespace {

int parent_title_length = -1;

// WebView2's child window, which asks its parent for things while it goes down with it.
LRESULT CALLBACK child_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) parent_title_length = GetWindowTextLengthW(GetParent(window));
  return DefWindowProcW(window, message, wparam, lparam);
}

TEST(MainWindow, MessagesOfItsLastMomentsAreStillAnsweredForTheWindow) {
  AppState state(std::make_unique<ScriptedTunnel>(std::make_shared<TunnelScript>()));
  MainWindow window(state, nullptr, nullptr);
  ASSERT_NE(window.handle(), nullptr);
  const int title_length = GetWindowTextLengthW(window.handle());
  ASSERT_GT(title_length, 0);

  WNDCLASSW child_class{};
  child_class.lpfnWndProc = child_procedure;
  child_class.hInstance = GetModuleHandleW(nullptr);
  child_class.lpszClassName = L"VelmoraTestChild";
  RegisterClassW(&child_class);
  ASSERT_NE(CreateWindowExW(0, child_class.lpszClassName, L"", WS_CHILD, 0, 0, 10, 10, window.handle(), nullptr,
                            child_class.hInstance, nullptr),
            nullptr);

  // Quitting lets the close through: the window is destroyed, its child after it.
  state.quitting->store(true);
  window.close();
  EXPECT_EQ(parent_title_length, title_length);
}

}  // namespace

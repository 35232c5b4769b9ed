#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app_handle.hpp"
#include "app_info.hpp"
#include "app_state.hpp"
#include "result.hpp"
#include "secure_store.hpp"

// The page's 19 commands, one function each, with typed arguments; the command handler reads the
// page's JSON into these and writes their answers back.
namespace commands {

AppInfo app_info();
// The orphan check under the connection mutex; fails only when the mutex is poisoned.
Status app_startup(AppState& state);

std::optional<nlohmann::json> settings_get(const std::string& key);
void settings_set(const std::string& key, nlohmann::json value);

Status session_save(const secure_store::StoredSession& session);
std::optional<secure_store::StoredSession> session_read();
void session_clear();

Status account_save(const nlohmann::json& account);
std::optional<nlohmann::json> account_read();
void account_clear();

Status subscription_save(const std::string& body);
std::optional<secure_store::StoredSubscription> subscription_read();
void subscription_clear();

// Nothing when no client UUID can be had (JSON null to the page).
std::optional<nlohmann::json> device_payload(bool heartbeat_only);
// Stores the server's replacement as it comes; a failed save is dropped.
void device_replace_uuid(const std::string& uuid);
Status open_external(const std::string& url);

// Who asked for a connect, checked once the connect holds the connection mutex: a tunnel started after the program
// began to quit, or for a page that has gone, would run with nobody to stop it and no page that knows of it.
class ConnectRequest {
 public:
  explicit ConnectRequest(const AppState& state)
      : quitting_(state.quitting), pages_lost_(state.pages_lost), asked_on_page_(state.pages_lost->load()) {}

  // Fails with the reason when the connect is no longer wanted.
  Status still_wanted() const;

 private:
  std::shared_ptr<const std::atomic<bool>> quitting_;
  std::shared_ptr<const std::atomic<std::uint64_t>> pages_lost_;
  std::uint64_t asked_on_page_;
};

inline constexpr std::string_view connect_refused_quitting = "连接已取消：程序正在退出";
inline constexpr std::string_view connect_refused_page_gone = "连接已取消：发起连接的页面已关闭";

// Blocking: each holds the connection mutex for the whole of its work, so callers run them on a worker.
Status connection_connect(const AppHandle& app, ConnectionMutex& connection, const ConnectRequest& request,
                          const std::string& config_json);
Status connection_disconnect(ConnectionMutex& connection);
// The sidecar's recent error lines, or the empty text (also when the connection mutex is poisoned).
std::string connection_last_xray_stderr(AppState& state);

}  // namespace commands

/*
 * Gives each page command one function. Most of them hand straight on to settings, secure_store,
 * the device payload builders or the URL opener. The engine commands run their body through the
 * connection mutex's run(body, on_poisoned), where the second callable supplies the result when
 * the mutex is poisoned. connection_connect checks that the connect is still wanted only after it
 * holds the mutex, so a connect queued behind another is judged when it would actually start.
 */
#include "commands.hpp"

#include "device_payload.hpp"
#include "platform/open_url.hpp"
#include "settings.hpp"

namespace commands {
namespace {

// The poisoned fallback for every command here that answers with a Status.
Status lock_lost() { return fail(std::string(connection_lock_lost)); }

}  // namespace

AppInfo app_info() { return make_app_info(); }

Status app_startup(AppState& state) {
  return state.connection->run(
      [](std::unique_ptr<Tunnel>& engine) -> Status {
        // Healing reports nothing, so startup succeeds whenever the mutex can be taken.
        engine->heal_orphan();
        return {};
      },
      lock_lost);
}

std::optional<nlohmann::json> settings_get(const std::string& key) { return settings::get(key); }

void settings_set(const std::string& key, nlohmann::json value) { settings::set(key, std::move(value)); }

Status session_save(const secure_store::StoredSession& session) { return secure_store::save_token(session); }

std::optional<secure_store::StoredSession> session_read() { return secure_store::read_token(); }

void session_clear() { secure_store::clear_token(); }

Status account_save(const nlohmann::json& account) { return secure_store::save_account(account); }

std::optional<nlohmann::json> account_read() { return secure_store::read_account(); }

void account_clear() { secure_store::clear_account(); }

Status subscription_save(const std::string& body) { return secure_store::save_subscription(body); }

std::optional<secure_store::StoredSubscription> subscription_read() { return secure_store::read_subscription(); }

void subscription_clear() { secure_store::clear_subscription(); }

std::optional<nlohmann::json> device_payload(bool heartbeat_only) {
  std::optional<std::string> uuid = secure_store::client_uuid();
  if (!uuid) return std::nullopt;
  // A heartbeat carries only the UUID; a full payload also queries the system facts.
  if (heartbeat_only) return heartbeat_payload(*uuid);
  return full_payload(*uuid, query_system_facts());
}

// A failed save is dropped on purpose, so the page gets null either way.
void device_replace_uuid(const std::string& uuid) { (void)secure_store::save_client_uuid(uuid); }

Status open_external(const std::string& url) { return platform::win::open_url(url); }

Status ConnectRequest::still_wanted() const {
  // Quitting is checked first, so when both apply the quitting reason is the one reported.
  if (quitting_->load()) return fail(std::string(connect_refused_quitting));
  // Any page lost since the request changes the counter: asked with 2, now 3, and the connect is
  // refused as the page is gone.
  if (pages_lost_->load() != asked_on_page_) return fail(std::string(connect_refused_page_gone));
  return {};
}

Status connection_connect(const AppHandle& app, ConnectionMutex& connection, const ConnectRequest& request,
                          const std::string& config_json) {
  return connection.run(
      [&](std::unique_ptr<Tunnel>& engine) -> Status {
        // Checked under the lock, because a disconnect or another connect ahead in the queue may
        // have held it for seconds.
        if (Status wanted = request.still_wanted(); !wanted) return wanted;
        return engine->connect(app, config_json);
      },
      lock_lost);
}

Status connection_disconnect(ConnectionMutex& connection) {
  return connection.run(
      [](std::unique_ptr<Tunnel>& engine) -> Status {
        engine->disconnect();
        return {};
      },
      lock_lost);
}

std::string connection_last_xray_stderr(AppState& state) {
  // A poisoned mutex yields the empty text instead of an error.
  return state.connection->run([](std::unique_ptr<Tunnel>& engine) { return engine->last_xray_stderr(); },
                               [] { return std::string(); });
}

}  // namespace commands

/*
 * Routes each page call by its name, and every path that takes the call ends in one reply. The two
 * connection commands have their arguments checked here on the calling thread, then run on the
 * worker pool with a failure prefix. Every other known name is looked up in a fixed table and run
 * before handle returns. Arguments reads keyed values out of the call's JSON and turns a missing
 * or mistyped one into an "invalid args" rejection. Values are answered as compact JSON, errors as
 * JSON strings, and thrown exceptions become rejections. An unknown name gets no reply and a false
 * result.
 */
#include "command_handler.hpp"

#include <exception>

#include "commands.hpp"
#include "json_read.hpp"
#include "json_text.hpp"
#include "unicode_text.hpp"

namespace commands {
namespace {

// What the description of a fault says, for answers and for the page's console.
std::string fault_description(std::exception_ptr fault) {
  // Rethrowing the stored exception is the only way to get back its type, so that a std::exception
  // can give its message.
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown fault";
  }
}

// The text is written as one JSON string, so an answer of {false, "\"...\""} is what the page
// receives as the rejection reason.
Answer error_answer(std::string_view text) {
  // Replacing keeps an error answer total even when a system text is not valid UTF-8.
  return {false, nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

template <class Json>
Answer value_answer(const Json& value) {
  // Compact writing can fail; its error then rejects the call in place of the value.
  auto text = json_text::compact(value);
  if (!text) return error_answer(text.error());
  return {true, std::move(text).value()};
}

// Commands that return nothing, and optional lookups that found nothing, both answer JSON null.
Answer null_answer() { return {true, "null"}; }

Answer status_answer(const Status& status) { return status ? null_answer() : error_answer(status.error()); }

Answer optional_answer(const std::optional<nlohmann::json>& value) {
  return value ? value_answer(*value) : null_answer();
}

template <class Record>
Answer record_answer(const std::optional<Record>& record) {
  // A stored record is turned into its JSON form before writing, and an absent record answers
  // null.
  return record ? value_answer(secure_store::record_json(*record)) : null_answer();
}

// Reads one call's arguments by key; the first missing or mistyped one rejects the call.
class Arguments {
 public:
  // Both members refer to the caller's data, so an Arguments must not outlive the handle call that
  // made it.
  Arguments(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  Result<std::string> text(std::string_view key) const {
    return typed<std::string>(key, &nlohmann::json::is_string, "a string");
  }

  Result<bool> boolean(std::string_view key) const {
    return typed<bool>(key, &nlohmann::json::is_boolean, "a boolean");
  }

  // Takes the member as it is, with any JSON type, and copies it out.
  Result<nlohmann::json> any(std::string_view key) const {
    auto member = find(key);
    if (!member) return fail(member.error());
    return *member.value();
  }

  // A present member that does not read as a session is rejected under its key, with the reader's
  // reason appended.
  Result<secure_store::StoredSession> session(std::string_view key) const {
    auto member = find(key);
    if (!member) return fail(member.error());
    auto session = secure_store::record_from_value<secure_store::StoredSession>(*member.value());
    if (!session) return invalid(key, session.error());
    return session;
  }

 private:
  template <class T>
  Result<T> typed(std::string_view key, bool (nlohmann::json::*is_type)() const noexcept, const char* expected) const {
    auto member = find(key);
    if (!member) return fail(member.error());
    if (!(member.value()->*is_type)())
      return invalid(key, "invalid type: " + json_read::unexpected(*member.value()) + ", expected " + expected);
    return member.value()->get<T>();
  }

  // Args that are not an object, such as null or an array, are reported as missing the key, just
  // like an object without it. A found member is returned as a pointer into args_.
  Result<const nlohmann::json*> find(std::string_view key) const {
    if (args_.is_object()) {
      auto found = args_.find(key);
      if (found != args_.end()) return &*found;
    }
    return invalid(key, "missing required key " + std::string(key));
  }

  Error invalid(std::string_view key, const std::string& reason) const {
    return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason);
  }

  std::string_view command_;
  const nlohmann::json& args_;
};

// A plain function pointer, so the table below can be constexpr; the captureless lambdas convert
// to it.
struct SyncCommand {
  std::string_view name;
  Answer (*run)(const Arguments& args, AppState& state);
};

// These 17 entries and the two connection commands handled in handle make up the 19 commands. The
// table is scanned in order by exact name.
constexpr SyncCommand sync_commands[] = {
    {"app_info",
     [](const Arguments&, AppState&) {
       return Answer{true, write_app_info(app_info())};
     }},
    {"app_startup", [](const Arguments&, AppState& state) { return status_answer(app_startup(state)); }},
    {"settings_get",
     [](const Arguments& args, AppState&) {
       auto key = args.text("key");
       if (!key) return error_answer(key.error());
       return optional_answer(settings_get(key.value()));
     }},
    {"settings_set",
     [](const Arguments& args, AppState&) {
       auto key = args.text("key");
       if (!key) return error_answer(key.error());
       auto value = args.any("value");
       if (!value) return error_answer(value.error());
       // settings_set reports no failure, so this command always answers null once its arguments
       // have been read.
       settings_set(key.value(), std::move(value).value());
       return null_answer();
     }},
    {"session_save",
     [](const Arguments& args, AppState&) {
       auto session = args.session("session");
       if (!session) return error_answer(session.error());
       return status_answer(session_save(session.value()));
     }},
    {"session_read", [](const Arguments&, AppState&) { return record_answer(session_read()); }},
    {"session_clear",
     [](const Arguments&, AppState&) {
       session_clear();
       return null_answer();
     }},
    {"account_save",
     [](const Arguments& args, AppState&) {
       auto account = args.any("account");
       if (!account) return error_answer(account.error());
       return status_answer(account_save(account.value()));
     }},
    {"account_read", [](const Arguments&, AppState&) { return optional_answer(account_read()); }},
    {"account_clear",
     [](const Arguments&, AppState&) {
       account_clear();
       return null_answer();
     }},
    {"subscription_save",
     [](const Arguments& args, AppState&) {
       auto body = args.text("body");
       if (!body) return error_answer(body.error());
       return status_answer(subscription_save(body.value()));
     }},
    {"subscription_read", [](const Arguments&, AppState&) { return record_answer(subscription_read()); }},
    {"subscription_clear",
     [](const Arguments&, AppState&) {
       subscription_clear();
       return null_answer();
     }},
    {"device_payload",
     [](const Arguments& args, AppState&) {
       auto heartbeat_only = args.boolean("heartbeatOnly");
       if (!heartbeat_only) return error_answer(heartbeat_only.error());
       return optional_answer(device_payload(heartbeat_only.value()));
     }},
    {"device_replace_uuid",
     [](const Arguments& args, AppState&) {
       auto uuid = args.text("uuid");
       if (!uuid) return error_answer(uuid.error());
       device_replace_uuid(uuid.value());
       return null_answer();
     }},
    {"open_external",
     [](const Arguments& args, AppState&) {
       auto url = args.text("url");
       if (!url) return error_answer(url.error());
       return status_answer(open_external(url.value()));
     }},
    {"connection_last_xray_stderr",
     [](const Arguments&, AppState& state) {
       // The sidecar's stderr is not known to be UTF-8, so it is made lossy before it becomes a
       // JSON string.
       return value_answer(nlohmann::json(unicode_text::lossy(connection_last_xray_stderr(state))));
     }},
};

}  // namespace

Handler::Handler(const AppHandle& app, AppState& state, std::size_t workers)
    : app_(app), state_(state), workers_(workers) {}

bool Handler::handle(std::string_view command, const nlohmann::json& args, const Reply& reply) {
  Arguments arguments(command, args);
  // A missing configJson is rejected here at once, before anything is queued.
  if (command == "connection_connect") {
    auto config_json = arguments.text("configJson");
    if (!config_json) {
      reply(error_answer(config_json.error()));
      return true;
    }
    run_blocking(
        "连接任务失败：",
        [&app = app_, connection = state_.connection, request = ConnectRequest(state_),
         text = std::move(config_json).value()] { return connection_connect(app, *connection, request, text); },
        reply);
    return true;
  }
  if (command == "connection_disconnect") {
    run_blocking(
        "断开任务失败：", [connection = state_.connection] { return connection_disconnect(*connection); }, reply);
    return true;
  }
  for (const SyncCommand& entry : sync_commands) {
    if (entry.name != command) continue;
    Answer answer;
    // Any throw from a synchronous command is answered as a rejection that names the command, so
    // the page always hears back.
    try {
      answer = entry.run(arguments, state_);
    } catch (...) {
      answer =
          error_answer("command `" + std::string(command) + "` failed: " + fault_description(std::current_exception()));
    }
    reply(std::move(answer));
    return true;
  }
  // No reply is sent here, which leaves the rejection to the shell.
  return false;
}

void Handler::run_blocking(std::string_view failure_prefix, std::function<Status()> work, const Reply& reply) {
  // The job runs after this call returns, so the prefix text is copied out of the view.
  std::string prefix(failure_prefix);
  WorkerPool::Job job;
  // The reply is copied into the job, because the caller's reference is gone by the time a worker
  // runs it.
  job.run = [prefix, work = std::move(work), reply] {
    Answer answer;
    try {
      answer = status_answer(work());
    } catch (...) {
      answer = error_answer(prefix + fault_description(std::current_exception()));
    }
    reply(std::move(answer));
  };
  // The cancel path also answers, so a job the pool drops instead of running still gives the call
  // its single reply.
  job.cancel = [prefix, reply] { reply(error_answer(prefix + "task was cancelled")); };
  workers_.submit(std::move(job));
}

}  // namespace commands

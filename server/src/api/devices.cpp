// Device registration: one row per client UUID, a per-account limit that pushes out the device
// seen longest ago, and a fresh UUID for a client whose UUID another account already holds.
#include "accounts.hpp"
#include "api/body.hpp"
#include "api/routes.hpp"
#include "crypto.hpp"

namespace velmora::api {
namespace {

// Setting purchased to itself changes nothing, but the update takes the user row's lock and holds
// it until the transaction ends.
const db::Statement kLockUser{"user_touch", "UPDATE users SET purchased = purchased WHERE id = $1"};
// Returns the owning user as well, so the caller can tell the account's own device from one that
// another account holds.
const db::Statement kByUuid{"device_by_uuid", "SELECT id, user_id FROM devices WHERE client_uuid = $1"};
// $11 fills both created_at and last_seen_at. When the UUID is already taken, the ON CONFLICT
// clause makes RETURNING yield no row, which insert() reads as failure.
const db::Statement kInsert{
    "device_insert",
    "INSERT INTO devices (id, user_id, client_uuid, platform, app_version, locale, memory_mb, model, os_version, "
    "timezone, created_at, last_seen_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $11) "
    "ON CONFLICT (client_uuid) DO NOTHING RETURNING id"};
// The heartbeat form carries only clientUuid and platform: the description stays as it was.
const db::Statement kUpdate{"device_update",
                            "UPDATE devices SET platform = $2, app_version = COALESCE($3, app_version), "
                            "locale = COALESCE($4, locale), memory_mb = COALESCE($5, memory_mb), "
                            "model = COALESCE($6, model), os_version = COALESCE($7, os_version), "
                            "timezone = COALESCE($8, timezone), last_seen_at = $9 WHERE id = $1"};
// Ties the caller's session, found by its token hash, to the device, so evicting that device later
// revokes this session too.
const db::Statement kBindSession{"session_bind_device", "UPDATE sessions SET device_id = $2 WHERE token_hash = $1"};
// Leaves out the device being registered, so a registration can never evict its own device. Ties
// on last_seen_at fall back to created_at.
const db::Statement kOldest{"devices_oldest",
                            "SELECT id FROM devices WHERE user_id = $1 AND id <> $2 "
                            "ORDER BY last_seen_at ASC, created_at ASC"};
// The count includes the device just inserted or updated.
const db::Statement kCount{"devices_count", "SELECT COUNT(*) FROM devices WHERE user_id = $1"};
// Only sessions not yet revoked are marked, so an earlier revocation reason stays as it was.
const db::Statement kEvictSessions{"sessions_evict",
                                   "UPDATE sessions SET revoked = 'evicted' WHERE device_id = $1 AND revoked IS NULL"};
const db::Statement kDelete{"device_delete", "DELETE FROM devices WHERE id = $1"};

// Accepts only the 36-character 8-4-4-4-12 layout: a dash must sit at each of positions 8, 13, 18
// and 23 and nowhere else, and every other character must be a hex digit in either case. For
// example, a string with a dash at position 9 fails at i = 8, where a dash is required. Version
// and variant digits are not checked.
bool uuid_text(const std::string& s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (s[i] == '-')) return false;
        if (!dash && !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

// An absent field becomes SQL NULL, so the COALESCE in kUpdate keeps the stored value. A field
// longer than max bytes is refused with 400, and the message names the key.
db::Value short_text(const nlohmann::json& body, const char* key, std::size_t max) {
    auto value = optional_text(body, key);
    if (!value) return nullptr;
    if (value->size() > max) throw http::ApiError(400, "FIELD_INVALID", std::string(key) + " is too long");
    return *value;
}

http::Response register_device(App& app, http::Request& request) {
    auto who = accounts::authenticate(app, request);
    auto body = json_object_body(request);
    std::string client_uuid = required_text(body, "clientUuid", "CLIENT_UUID_INVALID");
    if (!uuid_text(client_uuid)) throw http::ApiError(400, "CLIENT_UUID_INVALID", "clientUuid must be a UUID");
    // Lowercasing after validation makes upper- and lower-case spellings of one UUID match the
    // same row, because kByUuid compares exact text.
    for (char& c : client_uuid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string platform = required_text(body, "platform", "PLATFORM_INVALID");
    // Platform must be 1 to 32 bytes long.
    if (platform.empty() || platform.size() > 32) throw http::ApiError(400, "PLATFORM_INVALID");
    db::Value memory = nullptr;
    // A null memoryMb counts as absent. Only a non-negative JSON integer is accepted: 4096 passes,
    // while 4096.5, -1 and "4096" get 400.
    if (auto it = body.find("memoryMb"); it != body.end() && !it->is_null()) {
        if (!it->is_number_integer() || it->get<std::int64_t>() < 0) {
            throw http::ApiError(400, "FIELD_INVALID", "memoryMb must be a whole number");
        }
        memory = it->get<std::int64_t>();
    }
    // The order must match $5..$10 of kInsert and $3..$8 of kUpdate: appVersion, locale, memoryMb,
    // model, osVersion, timezone.
    db::Params description;
    description.push_back(short_text(body, "appVersion", 64));
    description.push_back(short_text(body, "locale", 64));
    description.push_back(memory);
    description.push_back(short_text(body, "model", 128));
    description.push_back(short_text(body, "osVersion", 128));
    description.push_back(short_text(body, "timezone", 64));
    // Read once, so every timestamp written by this registration is the same value.
    std::int64_t now = app.clock.now_ms();

    nlohmann::json answer = app.db.transaction([&](db::Connection& c) {
        // Registrations of one account run one after another, so the limit holds under concurrency.
        c.run(kLockUser, {who.user.id});
        nlohmann::json out = nlohmann::json::object();
        std::string device_id;
        // Three cases follow: no row, a row of this account, or a row held by another account.
        auto existing = c.run(kByUuid, {client_uuid});
        if (!existing.empty() && existing[0].text(1) == who.user.id) {
            device_id = existing[0].text(0);
            // The parameters become id, platform, the six description fields and now, which are
            // $1..$9 of kUpdate.
            db::Params p{device_id, platform};
            p.insert(p.end(), description.begin(), description.end());
            p.push_back(now);
            c.run(kUpdate, p);
        } else {
            // A new row is made both for an unknown UUID and for one held by another account. The
            // other account's row is left untouched.
            device_id = "dev_" + crypto::random_token(16);
            auto insert = [&] {
                db::Params p{device_id, who.user.id, client_uuid, platform};
                p.insert(p.end(), description.begin(), description.end());
                p.push_back(now);
                return !c.run(kInsert, p).empty();
            };
            auto reset_uuid = [&] {
                client_uuid = crypto::random_uuid();
                out["clientUuidReset"] = client_uuid;
            };
            // The UUID belongs to someone else, so this client gets a fresh one, reported back in
            // clientUuidReset, before the first insert.
            if (!existing.empty()) reset_uuid();
            // Another account may register the same new UUID at the same moment: the insert that
            // comes second finds the first one's row and gets a fresh UUID, as if it came later.
            if (!insert()) {
                reset_uuid();
                // A second collision ends the request with an error rather than trying a third
                // UUID.
                if (!insert()) throw db::Error("device_insert: a fresh client UUID collided");
            }
        }
        // The session is bound on every registration, including updates, so it always points at
        // the device it last registered from.
        c.run(kBindSession, {who.token_hash, device_id});
        // For example, with a limit of 5 and 7 devices counted, excess is 2. When the count is at
        // or under the limit, excess is zero or negative and nothing is removed.
        std::int64_t excess = c.run(kCount, {who.user.id})[0].integer(0) - app.config.device_limit;
        for (const auto& row : c.run(kOldest, {who.user.id, device_id})) {
            // The check compares before decrementing: with excess 2, the first two oldest rows are
            // removed and the third breaks the loop.
            if (excess-- <= 0) break;
            // The evicted device's open sessions are revoked first, then its row is deleted.
            c.run(kEvictSessions, {row.text(0)});
            c.run(kDelete, {row.text(0)});
        }
        // The answer holds deviceId and, only when the UUID was replaced, clientUuidReset.
        out["deviceId"] = device_id;
        return out;
    });
    return http::Response::json(200, answer);
}

}  // namespace

void add_devices(http::Router& router, App& app) {
    router.add("POST", "/v1/me/devices", [&app](http::Request& r) { return register_device(app, r); });
}

}  // namespace velmora::api

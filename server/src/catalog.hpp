#pragma once
// The catalog the admin command line edits and the public endpoints read: plans and prices,
// the media rules pack, the region table, the nodes.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/database.hpp"

namespace velmora::catalog {

struct Plan {
    std::string code;
    std::string period;  // "yearly", "monthly", "quarterly"
    std::int64_t period_days;
    std::int64_t monthly_amount_minor;
    std::int64_t period_amount_minor;
    std::string currency;
};

struct Node {
    std::string name;
    std::string host;
    std::int64_t port;
    std::string params;  // query text of the vless link, e.g. "type=tcp&security=reality&sni=..."
};

// Plan codes are "velmora_desktop_" + the period.
std::string plan_code(const std::string& period);
bool valid_period(const std::string& period);

std::vector<Plan> plans(db::Database& db);
std::optional<Plan> plan_by_code(db::Database& db, const std::string& code);
void set_plan(db::Database& db, const Plan& plan);
bool remove_plan(db::Database& db, const std::string& period);

struct Pricing {
    std::string symbol;  // "¥" until one is set
    std::vector<Plan> plans;
};
// The currency symbol and the plans come from one read: this statement, with these parameters.
const db::Statement& pricing_statement();
db::Params pricing_params();
Pricing pricing_from(const db::Rows& rows);
void set_currency_symbol(db::Database& db, const std::string& symbol);

// {"version": text, "media": {"domains": [...], "ips": [...]}}
nlohmann::json rules_pack(db::Database& db);
// Throws std::runtime_error when the pack is not of that shape.
void set_rules_pack(db::Database& db, const nlohmann::json& pack);

std::vector<std::pair<std::string, std::string>> regions(db::Database& db);
void set_region(db::Database& db, const std::string& cidr, const std::string& city);
bool remove_region(db::Database& db, const std::string& cidr);
// The city of the most specific range holding the address, or "".
std::string city_of(db::Database& db, const std::string& ip);

std::vector<Node> nodes(db::Database& db);
void set_node(db::Database& db, const Node& node);
bool remove_node(db::Database& db, const std::string& name);

}  // namespace velmora::catalog

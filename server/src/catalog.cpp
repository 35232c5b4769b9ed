/*
 * Reads and writes the catalog in the database: plans, settings such as the currency symbol and
 * the rules pack, address-range regions, and nodes. Each read or change runs one prepared
 * statement from the table below through db::Database. Setters check their input and throw
 * std::runtime_error before writing anything. Removers report whether a row went, using RETURNING.
 * Pricing is split into a statement, its parameters and a row decoder, so a caller can run that
 * single read itself and hand the rows to pricing_from.
 */
#include "catalog.hpp"

#include <stdexcept>

#include "network_range.hpp"

namespace velmora::catalog {
namespace {

// Ordered by the period text, so plans come out as monthly, quarterly, yearly.
const db::Statement kPlans{"plans_all",
                           "SELECT code, period, period_days, monthly_amount_minor, period_amount_minor, currency "
                           "FROM plans ORDER BY period"};
const db::Statement kPlanByCode{"plan_by_code",
                                "SELECT code, period, period_days, monthly_amount_minor, period_amount_minor, "
                                "currency FROM plans WHERE code = $1"};
// When a code already exists, its period stays as first inserted; only the days, amounts and
// currency are replaced.
const db::Statement kSetPlan{
    "plan_upsert",
    "INSERT INTO plans (code, period, period_days, monthly_amount_minor, period_amount_minor, currency) "
    "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (code) DO UPDATE SET period_days = excluded.period_days, "
    "monthly_amount_minor = excluded.monthly_amount_minor, period_amount_minor = excluded.period_amount_minor, "
    "currency = excluded.currency"};
// The price list in one statement: the symbol (NULL when none is set) on every row, one row per
// plan, and a single row without a plan when there are none.
const db::Statement kPricing{"pricing",
                             "SELECT s.value, p.code, p.period, p.period_days, p.monthly_amount_minor, "
                             "p.period_amount_minor, p.currency FROM (SELECT 1 AS one) o "
                             "LEFT JOIN settings s ON s.key = $1 LEFT JOIN plans p ON TRUE ORDER BY p.period"};
// Deletes by period, not by code. RETURNING yields one row per deleted plan, so an empty result
// means nothing matched.
const db::Statement kRemovePlan{"plan_delete", "DELETE FROM plans WHERE period = $1 RETURNING code"};
const db::Statement kSetting{"setting_get", "SELECT value FROM settings WHERE key = $1"};
const db::Statement kSetSetting{"setting_upsert",
                                "INSERT INTO settings (key, value) VALUES ($1, $2) "
                                "ON CONFLICT (key) DO UPDATE SET value = excluded.value"};
const db::Statement kRegions{"regions_all", "SELECT network, city FROM regions ORDER BY network"};
const db::Statement kSetRegion{"region_upsert",
                               "INSERT INTO regions (network, city) VALUES ($1, $2) "
                               "ON CONFLICT (network) DO UPDATE SET city = excluded.city"};
const db::Statement kRemoveRegion{"region_delete", "DELETE FROM regions WHERE network = $1 RETURNING network"};
const db::Statement kNodes{"nodes_all", "SELECT name, host, port, params FROM nodes ORDER BY position, name"};
// A new node gets a position one past the current highest, which is 1 in an empty table, so nodes
// list in insertion order. An update keeps the node's existing position.
const db::Statement kSetNode{
    "node_upsert",
    "INSERT INTO nodes (name, host, port, params, position) "
    "VALUES ($1, $2, $3, $4, (SELECT COALESCE(MAX(position), 0) + 1 FROM nodes)) "
    "ON CONFLICT (name) DO UPDATE SET host = excluded.host, port = excluded.port, params = excluded.params"};
const db::Statement kRemoveNode{"node_delete", "DELETE FROM nodes WHERE name = $1 RETURNING name"};

const char* const kCurrencySymbolKey = "currency_symbol";

// Reads six consecutive columns starting at `at`. Pricing rows carry the symbol in column 0, so
// they pass 1.
Plan plan_from(const db::Row& r, std::size_t at = 0) {
    return Plan{r.text(at), r.text(at + 1), r.integer(at + 2), r.integer(at + 3), r.integer(at + 4), r.text(at + 5)};
}

// No row for the key gives nullopt. A stored value is returned as text.
std::optional<std::string> setting(db::Database& db, const std::string& key) {
    auto rows = db.run(kSetting, {key});
    if (rows.empty()) return std::nullopt;
    return rows[0].text(0);
}

}  // namespace

std::string plan_code(const std::string& period) { return "velmora_desktop_" + period; }

bool valid_period(const std::string& period) {
    return period == "yearly" || period == "monthly" || period == "quarterly";
}

std::vector<Plan> plans(db::Database& db) {
    std::vector<Plan> out;
    for (const auto& r : db.run(kPlans)) out.push_back(plan_from(r));
    return out;
}

std::optional<Plan> plan_by_code(db::Database& db, const std::string& code) {
    auto rows = db.run(kPlanByCode, {code});
    if (rows.empty()) return std::nullopt;
    return plan_from(rows[0]);
}

void set_plan(db::Database& db, const Plan& p) {
    if (!valid_period(p.period)) throw std::runtime_error("period must be yearly, monthly or quarterly");
    // Days and the period amount must be above zero, while a monthly amount of 0 is accepted.
    if (p.period_days <= 0 || p.monthly_amount_minor < 0 || p.period_amount_minor <= 0) {
        throw std::runtime_error("days and the period amount must be positive, the monthly amount not negative");
    }
    // Only the length is checked, so any three characters pass.
    if (p.currency.size() != 3) throw std::runtime_error("currency must be a three-letter code");
    db.run(kSetPlan, {p.code, p.period, p.period_days, p.monthly_amount_minor, p.period_amount_minor, p.currency});
}

bool remove_plan(db::Database& db, const std::string& period) { return !db.run(kRemovePlan, {period}).empty(); }

const db::Statement& pricing_statement() { return kPricing; }

db::Params pricing_params() { return {std::string(kCurrencySymbolKey)}; }

Pricing pricing_from(const db::Rows& rows) {
    // rows.at(0) holds for kPricing, because its one-row subquery always yields at least one row.
    // A NULL symbol falls back to "¥".
    Pricing out{rows.at(0).opt_text(0).value_or("¥"), {}};
    for (const auto& r : rows) {
        // The lone row that exists when there are no plans has a NULL code and is skipped, leaving
        // plans empty.
        if (!r.is_null(1)) out.plans.push_back(plan_from(r, 1));
    }
    return out;
}

void set_currency_symbol(db::Database& db, const std::string& symbol) {
    if (symbol.empty()) throw std::runtime_error("the currency symbol is empty");
    db.run(kSetSetting, {std::string(kCurrencySymbolKey), symbol});
}

nlohmann::json rules_pack(db::Database& db) {
    auto text = setting(db, "rules_pack");
    if (text) {
        // Parsed with exceptions turned off. Stored text that does not parse falls through to the
        // default pack below instead of throwing.
        auto pack = nlohmann::json::parse(*text, nullptr, false);
        if (!pack.is_discarded()) return pack;
    }
    // Default pack: version "0" with empty domain and ip lists.
    return {{"version", "0"}, {"media", {{"domains", nlohmann::json::array()}, {"ips", nlohmann::json::array()}}}};
}

void set_rules_pack(db::Database& db, const nlohmann::json& pack) {
    auto list_of_text = [](const nlohmann::json& j) {
        if (!j.is_array()) return false;
        for (const auto& e : j) {
            if (!e.is_string()) return false;
        }
        return true;
    };
    // A missing domains or ips key reads as null through value(), which list_of_text rejects. So
    // both keys must be present and must be arrays of strings.
    if (!pack.is_object() || !pack.contains("version") || !pack["version"].is_string() || !pack.contains("media") ||
        !pack["media"].is_object() || !list_of_text(pack["media"].value("domains", nlohmann::json())) ||
        !list_of_text(pack["media"].value("ips", nlohmann::json()))) {
        throw std::runtime_error("a rules pack is {\"version\": text, \"media\": {\"domains\": [text], \"ips\": [text]}}");
    }
    // Rebuilt from the checked keys only, so any extra keys in the input are dropped before
    // storing.
    nlohmann::json clean{{"version", pack["version"]},
                         {"media", {{"domains", pack["media"]["domains"]}, {"ips", pack["media"]["ips"]}}}};
    db.run(kSetSetting, {std::string("rules_pack"), clean.dump()});
}

std::vector<std::pair<std::string, std::string>> regions(db::Database& db) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : db.run(kRegions)) out.emplace_back(r.text(0), r.text(1));
    return out;
}

void set_region(db::Database& db, const std::string& cidr, const std::string& city) {
    if (!NetworkRange::parse(cidr)) throw std::runtime_error("not an address range: " + cidr);
    if (city.empty()) throw std::runtime_error("the city is empty");
    db.run(kSetRegion, {cidr, city});
}

bool remove_region(db::Database& db, const std::string& cidr) { return !db.run(kRemoveRegion, {cidr}).empty(); }

std::string city_of(db::Database& db, const std::string& ip) {
    std::string city;
    int best = -1;
    for (const auto& [network, name] : regions(db)) {
        auto range = NetworkRange::parse(network);
        if (range && range->prefix > best && range->contains(ip)) {
            best = range->prefix;
            city = name;
        }
    }
    return city;
}

std::vector<Node> nodes(db::Database& db) {
    std::vector<Node> out;
    for (const auto& r : db.run(kNodes)) out.push_back(Node{r.text(0), r.text(1), r.integer(2), r.text(3)});
    return out;
}

void set_node(db::Database& db, const Node& node) {
    auto bad = [](const std::string& s, const char* forbidden) { return s.find_first_of(forbidden) != std::string::npos; };
    // The host may not hold characters that would change how the link is split, and brackets are
    // refused because the link builder adds them itself for IPv6. Params may not hold '#', since
    // '#' starts the name fragment.
    if (node.name.empty() || node.host.empty() || bad(node.host, "@/?#[] \r\n") || node.port < 1 || node.port > 65535 ||
        bad(node.params, "# \r\n")) {
        throw std::runtime_error("a node needs a name, a host without @/?#[] or blanks (IPv6 without brackets), a port 1-65535 and query parameters "
                                 "without # or blanks");
    }
    db.run(kSetNode, {node.name, node.host, node.port, node.params});
}

bool remove_node(db::Database& db, const std::string& name) { return !db.run(kRemoveNode, {name}).empty(); }

}  // namespace velmora::catalog

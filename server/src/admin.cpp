/*
 * Runs one administrative command against the database and writes its results to `out` and its
 * errors to `err`. It returns 0 on success, 1 when any step throws, and 2 when no command is given
 * or the command is unknown. One pass over the arguments pulls out --config and --database, and
 * everything else becomes the command and its operands. The schema is migrated before every
 * command, so even a listing on a fresh database finds its tables. Each branch checks its operand
 * count through `need` and then hands off to the catalog or accounts functions, or runs its own
 * statement.
 */
#include "admin.hpp"

#include <fstream>
#include <functional>
#include <map>

#include "accounts.hpp"
#include "catalog.hpp"
#include "config.hpp"
#include "db/database.hpp"
#include "time_text.hpp"

namespace velmora::admin {
namespace {

// Written to `err`, with exit code 2, when no command is given or the command is none of those
// listed.
const char* const kUsage =
    "usage: velmora-server admin [--config FILE] [--database URL] COMMAND\n"
    "  migrate                                   create or update the schema\n"
    "  node-set NAME HOST PORT [PARAMS]          add or change a node (PARAMS: vless query, e.g.\n"
    "                                            type=tcp&security=none&encryption=none)\n"
    "  node-list | node-remove NAME\n"
    "  node-clients                              JSON list {id, email} of entitled accounts, for the nodes\n"
    "  plan-set PERIOD DAYS MONTHLY_MINOR PERIOD_MINOR [CURRENCY]\n"
    "                                            PERIOD: yearly, monthly or quarterly; CURRENCY default CNY\n"
    "  plan-list | plan-remove PERIOD\n"
    "  currency-symbol SYMBOL                    symbol of the price list (default ¥)\n"
    "  rules-set FILE                            media rules pack {version, media: {domains, ips}}\n"
    "  rules-show\n"
    "  region-set CIDR CITY | region-remove CIDR | region-list\n"
    "  grant EMAIL DAYS [PERIOD]                 extend an account's membership (creates the account)\n";

// $1 is the current time in milliseconds, so only memberships still running are listed. Column 0
// (node_uuid) is sent as "id".
const db::Statement kEntitled{"admin_entitled",
                              "SELECT node_uuid, email FROM users WHERE entitlement_expires_at > $1 ORDER BY email"};
// $1 is the account id, $2 the plan code and $3 the new expiry in milliseconds.
const db::Statement kGrant{"admin_grant",
                           "UPDATE users SET plan_code = $2, entitlement_expires_at = $3 WHERE id = $1"};

// Accepts only 1 to 18 plain decimal digits, so signs, spaces and hex are refused. Eighteen digits
// stay below the int64 maximum of about 9.2e18, so std::stoll cannot overflow on accepted text.
std::int64_t number(const std::string& text, const char* what) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
        throw std::runtime_error(std::string(what) + " must be a whole number: " + text);
    }
    return std::stoll(text);
}

}  // namespace

int run(const std::vector<std::string>& all, const Clock& clock, std::ostream& out, std::ostream& err) {
    std::string database;
    std::vector<std::string> args;
    try {
        for (std::size_t i = 0; i < all.size(); ++i) {
            // A flag given as the last argument has no value, so it is kept as an ordinary
            // argument. When both flags appear, the later one wins; --config takes only the
            // database field from the file.
            if ((all[i] == "--config" || all[i] == "--database") && i + 1 < all.size()) {
                database = all[i] == "--config" ? load_config_file(all[i + 1]).database : all[i + 1];
                ++i;
            } else {
                args.push_back(all[i]);
            }
        }
        if (args.empty()) {
            err << kUsage;
            return 2;
        }
        // With neither flag, the database of a default Config is used.
        if (database.empty()) database = Config{}.database;
        auto db = db::open(database);
        // Migration runs for every command, so the "migrate" command itself only checks that it
        // got no operands.
        db::migrate(*db);
        const std::string& command = args[0];
        // min and max count the operands after the command name. args is non-empty here, so
        // args.size() - 1 cannot wrap.
        auto need = [&](std::size_t min, std::size_t max) {
            if (args.size() - 1 < min || args.size() - 1 > max) throw std::runtime_error("wrong arguments for " + command);
        };
        if (command == "migrate") {
            need(0, 0);
        } else if (command == "node-set") {
            need(3, 4);
            // PARAMS is optional and becomes an empty string when left out.
            catalog::set_node(*db, {args[1], args[2], number(args[3], "PORT"), args.size() > 4 ? args[4] : ""});
        } else if (command == "node-list") {
            need(0, 0);
            for (const auto& n : catalog::nodes(*db)) out << n.name << "\t" << n.host << ":" << n.port << "\t" << n.params << "\n";
        } else if (command == "node-remove") {
            need(1, 1);
            if (!catalog::remove_node(*db, args[1])) throw std::runtime_error("no node " + args[1]);
        } else if (command == "node-clients") {
            need(0, 0);
            nlohmann::json list = nlohmann::json::array();
            // Prints JSON with a two-space indent; the list is an empty array when no account is
            // entitled.
            for (const auto& r : db->run(kEntitled, {clock.now_ms()})) list.push_back({{"id", r.text(0)}, {"email", r.text(1)}});
            out << list.dump(2) << "\n";
        } else if (command == "plan-set") {
            need(4, 5);
            if (!catalog::valid_period(args[1])) throw std::runtime_error("PERIOD must be yearly, monthly or quarterly");
            // The plan code is not typed in but derived from PERIOD by catalog::plan_code;
            // CURRENCY defaults to CNY.
            catalog::set_plan(*db, {catalog::plan_code(args[1]), args[1], number(args[2], "DAYS"),
                                    number(args[3], "MONTHLY_MINOR"), number(args[4], "PERIOD_MINOR"),
                                    args.size() > 5 ? args[5] : "CNY"});
        } else if (command == "plan-list") {
            need(0, 0);
            for (const auto& p : catalog::plans(*db)) {
                out << p.period << "\t" << p.code << "\t" << p.period_days << " days\t" << p.monthly_amount_minor
                    << "/month\t" << p.period_amount_minor << " " << p.currency << "\n";
            }
        } else if (command == "plan-remove") {
            need(1, 1);
            if (!catalog::remove_plan(*db, args[1])) throw std::runtime_error("no plan " + args[1]);
        } else if (command == "currency-symbol") {
            need(1, 1);
            catalog::set_currency_symbol(*db, args[1]);
        } else if (command == "rules-set") {
            need(1, 1);
            std::ifstream in(args[1]);
            if (!in) throw std::runtime_error("cannot read " + args[1]);
            // Parsing with exceptions turned off gives a discarded value for malformed JSON, which
            // the next line turns into a readable error.
            auto pack = nlohmann::json::parse(in, nullptr, false);
            if (pack.is_discarded()) throw std::runtime_error(args[1] + " is not valid JSON");
            catalog::set_rules_pack(*db, pack);
        } else if (command == "rules-show") {
            need(0, 0);
            out << catalog::rules_pack(*db).dump(2) << "\n";
        } else if (command == "region-set") {
            need(2, 2);
            catalog::set_region(*db, args[1], args[2]);
        } else if (command == "region-remove") {
            need(1, 1);
            if (!catalog::remove_region(*db, args[1])) throw std::runtime_error("no region " + args[1]);
        } else if (command == "region-list") {
            need(0, 0);
            for (const auto& [network, city] : catalog::regions(*db)) out << network << "\t" << city << "\n";
        } else if (command == "grant") {
            need(2, 3);
            auto email = accounts::normalize_email(args[1]);
            if (!email) throw std::runtime_error("not an e-mail address: " + args[1]);
            std::int64_t days = number(args[2], "DAYS");
            std::string period = args.size() > 3 ? args[3] : "monthly";
            if (!catalog::valid_period(period)) throw std::runtime_error("PERIOD must be yearly, monthly or quarterly");
            auto user = accounts::find_or_create_user(*db, *email, clock.now_ms());
            // The grant extends from whichever is later, now or the current expiry. An account
            // entitled for 10 more days that is granted 30 ends 40 days from now, while an expired
            // account gets 30 days from now.
            std::int64_t from = std::max(clock.now_ms(), user.entitlement_expires_at.value_or(0));
            // Each day adds 86,400,000 ms, so 30 days add 2,592,000,000 ms.
            std::int64_t until = from + days * 86'400'000;
            // The plan code follows PERIOD, which defaults to monthly, and it replaces the
            // account's previous plan code.
            db->run(kGrant, {user.id, catalog::plan_code(period), until});
            out << *email << " entitled until " << iso_time(until) << "\n";
        } else {
            err << kUsage;
            return 2;
        }
        return 0;
    } catch (const std::exception& e) {
        err << "velmora-server admin: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace velmora::admin

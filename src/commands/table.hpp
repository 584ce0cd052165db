#pragma once
// The command table's building blocks: argument kinds, rows, the values a
// command receives and the dispatch engine that works over any table.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/bridge.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tessel::commands {

enum class Kind {
    string,
    optional_string,
    u64,
    u32,
    number,
    string_list,
    string_pairs,
    json_value,
    ordered_json_value,  // any JSON value, its object keys in the order the page wrote them
    record,
    channel,
};

// A record's reader: refuses what its record cannot hold, passes the rest on.
using RecordReader = Result<Json> (*)(const Json& value);

struct ArgSpec {
    std::string_view key;  // empty: no argument in this slot
    Kind kind = Kind::string;
    RecordReader record = nullptr;  // for Kind::record; null means "any JSON object"
};

using Pairs = std::vector<std::pair<std::string, std::string>>;
using ArgValue = std::variant<std::monostate, std::string, std::uint64_t, double, std::vector<std::string>, Pairs, Json,
                              std::shared_ptr<bridge::Channel>, OrderedJson>;

// The arguments of one call, in the row's order, as read.
class Args {
public:
    explicit Args(std::vector<ArgValue> values = {}) : m_values(std::move(values)) {}
    const std::string& text(std::size_t i) const { return std::get<std::string>(m_values.at(i)); }
    std::optional<std::string> optional_text(std::size_t i) const {
        if (auto* s = std::get_if<std::string>(&m_values.at(i))) return *s;
        return std::nullopt;
    }
    std::uint64_t whole(std::size_t i) const { return std::get<std::uint64_t>(m_values.at(i)); }
    double number(std::size_t i) const { return std::get<double>(m_values.at(i)); }
    const std::vector<std::string>& texts(std::size_t i) const { return std::get<std::vector<std::string>>(m_values.at(i)); }
    const Pairs& pairs(std::size_t i) const { return std::get<Pairs>(m_values.at(i)); }
    const Json& json(std::size_t i) const { return std::get<Json>(m_values.at(i)); }
    const OrderedJson& ordered_json(std::size_t i) const { return std::get<OrderedJson>(m_values.at(i)); }
    const std::shared_ptr<bridge::Channel>& channel(std::size_t i) const {
        return std::get<std::shared_ptr<bridge::Channel>>(m_values.at(i));
    }
    std::size_t size() const { return m_values.size(); }

private:
    std::vector<ArgValue> m_values;
};

struct Call {
    std::string_view command;
    std::string label;  // the calling window
    Args args;
    std::string raw_args;  // the argument object's text as the page sent it
};

// The command's success: a JSON value, raw bytes, or (for a restart that could
// not be posted) no settlement at all.
using Bytes = std::vector<std::uint8_t>;
struct Unsettled {};
using Answer = std::variant<Json, Bytes, Unsettled, OrderedJson>;

using Handler = Result<Answer> (*)(const Call& call);

enum class Runs { main_thread, task };

// The main-window guard: a row with a sentence here answers only "main".
inline constexpr std::string_view ANY_WINDOW = {};
inline constexpr std::string_view MAIN_FOR_NOTCH = "Only Tessel's main window can update the pill";
inline constexpr std::string_view MAIN_FOR_DROP = "Only Tessel's main window can read a dropped file";
inline constexpr std::string_view MAIN_FOR_GIVE_BACK = "Only Tessel's main window can give back a dropped file";
inline constexpr std::string_view MAIN_FOR_NOTIFY = "Only Tessel's main window can post Pim's notifications";

inline constexpr std::size_t MAX_ARGS = 4;

struct Row {
    std::string_view name;
    std::array<ArgSpec, MAX_ARGS> args;
    Runs runs;
    std::string_view main_only;  // the guard's sentence; empty: every window may call
    Handler run;
};

// Reads a row's arguments from the call's argument object: table order, channel
// arguments last, first refusal wins and names the command and the key.
Result<Args> read_arguments(const Row& row, const bridge::Invocation& call);

// The dispatcher over any table (the real one or a test's).
void dispatch_in(std::span<const Row> table, bridge::Invocation call, std::shared_ptr<bridge::Reply> reply);

// The fixed table of the program's commands.
std::span<const Row> command_table();

}  // namespace tessel::commands

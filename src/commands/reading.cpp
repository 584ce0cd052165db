/*
 * Turns a command's JSON arguments into typed values, following the row's argument specs in order,
 * and refuses the first bad one with a sentence naming the command and the key. read_arguments
 * counts the specs, checks that the payload can hold keys, and hands each value to read_one, which
 * checks its kind. whole_number backs both integer kinds and the channel id. Ordered values are
 * read again from the raw text so their key order survives, and channels are opened only after
 * every other argument has been accepted.
 */
#include <cmath>
#include <limits>

#include "commands/table.hpp"

namespace tessel::commands {
namespace {

Result<ArgValue> missing(const Row& row, std::string_view key) {
    return fail("Command " + std::string(row.name) + " is missing its " + std::string(key) + " argument.");
}

// Produces, for example, "Command foo got an invalid path argument: expected a string."
Result<ArgValue> invalid(const Row& row, std::string_view key, std::string_view expected) {
    return fail("Command " + std::string(row.name) + " got an invalid " + std::string(key) + " argument: expected " +
                std::string(expected) + ".");
}

// A whole JSON number from 0 to max. A float is whole only when it has no fraction.
std::optional<std::uint64_t> whole_number(const Json& v, std::uint64_t max) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n <= max) return n;
        return std::nullopt;
    }
    if (v.is_number_integer()) {  // signed here means negative
        auto n = v.get<std::int64_t>();
        if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
        return std::nullopt;
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // 2^64 is the first double past the largest unsigned 64-bit value.
        const double limit = max == std::numeric_limits<std::uint64_t>::max() ? 18446744073709551616.0
                                                                                : static_cast<double>(max) + 1.0;
        // For u32 the limit is 4294967296.0: 3.0 passes, 3.5 fails the trunc test, and
        // 4294967296.0 fails d < limit. NaN, infinities and negative values fail before the cast,
        // so the cast never leaves the range.
        if (std::isfinite(d) && d >= 0.0 && std::trunc(d) == d && d < limit) return static_cast<std::uint64_t>(d);
    }
    return std::nullopt;
}

// A null v means the key is absent, and only optional_string accepts that. A JSON null that is
// present reaches the kind checks, so every kind except optional_string, json_value,
// ordered_json_value and a record reader that accepts it refuses it.
Result<ArgValue> read_one(const Row& row, const ArgSpec& spec, const Json* v, const bridge::Invocation& call) {
    if (v == nullptr) {
        if (spec.kind == Kind::optional_string) return ArgValue{};
        return missing(row, spec.key);
    }
    switch (spec.kind) {
        case Kind::string:
            if (v->is_string()) return ArgValue{v->get<std::string>()};
            return invalid(row, spec.key, "a string");
        case Kind::optional_string:
            if (v->is_null()) return ArgValue{};
            if (v->is_string()) return ArgValue{v->get<std::string>()};
            return invalid(row, spec.key, "a string or null");
        case Kind::u64:
            if (auto n = whole_number(*v, std::numeric_limits<std::uint64_t>::max())) return ArgValue{*n};
            return invalid(row, spec.key, "a whole number from 0 to 18446744073709551615");
        case Kind::u32:
            if (auto n = whole_number(*v, std::numeric_limits<std::uint32_t>::max())) return ArgValue{*n};
            return invalid(row, spec.key, "a whole number from 0 to 4294967295");
        case Kind::number:
            if (v->is_number()) return ArgValue{v->get<double>()};
            return invalid(row, spec.key, "a number");
        case Kind::string_list: {
            if (!v->is_array()) return invalid(row, spec.key, "a list of strings");
            std::vector<std::string> items;
            items.reserve(v->size());
            for (const auto& item : *v) {
                if (!item.is_string()) return invalid(row, spec.key, "a list of strings");
                items.push_back(item.get<std::string>());
            }
            return ArgValue{std::move(items)};
        }
        case Kind::string_pairs: {
            if (!v->is_array()) return invalid(row, spec.key, "a list of pairs of strings");
            Pairs items;
            items.reserve(v->size());
            for (const auto& item : *v) {
                if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_string())
                    return invalid(row, spec.key, "a list of pairs of strings");
                items.emplace_back(item[0].get<std::string>(), item[1].get<std::string>());
            }
            return ArgValue{std::move(items)};
        }
        case Kind::json_value:
            return ArgValue{*v};
        case Kind::ordered_json_value: {
            // Read again from the text as sent: the parsed arguments hold
            // their keys sorted.
            if (!call.raw_args.empty()) {
                // If the raw text does not parse, is not an object or lacks the key, the sorted
                // copy below is used instead.
                auto whole = parse_json<OrderedJson>(call.raw_args);
                if (whole && whole->is_object()) {
                    auto it = whole->find(std::string(spec.key));
                    if (it != whole->end()) return ArgValue{OrderedJson(std::move(*it))};
                }
            }
            return ArgValue{OrderedJson(*v)};
        }
        case Kind::record: {
            if (spec.record == nullptr) {
                if (v->is_object()) return ArgValue{*v};
                return invalid(row, spec.key, "an object");
            }
            auto read = spec.record(*v);
            if (!read) {
                std::string reason = read.error().message;
                // The reader's sentence is embedded mid-sentence, so its own full stop is dropped
                // to leave exactly one. "bad size." becomes "...argument: bad size."
                if (!reason.empty() && reason.back() == '.') reason.pop_back();
                return fail("Command " + std::string(row.name) + " got an invalid " + std::string(spec.key) +
                            " argument: " + reason + ".");
            }
            return ArgValue{*std::move(read)};
        }
        case Kind::channel: {
            const char* expected = "a channel from the calling page";
            if (!v->is_object()) return invalid(row, spec.key, expected);
            auto id = v->find(bridge::CHANNEL_KEY);
            if (id == v->end()) return invalid(row, spec.key, expected);
            auto n = whole_number(*id, std::numeric_limits<std::uint64_t>::max());
            // The value must be an object whose CHANNEL_KEY holds a whole number, and the
            // invocation must be able to open channels. A throw or a null from open_channel gives
            // the same refusal as a malformed id.
            if (!n || !call.open_channel) return invalid(row, spec.key, expected);
            std::shared_ptr<bridge::Channel> channel;
            try {
                channel = call.open_channel(*n);
            } catch (const std::exception&) {
                channel = nullptr;
            }
            if (!channel) return invalid(row, spec.key, expected);
            return ArgValue{std::move(channel)};
        }
    }
    // Reached only for a kind that no case above returns for.
    return invalid(row, spec.key, "a known kind of value");
}

}  // namespace

Result<Args> read_arguments(const Row& row, const bridge::Invocation& call) {
    std::vector<ArgValue> values(MAX_ARGS);
    std::size_t count = 0;
    while (count < MAX_ARGS && !row.args[count].key.empty()) ++count;
    values.resize(count);
    if (count == 0) return Args{};  // no JSON arguments: the payload is not looked at

    // No object at all reads as an empty one; anything else (raw bytes, a list,
    // a bare value) cannot hold the keys, so the first key is refused.
    const Json& object = call.args;
    // A null payload behaves like {}, so each key reads as absent. Required keys are then refused
    // as missing, while optional strings read as empty.
    const bool usable = object.is_object() || object.is_null();
    auto lookup = [&](std::string_view key) -> const Json* {
        if (!object.is_object()) return nullptr;
        auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    };

    // Channels are opened last, once every other argument has been accepted.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < count; ++i) {
            const ArgSpec& spec = row.args[i];
            // Pass 0 takes every non-channel spec and pass 1 only the channels. Any refusal in
            // pass 0 therefore returns before any channel has been opened.
            if ((spec.kind == Kind::channel) != (pass == 1)) continue;
            if (!usable) {
                auto refused = invalid(row, spec.key, "the arguments as a JSON object");
                // The refusal names whichever spec comes first in pass order: the first
                // non-channel key, or the first channel when the row has only channels.
                return std::unexpected(refused.error());
            }
            auto value = read_one(row, spec, lookup(spec.key), call);
            if (!value) return std::unexpected(value.error());
            // Results are stored at the spec's own index, so Args keeps spec order even though
            // channels are read last.
            values[i] = *std::move(value);
        }
    }
    return Args{std::move(values)};
}

}  // namespace tessel::commands

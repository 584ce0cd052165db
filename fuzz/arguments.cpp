// A page's command arguments against every row of the real command table, as
// the shell hands them over (the text and its plain parse). Only the reading
// step runs; no command body is called.
// Input: 1 byte picking the row, then the argument object's JSON text.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <variant>

#include "check.hpp"
#include "commands/table.hpp"
#include "core/bridge.hpp"
#include "core/json.hpp"

using namespace tessel;
using namespace tessel::commands;

namespace {

class Quiet : public bridge::Channel {
public:
    Result<void> send(const Json&) override { return {}; }
};

void check_values(const Row& row, const Args& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        switch (row.args[i].kind) {
            case Kind::string: (void)args.text(i); break;
            case Kind::optional_string: (void)args.optional_text(i); break;
            case Kind::u64: (void)args.whole(i); break;
            case Kind::u32: FUZZ_CHECK(args.whole(i) <= std::numeric_limits<std::uint32_t>::max()); break;
            case Kind::number: (void)args.number(i); break;
            case Kind::string_list: (void)args.texts(i); break;
            case Kind::string_pairs: (void)args.pairs(i); break;
            case Kind::json_value:
            case Kind::record: (void)args.json(i).dump(-1, ' ', false, Json::error_handler_t::replace); break;
            case Kind::ordered_json_value:
                (void)args.ordered_json(i).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
                break;
            case Kind::channel: FUZZ_CHECK(args.channel(i) != nullptr); break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const auto table = command_table();
    const Row& row = table[in.take<std::uint8_t>() % table.size()];

    bridge::Invocation call;
    call.name = std::string(row.name);
    call.label = "main";
    call.raw_args = std::string(in.rest());
    call.args = Json::parse(call.raw_args, nullptr, false);
    if (call.args.is_discarded()) return 0;
    call.open_channel = [](std::uint64_t) -> std::shared_ptr<bridge::Channel> { return std::make_shared<Quiet>(); };

    auto args = read_arguments(row, call);
    if (args) check_values(row, *args);
    else FUZZ_CHECK(!args.error().message.empty());
    return 0;
}

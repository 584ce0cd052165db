#include "commands/dispatcher.hpp"

#include <mutex>

#include "commands/host.hpp"
#include "commands/table.hpp"
#include "core/log.hpp"
#include "core/main_thread.hpp"
#include "core/runtime.hpp"

namespace tessel::commands {
namespace {

std::mutex g_host_mutex;
std::shared_ptr<Host> g_host;

const Row* find_row(std::span<const Row> table, std::string_view name) {
    // Exact bytes, case and all: no trimming, folding or aliases.
    for (const Row& row : table)
        if (row.name.size() == name.size() && row.name == name) return &row;
    return nullptr;
}

void settle(bridge::Reply& reply, Result<Answer> outcome) {
    if (!outcome) {
        reply.reject(std::move(outcome.error().message));
        return;
    }
    if (auto* json = std::get_if<Json>(&*outcome))
        reply.resolve(std::move(*json));
    else if (auto* bytes = std::get_if<Bytes>(&*outcome))
        reply.resolve_bytes(std::move(*bytes));
    else if (auto* ordered = std::get_if<OrderedJson>(&*outcome))
        reply.resolve_ordered(*ordered);
    // Unsettled: the process is restarting; the page goes away with it.
}

// Reads the arguments, applies the guard, runs the command, settles the reply once.
void run_row(const Row& row, const bridge::Invocation& invocation, bridge::Reply& reply) {
    auto args = read_arguments(row, invocation);
    if (!args) {
        reply.reject(std::move(args.error().message));
        return;
    }
    if (!row.main_only.empty() && invocation.label != "main") {
        reply.reject(std::string(row.main_only));
        return;
    }
    // Callers without the page's text (tools, tests) get the parsed value's.
    Call call{row.name, invocation.label, *std::move(args),
              invocation.raw_args.empty() ? invocation.args.dump() : invocation.raw_args};
    Result<Answer> outcome = fail("Something went wrong inside Tessel.");
    try {
        outcome = row.run(call);
    } catch (const std::exception& e) {
        log::error("commands", std::string(row.name) + " failed: " + e.what());
    }
    settle(reply, std::move(outcome));
}

}  // namespace

void set_host(std::shared_ptr<Host> host) {
    std::lock_guard lock(g_host_mutex);
    g_host = std::move(host);
}

std::shared_ptr<Host> host() {
    std::lock_guard lock(g_host_mutex);
    return g_host;
}

void dispatch_in(std::span<const Row> table, bridge::Invocation call, std::shared_ptr<bridge::Reply> reply) {
    const Row* row = find_row(table, call.name);
    if (row == nullptr) {
        reply->reject("Tessel has no command called \"" + call.name + "\".");
        return;
    }
    if (row->runs == Runs::task) {
        // The main thread never waits for a task; its reply comes from the task.
        runtime::global().spawn([row, call = std::move(call), reply = std::move(reply)] { run_row(*row, call, *reply); });
        return;
    }
    if (main_thread::is_main()) {
        run_row(*row, call, *reply);
        return;
    }
    main_thread::post([row, call = std::move(call), reply = std::move(reply)] { run_row(*row, call, *reply); });
}

void dispatch(bridge::Invocation call, std::shared_ptr<bridge::Reply> reply) {
    dispatch_in(command_table(), std::move(call), std::move(reply));
}

}  // namespace tessel::commands

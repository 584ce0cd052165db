#include "core/log.hpp"

#include <cstdlib>
#include <iostream>
#include <mutex>

namespace tessel::log {
namespace {
std::mutex g_mutex;
Sink g_sink;
// TESSEL_LOG=1 prints records to standard error, for people debugging a run.
const bool g_stderr = [] {
    const char* v = std::getenv("TESSEL_LOG");
    return v != nullptr && *v != '\0' && *v != '0';
}();
}  // namespace

void set_sink(Sink sink) {
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}

void write(Level level, std::string_view module, std::string message) {
    Record record{level, std::string(module), std::move(message)};
    Sink sink;
    {
        std::lock_guard lock(g_mutex);
        sink = g_sink;
    }
    if (g_stderr) {
        static constexpr const char* NAMES[] = {"info", "warning", "error"};
        std::cerr << "[" << NAMES[static_cast<int>(level)] << "] " << record.module << ": " << record.message << "\n";
    }
    if (sink) sink(record);
}

}  // namespace tessel::log

/*
 * Holds the process-wide sink and the TESSEL_LOG switch, turns records into escaped one-line text,
 * and sends each written record to standard error and then to the sink. The sink is copied under
 * the mutex, so set_sink can run while other threads write.
 */
#include "core/log.hpp"

#include <cstdlib>
#include <cstdio>
#include <mutex>

namespace tessel::log {
namespace {
std::mutex g_mutex;
Sink g_sink;
// TESSEL_LOG=1 prints records to standard error, for people debugging a run.
const bool g_stderr = [] {
    const char* v = std::getenv("TESSEL_LOG");
    // Read once at static initialisation: an empty value, or any value whose first character is
    // '0', leaves standard error quiet.
    return v != nullptr && *v != '\0' && *v != '0';
}();
}  // namespace

void set_sink(Sink sink) {
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}

std::string format(const Record& record) {
    static constexpr const char* NAMES[] = {"info", "warning", "error"};
    std::string line = "[";
    // Indexed by the enum's order, so a new Level needs a name here at the same position.
    line += NAMES[static_cast<int>(record.level)];
    line += "] ";
    const auto append_escaped = [&line](std::string_view text) {
        for (const char c : text) {
            const auto b = static_cast<unsigned char>(c);
            if (c == '\n') {
                line += "\\n";
            } else if (c == '\r') {
                line += "\\r";
            } else if (c == '\t') {
                line += "\\t";
            } else if (b < 0x20 || b == 0x7F) {
                static constexpr char HEX[] = "0123456789abcdef";
                line += "\\x";
                line += HEX[b >> 4];
                line += HEX[b & 0xF];
            } else {
                line += c;
            }
        }
    };
    append_escaped(record.module);
    line += ": ";
    append_escaped(record.message);
    return line;
}

void write(Level level, std::string_view module, std::string message) {
    Record record{level, std::string(module), std::move(message)};
    Sink sink;
    {
        std::lock_guard lock(g_mutex);
        // The copy is called outside the lock, so a sink that logs or calls set_sink does not
        // deadlock on the non-recursive g_mutex.
        sink = g_sink;
    }
    if (g_stderr) {
        // One write per record, so lines from several threads never interleave.
        const std::string line = format(record) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    if (sink) sink(record);
}

}  // namespace tessel::log

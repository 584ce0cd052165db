#pragma once
// Diagnostic records carry a level and the module that wrote them. No sink is
// installed in the running application; tests install a recorder to see them.
// With TESSEL_LOG set (to anything but "0") every record also goes to standard
// error, one line each.
#include <functional>
#include <string>
#include <string_view>

namespace tessel::log {

enum class Level { info, warning, error };

struct Record {
    Level level;
    std::string module;
    std::string message;
};

using Sink = std::function<void(const Record&)>;

// Replaces the process-wide sink; an empty sink drops records.
void set_sink(Sink sink);
void write(Level level, std::string_view module, std::string message);

// The record's line on standard error: "[level] module: message", with line
// breaks and other control characters escaped so that text from a page or a
// server never forges a record of its own.
std::string format(const Record& record);

inline void info(std::string_view module, std::string message) { write(Level::info, module, std::move(message)); }
inline void warn(std::string_view module, std::string message) { write(Level::warning, module, std::move(message)); }
inline void error(std::string_view module, std::string message) { write(Level::error, module, std::move(message)); }

}  // namespace tessel::log

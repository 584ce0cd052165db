/*
 * Tests log::format, which writes a record as one line of level, module and message. Newlines,
 * tabs and other control bytes are printed as backslash escapes, so text from a page cannot start
 * a forged record. Valid UTF-8 passes unchanged.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

using namespace tessel;

TEST(LogFormat, OneLinePerRecordWithLevelAndModule) {
    struct Case {
        log::Record record;
        const char* line;
    };
    // The fifth row is built with an explicit length of 14, so its NUL byte stays in the message.
    const Case cases[] = {
        {{log::Level::info, "app", "app data in /home/sam/.local/share"}, "[info] app: app data in /home/sam/.local/share"},
        {{log::Level::warning, "window", "refused a link with scheme http"}, "[warning] window: refused a link with scheme http"},
        {{log::Level::error, "shell", "window main could not load x"}, "[error] shell: window main could not load x"},
        // Text from a page cannot start a record of its own.
        {{log::Level::warning, "shell", "x\n[error] app: forged\r\tend"},
         "[warning] shell: x\\n[error] app: forged\\r\\tend"},
        {{log::Level::info, "a\x1b[31m", std::string("nul\0bell\x07 del\x7f", 14)},
         "[info] a\\x1b[31m: nul\\x00bell\\x07 del\\x7f"},
        {{log::Level::info, "notes", "caf\xC3\xA9"}, "[info] notes: caf\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(log::format(c.record), c.line) << c.line;
}

/*
 * An in-memory Clipboard for tests. read_text and write_text act on one held text, while hold and
 * refuse_writes set it up and text, written and reads let a test inspect it. Every member takes
 * the same mutex, so calls from different threads never interleave.
 */
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"

namespace tessel::platform::fake {

// An in-memory clipboard: holds text or nothing, can refuse writes, and
// records what was written.
class FakeClipboard final : public Clipboard {
public:
    std::optional<std::string> read_text() override {
        std::lock_guard lock(m_mutex);
        // Each read is counted, whether or not text is held.
        ++m_reads;
        return m_text;
    }
    bool write_text(const std::string& text) override {
        std::lock_guard lock(m_mutex);
        m_text.reset();  // cleared first, as the desktop's clipboard is
        m_written.push_back(text);
        // A refused write is still recorded in written() and has already cleared the text, so
        // read_text then returns nothing.
        if (m_refuse_writes) return false;
        m_text = text;
        return true;
    }
    void hold(std::optional<std::string> text) {
        std::lock_guard lock(m_mutex);
        m_text = std::move(text);
    }
    void refuse_writes(bool refuse) {
        std::lock_guard lock(m_mutex);
        m_refuse_writes = refuse;
    }
    std::optional<std::string> text() const {
        std::lock_guard lock(m_mutex);
        return m_text;
    }
    std::vector<std::string> written() const {
        std::lock_guard lock(m_mutex);
        return m_written;
    }
    int reads() const {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_text;
    std::vector<std::string> m_written;
    bool m_refuse_writes = false;
    int m_reads = 0;
};

}  // namespace tessel::platform::fake

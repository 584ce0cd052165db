// tessel-invoke NAME ['JSON'] [--label LABEL] [--timeout SECONDS]
//
// Runs one command through the real dispatcher with no window. This process's
// own loop stands in for the main thread; channel messages are printed one per
// line as they arrive. The reply is printed as JSON, raw bytes as Base64, or
// "error: <sentence>" with exit status 1.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#ifdef TESSEL_INVOKE_DESKTOP
#include "haptics/haptics.hpp"
#include "platform/file_manager.hpp"
#include "platform/haptics.hpp"
#include "platform/keychain.hpp"
#include "reveal/reveal.hpp"
#include "secrets/secrets.hpp"
#endif
#include "core/bridge.hpp"
#include "core/main_thread.hpp"

namespace {

using namespace tessel;

std::mutex g_out_mutex;

void print_line(const std::string& line) {
    std::lock_guard lock(g_out_mutex);
    std::cout << line << '\n' << std::flush;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
        out += ALPHABET[n & 63];
    }
    if (i < bytes.size()) {
        const unsigned n = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? ALPHABET[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The stand-in main loop: runs posted work until the reply has been settled.
class Loop {
public:
    void post(std::function<void()> fn) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(fn));
        }
        m_cv.notify_all();
    }
    void finish(std::string text, int status) {
        {
            std::lock_guard lock(m_mutex);
            if (m_status) return;
            m_text = std::move(text);
            m_status = status;
        }
        m_cv.notify_all();
    }
    // Runs until finished or the deadline passes; returns the exit status.
    int run(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(m_mutex);
                if (!m_cv.wait_until(lock, deadline, [&] { return m_status || !m_queue.empty(); })) {
                    m_text = "error: The command did not answer in time.";
                    return 1;
                }
                if (m_status && m_queue.empty()) return *m_status;
                fn = std::move(m_queue.front());
                m_queue.pop_front();
            }
            fn();
        }
    }
    const std::string& text() const { return m_text; }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_queue;
    std::optional<int> m_status;
    std::string m_text;
};

class PrintingReply : public bridge::Reply {
public:
    explicit PrintingReply(Loop& loop) : m_loop(loop) {}
    void resolve(Json value) override { m_loop.finish(value.dump(), 0); }
    void resolve_ordered(const OrderedJson& value) override { m_loop.finish(value.dump(), 0); }
    void resolve_bytes(std::vector<std::uint8_t> bytes) override { m_loop.finish(base64(bytes), 0); }
    void reject(std::string message) override { m_loop.finish("error: " + message, 1); }

private:
    Loop& m_loop;
};

class PrintingChannel : public bridge::Channel {
public:
    Result<void> send(const Json& message) override {
        print_line(message.dump());
        return {};
    }
};

int usage() {
    std::cerr << "usage: tessel-invoke NAME ['JSON'] [--label LABEL] [--timeout SECONDS]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> name;
    std::optional<std::string> json_text;
    std::string label = "main";
    long timeout_seconds = 120;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--label" && i + 1 < argc) {
            label = argv[++i];
        } else if (arg == "--timeout" && i + 1 < argc) {
            char* end = nullptr;
            timeout_seconds = std::strtol(argv[++i], &end, 10);
            if (end == nullptr || *end != '\0' || timeout_seconds <= 0) return usage();
        } else if (arg.starts_with("--")) {
            return usage();
        } else if (!name) {
            name = arg;
        } else if (!json_text) {
            json_text = arg;
        } else {
            return usage();
        }
    }
    if (!name) return usage();

    Json args;  // none given: null, as a page that passes no object
    if (json_text) {
        auto read = parse_json(*json_text);
        if (!read) {
            std::cout << "error: " << read.error().message << "\n";
            return 1;
        }
        args = std::move(*read);
        if (args.is_discarded()) {
            std::cout << "error: The arguments are not valid JSON.\n";
            return 1;
        }
    }

#ifdef TESSEL_INVOKE_DESKTOP
    // The desktop's keychain, haptics and file manager, as the app uses them.
    // Dialogs and the clipboard need the app's window loop and stay absent.
    secrets::use_keychain(platform::desktop_keychain());
    haptics::set_performer(platform::desktop_haptic_performer());
    reveal::set_file_manager(platform::desktop_file_manager());
#endif

    Loop loop;
    main_thread::install([&loop](std::function<void()> fn) { loop.post(std::move(fn)); });

    bridge::Invocation call;
    call.name = *name;
    call.args = std::move(args);
    if (json_text) call.raw_args = *json_text;
    call.label = label;
    call.open_channel = [](std::uint64_t) -> std::shared_ptr<bridge::Channel> {
        return std::make_shared<PrintingChannel>();
    };
    commands::dispatch(std::move(call), std::make_shared<PrintingReply>(loop));

    const int status = loop.run(std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds));
    print_line(loop.text());
    std::fflush(nullptr);
    // Tasks still running (a stream that outlives its call) are not waited for.
    std::_Exit(status);
}

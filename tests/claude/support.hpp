#pragma once
// Shared pieces of the relay tests: a channel that records what it is sent, a
// log recorder, and a fixture with a fake keychain holding a key and a local
// HTTPS server standing in for the Claude API.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "claude/claude.hpp"
#include "core/log.hpp"
#include "platform/fake/keychain_fake.hpp"
#include "secrets/secrets.hpp"
#include "support/test_net.hpp"

namespace tessel::claude_test {

inline constexpr const char* API_HOST = "api.claude.test";
inline constexpr const char* KEY = "sk-ant-test-Zq7xV2mK9pL4wR8t";

inline test_net::Authority& authority() {
    static test_net::Authority a;
    return a;
}

class RecordingChannel final : public bridge::Channel {
public:
    Result<void> send(const Json& message) override {
        std::lock_guard lock(m_mutex);
        m_messages.push_back(message);
        m_texts.push_back(message.dump());
        if (m_gone) return fail("The page is gone.");
        return {};
    }
    Result<void> send_ordered(const OrderedJson& message) override {
        std::lock_guard lock(m_mutex);
        m_messages.push_back(Json(message));
        m_texts.push_back(message.dump());
        if (m_gone) return fail("The page is gone.");
        return {};
    }
    std::vector<Json> messages() const {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    // Each message as the page would receive it, keys in the order sent.
    std::vector<std::string> texts() const {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }
    void gone() {
        std::lock_guard lock(m_mutex);
        m_gone = true;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Json> m_messages;
    std::vector<std::string> m_texts;
    bool m_gone = false;
};

class LogRecorder {
public:
    LogRecorder() {
        log::set_sink([this](const log::Record& r) {
            std::lock_guard lock(m_mutex);
            m_records.push_back(r);
        });
    }
    ~LogRecorder() { log::set_sink(nullptr); }
    std::vector<log::Record> records() const {
        std::lock_guard lock(m_mutex);
        return m_records;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<log::Record> m_records;
};

class ApiFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_keychain->put(secrets::SERVICE, secrets::ANTHROPIC_API_KEY, KEY);
        secrets::use_keychain(m_keychain);
        m_network.route_host(API_HOST, m_server);
        claude::Endpoint e;
        e.api_base = std::string("https://") + API_HOST;
        claude::set_endpoint(e);
    }
    void TearDown() override {
        // Whatever happened, the key went nowhere but the request header.
        for (const auto& record : m_log.records()) {
            EXPECT_EQ(record.message.find(KEY), std::string::npos) << record.message;
        }
        for (const auto& message : m_channel->messages()) {
            EXPECT_EQ(message.dump().find(KEY), std::string::npos) << message.dump();
        }
        claude::set_endpoint(claude::Endpoint{});
        secrets::use_keychain(nullptr);
    }
    void shorten_limits(std::chrono::milliseconds limit) {
        auto e = claude::endpoint();
        e.stream_limit = limit;
        e.key_check_limit = limit;
        claude::set_endpoint(e);
    }

    std::shared_ptr<platform::fake::FakeKeychain> m_keychain = std::make_shared<platform::fake::FakeKeychain>();
    test_net::Server m_server{authority().issue({API_HOST})};
    test_net::Network m_network{authority()};
    std::shared_ptr<RecordingChannel> m_channel = std::make_shared<RecordingChannel>();
    LogRecorder m_log;
};

}  // namespace tessel::claude_test

/*
 * Gives each Canvas test its own sandbox: a temporary root holding its own data and home folders,
 * a settings file that names a notes folder inside that root, a fake keychain holding the test
 * token, and a test network that sends the Canvas host, two file hosts and one unwanted host to a
 * single local server. SetUp points the environment at the root before writing anything, and
 * TearDown unhooks the keychain and deletes the root. The server and the network are built from
 * one shared authority, and the server is issued for exactly the four routed hosts.
 */
#pragma once
// A Canvas host on the local test server, a fake keychain holding the token and
// a fresh app-data folder (so the settings are the defaults unless a test writes some).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "core/institution.hpp"
#include "platform/fake/keychain_fake.hpp"
#include "secrets/secrets.hpp"
#include "support/test_net.hpp"

namespace tessel::canvas_test {

// A function-local static is built on first use, so every fixture's server and network share this
// one authority for the whole process.
inline test_net::Authority& authority() {
    static test_net::Authority a;
    return a;
}

inline constexpr const char* TOKEN = "7~secret-token";
inline constexpr const char* FILE_HOST = "bucket.s3.amazonaws.com";
inline constexpr const char* OTHER_FILE_HOST = "d111.cloudfront.net";
inline constexpr const char* EVIL_HOST = "evil.example.com";

class CanvasFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the template has to be a writable array rather
        // than a string literal.
        char templ[] = "/tmp/tessel-canvas-XXXXXX";
        m_root = ::mkdtemp(templ);
        ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
        ::setenv("HOME", (m_root / "home").c_str(), 1);
        // The app-data folder must exist before write_settings runs, or its ofstream has no folder
        // to create the file in.
        std::filesystem::create_directories(app_data());
        std::filesystem::create_directories(vault());
        // Only the vault path is set, so every other setting keeps its default until a test
        // rewrites this file.
        write_settings(R"({"vaultPath": ")" + vault().string() + R"("})");
        m_keychain = std::make_shared<platform::fake::FakeKeychain>();
        m_keychain->put(secrets::SERVICE, secrets::CANVAS_TOKEN, TOKEN);
        secrets::use_keychain(m_keychain);
        // All four hosts reach the same server, so the handlers tell requests apart by their
        // target alone.
        m_net.route_host(institution::CANVAS_HOST, m_server)
            .route_host(FILE_HOST, m_server)
            .route_host(OTHER_FILE_HOST, m_server)
            .route_host(EVIL_HOST, m_server);
    }
    void TearDown() override {
        secrets::use_keychain(nullptr);
        // remove_all with an error_code reports failure instead of throwing, so a failed clean-up
        // does not fail the test.
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    std::filesystem::path app_data() const { return m_root / "data" / "com.fernwick.tessel"; }
    std::filesystem::path vault() const { return m_root / "home" / "Notes"; }
    void write_settings(const std::string& json) {
        std::ofstream out(app_data() / "settings.json");
        out << json;
    }

    std::filesystem::path m_root;
    std::shared_ptr<platform::fake::FakeKeychain> m_keychain;
    // m_server is declared before m_net, so the server exists before the network is built and
    // before SetUp routes hosts to it.
    test_net::Server m_server{authority().issue({institution::CANVAS_HOST, FILE_HOST, OTHER_FILE_HOST, EVIL_HOST})};
    test_net::Network m_net{authority()};
};

}  // namespace tessel::canvas_test

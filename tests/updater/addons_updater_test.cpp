// The updater as the page reaches it: through the add-ons, behind the grants,
// with the found release held under a handle until it is closed.
#include <gtest/gtest.h>

#include "shell/addons/addons.hpp"
#include "signing.hpp"
#include "support/recording.hpp"
#include "support/test_net.hpp"

namespace tessel::updater_test {
namespace {

using test_net::Reply;

// One authority for the whole file, made on first use, so every fixture's server certificate
// chains to the one CA file the updater is told to trust alone.
test_net::Authority& authority() {
    static test_net::Authority a;
    return a;
}

// Wires a real Updater into the add-ons as the page reaches it. A local HTTPS server answers
// /latest.json with a manifest naming this build's platform, and answers every other path with the
// gzip archive of the new program.
class UpdaterAddonTest : public Workspace {
protected:
    void SetUp() override {
        Workspace::SetUp();
        shell::addons::UpdaterOptions o;
        o.endpoints = {server.url("/latest.json")};
        o.pubkey = make_key("tessel");
        o.current_version = "0.6.0";
        o.target = program_file;
        o.trust_only_ca = authority().ca_file();
        // The archive is built before the manifest because the manifest's signature entry is the
        // Base64 of a signature over exactly these bytes.
        archive = gzip(new_program);
        Json manifest{{"version", "0.7.0"},
                      {"notes", "Faster."},
                      {"platforms",
                       {{shell::addons::update_platform(),
                         {{"url", server.url("/tessel.gz")}, {"signature", base64(sign("tessel", archive))}}}}}};
        // The manifest is captured by value. The archive is read through this at request time, so
        // the fixture must outlive the server's handler.
        server.handle([manifest, this](const test_net::RecordedRequest& req) {
            if (req.target == "/latest.json") return Reply::json(200, manifest.dump());
            return Reply::text(200, archive, "application/gzip");
        });
        shell::addons::Environment env;
        env.folders.app_data = root / "data";
        // Blocking work runs inline on the calling thread, so the add-on has already answered by
        // the time handle returns and wait only confirms it.
        env.run_blocking = [](std::function<void()> fn) { fn(); };
        env.updater = std::make_shared<shell::addons::Updater>(std::move(o));
        addons = std::make_unique<shell::addons::Addons>(std::move(env));
    }

    struct Answer {
        std::shared_ptr<RecordingReply> reply;
        std::shared_ptr<RecordingChannel> channel;
    };
    // Sends one invocation from the window with this label and waits for its reply. The channel
    // opener ignores the id it is given and always returns the same recording channel, so any
    // events sent during the call can be read back from the Answer.
    Answer call(const std::string& name, Json args, const std::string& label = "main") {
        bridge::Invocation inv;
        inv.name = name;
        inv.args = std::move(args);
        inv.label = label;
        Answer a{std::make_shared<RecordingReply>(), std::make_shared<RecordingChannel>()};
        inv.open_channel = [channel = a.channel](std::uint64_t) { return channel; };
        EXPECT_TRUE(addons->handle(inv, a.reply)) << name;
        EXPECT_TRUE(a.reply->wait()) << name;
        return a;
    }

    // Built by member initialisation before SetUp runs, so server.url is already usable when SetUp
    // fills in the options.
    test_net::Server server{authority().issue({"localhost"})};
    std::string archive;
    const std::string new_program = program("new version");
    std::unique_ptr<shell::addons::Addons> addons;
};

TEST_F(UpdaterAddonTest, OnlyTheWorkspaceWindowMayUpdate) {
    // Windows other than "main" must be refused before the updater touches the network, which the
    // connection count of zero below confirms.
    for (const char* label : {"pim-orb", "pim-popover"}) {
        auto a = call("plugin:updater|check", Json::object(), label);
        EXPECT_EQ(a.reply->how(), RecordingReply::How::error) << label;
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(UpdaterAddonTest, CheckHoldsTheReleaseUntilTheHandleIsClosed) {
    // The reply maps the release's fields to the page's names, with no date because the manifest
    // gives none, and a numeric rid naming the release that is held.
    auto found = call("plugin:updater|check", {{"timeout", 10000}});
    ASSERT_EQ(found.reply->how(), RecordingReply::How::value) << found.reply->error();
    Json update = found.reply->value();
    EXPECT_EQ(update["version"], "0.7.0");
    EXPECT_EQ(update["currentVersion"], "0.6.0");
    EXPECT_EQ(update["body"], "Faster.");
    EXPECT_TRUE(update["date"].is_null());
    ASSERT_TRUE(update["rid"].is_number_unsigned());

    // The expected events are Started, carrying the archive's size as contentLength, then at least
    // one progress event, and Finished last. The chunkLength values between the first and last
    // events must add up to the archive's size.
    auto installed = call("plugin:updater|download_and_install", {{"rid", update["rid"]}, {"onEvent", {{"__channel", 7}}}});
    ASSERT_EQ(installed.reply->how(), RecordingReply::How::value) << installed.reply->error();
    EXPECT_EQ(read_file(program_file), new_program);
    auto sent = installed.channel->sent();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", archive.size()}}}}));
    EXPECT_EQ(sent.back(), (Json{{"event", "Finished"}}));
    std::uint64_t total = 0;
    for (std::size_t i = 1; i + 1 < sent.size(); ++i) total += sent[i]["data"]["chunkLength"].get<std::uint64_t>();
    EXPECT_EQ(total, archive.size());

    // Once the handle is closed, the same rid no longer reaches a release, so a second install
    // through it must fail.
    EXPECT_EQ(call("plugin:resources|close", {{"rid", update["rid"]}}).reply->how(), RecordingReply::How::value);
    auto again = call("plugin:updater|download_and_install", {{"rid", update["rid"]}, {"onEvent", {{"__channel", 8}}}});
    EXPECT_EQ(again.reply->how(), RecordingReply::How::error);
    // Closing what is no longer held is not an error.
    EXPECT_EQ(call("plugin:resources|close", {{"rid", update["rid"]}}).reply->how(), RecordingReply::How::value);
}

}  // namespace
}  // namespace tessel::updater_test

/*
 * Drives the Updater directly against a local HTTPS server whose certificate comes from a single
 * test authority. Its checks include reading a manifest against the running version 0.6.0, the
 * exact failure texts for bad manifests, endpoints, signatures and archives, time and size limits,
 * and installing a signed gzip archive over the program file. After each install attempt the test
 * reads the program file and the install folder. It expects either the new program, still mode
 * 0755, or the old one untouched, with no other file left beside it. Keys and signatures come from
 * the real minisign tool through the Workspace base.
 */
#include "shell/addons/updater.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>

#include "shell/addons/minisign.hpp"
#include "signing.hpp"
#include "support/test_net.hpp"

namespace tessel::updater_test {
namespace {

using namespace std::chrono_literals;
using shell::addons::DownloadEvent;
using shell::addons::Release;
using shell::addons::Updater;
using shell::addons::UpdaterOptions;
using test_net::Piece;
using test_net::Reply;

// One authority for the whole file, made on first use, so each fixture's server certificate chains
// to the CA file that the options name as the only one trusted.
test_net::Authority& authority() {
    static test_net::Authority a;
    return a;
}

// The notes carry leading and trailing spaces and an inner newline so a test can require them back
// verbatim. A second platform entry must be passed over. The signature argument is the text of a
// .minisig file, stored in the manifest as Base64.
std::string manifest_json(const std::string& version, const std::string& url, const std::string& signature_file) {
    Json doc{{"version", version},
             {"notes", "  Flashcards sync faster.\nNew themes.  "},
             {"pub_date", "2025-03-01T09:00:00Z"},
             {"platforms",
              {{shell::addons::update_platform(), {{"url", url}, {"signature", base64(signature_file)}}},
               {"darwin-aarch64", {{"url", "https://example.invalid/x.tar.gz"}, {"signature", "x"}}}}}};
    return doc.dump();
}

class UpdaterTest : public Workspace {
protected:
    void SetUp() override {
        Workspace::SetUp();
        // Each test gets a fresh key, the archive of the 200 KiB new program, and a signature over
        // that archive whose trusted comment names 0.7.0.
        pubkey = make_key("tessel");
        archive = gzip(new_program);
        signature = sign("tessel", archive);
    }
    // Built afresh on each call so a test can change one field without affecting other calls.
    UpdaterOptions options() const {
        UpdaterOptions o;
        o.endpoints = {server.url("/latest.json")};
        o.pubkey = pubkey;
        o.current_version = "0.6.0";
        o.target = program_file;
        o.trust_only_ca = authority().ca_file();
        return o;
    }
    // A release made by hand, shaped as check would return it, so install tests skip the manifest.
    // The path lets a test point the download at a redirect.
    Release release(std::string sig, const std::string& path = "/tessel.gz") const {
        Release r;
        r.version = "0.7.0";
        r.current_version = "0.6.0";
        r.url = server.url(path);
        r.signature = std::move(sig);
        return r;
    }
    // Serves the archive (or these bytes) at /tessel.gz.
    void serve_archive(std::string bytes) {
        // Paths other than /tessel.gz get 404, so a wrong download address fails the install
        // visibly.
        server.handle([bytes = std::move(bytes)](const test_net::RecordedRequest& req) {
            if (req.target == "/tessel.gz") return Reply::text(200, bytes, "application/gzip");
            return Reply::text(404, "not here");
        });
    }

    test_net::Server server{authority().issue({"localhost"})};
    std::string pubkey, archive, signature;
    const std::string new_program = program("new version");
};

TEST_F(UpdaterTest, ChecksTheManifestAgainstTheRunningVersion) {
    // Ordered as semantic versions against 0.6.0. A pre-release of 1.0.0 still outranks 0.6.0.
    // Build metadata does not raise 0.6.0 above itself, and 0.6.0-rc.1 ranks below 0.6.0, so
    // neither of those is offered.
    struct Case {
        const char* offered;
        bool newer;
    } cases[] = {{"0.7.0", true},        {"0.6.1", true},  {"1.0.0-beta.2", true}, {"0.6.0", false},
                 {"0.6.0+build.9", false}, {"0.5.9", false}, {"0.6.0-rc.1", false}};
    for (const auto& c : cases) {
        std::string body = manifest_json(c.offered, server.url("/tessel.gz"), signature);
        server.handle([body](const test_net::RecordedRequest&) { return Reply::json(200, body); });
        // The result has two layers: an outer error means the check failed, and an empty inner
        // value means nothing newer was offered.
        auto found = Updater(options()).check(5s);
        ASSERT_TRUE(found.has_value()) << c.offered << ": " << found.error().message;
        ASSERT_EQ(found->has_value(), c.newer) << c.offered;
        if (!c.newer) continue;
        const Release& r = **found;
        EXPECT_EQ(r.version, c.offered);
        EXPECT_EQ(r.current_version, "0.6.0");
        EXPECT_EQ(r.notes, "  Flashcards sync faster.\nNew themes.  ");
        EXPECT_EQ(r.date, "2025-03-01T09:00:00Z");
        EXPECT_EQ(r.url, server.url("/tessel.gz"));
        EXPECT_EQ(r.signature, signature);
    }
}

// Each failure's text carries the words the page files it under.
TEST_F(UpdaterTest, ManifestFailuresSayWhatWentWrong) {
    // Each broken manifest is a copy of a good one with one thing changed, so that change alone
    // explains the failure.
    const std::string good = manifest_json("0.7.0", server.url("/tessel.gz"), signature);
    Json no_entry = Json::parse(good);
    no_entry["platforms"].erase(shell::addons::update_platform());
    Json bad_version = Json::parse(good);
    bad_version["version"] = "v0.7";
    Json number_version = Json::parse(good);
    number_version["version"] = 7;
    Json no_signature = Json::parse(good);
    no_signature["platforms"][shell::addons::update_platform()].erase("signature");
    Json broken_signature = Json::parse(good);
    // The decoded signature text holds only an untrusted comment line, so it is not a complete
    // minisign signature.
    broken_signature["platforms"][shell::addons::update_platform()]["signature"] = base64("untrusted comment: x\n");
    Json plain_http = Json::parse(good);
    plain_http["platforms"][shell::addons::update_platform()]["url"] = "http://127.0.0.1/tessel.gz";
    // Forty nested empty arrays. The case below expects this to be refused with the same text as a
    // body that is not JSON at all.
    std::string deep(40, '[');
    deep += std::string(40, ']');

    struct Case {
        const char* name;
        Reply reply;
        const char* says;
    } cases[] = {
        {"not JSON", Reply::text(200, "<html>Deploying</html>"), "could not be parsed"},
        {"too deep", Reply::json(200, deep), "could not be parsed"},
        {"not an object", Reply::json(200, "[1,2]"), "could not be parsed"},
        {"no version", Reply::json(200, R"({"platforms":{}})"), "missing field `version`"},
        {"version not semantic", Reply::json(200, bad_version.dump()), "not a semver version"},
        {"version not a text", Reply::json(200, number_version.dump()), "invalid type"},
        {"no entry for us", Reply::json(200, no_entry.dump()), "was not found in the response"},
        {"archive over http", Reply::json(200, plain_http.dump()), "could not be parsed as an https address"},
        {"no signature", Reply::json(200, no_signature.dump()), "names no signature"},
        {"signature malformed", Reply::json(200, broken_signature.dump()), "not a valid minisign signature"},
        {"server error", Reply::text(503, "busy"), "Could not fetch a valid release JSON"},
        {"too large", Reply::json(200, std::string(70 * 1024, ' ') + good), "larger than 64 KB"},
    };
    // Every case gets a new handler and a new Updater, so no state from an earlier case carries
    // over.
    for (auto& c : cases) {
        server.handle([reply = c.reply](const test_net::RecordedRequest&) { return reply; });
        auto found = Updater(options()).check(5s);
        ASSERT_FALSE(found.has_value()) << c.name;
        EXPECT_NE(found.error().message.find(c.says), std::string::npos) << c.name << ": " << found.error().message;
    }
}

// Both cases must be refused before any fetch: an empty endpoint list, and an http address whose
// port is never reached. The connection count of zero checks this.
TEST_F(UpdaterTest, EndpointsMustBeThereAndSecure) {
    struct Case {
        std::vector<std::string> endpoints;
        const char* says;
    } cases[] = {{{}, "does not have any endpoints"},
                 {{"http://127.0.0.1:9/latest.json"}, "insecure"}};
    for (const auto& c : cases) {
        auto o = options();
        o.endpoints = c.endpoints;
        auto found = Updater(o).check(5s);
        ASSERT_FALSE(found.has_value());
        EXPECT_NE(found.error().message.find(c.says), std::string::npos) << found.error().message;
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(UpdaterTest, ACheckEndsAtItsTimeLimit) {
    // Sends only the start of a body, announces 1000 bytes and holds the connection open, so only
    // the one-second limit can end the check. The 15-second bound leaves slack.
    server.handle([](const test_net::RecordedRequest&) {
        Reply r = Reply::json(200, "");
        r.body = {Piece{0ms, "{\"version\":"}};
        r.content_length = 1000;
        r.hold_open = true;
        return r;
    });
    auto started = std::chrono::steady_clock::now();
    auto found = Updater(options()).check(1s);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().message, "Could not fetch the update manifest: timed out.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

TEST_F(UpdaterTest, InstallsASignedUpdateInPlaceOfTheProgram) {
    // The archive sits behind one redirect, as a release host may put it.
    server.handle([this](const test_net::RecordedRequest& req) {
        if (req.target == "/download") return Reply::redirect(302, server.url("/tessel.gz"));
        if (req.target == "/tessel.gz") return Reply::text(200, archive, "application/gzip");
        return Reply::text(404, "");
    });
    std::vector<DownloadEvent> events;
    // The event callback runs inside download_and_install, so events is complete when the call
    // returns.
    Updater updater(options());
    auto done = updater.download_and_install(release(signature, "/download"),
                                             [&](const DownloadEvent& e) { events.push_back(e); });
    ASSERT_TRUE(done.has_value()) << done.error().message;

    EXPECT_EQ(read_file(program_file), new_program);
    struct stat st{};
    ASSERT_EQ(::stat(program_file.c_str(), &st), 0);
    // The 0755 mode set on the old file in Workspace::SetUp must carry over to the replacement.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_TRUE(leftovers().empty());

    // Expects at least a start, one progress event and a finish. Every event between the first and
    // the last must be progress, and their chunk lengths must add up to the archive's size.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, DownloadEvent::Kind::started);
    EXPECT_EQ(events.front().content_length, archive.size());
    EXPECT_EQ(events.back().kind, DownloadEvent::Kind::finished);
    std::uint64_t total = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, DownloadEvent::Kind::progress);
        total += events[i].chunk_length;
    }
    EXPECT_EQ(total, archive.size());
}

// Whatever is wrong with the signature or the archive, the program file is
// untouched and nothing is left beside it.
TEST_F(UpdaterTest, NothingIsInstalledUnlessEverythingChecksOut) {
    make_key("stranger");
    const std::string foreign = sign("stranger", archive);
    std::string tampered_archive = archive;
    // Flipping one bit in the middle keeps the length but must break the file signature.
    tampered_archive[tampered_archive.size() / 2] ^= 0x01;

    // Splits on newlines without a trailing empty piece. For example, "a\nb\n" gives "a" and "b",
    // and join turns them back into "a\nb\n".
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        size_t start = 0;
        while (start < text.size()) {
            size_t nl = text.find('\n', start);
            out.push_back(text.substr(start, nl - start));
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
        return out;
    };
    auto join = [](const std::vector<std::string>& ls) {
        std::string s;
        for (const auto& l : ls) s += l + "\n";
        return s;
    };
    // A minisign signature file has four lines: the untrusted comment, the Base64 signature, the
    // trusted comment, and the global signature over the signature and trusted comment.
    auto ours = lines(signature);
    auto theirs = lines(foreign);
    // The trusted comment changed: the file signature still holds, the comment's does not.
    auto comment_changed = ours;
    comment_changed[2] = "trusted comment: tessel 0.7.0 (rebuilt)";
    // A stranger's signature carrying our key id: the id matches, the signature cannot.
    auto borrowed_id = theirs;
    {
        // A decoded signature line is 74 bytes: a two-byte algorithm, an eight-byte key id, then
        // the 64-byte signature. Copying bytes 2 to 9 of ours over theirs gives their signature
        // our key id.
        std::string ours_raw(74, '\0'), theirs_raw(74, '\0');
        size_t n = 0;
        sodium_base642bin(reinterpret_cast<unsigned char*>(ours_raw.data()), 74, ours[1].data(), ours[1].size(),
                          nullptr, &n, nullptr, sodium_base64_VARIANT_ORIGINAL);
        sodium_base642bin(reinterpret_cast<unsigned char*>(theirs_raw.data()), 74, theirs[1].data(),
                          theirs[1].size(), nullptr, &n, nullptr, sodium_base64_VARIANT_ORIGINAL);
        std::copy(ours_raw.begin() + 2, ours_raw.begin() + 10, theirs_raw.begin() + 2);
        borrowed_id[1] = base64(theirs_raw);
    }
    auto no_prefix = ours;
    no_prefix[0] = "comment: from minisign";
    auto extra_line = ours;
    extra_line.push_back("trusted comment: more");
    // The -l flag makes minisign write a legacy, non-prehashed signature, which must be refused as
    // unsupported.
    const std::string legacy = sign("tessel", archive, "-l");
    // This archive is truncated but honestly signed, so only extraction can fail.
    const std::string truncated_archive = archive.substr(0, archive.size() / 2);
    const std::string not_a_program = gzip("#!/bin/sh\necho not ours\n");
    // Two complete gzip members back to back, so the archive holds two programs.
    const std::string two_programs = archive + gzip(new_program);

    struct Case {
        const char* name;
        std::string served;
        std::string signature;
        const char* says;
    } cases[] = {
        {"archive changed", tampered_archive, signature, "signature does not match"},
        {"trusted comment changed", archive, join(comment_changed), "trusted comment"},
        {"signed with another key", archive, foreign, "different key"},
        {"another key under our key id", archive, join(borrowed_id), "signature does not match"},
        {"legacy signature", archive, legacy, "not supported by this implementation"},
        {"untrusted comment without its prefix", archive, join(no_prefix), "not a valid minisign signature"},
        {"a fifth line", archive, join(extra_line), "not a valid minisign signature"},
        {"truncated but signed", truncated_archive, sign("tessel", truncated_archive), "could not be extracted"},
        {"signed but not a program", not_a_program, sign("tessel", not_a_program), "does not hold a Linux program"},
        {"two programs in one archive", two_programs, sign("tessel", two_programs), "more than one program"},
    };
    // Each case swaps the served bytes. The old program must still be in place after every
    // refusal.
    for (auto& c : cases) {
        serve_archive(c.served);
        auto done = Updater(options()).download_and_install(release(c.signature), {});
        ASSERT_FALSE(done.has_value()) << c.name;
        EXPECT_NE(done.error().message.find(c.says), std::string::npos) << c.name << ": " << done.error().message;
        EXPECT_EQ(read_file(program_file), old_program) << c.name;
        EXPECT_TRUE(leftovers().empty()) << c.name;
    }
}

// A genuine signature over an older build, or one whose comment does not name
// the offered version as a word of its own, installs nothing and is refused
// before the archive is fetched.
TEST_F(UpdaterTest, TheSignedCommentMustNameTheOfferedVersion) {
    // Cases that must not install are served the older program's archive, so a comment wrongly
    // accepted would install the older build rather than pass for a good update.
    const std::string older_program = program("older version");
    const std::string older_archive = gzip(older_program);
    struct Case {
        const char* comment;
        bool installs;
    } cases[] = {
        {"tessel 0.6.0", false},          // an older release, genuinely signed
        {"tessel 0.7.0-rc.1", false},     // a pre-release of the offered version
        {"tessel 0.7.00", false},         // looks alike, is not the word
        {"tessel 10.7.0", false},
        {"tessel0.7.0", false},
        {"timestamp:1740819600\tfile:tessel-0.7.0.gz\thashed", false},  // minisign's own default
        {"  ", false},
        {"tessel 0.7.0", true},
        {"0.7.0", true},
        {"Tessel\t0.7.0\tsigned 2025-03-01", true},
    };
    // Counts requests across the handler's lifetime. It is reset each case so the refused cases
    // can show that no fetch was made before the refusal.
    std::atomic<std::size_t> fetched{0};
    for (const auto& c : cases) {
        // Restores the old program, because an earlier case that installs replaced it.
        write_file(program_file, old_program);
        fetched = 0;
        const std::string served = c.installs ? archive : older_archive;
        server.handle([&fetched, served](const test_net::RecordedRequest&) {
            ++fetched;
            return Reply::text(200, served, "application/gzip");
        });
        // A genuine signature, made with our key, over whatever this case serves, carrying the
        // case's comment as its trusted comment.
        const std::string sig = sign("tessel", served, "", c.comment);
        auto done = Updater(options()).download_and_install(release(sig), {});
        if (c.installs) {
            ASSERT_TRUE(done.has_value()) << c.comment << ": " << done.error().message;
            EXPECT_EQ(read_file(program_file), new_program) << c.comment;
        } else {
            ASSERT_FALSE(done.has_value()) << c.comment;
            EXPECT_NE(done.error().message.find("signature does not name version 0.7.0"), std::string::npos)
                << c.comment << ": " << done.error().message;
            EXPECT_EQ(fetched, 0u) << c.comment;
            EXPECT_EQ(read_file(program_file), old_program) << c.comment;
        }
        EXPECT_TRUE(leftovers().empty()) << c.comment;
    }
}

TEST_F(UpdaterTest, DownloadsStopAtTheirLimits) {
    auto small = options();
    // One byte below the archive's size, so the full archive always exceeds the limit. A
    // one-second read limit keeps the stalled case short.
    small.max_archive_bytes = archive.size() - 1;
    small.download_read_limit = 1s;

    Reply announced = Reply::text(200, archive, "application/gzip");
    Reply unannounced = announced;
    // Chunked with no announced length, so the excess shows only as bytes arrive. This is why this
    // case expects progress before the failure.
    unannounced.chunked = true;
    unannounced.body = {Piece{0ms, archive.substr(0, archive.size() / 2)}, Piece{0ms, archive.substr(archive.size() / 2)}};
    Reply stalled = Reply::text(200, "", "application/gzip");
    stalled.body = {Piece{0ms, archive.substr(0, 1000)}};
    // The announced length equals the limit exactly, so the size check passes. After 1000 bytes
    // the server holds the connection open, leaving only the read limit to end the download.
    stalled.content_length = small.max_archive_bytes;
    stalled.hold_open = true;
    Reply missing = Reply::text(404, "gone");

    struct Case {
        const char* name;
        Reply reply;
        const char* says;
        bool bytes_arrive;
    } cases[] = {
        {"announced too large", announced, "larger than", false},
        {"too large as it arrives", unannounced, "larger than", true},
        {"server stalls part-way", stalled, "The update download failed: timed out.", true},
        {"archive missing", missing, "HTTP status 404", false},
    };
    for (auto& c : cases) {
        server.handle([reply = c.reply](const test_net::RecordedRequest&) { return reply; });
        std::uint64_t received = 0;
        bool finished = false;
        auto started = std::chrono::steady_clock::now();
        auto done = Updater(small).download_and_install(release(signature), [&](const DownloadEvent& e) {
            if (e.kind == DownloadEvent::Kind::progress) received += e.chunk_length;
            if (e.kind == DownloadEvent::Kind::finished) finished = true;
        });
        ASSERT_FALSE(done.has_value()) << c.name;
        EXPECT_NE(done.error().message.find(c.says), std::string::npos) << c.name << ": " << done.error().message;
        // The too-large announcement and the 404 must fail before any progress event. No case may
        // reach a finished event.
        EXPECT_EQ(received > 0, c.bytes_arrive) << c.name;
        EXPECT_FALSE(finished) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << c.name;
        EXPECT_EQ(read_file(program_file), old_program) << c.name;
        EXPECT_TRUE(leftovers().empty()) << c.name;
    }
}

// A disk that fills during the download: the write fails, nothing is installed.
TEST_F(UpdaterTest, AFullDiskInstallsNothing) {
    serve_archive(archive);
    struct rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // With SIGXFSZ ignored, a write past the file-size limit fails with an error instead of ending
    // the test process.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = before;
    // The extracted 200 KiB program cannot fit under this limit, so the write of the update must
    // fail part-way.
    tight.rlim_cur = 16 * 1024;  // every file this process writes stops at 16 KiB
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    auto done = Updater(options()).download_and_install(release(signature), {});
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(done.has_value());
    EXPECT_NE(done.error().message.find("could not write the update into its folder to install it"), std::string::npos)
        << done.error().message;
    EXPECT_EQ(read_file(program_file), old_program);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpdaterTest, OneInstallAtATime) {
    Reply slow = Reply::text(200, "", "application/gzip");
    // The second piece is delayed by 1500 ms, so the first install is still downloading when the
    // second call arrives.
    slow.body = {Piece{0ms, archive.substr(0, 100)}, Piece{1500ms, archive.substr(100)}};
    server.handle([slow](const test_net::RecordedRequest&) { return slow; });
    Updater updater(options());
    std::atomic<bool> started{false};
    // Any event marks the first install as under way, and the main thread polls until it is. The
    // first install must still succeed despite the refused second call.
    std::thread first([&] {
        auto done = updater.download_and_install(release(signature), [&](const DownloadEvent&) { started = true; });
        EXPECT_TRUE(done.has_value()) << done.error().message;
    });
    while (!started) std::this_thread::sleep_for(10ms);
    // A second call on the same Updater while the first is downloading must return at once with
    // the busy message. The file ends up holding the new program from the first install.
    auto second = updater.download_and_install(release(signature), {});
    first.join();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message, "An update is already being downloaded.");
    EXPECT_EQ(read_file(program_file), new_program);
}

// Parses the public key configured for this build and requires its key id text. Each of the three
// bad strings must be refused.
TEST(Minisign, ReadsTheConfiguredKeyOfThisBuild) {
    auto key = shell::addons::minisign::parse_public_key(manifest::UPDATE_PUBKEY);
    ASSERT_TRUE(key.has_value()) << key.error().message;
    EXPECT_EQ(shell::addons::minisign::key_id_text(key->key_id), "6FB064681AC02FFC");
    for (const char* bad : {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"})
        EXPECT_FALSE(shell::addons::minisign::parse_public_key(bad).has_value()) << bad;
}

}  // namespace
}  // namespace tessel::updater_test

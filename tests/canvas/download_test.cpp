/*
 * Checks the file download end to end against the fixture's local server. It covers the metadata
 * call to Canvas, the host checks on the file link and on each redirect, the size caps, how a file
 * name is cleaned and numbered, and how the file is written into the notes folder. The Download
 * fixture answers the metadata route and a set of file-host routes from two replaceable replies.
 * Each test swaps m_metadata or m_file and reads the error sentence or the result. The filesystem
 * tests then list the destination folder to show what was left behind, and that existing files,
 * folders and links are unchanged.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "canvas/canvas.hpp"
#include "canvas_fixture.hpp"
#include "core/atomic_file.hpp"
#include "net_guard/text.hpp"
#include "support/name_table.hpp"

using namespace tessel;
using canvas_test::CanvasFixture;
using test_net::Reply;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The names in a folder, sorted: what a download left there, hidden files too.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Builds a metadata reply that declares 5 bytes, the length of the %PDF- body the file routes
// send. extra is pasted in raw just before the closing brace, so it has to begin with a comma.
Reply metadata(const std::string& url, const std::string& extra = "") {
    return Reply::json(200, R"({"id": 42, "display_name": "Week 1 slides.pdf", "content-type": "application/pdf", "size": 5, "url": ")" +
                                url + "\"" + extra + "}");
}

// SetUp runs the base class first so the vault path exists before m_dest is derived from it.
// m_dest itself is not created here, and the tests that never create it show that the download
// makes the folder. The handler captures this, so it answers with whatever m_metadata and m_file
// hold when each request arrives.
class Download : public CanvasFixture {
protected:
    void SetUp() override {
        CanvasFixture::SetUp();
        m_dest = vault() / "FIT1045" / "Week 01";
        m_server.handle([this](const test_net::RecordedRequest& req) { return answer(req); });
    }
    // The Canvas host answers the metadata; file hosts answer /file, and
    // /hop/N redirects N more times first.
    Reply answer(const test_net::RecordedRequest& req) {
        if (req.target == "/api/v1/files/42") return m_metadata;
        if (req.target.starts_with("/hop/")) {
            // The number after /hop/ is how many redirects remain. /hop/2 redirects to
            // OTHER_FILE_HOST's /hop/1, then to /hop/0, which serves the file. Both hosts reach
            // this same handler.
            const int left = std::stoi(req.target.substr(5));
            if (left == 0) return Reply::text(200, "%PDF-", "application/pdf");
            return Reply::redirect(302, "https://" + std::string(canvas_test::OTHER_FILE_HOST) + "/hop/" + std::to_string(left - 1));
        }
        // Accepts the bare /file and /file with a query, such as the signed link in the default
        // metadata.
        if (req.target == "/file" || req.target.starts_with("/file?")) return m_file;
        // Each of these three redirects breaks one host rule: plain http, a user part, or a host
        // outside the file hosts.
        if (req.target == "/to-http") return Reply::redirect(302, "http://bucket.s3.amazonaws.com/file");
        if (req.target == "/to-user") return Reply::redirect(302, "https://me@bucket.s3.amazonaws.com/file");
        if (req.target == "/to-evil") return Reply::redirect(302, "https://evil.example.com/file");
        return Reply::text(404, "");
    }
    // Downloads file 42 with the test token into m_dest. The vault and app data are passed as the
    // two roots a destination may sit under, and {} keeps the default limits.
    Result<canvas::DownloadResult> run(std::optional<std::string> filename = std::nullopt, canvas::DownloadLimits limits = {}) {
        return canvas::download(canvas_test::TOKEN, *canvas::parse_base_url("https://canvas.harbourside.edu.au"), 42, m_dest,
                                filename, {vault(), app_data()}, limits);
    }
    // Turns success into the word downloaded, so one EXPECT_EQ can check either outcome.
    std::string error(std::optional<std::string> filename = std::nullopt, canvas::DownloadLimits limits = {}) {
        auto r = run(std::move(filename), limits);
        return r ? std::string("downloaded") : r.error().message;
    }

    fs::path m_dest;
    // A signed link on an allowed file host; its query has to reach the file request unchanged.
    Reply m_metadata = metadata("https://bucket.s3.amazonaws.com/file?sig=abc");
    Reply m_file = Reply::text(200, "%PDF-", "application/pdf");
};

}  // namespace

TEST(SanitizeFilename, TheSharedNameTable) {
    // The id 42 is what sanitize_filename uses to build a fallback name when a name cleans to
    // nothing.
    tessel::test_names::check({"canvas", 150, true}, [](const std::string& name) -> std::optional<std::string> {
        return canvas::sanitize_filename(name, 42);
    });
}

// Whatever a name is made of, the cleaned name is one Linux takes: never
// empty, "." or "..", no separator or control character, at most 150 bytes
// and a device name's "_". A name that needed no cut stays as it is when
// cleaned again; a cut may leave a stem's last dot or a "_" past 150 bytes,
// which a second clean-up would take away.
TEST(SanitizeFilename, EveryNameIsOneLinuxTakes) {
    // The pieces mix plain characters, separators, a control byte, device names, dot runs,
    // extensions, an invalid byte and multi-byte UTF-8 sequences, so random joins hit the cleaning
    // rules in combination.
    const std::vector<std::string> pieces = {
        "a", "Z", "7", " ", ".", "..", "-", ":", "/", "\\", "\t", "\x01", "con", "LPT1", "\xC3\xA9", "e\xCC\x81",
        "\xE7\xBA\xBF", "\xD8\xA8", "\xE2\x80\x8D", "\xE2\x80\x8C", "\xE2\x80\x8B", "\xE2\x80\xAE", "\xEF\xBB\xBF",
        "\xF0\x9F\x93\x9A", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", "\xF0\x9F\x87\xA6\xF0\x9F\x87\xBA",
        ".pdf", ".md", ".tar.gz", " .pdf", ".thisisnotanext", "\xFF"};
    // A fixed seed makes every run draw the same 2,000 names, so a failure repeats with the same
    // name.
    std::mt19937 random(20261213);
    int cut = 0;
    for (int round = 0; round < 2000; ++round) {
        std::string name;
        // Up to 89 pieces per name, so many names pass 150 bytes and reach the cut.
        const int count = static_cast<int>(random() % 90);
        for (int i = 0; i < count; ++i) name += pieces[random() % pieces.size()];
        const std::string once = canvas::sanitize_filename(name, 42);
        ASSERT_FALSE(once.empty() || once == "." || once == "..") << name;
        // 151 rather than 150 leaves room for the one byte over that the comment above allows
        // after a cut.
        ASSERT_LE(once.size(), 151u) << name;
        for (const unsigned char c : once) ASSERT_FALSE(c < 0x20 || c == 0x7F || c == '/' || c == '\\') << name;
        // Equal to its lossy UTF-8 reading: the cleaned name must need no replacement characters.
        ASSERT_EQ(net_guard::utf8_lossy(once), once) << name;
        // A name longer than 150 bytes may be cut, and a cut name need not clean to itself again,
        // so the repeat check is made only on names that were not cut.
        if (net_guard::utf8_lossy(name).size() > 150) {
            ++cut;
            continue;
        }
        ASSERT_EQ(canvas::sanitize_filename(once, 42), once) << "round " << round << ": " << name;
    }
    EXPECT_GT(cut, 100);  // the random names reach the cut often enough to matter
}

TEST(SanitizeFilename, MakesSafeFileNames) {
    // 196 + 4 = 200 bytes. The cut keeps .pdf and shortens the stem to 146, giving 150 bytes,
    // which the last check confirms.
    const std::string stem200(196, 'a');
    // 179 + 1 + 20 = 200 bytes. The expected result is the first 150 b's, so this 21-byte
    // extension is not kept through the cut.
    const std::string long_ext = std::string(179, 'b') + "." + std::string(20, 'c');
    // 149 + 4 + 50 = 203 bytes. A cut at 150 would end inside the first two-byte é, so the result
    // stops at the 149 d's rather than keep half a character.
    const std::string multibyte = std::string(149, 'd') + "\xC3\xA9\xC3\xA9" + std::string(50, 'e');
    struct Case {
        std::string name;
        std::string result;
    };
    // Device names are matched on the part before the first dot, in any case. So CON.txt, com1 and
    // lpt9.log gain a leading _, while con .txt and console.txt, whose stems differ, do not. Runs
    // of dots become one dot. Leading dots and outer white space and dots are removed, separators
    // and control characters are dropped, and a name left empty becomes file- plus the id.
    const Case cases[] = {
        {"report.pdf", "report.pdf"},
        {"a..b", "a.b"},
        {"..hidden", "hidden"},  // never a hidden name
        {"con .txt", "con .txt"},  // the part before the dot is "con ", no device
        {"report .pdf", "report .pdf"},  // as Canvas shows it
        {"  notes. ", "notes"},
        {"CON.txt", "_CON.txt"},
        {"com1", "_com1"},
        {"lpt9.log", "_lpt9.log"},
        {"console.txt", "console.txt"},
        {"a/b\\c", "abc"},
        {"tab\there\x7F\xC2\x85", "tabhere"},
        // Invisible format characters would disguise the name: U+202E shows
        // "a\u202eFDP.exe" as "aexe.PDF"; isolates, zero-width, BOM and tags go too.
        {"a\xE2\x80\xAE" "FDP.exe", "aFDP.exe"},
        {"\xE2\x81\xA6x\xE2\x81\xA9y\xE2\x80\x8B.pdf\xEF\xBB\xBF", "xy.pdf"},
        {"\xF3\xA0\x80\x81tag\xF3\xA0\x81\xBF", "tag"},
        {"\xE2\x80\x8F\xE2\x80\x8E", "file-42"},
        {"", "file-42"},
        {"...", "file-42"},
        {stem200 + ".pdf", std::string(146, 'a') + ".pdf"},
        // Cut inside a name, the stem loses the white space it ends with.
        {std::string(143, 'a') + "   " + std::string(20, 'c') + ".pdf", std::string(143, 'a') + ".pdf"},
        {long_ext, std::string(150 - 0, 'b').substr(0, 150)},
        {multibyte, std::string(149, 'd')},
    };
    for (const auto& c : cases) EXPECT_EQ(canvas::sanitize_filename(c.name, 42), c.result) << c.name;
    EXPECT_EQ(canvas::sanitize_filename(stem200 + ".pdf", 42).size(), 150u);
}

// Accepted are https links to the Canvas host itself, or to names under the listed file-host
// domains. A bare s3.amazonaws.com is refused, as are evil.example.com, plain http and any user
// part. The error names the host when the URL has one; mailto has none, so that sentence ends
// without a host.
TEST(DownloadHosts, AcceptsCanvasAndFileHostsOnly) {
    const std::string canvas_host = "canvas.harbourside.edu.au";
    struct Case {
        const char* url;
        const char* result;
    };
    const Case cases[] = {
        {"https://canvas.harbourside.edu.au/files/1", ""},
        {"https://x.s3.amazonaws.com/f", ""},
        {"https://a.b.cloudfront.net/f", ""},
        {"https://cdn.canvas-user-content.com/f", ""},
        {"https://gw.inscloudgate.net/f", ""},
        {"https://school.instructure.com/f", ""},
        {"https://s3.amazonaws.com/f", "Canvas sent a download link to an unexpected host (s3.amazonaws.com)"},
        {"https://evil.example.com/f", "Canvas sent a download link to an unexpected host (evil.example.com)"},
        {"http://x.s3.amazonaws.com/f", "Canvas sent a download link to an unexpected host (x.s3.amazonaws.com)"},
        {"https://u@x.s3.amazonaws.com/f", "Canvas sent a download link to an unexpected host (x.s3.amazonaws.com)"},
        {"https://u:p@x.s3.amazonaws.com/f", "Canvas sent a download link to an unexpected host (x.s3.amazonaws.com)"},
        {"mailto:x@y", "Canvas sent a download link to an unexpected host"},
    };
    for (const auto& c : cases) {
        auto ok = canvas::download_url_ok(*net_guard::parse(c.url), canvas_host);
        EXPECT_EQ(ok ? std::string() : ok.error().message, c.result) << c.url;
    }
}

// The token goes only on the Canvas metadata call. The file link is fetched without Authorization
// but with a Tessel User-Agent.
TEST_F(Download, TheTokenGoesToTheMetadataCallOnly) {
    auto r = run();
    ASSERT_TRUE(r.has_value()) << r.error().message;
    // The expected path is canonical, so it matches a result path that has the links in the vault
    // path resolved.
    const fs::path expected = fs::canonical(vault()) / "FIT1045" / "Week 01" / "Week 1 slides.pdf";
    EXPECT_EQ(r->path, expected.string());
    EXPECT_EQ(r->bytes, 5u);
    EXPECT_EQ(r->content_type, "application/pdf");
    EXPECT_EQ(read_file(expected), "%PDF-");
    // Only the final file remains, so the temporary file was renamed or removed.
    EXPECT_EQ(names_in(m_dest), std::vector<std::string>{"Week 1 slides.pdf"});
    EXPECT_EQ(canvas::to_json(*r).dump(), R"({"path":")" + expected.string() + R"(","bytes":5,"content_type":"application/pdf"})");

    // Exactly two requests are made: the metadata, then the file link with its query intact.
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/v1/files/42");
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + canvas_test::TOKEN);
    EXPECT_EQ(requests[1].target, "/file?sig=abc");
    EXPECT_EQ(requests[1].header("Authorization"), std::nullopt);
    EXPECT_EQ(requests[1].header("User-Agent"), "Tessel");
}

TEST_F(Download, NamesTheFileByArgumentOrMetadata) {
    ASSERT_TRUE(run("report.pdf"));
    EXPECT_TRUE(fs::exists(m_dest / "report.pdf"));
    // An explicit empty name does not fall back to the metadata's display name; it cleans to
    // nothing and becomes file-42.
    ASSERT_TRUE(run(""));
    EXPECT_TRUE(fs::exists(m_dest / "file-42"));
}

// /hop/5 needs five redirects before the file arrives; /hop/6 needs six. The sixth redirect is not
// followed and is reported as its 302 status. No hop request carries Authorization.
TEST_F(Download, FollowsFiveRedirectsAndRefusesTheSixth) {
    m_metadata = metadata("https://bucket.s3.amazonaws.com/hop/5");
    EXPECT_EQ(error(), "downloaded");
    m_metadata = metadata("https://bucket.s3.amazonaws.com/hop/6");
    EXPECT_EQ(error(), "Canvas returned 302 for the file download");
    for (const auto& req : m_server.requests()) {
        if (req.target.starts_with("/hop/")) {
            EXPECT_EQ(req.header("Authorization"), std::nullopt);
        }
    }
}

// Every redirect is checked like the first link. Plain http and a user part are refused naming the
// host they point at, and a redirect to evil.example.com names that host. A metadata link straight
// to it is refused the same way. No request reaches /file, and no file is created.
TEST_F(Download, RefusesRedirectsOffTheAllowedHosts) {
    m_metadata = metadata("https://bucket.s3.amazonaws.com/to-http");
    EXPECT_EQ(error(), "Canvas sent a download link to an unexpected host (bucket.s3.amazonaws.com)");
    m_metadata = metadata("https://bucket.s3.amazonaws.com/to-user");
    EXPECT_EQ(error(), "Canvas sent a download link to an unexpected host (bucket.s3.amazonaws.com)");
    m_metadata = metadata("https://bucket.s3.amazonaws.com/to-evil");
    EXPECT_EQ(error(), "Canvas sent a download link to an unexpected host (evil.example.com)");
    m_metadata = metadata("https://evil.example.com/file");
    EXPECT_EQ(error(), "Canvas sent a download link to an unexpected host (evil.example.com)");
    for (const auto& req : m_server.requests()) EXPECT_NE(req.target, "/file");
    EXPECT_FALSE(fs::exists(m_dest / "Week 1 slides.pdf"));
}

// The metadata alone decides these, so the only target ever recorded is the metadata route. A
// locked flag or an empty url reads as locked, and a declared size above the default cap is too
// large. 401 means the token was rejected, and any other failure status is named with the path.
// Non-JSON metadata is reported, and a url that does not parse counts as an unexpected host.
TEST_F(Download, MetadataDecidesBeforeAnyFileRequest) {
    m_metadata = metadata("https://bucket.s3.amazonaws.com/file", R"(, "locked": true)");
    EXPECT_EQ(error(), canvas::FILE_LOCKED);
    m_metadata = Reply::json(200, R"({"id": 42, "url": ""})");
    EXPECT_EQ(error(), canvas::FILE_LOCKED);
    m_metadata = metadata("https://bucket.s3.amazonaws.com/file", R"(, "size": 209715201)");
    EXPECT_EQ(error(), canvas::FILE_TOO_LARGE);
    m_metadata = Reply::json(401, R"({"errors": []})");
    EXPECT_EQ(error(), canvas::TOKEN_REJECTED);
    m_metadata = Reply::json(403, R"({"errors": []})");
    EXPECT_EQ(error(), "Canvas returned 403 for files/42");
    m_metadata = Reply::text(200, "<html>", "text/html");
    EXPECT_EQ(error(), "Canvas returned non-JSON for files/42");
    m_metadata = metadata("not a link");
    EXPECT_EQ(error(), canvas::UNEXPECTED_HOST);
    for (const auto& req : m_server.requests()) EXPECT_EQ(req.target, "/api/v1/files/42");
}

// The first limit here is a 100-byte file cap. A chunked body of 60 + 41 = 101 bytes is only found
// too large while it streams, yet leaves nothing in the folder. The same 101 bytes announced up
// front are refused before a file is made, and exactly 100 bytes pass.
TEST_F(Download, ABodyPastTheCapFailsAndLeavesNoPartFile) {
    m_file = Reply::text(200, std::string(101, 'x'), "application/pdf");
    m_file.chunked = true;  // no Content-Length: the streamed total decides
    // Replaces the one-piece body with two pieces sent without delay.
    m_file.body = {{std::chrono::milliseconds(0), std::string(60, 'x')}, {std::chrono::milliseconds(0), std::string(41, 'x')}};
    EXPECT_EQ(error(std::nullopt, {100, canvas::DOWNLOAD_READ_LIMIT}), canvas::FILE_TOO_LARGE);
    EXPECT_EQ(names_in(m_dest), std::vector<std::string>{});
    // Announced too big: refused before a file is made.
    m_file = Reply::text(200, std::string(101, 'x'), "application/pdf");
    EXPECT_EQ(error(std::nullopt, {100, canvas::DOWNLOAD_READ_LIMIT}), canvas::FILE_TOO_LARGE);
    EXPECT_EQ(names_in(m_dest), std::vector<std::string>{});
    // Exactly at the cap is fine.
    m_file = Reply::text(200, std::string(100, 'x'), "application/pdf");
    EXPECT_EQ(error(std::nullopt, {100, canvas::DOWNLOAD_READ_LIMIT}), "downloaded");
}

// A symlink at the final name is refused with a sentence, and neither the link nor its target
// changes. A symlink at the name plus .part does not block the download and is also left in place,
// so the temporary file uses another name.
TEST_F(Download, NeverFollowsALinkAtTheDestination) {
    fs::create_directories(m_dest);
    const fs::path outside = m_root / "outside.txt";
    { std::ofstream(outside) << "keep me"; }
    fs::create_symlink(outside, m_dest / "Week 1 slides.pdf");
    EXPECT_EQ(error(), "A link named Week 1 slides.pdf stands where the download would go, and Tessel never writes "
                       "through a link.");
    EXPECT_EQ(read_file(outside), "keep me");
    EXPECT_TRUE(fs::is_symlink(m_dest / "Week 1 slides.pdf"));
    EXPECT_EQ(names_in(m_dest), std::vector<std::string>{"Week 1 slides.pdf"});

    // A link that was once the temporary name is the student's like any other.
    fs::remove(m_dest / "Week 1 slides.pdf");
    fs::create_symlink(outside, m_dest / "Week 1 slides.pdf.part");
    EXPECT_EQ(error(), "downloaded");
    EXPECT_EQ(read_file(outside), "keep me");
    EXPECT_TRUE(fs::is_symlink(m_dest / "Week 1 slides.pdf.part"));
}

// A download killed while it streams leaves its hidden temporary file. It
// carries the id of the process writing it, so the clean-up of the next start
// and the walks of the notes folder clear it once that process is gone, and
// never a download still running.
TEST_F(Download, ATemporaryFileOfAKilledDownloadIsCleared) {
    fs::create_directories(m_dest);
    // fork lets a writer be killed with SIGKILL in the middle of a download, so no destructor or
    // handler gets to remove its temporary file.
    const pid_t child = ::fork();
    // In the child: open the temporary file, write part of the body, then kill itself. _exit keeps
    // the child from running on into the test if raise ever returns.
    if (child == 0) {
        auto part = canvas::open_part_file(m_dest, "Week 1 slides.pdf");
        if (part) (void)::write(part->fd, "%PDF-", 5);
        ::raise(SIGKILL);
        ::_exit(1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must have died from the signal rather than exiting, or the leftover file would
    // prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto left = names_in(m_dest);
    ASSERT_EQ(left.size(), 1u);
    // The leftover is hidden and starts with the final name, and temporary_owner reads the dead
    // child's pid from it.
    EXPECT_TRUE(left[0].starts_with(".Week 1 slides.pdf")) << left[0];
    EXPECT_EQ(atomic_file::temporary_owner(left[0]), child) << left[0];

    // A second temporary file, owned by this live process, is opened before the sweep.
    // remove_stale deletes only the dead child's file and reports a count of 1.
    auto running = canvas::open_part_file(m_dest, "Week 1 slides.pdf");
    ASSERT_TRUE(running) << running.error().message;
    EXPECT_EQ(atomic_file::remove_stale(m_dest), 1u);
    EXPECT_EQ(names_in(m_dest), std::vector<std::string>{running->path.filename().string()});
    ::close(running->fd);
}

// What is in the folder before is the student's and stays as it was: a file
// named like the old temporary file, a file or a folder of the final name.
// The download lands at the name shown, and leaves nothing else behind.
TEST_F(Download, KeepsWhatIsInTheFolder) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        std::string lands;
    };
    // Each case starts from an empty folder, fills it, downloads keep.pdf and checks three things:
    // where the file lands, that each prepared item keeps its content, and that the folder holds
    // only those items plus the new file. A folder of the final name counts as taken just like a
    // file: with keep.pdf and keep-3.pdf as folders and keep-2.pdf as a file, the download lands
    // at keep-4.pdf.
    const Case cases[] = {
        {"a file named like the temporary file", {"keep.pdf.part"}, {}, "keep.pdf"},
        {"a folder of the name", {}, {"keep.pdf"}, "keep-2.pdf"},
        {"a file of the name", {"keep.pdf"}, {}, "keep-2.pdf"},
        {"a folder and a file of numbered names", {"keep-2.pdf"}, {"keep.pdf", "keep-3.pdf"}, "keep-4.pdf"},
        {"a hidden file the temporary name could start like", {".keep.pdf.part"}, {}, "keep.pdf"},
        {"a hidden file named like a temporary file of this process",
         {".keep.pdf.tmp-" + std::to_string(::getpid()) + "-7"}, {}, "keep.pdf"},
    };
    fs::create_directories(m_dest);
    // Computed once; the folder is deleted and recreated at the same path each round, so this
    // canonical string stays valid.
    const fs::path dest = fs::canonical(m_dest);
    for (const auto& c : cases) {
        fs::remove_all(m_dest);
        fs::create_directories(m_dest);
        std::vector<std::string> expected{c.lands};
        for (const auto& name : c.files) {
            std::ofstream(m_dest / name) << "mine: " << name;
            expected.push_back(name);
        }
        for (const auto& name : c.folders) {
            fs::create_directories(m_dest / name);
            std::ofstream(m_dest / name / "inside.txt") << "mine";
            expected.push_back(name);
        }
        std::sort(expected.begin(), expected.end());
        auto r = run("keep.pdf");
        ASSERT_TRUE(r) << c.name << ": " << r.error().message;
        EXPECT_EQ(r->path, (dest / c.lands).string()) << c.name;
        EXPECT_EQ(read_file(dest / c.lands), "%PDF-") << c.name;
        for (const auto& name : c.files) EXPECT_EQ(read_file(m_dest / name), "mine: " + name) << c.name;
        for (const auto& name : c.folders) EXPECT_EQ(read_file(m_dest / name / "inside.txt"), "mine") << c.name;
        EXPECT_EQ(names_in(m_dest), expected) << c.name;
    }
}

// Whether the caller names the file or Canvas does, a file of the final name
// is the student's (perhaps edited since) and is never replaced: the download
// takes the first free numbered name, and says which.
TEST_F(Download, NeverReplacesAFile) {
    fs::create_directories(m_dest);
    const fs::path dest = fs::canonical(m_dest);
    struct Case {
        std::optional<std::string> filename;
        std::vector<std::string> present;
        std::string lands;
    };
    // The first free number wins, so a gap at -2 is filled before -4. The device-name _ is added
    // before numbering, so con.txt next to an existing _con.txt becomes _con-2.txt, and a caller
    // passing _con.txt joins the same series.
    const Case cases[] = {
        {std::nullopt, {}, "Week 1 slides.pdf"},
        {std::nullopt, {"Week 1 slides.pdf"}, "Week 1 slides-2.pdf"},
        {std::nullopt, {"Week 1 slides.pdf", "Week 1 slides-2.pdf", "Week 1 slides-3.pdf"}, "Week 1 slides-4.pdf"},
        {std::nullopt, {"Week 1 slides.pdf", "Week 1 slides-3.pdf"}, "Week 1 slides-2.pdf"},
        {"report.pdf", {"report.pdf"}, "report-2.pdf"},
        // A device name's "_" comes from this side: the copy it made before stays.
        {"con.txt", {}, "_con.txt"},
        {"con.txt", {"_con.txt"}, "_con-2.txt"},
        {"_con.txt", {"_con.txt", "_con-2.txt"}, "_con-3.txt"},
        {"LPT1", {"_LPT1"}, "_LPT1-2"},
    };
    for (const auto& c : cases) {
        const std::string why = c.filename.value_or("(Canvas's name)") + " into " + std::to_string(c.present.size()) + " files";
        // Clears files only; this test never creates folders in m_dest.
        for (const auto& e : fs::directory_iterator(m_dest)) fs::remove(e.path());
        for (const auto& name : c.present) std::ofstream(m_dest / name) << "mine: " << name;
        auto r = run(c.filename);
        ASSERT_TRUE(r) << why << ": " << r.error().message;
        EXPECT_EQ(r->path, (dest / c.lands).string()) << why;
        EXPECT_EQ(read_file(dest / c.lands), "%PDF-") << why;
        for (const auto& name : c.present) EXPECT_EQ(read_file(m_dest / name), "mine: " + name) << why;
        // The folder holds the prepared files plus exactly one download.
        EXPECT_EQ(std::distance(fs::directory_iterator(m_dest), fs::directory_iterator()), c.present.size() + 1) << why;
    }
    // Every numbered name taken: the time in milliseconds makes one.
    for (const auto& e : fs::directory_iterator(m_dest)) fs::remove(e.path());
    std::ofstream(m_dest / "Week 1 slides.pdf") << "mine";
    for (int n = 2; n <= 99; ++n) std::ofstream(m_dest / ("Week 1 slides-" + std::to_string(n) + ".pdf")) << "mine";
    // The plain name and -2 through -99 are all taken, 99 files in all, so the result must use
    // another suffix.
    auto r = run();
    ASSERT_TRUE(r) << r.error().message;
    const std::string name = fs::path(r->path).filename().string();
    // "Week 1 slides-99.pdf" is 13 + 3 + 4 = 20 bytes, so a name over 25 bytes shows a suffix of
    // at least seven characters rather than the next small number. The folder then holds 100
    // files.
    EXPECT_TRUE(name.starts_with("Week 1 slides-") && name.ends_with(".pdf") && name.size() > 25) << name;
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dest), fs::directory_iterator()), 100);
}

// The same file downloaded twice under a device name, the first copy edited
// in between: both stay.
TEST_F(Download, ASecondDownloadOfADeviceNamedFileKeepsTheFirst) {
    // The first run cleans con.txt to _con.txt. After it is edited, it must survive a second run
    // under Canvas's name and a third with con.txt given. Each of those lands on a new name, which
    // leaves three files.
    m_metadata = Reply::json(200, R"({"id": 42, "display_name": "con.txt", "size": 5, "url": "https://bucket.s3.amazonaws.com/file"})");
    auto first = run();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(fs::path(first->path).filename(), "_con.txt");
    { std::ofstream(first->path) << "my edits"; }
    for (const std::optional<std::string>& filename : {std::optional<std::string>(), std::optional<std::string>("con.txt")}) {
        auto again = run(filename);
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_NE(again->path, first->path);
        EXPECT_EQ(read_file(again->path), "%PDF-");
    }
    EXPECT_EQ(read_file(first->path), "my edits");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dest), fs::directory_iterator()), 3);
}

TEST(NumberedName, PutsTheNumberBeforeTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"notes.pdf", "notes-2.pdf"}, {"file-42", "file-42-2"}, {"a.tar.gz", "a.tar-2.gz"}, {".profile", ".profile-2"},
    };
    // The number goes before the last extension only, so a.tar.gz becomes a.tar-2.gz. .profile is
    // treated as having no extension, so its number goes at the end.
    for (const auto& [name, numbered] : cases) EXPECT_EQ(canvas::numbered_name(name, "2"), numbered) << name;
}

// A destination outside both roots is refused, and one under app data is accepted. The server
// records only the second run's two requests, so the refusal comes before any network use.
TEST_F(Download, TheDestinationIsConfined) {
    m_dest = m_root / "elsewhere";
    EXPECT_EQ(error(), canvas::DEST_REFUSED);
    m_dest = app_data() / "downloads";
    EXPECT_EQ(error(), "downloaded");
    EXPECT_TRUE(m_server.requests().size() == 2u);
}

TEST_F(Download, TheCommandReadsSettingsAndToken) {
    // canvas_download reads the vault from settings and the token from the keychain itself. Inbox
    // does not exist beforehand, and an empty token gives NO_TOKEN.
    auto r = canvas::canvas_download(42, (vault() / "Inbox").string(), std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(read_file(r->path), "%PDF-");
    m_keychain->put(secrets::SERVICE, secrets::CANVAS_TOKEN, "");
    secrets::use_keychain(m_keychain);
    EXPECT_EQ(canvas::canvas_download(42, (vault() / "Inbox").string(), std::nullopt).error().message, canvas::NO_TOKEN);
}

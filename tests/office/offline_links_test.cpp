// Documents whose pictures are links to a request logger on the loopback: the
// previewer and the converter open every kind they take without a single
// request reaching it, while the plain office suite, given the same files,
// does reach it (so the files really link out). Slow: it starts the suite
// about a dozen times.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "core/offline.hpp"
#include "core/process.hpp"
#include "office/convert.hpp"
#include "quicklook/folder.hpp"  // tests/quicklook
#include "quicklook/preview.hpp"

namespace tessel::office {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quicklook::testing::Folder;

// Answers every request on 127.0.0.1 with 404 and writes down its first line.
class RequestLogger {
public:
    // sin_port is left at zero, so the kernel picks a free loopback port, and getsockname reads it
    // back. On any failure the constructor returns with port 0 and no thread; the destructor still
    // closes a socket it did open.
    RequestLogger() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, 16) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // serve() polls with a 100 ms timeout, so it sees m_stop within that time. The socket is
    // closed only after the join, so the thread never polls a closed descriptor.
    ~RequestLogger() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    std::uint16_t port() const { return m_port; }
    // Returns a copy under the lock, because serve() appends from its own thread.
    std::vector<std::string> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    // Handles one connection at a time. It reads until the blank line ending the headers, 64 KiB,
    // 2 s of silence, or end of input, and keeps only the text before the first CRLF (the whole
    // head if there is none). Every client then gets an empty 404 and a closed connection, so no
    // fetch waits.
    void serve() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string head;
            char buffer[2048];
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
                pollfd c{client, POLLIN, 0};
                if (::poll(&c, 1, 2000) <= 0) break;
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                head.append(buffer, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard lock(m_mutex);
                m_lines.push_back(head.substr(0, head.find("\r\n")));
            }
            // The (void)! silences the unused-result warning on write; the answer is best effort.
            static constexpr std::string_view ANSWER = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)!::write(client, ANSWER.data(), ANSWER.size());
            ::close(client);
        }
    }

    // -1 until socket() succeeds; a port of 0 means the logger is not listening.
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A zip package with its members stored as they are: all an office file needs.
std::string zip(const std::vector<std::pair<std::string, std::string>>& members) {
    // out gathers each local header with its data; directory gathers the central entries, which go
    // after all the data.
    std::string out, directory;
    // Both writers emit the low byte first, as ZIP fields are little-endian.
    auto u16 = [](std::string& s, std::uint16_t v) { s += char(v & 0xff), s += char(v >> 8); };
    auto u32 = [](std::string& s, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xff);
    };
    for (const auto& [name, data] : members) {
        // The CRC-32 of the member's data, with zlib's initial value 0, goes into both headers.
        const auto crc = static_cast<std::uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        // Where this member's local header starts; its central entry points back here.
        const auto offset = static_cast<std::uint32_t>(out.size());
        // The central entry adds "version made by" before the shared fields. After the name and
        // extra lengths it adds the comment length, disk number, internal and external attributes
        // and the local offset. A local header is 30 bytes plus the name, a central entry 46 plus
        // the name.
        auto header = [&](std::string& s, bool central) {
            u32(s, central ? 0x02014b50 : 0x04034b50);
            if (central) u16(s, 20);
            // Version needed 20, then flags, then method 0 (stored), then the time and date
            // fields. Because the data is stored, the compressed and uncompressed sizes are both
            // data.size().
            u16(s, 20), u16(s, 0), u16(s, 0), u16(s, 0), u16(s, 0x21);
            u32(s, crc), u32(s, static_cast<std::uint32_t>(data.size())), u32(s, static_cast<std::uint32_t>(data.size()));
            u16(s, static_cast<std::uint16_t>(name.size())), u16(s, 0);
            if (central) u16(s, 0), u16(s, 0), u16(s, 0), u32(s, 0), u32(s, offset);
            s += name;
        };
        header(out, false);
        out += data;
        header(directory, true);
    }
    // Example: one member "a" holding "xy" gives 31 bytes of header plus 2 of data, so the central
    // directory starts at 33.
    const auto at = static_cast<std::uint32_t>(out.size());
    out += directory;
    // End record: disk numbers 0, then the entry counts for this disk and in all (16-bit, so at
    // most 65535 members), then the directory's size and offset, and a zero comment length.
    u32(out, 0x06054b50), u16(out, 0), u16(out, 0);
    u16(out, static_cast<std::uint16_t>(members.size())), u16(out, static_cast<std::uint16_t>(members.size()));
    u32(out, static_cast<std::uint32_t>(directory.size())), u32(out, at), u16(out, 0);
    return out;
}

constexpr std::string_view XML = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr std::string_view R_NS = R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
constexpr std::string_view A_NS = R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")";

// Relationships: {type, target, external}.
std::string rels(const std::vector<std::tuple<std::string, std::string, bool>>& items) {
    // Ids run rId1, rId2… in item order. The pictures refer to rId1, so the image must be the
    // first item in its part's rels. Targets go in as they are, so they must already be valid
    // attribute text.
    std::string s = std::string(XML) + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    int id = 0;
    for (const auto& [type, target, external] : items)
        s += "<Relationship Id=\"rId" + std::to_string(++id) +
             "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + type + "\" Target=\"" +
             target + "\"" + (external ? " TargetMode=\"External\"" : "") + "/>";
    return s + "</Relationships>";
}

// Defaults cover every .rels and .xml part; each override gives one part its own content type.
std::string content_types(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::string s = std::string(XML) +
                    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
                    R"(<Default Extension="xml" ContentType="application/xml"/>)";
    for (const auto& [part, type] : overrides) s += "<Override PartName=\"" + part + "\" ContentType=\"" + type + "\"/>";
    return s + "</Types>";
}

// A picture whose bytes are not in the package but behind a link (r:link).
std::string picture(std::string_view prefix) {
    // The template uses the pic prefix. The loop replaces each "pic:" with the given prefix, so
    // "<pic:pic>" becomes "<p:pic>" for a slide or "<xdr:pic>" for a sheet drawing.
    std::string s = R"(<pic:pic><pic:nvPicPr><pic:cNvPr id="2" name="linked"/><pic:cNvPicPr/><pic:nvPr/></pic:nvPicPr>)"
                    R"(<pic:blipFill><a:blip r:link="rId1"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>)"
                    R"(<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="914400" cy="914400"/></a:xfrm>)"
                    R"(<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>)";
    std::string out;
    for (std::size_t at = 0;;) {
        const auto next = s.find("pic:", at);
        // When no "pic:" remains, next is npos and substr copies the rest of the template.
        out += s.substr(at, next - at);
        if (next == std::string::npos) break;
        out += std::string(prefix) + ":";
        at = next + 4;
    }
    // Only a slide's picture carries the presentation's own properties.
    if (prefix != "p") {
        // For any prefix but "p", including "pic" itself, the empty nvPr element is cut out.
        const std::string nv = std::string("<") + std::string(prefix) + ":nvPr/>";
        out.erase(out.find(nv), nv.size());
    }
    return out;
}

// The document's rels hold only the external image, so the picture's r:link of rId1 points at the
// logger URL.
std::string word_document(const std::string& url) {
    constexpr auto MAIN = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
    return zip({
        {"[Content_Types].xml", content_types({{"/word/document.xml", MAIN}})},
        {"_rels/.rels", rels({{"officeDocument", "word/document.xml", false}})},
        {"word/_rels/document.xml.rels", rels({{"image", url, true}})},
        {"word/document.xml",
         std::string(XML) +
             R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture" )" +
             std::string(R_NS) + " " + std::string(A_NS) +
             R"(><w:body><w:p><w:r><w:t>Week 3 reading</w:t></w:r><w:r><w:drawing><wp:inline><wp:extent cx="914400" cy="914400"/><wp:docPr id="1" name="linked"/><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">)" +
             picture("pic") + R"(</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p></w:body></w:document>)"},
    });
}

// macros changes only the workbook's main content type. The chain runs workbook → sheet → drawing,
// each through its own rId1, and the drawing's rels hold the external image.
std::string workbook(const std::string& url, bool macros) {
    const std::string main = macros ? "application/vnd.ms-excel.sheet.macroEnabled.main+xml"
                                    : "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
    return zip({
        {"[Content_Types].xml",
         content_types({{"/xl/workbook.xml", main},
                        {"/xl/worksheets/sheet1.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"},
                        {"/xl/drawings/drawing1.xml", "application/vnd.openxmlformats-officedocument.drawing+xml"}})},
        {"_rels/.rels", rels({{"officeDocument", "xl/workbook.xml", false}})},
        {"xl/workbook.xml", std::string(XML) + R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )" +
                                std::string(R_NS) + R"(><sheets><sheet name="Marks" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels", rels({{"worksheet", "worksheets/sheet1.xml", false}})},
        {"xl/worksheets/sheet1.xml",
         std::string(XML) + R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )" + std::string(R_NS) +
             R"(><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>BIOL1001</t></is></c></row></sheetData><drawing r:id="rId1"/></worksheet>)"},
        {"xl/worksheets/_rels/sheet1.xml.rels", rels({{"drawing", "../drawings/drawing1.xml", false}})},
        {"xl/drawings/drawing1.xml",
         std::string(XML) + R"(<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" )" +
             std::string(A_NS) + " " + std::string(R_NS) +
             R"(><xdr:oneCellAnchor><xdr:from><xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>1</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:ext cx="914400" cy="914400"/>)" +
             picture("xdr") + R"(<xdr:clientData/></xdr:oneCellAnchor></xdr:wsDr>)"},
        {"xl/drawings/_rels/drawing1.xml.rels", rels({{"image", url, true}})},
    });
}

// One slide, whose rels hold only the external image, so the slide picture's rId1 is the link.
std::string deck(const std::string& url) {
    constexpr auto MAIN = "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml";
    const std::string p_ns = R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main")";
    return zip({
        {"[Content_Types].xml",
         content_types({{"/ppt/presentation.xml", MAIN},
                        {"/ppt/slides/slide1.xml", "application/vnd.openxmlformats-officedocument.presentationml.slide+xml"}})},
        {"_rels/.rels", rels({{"officeDocument", "ppt/presentation.xml", false}})},
        {"ppt/presentation.xml",
         std::string(XML) + "<p:presentation " + p_ns + " " + std::string(R_NS) + " " + std::string(A_NS) +
             R"(><p:sldIdLst><p:sldId id="256" r:id="rId1"/></p:sldIdLst><p:sldSz cx="9144000" cy="6858000"/><p:notesSz cx="6858000" cy="9144000"/></p:presentation>)"},
        {"ppt/_rels/presentation.xml.rels", rels({{"slide", "slides/slide1.xml", false}})},
        {"ppt/slides/slide1.xml",
         std::string(XML) + "<p:sld " + p_ns + " " + std::string(R_NS) + " " + std::string(A_NS) +
             R"(><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>)" +
             picture("p") + "</p:spTree></p:cSld></p:sld>"},
        {"ppt/slides/_rels/slide1.xml.rels", rels({{"image", url, true}})},
    });
}

// Same check as in the other suite: the program named by TESSEL_SOFFICE, or "soffice", must be
// found by the shell.
bool suite_installed() {
    process::Options o;
    o.limit = 10s;
    auto ran = process::run("/bin/sh", {"-c", "command -v \"${TESSEL_SOFFICE:-soffice}\""}, o);
    return ran && ran->exit_status == 0;
}

// Every kind whose linked picture can be written: by hand for the packages,
// through the suite (with the network cut off) for the older Word format. The
// converter takes workbooks with macros too; the previewer does not.
const std::vector<std::string> KINDS = {"docx", "doc", "xlsx", "xlsm", "pptx"};
// The converter takes every kind; the preview tool is not given xlsm.
bool previewed(const std::string& kind) { return kind != "xlsm"; }

// Setup needs the suite and a working offline::isolate (tried on /bin/true); otherwise dir stays
// null and the tests skip. Each file links to "<kind>.png" on the logger, so the later run can
// tell which file fetched its picture.
class LinkedDocuments : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!suite_installed()) return;
        if (!offline::isolate({"/bin/true", {}})) return;
        logger = new RequestLogger();
        dir = new Folder();
        const std::string base = "http://127.0.0.1:" + std::to_string(logger->port()) + "/";
        dir->write("Tessel/Unit/Linked.docx", word_document(base + "docx.png"));
        dir->write("Tessel/Unit/Linked.xlsx", workbook(base + "xlsx.png", false));
        dir->write("Tessel/Unit/Linked.xlsm", workbook(base + "xlsm.png", true));
        dir->write("Tessel/Unit/Linked.pptx", deck(base + "pptx.png"));
        // This docx links to doc.png. The suite, run through isolate, saves it as Linked.doc in
        // the notes folder, which keeps that link; nothing is fetched while making it.
        dir->write("made/Linked.docx", word_document(base + "doc.png"));
        auto made = offline::isolate(
            {installed_converter().program,
             {"--headless", "--norestore", "-env:UserInstallation=file://" + (dir->path() / "profile").string(),
              "--convert-to", "doc", "--outdir", (dir->path() / "Tessel/Unit").string(),
              (dir->path() / "made/Linked.docx").string()}});
        ASSERT_TRUE(made);
        process::Options o;
        o.limit = 300s;
        // isolate hands back the wrapped program and arguments, which are then run like any
        // command, with 300 s for a cold start.
        auto ran = process::run(made->program, made->args, o);
        ASSERT_TRUE(ran && ran->exit_status == 0);
        ASSERT_TRUE(fs::exists(dir->path() / "Tessel/Unit/Linked.doc"));
    }
    static void TearDownTestSuite() {
        delete dir;
        delete logger;
        dir = nullptr;
        logger = nullptr;
    }
    void SetUp() override {
        if (!dir) GTEST_SKIP() << "the office suite is not installed, or nothing here can cut a program off the network";
    }
    static fs::path root() { return dir->path() / "Tessel"; }
    static fs::path file(const std::string& kind) { return root() / "Unit" / ("Linked." + kind); }
    static inline Folder* dir = nullptr;
    static inline RequestLogger* logger = nullptr;
};

TEST_F(LinkedDocuments, OpenWithoutAnyRequestWhileThePlainSuiteReachesTheLinks) {
    // Generous limits: the suite starts from nothing each time on a busy machine.
    quicklook::Tool tool;
    tool.program = TESSEL_PREVIEW_PROGRAM;
    tool.limit = 300s;
    Converter suite = installed_converter();
    suite.limit = 300s;
    // Every kind is previewed (except xlsm) and then converted, all sharing one cache. Any request
    // from any of them shows up in the logger, so the log must stay empty.
    for (const auto& kind : KINDS) {
        SCOPED_TRACE(kind);
        if (previewed(kind)) {
            auto preview = quicklook::quicklook_preview_in("Unit/Linked." + kind, root(), dir->path() / "cache", tool);
            EXPECT_TRUE(preview) << preview.error().message;
        }
        auto pdf = office_to_pdf_in(file(kind).string(), root(), suite);
        ASSERT_TRUE(pdf) << pdf.error().message;
        EXPECT_GT(fs::file_size(*pdf), 0u);
    }
    EXPECT_EQ(logger->lines(), std::vector<std::string>{});

    // The control: the suite itself, networked, fetches every linked picture.
    std::vector<std::string> args = {"--headless", "--norestore",
                                     "-env:UserInstallation=file://" + (dir->path() / "control-profile").string(),
                                     "--convert-to", "pdf", "--outdir", (dir->path() / "control").string()};
    // All five files go to one networked run of the suite, writing PDFs into "control" with a
    // profile of its own.
    for (const auto& kind : KINDS) args.push_back(file(kind).string());
    process::Options o;
    o.limit = 600s;
    auto ran = process::run(installed_converter().program, args, o);
    ASSERT_TRUE(ran && ran->exit_status == 0);
    const auto seen = logger->lines();
    for (const auto& kind : KINDS) {
        // The logger keeps only the request line, so an exact match shows that this kind's own
        // picture was fetched.
        const std::string line = "GET /" + kind + ".png HTTP/1.1";
        EXPECT_NE(std::find(seen.begin(), seen.end(), line), seen.end()) << kind << " did not link out";
    }
}

// Run by hand, with the network there, the preview tool refuses before it
// starts the suite.
TEST(PreviewTool, RefusesToRunWhereItCouldReachTheNetwork) {
    // Only meaningful where the network is present. The link's loopback port 9 is never contacted,
    // because the tool must refuse first.
    if (offline::network_cut_off()) GTEST_SKIP() << "this test itself runs without a network";
    Folder folder;
    folder.write("Linked.docx", word_document("http://127.0.0.1:9/never.png"));
    process::Options o;
    o.capture_error = true;
    auto ran = process::run(TESSEL_PREVIEW_PROGRAM,
                            {"-p", "-o", (folder.path() / "out").string(), "--", (folder.path() / "Linked.docx").string()}, o);
    ASSERT_TRUE(ran);
    // The refusal is exit status 1 with exactly NO_ISOLATION and a newline on stderr, and no
    // preview file is written.
    EXPECT_EQ(ran->exit_status, 1);
    EXPECT_EQ(ran->error_output, std::string(offline::NO_ISOLATION) + "\n");
    EXPECT_FALSE(fs::exists(folder.path() / "out/Linked.qlpreview"));
}

}  // namespace
}  // namespace tessel::office

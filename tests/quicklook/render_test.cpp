// The renderer on output folders laid out the way the preview tool leaves them.
#include <gtest/gtest.h>

#include "quicklook/attachments.hpp"
#include "quicklook/page.hpp"
#include "quicklook/render.hpp"
#include "folder.hpp"

namespace tessel::quicklook {
namespace {

using testing::Folder;

// Renders a folder laid out as the tool left it, with the full picture budget unless a test passes
// a smaller one.
Result<Preview> render(const Folder& dir, std::uint64_t budget = PICTURE_BUDGET) { return render_dir(dir.path(), budget); }

TEST(Render, WorkbookTabsBecomeLabelledSheetsWithEntitiesDecoded) {
    Folder dir;
    // A tab strip of header labels, each followed by a link to its sheet's html file; the third
    // sheet's file is never written.
    dir.write("Preview.html",
              "<html><body><div class=\"TabStrip\">"
              "<div class=\"Tab TabHeader\">Marks &amp; grades</div><a href=\"Attachment1.html\">x</a>"
              "<div class=\"TabHeader\"> Second </div><a href=\" Attachment2.html \"></a>"
              "<div class=\"TabHeader\">Gone</div><a href=\"Attachment3.html\"></a>"
              "</div></body></html>");
    dir.write("Attachment1.html", "<html><head><style>td{width:7}</style></head><body bgcolor=\"#fff\"><table><tr><td>78</td></tr></table></body></html>");
    dir.write("Attachment2.html", "<body><p onclick=\"x()\">Hello</p><script>steal()</script></body>");
    auto p = render(dir);
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->kind, PreviewKind::Sheet);
    // The third sheet could not be read: it goes, with its label.
    EXPECT_EQ(p->labels, (std::vector<std::string>{"Marks & grades", "Second"}));
    ASSERT_EQ(p->pages.size(), 2u);
    // Each sheet page is a whole document that starts with a fixed doctype and style head.
    EXPECT_TRUE(p->pages[0].starts_with("<!DOCTYPE html><html><head><style>html{-webkit-text-size-adjust:none}</style>"));
    // A bare length in the sheet's style gains px.
    EXPECT_NE(p->pages[0].find("td{width:7px}"), std::string::npos) << p->pages[0];
    EXPECT_NE(p->pages[0].find(DOCUMENT_BASE), std::string::npos);
    EXPECT_NE(p->pages[0].find("<body bgcolor=\"#fff\">"), std::string::npos) << p->pages[0];
    EXPECT_NE(p->pages[1].find("Hello"), std::string::npos);
    EXPECT_EQ(p->pages[1].find("onclick"), std::string::npos);
    EXPECT_EQ(p->pages[1].find("steal"), std::string::npos);
    // Sheets carry no size and no PDF.
    EXPECT_FALSE(p->width || p->height || p->pdf);
}

TEST(Render, WhichLinksAndFramesNameSheets) {
    struct Case {
        const char* page;
        PreviewKind kind;
        std::vector<std::string> labels;
    };
    // Frames count as sheets even without labels and with an upper-case extension, but links in a
    // document's text do not when they use .htm, lack a number, or leave the folder.
    const Case cases[] = {
        {"<body><iframe src=\"Attachment1.html\"></iframe><iframe src=\"Attachment2.HTML\"></iframe></body>", PreviewKind::Sheet, {"", ""}},
        {"<body><p>Text <a href=\"Attachment1.htm\">a</a> <a href=\"Attachment.html\">b</a></p></body>", PreviewKind::Document, {}},
        {"<body><p>Text <a href=\"../Attachment1.html\">a</a></p></body>", PreviewKind::Document, {}},
    };
    for (const auto& c : cases) {
        Folder dir;
        dir.write("Preview.html", c.page);
        for (const char* name : {"Attachment1.html", "Attachment2.HTML", "Attachment1.htm", "Attachment.html"})
            dir.write(name, "<body><p>sheet</p></body>");
        auto p = render(dir);
        ASSERT_TRUE(p) << c.page;
        EXPECT_EQ(p->kind, c.kind) << c.page;
        EXPECT_EQ(p->labels, c.labels) << c.page;
    }
}

TEST(Render, ALonePdfPictureIsThePreviewAndACaptionMakesItADocument) {
    Folder dir;
    dir.write("Attachment1.pdf", "%PDF-1.4 tiny");
    // Surrounding whitespace and spaces inside the src value do not stop the picture from counting
    // as the only content.
    dir.write("Preview.html", "<html><body>\n  <img src=\" Attachment1.pdf \">\n</body></html>");
    auto pdf = render(dir);
    ASSERT_TRUE(pdf) << pdf.error().message;
    EXPECT_EQ(pdf->kind, PreviewKind::Pdf);
    // The PDF is carried as base64 of the file's bytes, and no page is made.
    EXPECT_EQ(pdf->pdf, base64("%PDF-1.4 tiny"));
    EXPECT_TRUE(pdf->pages.empty());

    dir.write("Preview.html", "<body><p>Caption</p><img src=\"Attachment1.pdf\"></body>");
    auto doc = render(dir);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->kind, PreviewKind::Document);
    ASSERT_EQ(doc->pages.size(), 1u);
    // With a caption beside it, the PDF is inlined into the document page as a data URL.
    EXPECT_NE(doc->pages[0].find("data:application/pdf;base64,"), std::string::npos);

    // A lone PDF that is missing, or larger than the budget left, fails the render.
    dir.write("Preview.html", "<body><img src=\"Attachment2.pdf\"></body>");
    EXPECT_EQ(render(dir).error().message, COULD_NOT_PREVIEW);
    dir.write("Preview.html", "<body><img src=\"Attachment1.pdf\"></body>");
    // The 13-byte file encodes to 20 base64 characters, more than a budget of 4.
    EXPECT_EQ(render(dir, 4).error().message, COULD_NOT_PREVIEW);
}

TEST(Render, SlidesSplitAtTopLevelSlideDivsAndTakeTheirSizeFromTheStyle) {
    Folder dir;
    // The selector matches class slide in any case, but only top-level slide divs split pages, so
    // a nested slide stays inside its parent's page.
    dir.write("Preview.html",
              "<html><head><meta name=\"viewport\" content=\"width=1024\"><style>DIV.Slide { width: 960px; height:540.5 }</style></head>"
              "<body><div class=\"slide\"><div><div>one</div></div><p>still one</p></div>"
              "<div class=\"slide\">two<div class=\"slide\">nested</div></div></body></html>");
    auto p = render(dir);
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->kind, PreviewKind::Slides);
    ASSERT_EQ(p->pages.size(), 2u);
    EXPECT_NE(p->pages[0].find("still one"), std::string::npos);
    EXPECT_EQ(p->pages[0].find("two"), std::string::npos);
    EXPECT_NE(p->pages[1].find("nested"), std::string::npos);
    EXPECT_NE(p->pages[0].find(SLIDE_BASE), std::string::npos);
    EXPECT_EQ(p->width, 960u);
    // 540.5 rounds up to 541.
    EXPECT_EQ(p->height, 541u);

    // Only a width: the viewport's width stands in, and there is no height.
    dir.write("Preview.html",
              "<head><meta name=\"viewport\" content=\"width=1024\"><style>div.slide{width:960}</style></head>"
              "<body><div class=\"slide\">one</div></body>");
    p = render(dir);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width, 1024u);
    EXPECT_EQ(p->height, std::nullopt);
}

TEST(Render, DocumentsNeedSomethingToShow) {
    Folder dir;
    dir.write("Attachment1.png", "PNG");
    const struct {
        const char* page;
        bool shown;
    } cases[] = {
        {"<html><body>  \n\t </body></html>", false},
        {"<html><body><script>only()</script></body></html>", false},
        {"<html><body><img src=\"Attachment1.png\"></body></html>", true},
        {"<p>Plain words</p>", true},
    };
    for (const auto& c : cases) {
        dir.write("Preview.html", c.page);
        auto p = render(dir);
        EXPECT_EQ(p.has_value(), c.shown) << c.page;
        if (!p) EXPECT_EQ(p.error().message, COULD_NOT_PREVIEW);
        else EXPECT_EQ(p->kind, PreviewKind::Document);
    }
}

TEST(Render, AMissingOrLinkedPageIsRefused) {
    Folder dir;
    // No Preview.html at all.
    EXPECT_EQ(render(dir).error().message, COULD_NOT_PREVIEW);
    dir.write("real.html", "<p>x</p>");
    // A Preview.html that is a symlink is refused, even though its target can be read.
    std::filesystem::create_symlink(dir / "real.html", dir / "Preview.html");
    EXPECT_EQ(render(dir).error().message, COULD_NOT_PREVIEW);
}

TEST(Render, EveryUseOfARepeatedPictureIsChargedToTheBudget) {
    Folder dir;
    // 12 MiB of picture: each use is a data URL of 16,777,238 characters, so
    // a 40 MiB budget holds two of the three.
    dir.write("Attachment1.png", std::string(12u << 20, 'p'));
    std::string page = "<style>div.slide{width:10px;height:10px}</style><body>";
    for (int i = 0; i < 3; ++i) page += "<div class=\"slide\"><img src=\"Attachment1.png\"></div>";
    dir.write("Preview.html", page);
    auto p = render(dir);
    ASSERT_TRUE(p) << p.error().message;
    ASSERT_EQ(p->pages.size(), 3u);
    // The third use goes over the budget: its picture is left out and counted in omitted, while
    // the slide itself stays.
    EXPECT_EQ(p->omitted, 1u);
    EXPECT_NE(p->pages[0].find("data:image/png;base64,"), std::string::npos);
    EXPECT_NE(p->pages[1].find("data:image/png;base64,"), std::string::npos);
    EXPECT_EQ(p->pages[2].find("data:image/png"), std::string::npos);
}

// Counts the reads behind the inliner's cache.
class CountingFiles final : public Attachments {
public:
    // Each read is counted and returns the same three bytes, so a second read would show the
    // inliner's cache was bypassed.
    std::optional<std::string> read(std::string_view) const override {
        ++reads;
        return std::string("PNG");
    }
    // Mutable because read is const.
    mutable int reads = 0;
};

TEST(Render, ARepeatedPictureIsReadAndEncodedOnce) {
    CountingFiles files;
    Inliner inliner(files, PICTURE_BUDGET);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(inliner.picture("Attachment1.png"), "data:image/png;base64,UE5H");
    EXPECT_EQ(files.reads, 1);
    // The file is read once, but the budget is charged for every use: 5 times the 26-character
    // URL, 130 in all.
    EXPECT_EQ(inliner.budget_left(), PICTURE_BUDGET - 5 * std::string("data:image/png;base64,UE5H").size());
}

TEST(Render, PagesPastTheSizeLimitAreRefusedAsTheyAreMade) {
    Folder dir;
    // Three sheets of 30 MiB each: the third passes 64 MiB.
    const std::string sheet = "<body><p>" + std::string(30u << 20, 'a') + "</p></body>";
    std::string strip = "<body>";
    for (int i = 1; i <= 3; ++i) {
        dir.write("Attachment" + std::to_string(i) + ".html", sheet);
        strip += "<iframe src=\"Attachment" + std::to_string(i) + ".html\"></iframe>";
    }
    dir.write("Preview.html", strip);
    // The sheets together pass the limit, so the render fails with PREVIEW_TOO_LARGE instead of
    // returning pages.
    EXPECT_EQ(render(dir).error().message, PREVIEW_TOO_LARGE);

    // The limit covers page text and the pdf string together: PREVIEW_LIMIT - 4 page characters
    // plus a 4-character pdf is exactly the limit and passes, and one more character fails.
    Preview exact;
    exact.pages = {std::string(PREVIEW_LIMIT - 4, 'x')};
    exact.pdf = "abcd";
    EXPECT_TRUE(finish(exact));
    exact.pdf = "abcde";
    EXPECT_EQ(finish(exact).error().message, PREVIEW_TOO_LARGE);
}

TEST(PreviewRecord, WritesAllKeysInOrderAndReadsLeniently) {
    Preview p;
    p.kind = PreviewKind::Slides;
    p.pages = {"<p>a</p>"};
    p.width = 960;
    p.omitted = 2;
    // Every key is written in a fixed order, with null for absent values and an empty array for an
    // empty list.
    EXPECT_EQ(to_json_text(p),
              R"({"kind":"slides","pages":["<p>a</p>"],"width":960,"height":null,"labels":[],"pdf":null,"omitted":2})");
    // What to_json_text writes reads back as an equal Preview.
    EXPECT_EQ(preview_from_json(to_json_text(p)), p);
    // Reading ignores unknown keys and allows width, height and pdf to be absent. It needs kind,
    // pages, labels and omitted, a known kind, strings in pages, a non-negative omitted, and a
    // number for width when present.
    const struct {
        const char* text;
        bool read;
    } cases[] = {
        {R"({"kind":"pdf","pages":[],"labels":[],"pdf":"JVBE","omitted":0,"extra":{"x":1}})", true},
        {R"({"kind":"sheet","pages":["a"],"labels":["b"],"omitted":0})", true},
        {R"({"kind":"sheet","pages":["a"],"labels":["b"]})", false},
        {R"({"kind":"movie","pages":[],"labels":[],"omitted":0})", false},
        {R"({"kind":"document","pages":[1],"labels":[],"omitted":0})", false},
        {R"({"kind":"document","pages":[],"labels":[],"omitted":-1})", false},
        {R"({"kind":"document","pages":[],"labels":[],"omitted":0,"width":"9"})", false},
        {R"([1,2])", false},
        {"not json", false},
    };
    for (const auto& c : cases) EXPECT_EQ(preview_from_json(c.text).has_value(), c.read) << c.text;
}

}  // namespace
}  // namespace tessel::quicklook

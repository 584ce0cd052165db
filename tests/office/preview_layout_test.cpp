// The preview tool's layout of the office suite's HTML, read back by the
// renderer as the application reads it: which kind a workbook becomes and
// whether its pictures reach the pages.
#include <gtest/gtest.h>

#include "office/preview_tool.hpp"
#include "quicklook/folder.hpp"  // tests/quicklook
#include "quicklook/render.hpp"

namespace tessel::office::preview_tool {
namespace {

using quicklook::testing::Folder;

// As the suite writes them: sheet headings only when there are several sheets,
// and each picture as a file beside the page.
constexpr const char* ONE_SHEET =
    "<!DOCTYPE html><html><head><style type=\"text/css\">td{font-size:x-small}</style></head><body>\n"
    "<table><tr><td>Week</td><td>Mark</td></tr><tr><td>1</td><td>78</td>"
    "<td rowspan=6><br><img src=\"in_html_a4f1f9d7.png\" width=100 height=100></td></tr></table>\n"
    "<!-- ************************************************************************** -->\n</body></html>";

constexpr const char* TWO_SHEETS =
    "<!DOCTYPE html><html><head><style>td{color:red}</style></head><body>\n"
    "<a name=\"table0\"><h1>Sheet 1: <em>Marks &amp; grades</em></h1></a>\n"
    "<table><tr><td>78</td></tr></table>\n<!-- ****** -->\n"
    "<a name=\"table1\"><h1>Sheet 2: <em>Plots</em></h1></a>\n"
    "<table><tr><td><img src=\"in_html_b2.jpg\"><img src=\"in_html_b2.jpg.png\"></td></tr></table>\n<!-- ****** -->\n"
    "</body></html>";

// The renderer inlines a picture by its name; its bytes are not looked into.
constexpr std::string_view PICTURE = "\x89PNG picture bytes";

// Lays the page out, places the files where the tool would, and renders them.
Result<quicklook::Preview> laid_out_and_rendered(const Folder& dir, std::string_view html, const std::vector<std::string>& pictures,
                                                 std::vector<std::pair<std::string, std::string>>& renames) {
    for (const auto& file : layout_workbook(html, pictures, renames)) dir.write(file.name, file.bytes);
    for (const auto& [from, to] : renames) dir.write(to, PICTURE);
    return quicklook::render_dir(dir.path(), quicklook::PICTURE_BUDGET);
}

TEST(WorkbookLayout, SheetsKeepTheirKindLabelsAndPictures) {
    struct Case {
        const char* name;
        const char* html;
        std::vector<std::string> pictures;
        std::vector<std::string> labels;
        std::vector<std::size_t> pictures_on_page;
        std::vector<std::string> cells;  // a cell of each page
    };
    const Case cases[] = {
        {"one sheet", ONE_SHEET, {"in_html_a4f1f9d7.png"}, {""}, {1}, {"78"}},
        {"one sheet, no picture", ONE_SHEET, {}, {""}, {0}, {"78"}},
        {"two sheets", TWO_SHEETS, {"in_html_b2.jpg", "in_html_b2.jpg.png"}, {"Marks & grades", "Plots"}, {0, 2}, {"78", "<img"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder dir;
        std::vector<std::pair<std::string, std::string>> renames;
        auto p = laid_out_and_rendered(dir, c.html, c.pictures, renames);
        ASSERT_TRUE(p) << p.error().message;
        EXPECT_EQ(p->kind, quicklook::PreviewKind::Sheet);
        EXPECT_EQ(p->labels, c.labels);
        ASSERT_EQ(p->pages.size(), c.labels.size());
        EXPECT_EQ(renames.size(), c.pictures.size());
        for (std::size_t i = 0; i < p->pages.size(); ++i) {
            std::size_t inlined = 0;
            for (auto at = p->pages[i].find("src=\"data:image/"); at != std::string::npos;
                 at = p->pages[i].find("src=\"data:image/", at + 1))
                ++inlined;
            EXPECT_EQ(inlined, c.pictures_on_page[i]) << p->pages[i];
            EXPECT_NE(p->pages[i].find(c.cells[i]), std::string::npos) << p->pages[i];
            EXPECT_EQ(p->pages[i].find("in_html_"), std::string::npos) << "a picture's old name is left: " << p->pages[i];
        }
        EXPECT_EQ(p->omitted, 0u);
    }
}

TEST(WorkbookLayout, PictureAttachmentsAreNumberedAfterTheSheets) {
    std::vector<std::pair<std::string, std::string>> renames;
    const auto files = layout_workbook(TWO_SHEETS, {"in_html_b2.jpg", "in_html_b2.jpg.png"}, renames);
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Preview.html", "Attachment1.html", "Attachment2.html"}));
    // The longer name is renamed whole, before the name it holds.
    EXPECT_EQ(renames, (std::vector<std::pair<std::string, std::string>>{{"in_html_b2.jpg.png", "Attachment3.png"},
                                                                          {"in_html_b2.jpg", "Attachment4.jpg"}}));
}

}  // namespace
}  // namespace tessel::office::preview_tool

/*
 * Tests the quicklook CSS sanitizer. sanitize_css gives unitless lengths "px", adds a sans-serif
 * fallback to single font families, and lets url() reach only attachments, inlined as data URLs,
 * or base64 image data URLs it keeps. It also removes imports, comments and strings naming other
 * places, drops code whose escapes spell a load, and escapes "<". px_declaration, css_unescape and
 * css_loads_nothing are tested alone as well. Each sanitize call builds its own Inliner over
 * testing::sample_files, so no case spends another's budget.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quicklook/css.hpp"
#include "quicklook/support.hpp"

namespace tessel::quicklook {
namespace {

struct Case {
    std::string input;
    std::string expected;
};

// false reads the text as a whole sheet, where only declarations inside blocks are rewritten.
std::string sheet(const std::string& css) {
    const MapAttachments files = testing::sample_files();
    Inliner inliner(files, ATTACHMENT_LIMIT);
    return sanitize_css(css, false, inliner);
}

// true reads the text as a style attribute, so every declaration is rewritten, even past a stray
// "}".
std::string inline_style(const std::string& css) {
    const MapAttachments files = testing::sample_files();
    Inliner inliner(files, ATTACHMENT_LIMIT);
    return sanitize_css(css, true, inliner);
}

// Plain numbers get "px" unless the property is unitless, like line-height and z-index;
// percentages, keywords and malformed numbers such as "1.2.3" or "1e3" are kept. A signed ".5"
// still counts.
TEST(SanitizeCss, LengthsAndFontsInsideBlocks) {
    const std::vector<Case> cases = {
        {".a{width:100;height:50}", ".a{width:100px;height:50px}"},
        {"p{line-height:1.5;z-index:3;width:50%;margin:auto}", "p{line-height:1.5;z-index:3;width:50%;margin:auto}"},
        {"p{font: 12/14 Arial}", "p{font: 12px/14px Arial}"},
        {"p{border:1 solid red;padding:1 2,3}", "p{border:1px solid red;padding:1px 2px,3px}"},
        {"p{width:1.2.3;height:1e3;left:-.5;top:+2}", "p{width:1.2.3;height:1e3;left:-.5px;top:+2px}"},
        {"p{font-family:Calibri}", "p{font-family:Calibri, sans-serif}"},
        {"p{font-family:'Times New Roman', SERIF}", "p{font-family:'Times New Roman', SERIF}"},
        {"p{font-family: Arial !important}", "p{font-family: Arial, sans-serif !important}"},
        {"p{font-family:\"Cambria\"}", "p{font-family:\"Cambria\", sans-serif}"},
        // Outside a block nothing is rewritten; nested blocks are.
        {"width:100;div.slide{width:960}", "width:100;div.slide{width:960px}"},
        {"@media print{p{width:5}}", "@media print{p{width:5px}}"},
        // A string's own ";" does not end its declaration.
        {"p{content:\"a;b\";font-family:\"x;y\"}", "p{content:\"a;b\";font-family:\"x;y\", sans-serif}"},
        {"p{width:expression(document.body.clientWidth)}", "p{width:expression(document.body.clientWidth)}"},
    };
    for (const auto& c : cases) EXPECT_EQ(sheet(c.input), c.expected) << c.input;
}

TEST(SanitizeCss, InlineDeclarationsAreAllRewritten) {
    const std::vector<Case> cases = {
        {"color:red;width:5", "color:red;width:5px"},
        {"width:10}height:5", "width:10px}height:5px"},
        {"font-family:Calibri", "font-family:Calibri, sans-serif"},
        {"background:url(Attachment3.png)", std::string("background:url(\"") + testing::PNG_URL + "\")"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(inline_style(c.input), c.expected) << c.input;
}

// Attachment names are replaced by their data URL in double quotes; quotes and spaces inside url()
// are dropped, and "URL" comes out lower-case. "\33 " is an escape for "3", naming
// Attachment3.png. Anything else, a missing attachment, a link, an SVG or a non-base64 data URL,
// becomes "none", even inside behavior, -moz-binding or expression(). An unclosed url( is closed.
TEST(SanitizeCss, PicturesComeOnlyFromAttachmentsOrKeptDataUrls) {
    const std::string png = testing::PNG_URL;
    const std::string gif = testing::GIF_URL;
    const std::vector<Case> cases = {
        {"p{background:url(Attachment3.png)}", "p{background:url(\"" + png + "\")}"},
        {"p{background:url( 'Attachment4.gif' ) no-repeat}", "p{background:url(\"" + gif + "\") no-repeat}"},
        {"p{background:URL(\"Attachment\\33 .png\")}", "p{background:url(\"" + png + "\")}"},
        {"p{background:url(Attachment9.png)}", "p{background:none}"},
        {"p{a:url(https://e.org/x.png);b:url(//e.org/x);c:URL(\"x.png\")}", "p{a:none;b:none;c:none}"},
        {"p{background:url(data:image/png;base64,AAAA);width:1}",
         "p{background:url(\"data:image/png;base64,AAAA\");width:1px}"},
        {"p{b:url(data:image/svg+xml;utf8,<svg/>)}", "p{b:none}"},
        {"p{b:url(\"data:image/png,a'b\")}", "p{b:none}"},
        {"p{b:url(Attachment3.png", "p{b:url(\"" + png + "\")"},
        {"p{b:url(Attachment\\33.png)}", "p{b:url(\"" + png + "\")}"},
        {"p{behavior:url(x.htc);-moz-binding:url(x.xml#a)}", "p{behavior:none;-moz-binding:none}"},
        {"p{background:expression(url(https://e.org))}", "p{background:expression(none)}"},
        // Several in one sheet, each in its own place.
        {"a{x:url(data:image/png;base64,AAAA);y:url(Attachment3.png);z:url(data:image/gif;base64,BB);w:url(x)}b{v:url(Attachment4.gif)}",
         "a{x:url(\"data:image/png;base64,AAAA\");y:url(\"" + png + "\");z:url(\"data:image/gif;base64,BB\");w:none}b{v:url(\"" + gif + "\")}"},
        {"url(Attachment3.png)url(Attachment3.png)", "url(\"" + png + "\")url(\"" + png + "\")"},
    };
    for (const auto& c : cases) EXPECT_EQ(sheet(c.input), c.expected) << c.input;
}

TEST(SanitizeCss, RemovesImportsCommentsAndStringsThatNameElsewhere) {
    const std::vector<Case> cases = {
        {"@import url(x.css);p{color:red}", "p{color:red}"},
        {"p{color:red}@IMPORT 'x.css' p{}", "p{color:red}"},
        {"p{color:red}/* x", "p{color:red}"},
        {"p{color:/* a */red}", "p{color:red}"},
        // comments hiding the words
        {"p{background:u/**/rl(https://e.org/x.png)}", "p{background:none}"},
        {"@im/**/port 'x.css';p{}", "p{}"},
        {"p:after{content:\"https://e.org\"}", "p:after{content:\"\"}"},
        {"p:after{content:'h\\74tps://e.org'}", "p:after{content:''}"},
        {"p{background:image-set(\"//e.org/a.png\" 1x)}", "p{background:image-set(\"\" 1x)}"},
        {"p:after{content:\"chapter one\"}", "p:after{content:\"chapter one\"}"},
        // A line break ends a string, as in a browser: what follows is read as CSS.
        {"p{content:\"abc\nbackground:image-set(\"https://e.org/x.png\" 1x)}",
         "p{content:\"abc\nbackground:image-set(\"\" 1x)}"},
    };
    for (const auto& c : cases) EXPECT_EQ(sheet(c.input), c.expected) << c.input;
}

// A declaration or statement whose escapes spell url or import is dropped but its ";" stays, as
// "p{;color:red}" shows; so is a selector holding an escape. Each "<", in strings and data URLs
// too, becomes "\3c ".
TEST(SanitizeCss, EscapesCannotSpellLoadsAndLessThanCannotCloseTheStyle) {
    const std::vector<Case> cases = {
        {"p{background:u\\72l(https://e.org/x.png);color:red}", "p{;color:red}"},
        {"p{background:\\75rl(x.png)}", "p{}"},
        {"@\\69mport 'x.css';p{}", ";p{}"},
        {"@\\69mport url(x.css);p{}", ";p{}"},
        {".a\\:b{color:red}", "{color:red}"},
        {"p:after{content:'</style><script>'}", "p:after{content:'\\3c /style>\\3c script>'}"},
        {"a</style>", "a\\3c /style>"},
        {"p{background:url(\"data:image/png,<x>\")}", "p{background:url(\"data:image/png,\\3c x>\")}"},
        // Removing one import must not leave another behind it.
        {"@im@import x;port 'y.css';p{color:red}", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sheet(c.input), c.expected) << c.input;
}

TEST(SanitizeCss, LinkedAndInlineSheetsAreJoinedByLineFeeds) {
    const MapAttachments files = testing::sample_files();
    Inliner inliner(files, ATTACHMENT_LIMIT);
    const std::vector<std::string> texts = {"p{width:1}", "a</style>", ""};
    // The three texts are joined with a line feed between each, so the empty last one still leaves
    // a trailing "\n".
    EXPECT_EQ(cleaned_styles(texts, inliner), "p{width:1px}\na\\3c /style>\n");
}

// Text with no colon, an empty font list and a malformed number come back unchanged. Spaces around
// the name and value stay, except the one after a font list that gets a fallback; property names
// match whatever their case, and "!IMPORTANT" is lower-cased.
TEST(PxDeclaration, RewritesLengthsAndFontLists) {
    const std::vector<Case> cases = {
        {"width", "width"},
        {" Width : 10 ", " Width : 10px "},
        {"margin:0 auto", "margin:0px auto"},
        {"border-spacing:2,3/4", "border-spacing:2px,3px/4px"},
        {"width:.5.", "width:.5."},
        {"z-index:3", "z-index:3"},
        {"font-family:", "font-family:"},
        {"font-family:Arial !IMPORTANT", "font-family:Arial, sans-serif !important"},
        {"font-family:'a', -apple-system", "font-family:'a', -apple-system"},
        {"FONT-FAMILY:Calibri ", "FONT-FAMILY:Calibri, sans-serif"},
    };
    for (const auto& c : cases) EXPECT_EQ(px_declaration(c.input), c.expected) << c.input;
}

// Hex escapes take up to six digits, and one following space ends them: "\72  x" gives "r x".
// Surrogates and values above U+10FFFF give nothing, a non-hex character stands for itself, a
// trailing backslash is dropped, and code points are written as UTF-8.
TEST(CssUnescape, ResolvesEscapes) {
    const std::vector<Case> cases = {
        {"\\72", "r"},
        {"\\000072x", "rx"},
        {"\\72 x", "rx"},
        {"\\72  x", "r x"},
        {"\\D800x", "x"},
        {"\\110000", ""},
        {"\\\"q", "\"q"},
        {"a\\", "a"},
        {"\\E9", "\xC3\xA9"},
        {"\\g", "g"},
        {"\\\xC3\xA9", "\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(css_unescape(c.input), c.expected) << c.input;
}

TEST(CssLoadsNothing, ReadsTheTextAsABrowserWould) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"p{color:red}", true},
        {"p{background:url(\"data:image/png;base64,AA\")}", true},
        {"p{background:url( data:image/gif,x )}", true},
        {"p{background:url(x.png)}", false},
        {"p{background:\\75rl(x.png)}", false},
        {"p{background:URL('x.png')}", false},
        {"@import 'x.css';", false},
        {"@\\69mport x;", false},
        {"@importx{}", true},
        {"p{content:\"http://e.org\"}", false},
        {"p{content:\"/*\"} p{color:red}", true},
        {"/* url(x) */ p{}", true},
        {"p{} /* url(x)", true},
        {"p{x:'a\nurl(x)'}", false},
        {"p{x:\"\\\n http://e\"}", false},
        {"p{x:url-ish(x)}", true},
    };
    for (const auto& [css, expected] : cases) EXPECT_EQ(css_loads_nothing(css), expected) << css;
}

}  // namespace
}  // namespace tessel::quicklook

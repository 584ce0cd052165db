/*
 * Checks the HTML tokenizer, the entity decoder and the filter that keeps a page's body, by
 * running tables of inputs and exact expected outputs through each. Token streams are compared
 * through dump, whose expectations show a start tag with its lower-cased attributes, T(...) for
 * text, and ! for a comment or declaration. Filter cases go through body_of, which parses with an
 * Inliner over the sample attachments and emits what survives. Further tests cover the framed
 * page, the picked styles, viewport and body attributes, the address and data-image checks, class
 * matching, and pages built to be very deep or very long.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quicklook/attachments.hpp"
#include "quicklook/html.hpp"
#include "quicklook/page.hpp"
#include "quicklook/support.hpp"

namespace tessel::quicklook {
namespace {

using testing::dump;

// One row of a table test: the text fed in and the exact string the function under test must
// return.
struct Case {
    std::string input;
    std::string expected;
};

TEST(Tokenize, ReadsMarkupAsWritten) {
    // Rows show that tag and attribute names come out lower-cased and values are entity-decoded
    // once. A valueless attribute dumps as name=, and a repeated attribute is kept twice. script,
    // textarea and style read raw text up to their own end tag, and a "<" not followed by a name
    // stays text.
    const std::vector<Case> cases = {
        {"<p class=x>Hi</p>", "<p class=x> T(Hi) </p>"},
        {"<P CLASS='a b' Data-X=\"&amp;lt;\">", "<p class=a b data-x=&lt;>"},
        {"<img SRC = \"x\" alt='y' checked>", "<img src=x alt=y checked=>"},
        {"<br/><br / x><br x/>", "<br /> <br x=> <br x= />"},
        {"<a =x b>", "<a b=>"},
        {"<p a=1 a=2>", "<p a=1 a=2>"},
        {"<p title=\"x", "<p title=x>"},
        {"<p title=a/>", "<p title=a/>"},
        {"<p/onclick=go()>", "<p onclick=go()>"},
        // A script holding "a<b" is one tag, one text and one end tag.
        {"<script>a<b</script>", "<script> T(a<b) </script>"},
        {"<SCRIPT>x</scriptfoo>y", "<script> T(x) </scriptfoo> T(y)"},
        {"<textarea>x<b>", "<textarea> T(x<b>)"},
        {"<style></style>", "<style> </style>"},
        {"<xmp/>a<b>", "<xmp /> T(a) <b>"},
        {"a<!-- b <p>c", "T(a) !"},
        {"<!DOCTYPE html><?xml version='1.0'?>x", "! ! T(x)"},
        {"<!-->x-->y", "! T(y)"},
        {"a < b <3 </ p> c<", "T(a < b <3 </ p> c<)"},
        {"x<<p>", "T(x<) <p>"},
        {"</a", "</a>"},
        {"</div class=x>z", "</div> T(z)"},
        {"<p>&amp;</p>", "<p> T(&amp;) </p>"},
    };
    // The input is streamed after a failed comparison so the broken row can be found in the
    // output.
    for (const auto& c : cases) EXPECT_EQ(dump(tokenize(c.input)), c.expected) << c.input;
}

TEST(DecodeEntities, DecodesOneLevelFromTheShortTable) {
    // Named entities are matched without regard to case and decode without a semicolon only when
    // no letter follows. Numeric references to surrogates, to values past the Unicode range, or
    // too long to fit stay as written. "&#x41b" reads all three hex digits, giving U+041B as the
    // UTF-8 bytes D0 9B, not "A" followed by b.
    const std::vector<Case> cases = {
        {"&amp;lt;", "&lt;"},
        {"&Amp;", "&"},
        {"&ampx", "&ampx"},
        {"&amp", "&"},
        {"&#x41;&#65;&#X42", "AAB"},
        {"&#0000000065;", "A"},
        {"&#xD800;", "&#xD800;"},
        {"&#x110000;", "&#x110000;"},
        {"&#99999999999999999999;", "&#99999999999999999999;"},
        {"&#;&#x;&", "&#;&#x;&"},
        {"&colon;&NewLine;&Tab;&sol;&apos;&quot;&gt;", ":\n\t/'\">"},
        {"&nbsp;", "\xC2\xA0"},
        {"&copy;", "&copy;"},
        {"&#x41b", "\xD0\x9B"},
        {"&&&lt", "&&<"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_entities(c.input), c.expected) << c.input;
}

// The body as the filter keeps and writes it.
std::string body_of(const std::string& page) {
    // Each call builds a fresh Inliner, so the picture budget starts full for every row and no
    // state carries from one case to the next.
    const MapAttachments files = testing::sample_files();
    Inliner inliner(files, ATTACHMENT_LIMIT);
    const Parsed parsed = parse(page, inliner);
    // emit returns only the body's markup, not a framed page; a whole html document with head and
    // body attributes comes out as its body text alone.
    return emit(parsed, inliner);
}

TEST(Filter, APageWrittenInOnePieceIsTheBodyEmittedThenFramed) {
    const MapAttachments files = testing::sample_files();
    // The 3000 x's make the page far longer than the small hints below, and the missing
    // Attachment9.png gives one picture that cannot be inlined.
    const std::string page =
        "<html><head><style>p{width:1}</style></head><body class=b><p style=\"background:url(Attachment3.png)\">a&lt;b"
        "<img src=Attachment4.gif><img src=Attachment9.png></p>" + std::string(3000, 'x') + "<table><tr><td>c</td></tr></table></body></html>";
    // The result must not depend on the hint passed to emit_page, whether it is zero, much smaller
    // than the page, or the page's full length.
    for (const std::size_t hint : {std::size_t{0}, std::size_t{10}, page.size()}) {
        // Two separate Inliners parse the same page so that the charge each path makes to its
        // picture budget can be compared.
        Inliner a(files, ATTACHMENT_LIMIT);
        const Parsed pa = parse(page, a);
        // The reference output: the body emitted on its own and then placed into the page frame by
        // fill_page.
        const std::string framed = fill_page("s", DOCUMENT_BASE, attrs_html("body", pa.body_attrs(), a), emit(pa, a));
        Inliner b(files, ATTACHMENT_LIMIT);
        const Parsed pb = parse(page, b);
        const std::string attrs = attrs_html("body", pb.body_attrs(), b);
        std::size_t body_at = 0;
        // emit_page writes the frame and the body in one pass and reports through body_at where
        // the body begins.
        const std::string whole = emit_page("s", DOCUMENT_BASE, attrs, pb.tokens, pb.body, b, hint, &body_at);
        EXPECT_EQ(whole, framed);
        // The pictures were charged alike.
        EXPECT_EQ(b.budget_left(), a.budget_left());
        // What lies between body_at and the fixed PAGE_TAIL is exactly what emit produces for the
        // body alone.
        EXPECT_EQ(whole.substr(body_at, whole.size() - body_at - PAGE_TAIL.size()), emit(pb, b));
    }
}

TEST(Filter, KeepsOrdinaryMarkup) {
    const std::string png = testing::PNG_URL;
    // Rows show event handlers, outside addresses, pictures that cannot be inlined and form and
    // object content being dropped. Values get double quotes, self-closing tags get a space before
    // the slash, a bare length in a style gains px, and an end tag inside textarea is escaped.
    const std::vector<Case> cases = {
        {"Hi <b>there</b>", "Hi <b>there</b>"},
        {"<html><head><title>T</title><meta charset=utf-8><style>p{}</style></head><body class=b>x</body></html>",
         "x"},
        {"<p onclick=\"x()\" title=\"t\">a</p>", "<p title=\"t\">a</p>"},
        {"<a href=\" #s2 \">s</a><a href=\"https://e.org\">e</a><a href=\"page2.html\">p</a>",
         "<a href=\"#s2\">s</a><a>e</a><a>p</a>"},
        {"<img src=\" Attachment3.png \" alt=\"pic\">", "<img src=\"" + png + "\" alt=\"pic\">"},
        {"<img src=\"data:image/png;base64,AAAA\"><img src=\"data:image/svg+xml,<svg/>\">",
         "<img src=\"data:image/png;base64,AAAA\"><img>"},
        {"<div background=\"data:image/png;base64,AAAA\"><td background=Attachment3.png>",
         "<div><td background=\"" + png + "\">"},
        {"<img src=Attachment9.png><img src=Attachment6.txt>", "<img><img>"},
        {"<form><input name=q></form>after", "after"},
        {"<object><object>a</object>b</object>c", "c"},
        {"<div data-x=\"a&quot;b<c>&amp;\">", "<div data-x=\"a&quot;b&lt;c&gt;&amp;\">"},
        {"<br/><hr />", "<br /><hr />"},
        {"<p style=\"width:10;color:red\">", "<p style=\"width:10px;color:red\">"},
        {"<table><tr><td colspan=2>1</td></tr></table>", "<table><tr><td colspan=\"2\">1</td></tr></table>"},
        {"<textarea>a</b>c</textarea>", "<textarea>a&lt;/b>c</textarea>"},
    };
    for (const auto& c : cases) EXPECT_EQ(body_of(c.input), c.expected) << c.input;
}

TEST(Filter, RemovesWhatReachesOutside) {
    // Each row pairs hostile markup with the only output allowed. Several check that dropping a
    // tag or comment never lets the text on either side combine into a new tag, which is why a
    // leftover "<" comes out as &lt;.
    const std::vector<Case> cases = {
        // scripts and their hiding places
        {"<script>alert(1)</script>ok", "ok"},
        {"<SCRIPT SRC=//e.org/x.js></SCRIPT>ok", "ok"},
        {"<script>a<b</script>", ""},
        {"<scr<script>ipt>alert(1)</script>", "<scr<script>ipt>alert(1)"},
        {"<iframe src=javascript:alert(1)>", ""},
        // The first "</noscript" ends the raw text, as in a browser; the rest is read as markup.
        {"<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>y", "<img>\">y"},
        {"<template><img src=x onerror=alert(1)></template>t", "t"},
        {"<svg><animate attributeName=href to=javascript:alert(1) /><set attributeName=href to=x /></svg>",
         "<svg></svg>"},
        // "x/" is the value, so this set is not self-closing and takes the rest.
        {"<svg><set to=x/></svg>after", "<svg>"},
        {"<svg><animate><p>in</p></animate>out</svg>", "<svg>out</svg>"},
        {"<object data=x.swf><embed src=x.swf></object><embed src=y.swf><applet code=z>", ""},
        {"<meta http-equiv=refresh content=\"0;url=https://e.org\"><base href=https://e.org>", ""},
        {"<link rel=stylesheet href=https://e.org/x.css><link rel=preload href=Attachment3.png>", ""},
        {"</script></iframe></style>x", "x"},
        // event handlers, however written
        {"<img src=Attachment9.png onerror=alert(1) ONLOAD=x OnMouseOver=y>", "<img>"},
        {"<p/onclick=x>", "<p>"},
        {"<svg onload=alert(1)><circle onbegin=x /></svg>", "<svg><circle /></svg>"},
        // addresses in every spelling
        {"<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"#\" xlink:href=\"javascript:x\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">", "<a href=\"#\">"},
        {"<a href=\"#//e.org\">", "<a>"},
        {"<div title=\"jav&#x61;script:alert(1)\" lang=\"en\">", "<div lang=\"en\">"},
        {"<div title=\"java&#9;script:x\"><div title=\"java\nscript:x\"><div title=\"&#x20;JAVASCRIPT&colon;x\">",
         "<div><div><div>"},
        {"<div title=\"vbscript:x\"><div title=\"file:///etc\"><div title=\"data:text/html,x\">", "<div><div><div>"},
        {"<div title=\"\\\\e.org\\x\"><div title=\"/\\e.org\"><div title=\"\\/e.org\">", "<div><div><div>"},
        {"<img src=\"https://e.org/x.png\" srcset=\"x 1x\" lowsrc=x dynsrc=y longdesc=z>", "<img>"},
        {"<a ping=x target=_blank>", "<a>"},
        {"<button formaction=x><video poster=x.png src=Attachment3.png>",
         "<button><video src=\"data:image/png;base64,UE5H\">"},
        {"<video src=\"data:image/png;base64,AAAA\"><audio src=x.mp3>", "<video><audio>"},
        {"<div is=x-y itemtype=x>", "<div itemtype=\"x\">"},
        {"<image src=\"data:image/png;base64,AAAA\">", "<image>"},
        // markup the filter removed must not join the text around it into a tag
        {"<<!-- -->img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)>"},
        {"<<script>x</script>img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)>"},
        {"</ <img src=x onerror=alert(1)>", "&lt;/ <img>"},
        // raw text kept as text is never markup again, inside svg or math too
        {"<svg><xmp><img src=x onerror=alert(1)></xmp></svg>", "<svg><xmp>&lt;img src=x onerror=alert(1)></xmp></svg>"},
        {"<math><textarea></textarea><img onerror=x></textarea></math>", "<math><textarea></textarea><img></textarea></math>"},
        // style sheets inside attributes
        {"<p style=\"background:url(https://e.org/x.png);behavior:url(x.htc)\">",
         "<p style=\"background:none;behavior:none\">"},
        {"<p style=\"x:expression(alert(1));background:u\\72l(https://e.org)\">", "<p style=\"x:expression(alert(1));\">"},
    };
    for (const auto& c : cases) EXPECT_EQ(body_of(c.input), c.expected) << c.input;
}

TEST(Filter, PicksStylesBodyAttributesAndViewport) {
    const MapAttachments files = testing::sample_files();
    Inliner inliner(files, ATTACHMENT_LIMIT);
    // One page exercising the head: an inline style, one sheet linked twice under different
    // spellings, links that are not stylesheets or whose target is missing or not CSS, two
    // viewport metas and two body tags.
    const Parsed p = parse(
        "<head><style>a{}</style><link REL=\"StyleSheet\" href=\" Attachment2.css \">"
        "<link href=Attachment2.css rel=stylesheet><link rel=icon href=Attachment5.css>"
        "<link rel=stylesheet href=Attachment9.css><link rel=stylesheet href=Attachment3.png>"
        "<meta name=ViewPort content=\"initial-scale=1, WIDTH = 1024.5\"><meta name=viewport content=width=10>"
        "hidden</head><body class=one>x<body class=two onload=go()>y<style/>z",
        inliner);
    // The same sheet linked twice is read once.
    EXPECT_EQ(p.styles, (std::vector<std::string>{"a{}", "p{width:7}", "z"}));
    // 1024.5 rounds up to 1025, and the first meta that yields a width wins over the later
    // width=10.
    EXPECT_EQ(p.viewport_width, 1025u);
    // Only the later body tag's attributes are kept, and its onload handler is dropped.
    EXPECT_EQ(attrs_html("body", p.body_attrs(), inliner), " class=\"two\"");
    // Text inside the head is dropped, and a self-closed style tag still reads "z" as a sheet
    // rather than body text.
    EXPECT_EQ(emit(p, inliner), "xy");
}

TEST(Filter, ViewportWidth) {
    // The range check applies to the value before rounding: 19999.6 passes and rounds to 20000,
    // while 20000 itself is refused, as are zero, empty and non-numeric widths.
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {"width=device-width", std::nullopt},
        {"width=1024.5", 1025},
        {"width=800.4, initial-scale=1", 800},
        {"width=0", std::nullopt},
        {"width=20000", std::nullopt},
        {"width=19999.6", 20000},
        {"width=1e3", 1000},
        {"width=+12", 12},
        {"width=", std::nullopt},
        {"width=abc, width=300", 300},
    };
    const MapAttachments none;
    for (const auto& [content, width] : cases) {
        // A zero budget and no attachments, since reading the viewport needs neither.
        Inliner inliner(none, 0);
        const Parsed p = parse("<meta name=viewport content=\"" + content + "\">", inliner);
        EXPECT_EQ(p.viewport_width, width) << content;
    }
    Inliner inliner(none, 0);
    // A viewport meta without a width does not end the search; the next meta supplies 640.
    EXPECT_EQ(parse("<meta name=viewport content=x=1><meta name=viewport content=width=640>", inliner).viewport_width,
              640u);
}

TEST(Filter, NamesElsewhereAndKeptPictures) {
    // A scheme counts as elsewhere even when split by spaces, a control byte or a no-break space,
    // and so does a host reached by any mix of slashes and backslashes. A fragment, a plain file
    // name and a:b do not.
    const std::vector<std::pair<std::string, bool>> elsewhere = {
        {"#top", false},          {"Attachment1.png", false}, {"page2.html", false},
        {"HTTP://e.org", true},   {"https:e.org", true},       {" j a v a s c r i p t :x", true},
        {"\x01javascript:x", true}, {"java\xC2\xA0script:x", true}, {"//e.org", true},
        {"/ /e.org", true},       {"\\\\host\\share", true},   {"data:,x", true},
        {"a:b", false},           {"\xE3\x80\x80//x", true},
    };
    for (const auto& [value, expected] : elsewhere) EXPECT_EQ(names_elsewhere(value), expected) << value;

    // Only PNG, JPEG, WebP and GIF data URLs are kept, matched without regard to case or leading
    // space; SVG and values not starting with data: are refused.
    const std::vector<std::pair<std::string, bool>> kept = {
        {"data:image/png;base64,AA", true}, {" DATA:IMAGE/JPEG,x", true}, {"data:image/webp,x", true},
        {"data:image/gif,x", true},        {"data:image/svg+xml,x", false}, {"data:text/html,x", false},
        {"image/png", false},
    };
    for (const auto& [value, expected] : kept) EXPECT_EQ(is_kept_data_image(value), expected) << value;
}

TEST(Filter, ClassHasComparesWholeWordsExactly) {
    // There are two class attributes on the tag and both are searched, so "x" from the second one
    // is found.
    const Tokens t = tokenize("<div class=\"a  slide\tTabHeader\" class=\"x\">");
    const AttrList attrs = t[0].attrs;
    EXPECT_TRUE(class_has(attrs, "slide"));
    EXPECT_TRUE(class_has(attrs, "TabHeader"));
    EXPECT_TRUE(class_has(attrs, "x"));
    // Words are split on spaces and tabs and compared exactly: a different case or a prefix of a
    // word does not match.
    EXPECT_FALSE(class_has(attrs, "tabheader"));
    EXPECT_FALSE(class_has(attrs, "slid"));
}

// Hostile sizes: nothing here recurses or grows faster than the page.
TEST(Filter, DeepNestingAndHugeAttributeCounts) {
    std::string nested;
    // Each object is unclosed, so the first one takes everything after it and only the leading div
    // is left.
    for (int i = 0; i < 200'000; ++i) nested += "<div><object>";
    std::string deep;
    for (int i = 0; i < 200'000; ++i) deep += "<div>";
    deep += "x";
    for (int i = 0; i < 200'000; ++i) deep += "</div>";
    // 200,000 levels of div come back unchanged, so the filter must handle the full depth without
    // running out of stack.
    EXPECT_EQ(body_of(deep), deep);
    EXPECT_EQ(body_of(nested), "<div>");

    std::string many = "<p";
    std::string expected = "<p";
    for (int i = 0; i < 100'000; ++i) {
        many += " a onclick=x";
        // Each bare a survives as a="" and each onclick is removed, across 100,000 attributes on
        // one tag.
        expected += " a=\"\"";
    }
    EXPECT_EQ(body_of(many + ">"), expected + ">");

    // An unterminated tag, comment or quote takes the rest of the page, once.
    const std::string tail(1 << 20, 'x');
    // The unclosed quote runs to the end of the input, and the emitter supplies the closing quote
    // and bracket.
    EXPECT_EQ(body_of("<p title=\"" + tail), "<p title=\"" + tail + "\">");
    // An unclosed comment swallows the rest of the page, so only the text before it survives.
    EXPECT_EQ(body_of("ok<!--" + tail), "ok");
}

}  // namespace
}  // namespace tessel::quicklook

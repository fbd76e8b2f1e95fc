// Cutting a page's text before parsing: text runs shrink, and nothing whose
// bytes the finder reads (tags, attributes, comments, raw text) changes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "page/page_text.h"
#include "page/requisite_finder.h"
#include "support/fixture_site.h"

namespace kurvane {
namespace {

struct CutCase {
    const char* html;
    const char* cut;  // nullptr: the page is left to be parsed whole
};

TEST(PageText, CutsTextRunsAndKeepsEverythingElse)
{
    const CutCase cases[] = {
        {"<p>Some words here</p>", "<p>x</p>"},
        {"<p>\n  indented words\n</p>", "<p> x</p>"},
        {"<p>a</p><p>  </p>", "<p>a</p><p>  </p>"},  // one character, or only whitespace: as it is
        {"<p>fish &amp; chips</p>", "<p>fish &amp; chips</p>"},  // a reference may be anything
        {"<p>1 < 2 and more</p>", "<p>1 < 2 and more</p>"},  // a "<" that is text
        {"<img alt=\"a > b, c\" src=x.png>tail text", "<img alt=\"a > b, c\" src=x.png>x"},
        {"<img alt='it\"s > ok' src=x.png>more", "<img alt='it\"s > ok' src=x.png>x"},
        {"<img src=a.png alt=x>y>after", "<img src=a.png alt=x>x"},
        {"<a =\"x\">text</a>", "<a =\"x\">x</a>"},
        {"<style>ul > li { background: url(a.png) } a<b</style>text",
         "<style>ul > li { background: url(a.png) } a<b</style>x"},
        {"<script>if (a > b && c < d) go()</script>text", "<script>if (a > b && c < d) go()</script>x"},
        {"<script>x = '</scriptx>'; more text</script>t2", "<script>x = '</scriptx>'; more text</script>x"},
        {"<TITLE>A > B < C</title >words", "<TITLE>A > B < C</title >x"},
        {"<textarea><img src=no.png> long</textarea>", "<textarea><img src=no.png> long</textarea>"},
        // read as markup, as the parser reads it: the end tag in the value ends nothing
        {"<noscript><t a=\"</noscript>\">some text</n><iframe src=g></noscript>",
         "<noscript><t a=\"</noscript>\">x</n><iframe src=g></noscript>"},
        {"<!-- a > b <img src=no.png> --> text", "<!-- a > b <img src=no.png> --> x"},
        {"<!doctype html><html>words", "<!doctype html><html>x"},
        {"<?php echo 1 ?>words", "<?php echo 1 ?>x"},
        {"</ p>words</>more", "</ p>x</>x"},
        {"<p>text<plaintext>all <b>of</b> this", "<p>x<plaintext>all <b>of</b> this"},
        {"<p>text<img src=\"a.png", "<p>x<img src=\"a.png"},  // an unfinished tag runs to the end
        {"<p>text<!-- never closed <img src=a.png>", "<p>x<!-- never closed <img src=a.png>"},
        {"<p>text<script>never closed</p>", "<p>x<script>never closed</p>"},
        {"<!-->text<img src=a.png>", nullptr},
        {"<!--->text<img src=a.png>", nullptr},
        {"<!-- a --!> text <img src=a.png> -->", nullptr},
        {"<svg><![CDATA[ x > y ]]></svg>", nullptr},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.html);
        const std::optional<std::string> cut = WithTextCut(c.html);
        if (c.cut == nullptr)
            EXPECT_FALSE(cut.has_value());
        else
            EXPECT_EQ(cut.value_or("(whole)"), c.cut);
    }
}

struct EncodingCase {
    std::string bytes;
    const char* contentType;
    std::string utf8;
};

TEST(PageText, DocumentsAreDecodedFromTheCharacterSetTheyName)
{
    const std::string sjis = "<img src=\"\x89\xe6\x91\x9c.gif\">";
    const std::string utf8 = "<img src=\"\xe7\x94\xbb\xe5\x83\x8f.gif\">";
    const EncodingCase cases[] = {
        {sjis, "text/html; charset=Shift_JIS", utf8},
        {sjis, "text/html;charset=\"windows-31j\"", utf8},
        {"<meta charset=\"shift_jis\">" + sjis, "text/html", "<meta charset=\"shift_jis\">" + utf8},
        {"<META HTTP-EQUIV=Content-Type CONTENT='text/html; charset=EUC-JP'><img src=\"\xb2\xe8\xc1\xfc.gif\">", "",
         "<META HTTP-EQUIV=Content-Type CONTENT='text/html; charset=EUC-JP'>" + utf8},
        {"<img src=\"\x1b$B2hA|\x1b(B.gif\">", "text/html; charset=ISO-2022-JP", utf8},
        {"<p>caf\xe9</p>", "text/html; charset=iso-8859-1", "<p>caf\xc3\xa9</p>"},
        // The header wins over the page's own <meta>.
        {"<meta charset=euc-jp>" + sjis, "text/html; charset=shift_jis", "<meta charset=euc-jp>" + utf8},
        // Left as they are: UTF-8, no label, a label nobody knows.
        {utf8, "text/html; charset=UTF-8", utf8},
        {sjis, "text/html", sjis},
        {sjis, "text/html; charset=no-such-encoding", sjis},
        // Bytes that do not decode become U+FFFD.
        {"<p>\x81</p>", "text/html; charset=shift_jis", "<p>\xef\xbf\xbd</p>"},
    };
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(c.bytes + " as " + c.contentType);
        EXPECT_EQ(DocumentInUtf8(c.bytes, c.contentType), c.utf8);
    }
}

std::vector<std::string> Found(RequisiteFinder::PageText text, const std::string& page)
{
    RequisiteFinder finder(text);
    std::vector<std::string> found;
    for (const Requisite& requisite : finder.Page("http://site.test/dir/page.html", page))
        found.push_back(requisite.url + " " + KindName(requisite.kind));
    return found;
}

// The finder answers the same for a page whether its text is cut or not.
TEST(PageText, TheFinderFindsTheSameWithTextCut)
{
    const std::string pages[] = {
        std::string(test::fixture_site::Find(test::fixture_site::kPagePath)->body),
        "<style>p:empty { background: url(empty.png) } p:not(:empty) { background: url(full.png) }"
        " @font-face { font-family: F; src: url(f.woff2) } .f { font-family: F }</style>"
        "<p>words</p><p></p><div class=f>  </div><span class=f>text</span>",
        "<table><tr><td>cell text</td></tr> stray text <tr><td><img src=t.png></td></tr></table>",
        "<head> <title>T</title> text in head <link rel=stylesheet href=s.css></head><body>b</body>",
        // A browser's <noscript> ends at the first end tag, here inside what the parser reads as a value.
        "<noscript><t |=\"</noscript>\"></n><iframe src=g>",
    };
    for (const std::string& page : pages) {
        SCOPED_TRACE(page.substr(0, 60));
        EXPECT_EQ(Found(RequisiteFinder::PageText::Cut, page), Found(RequisiteFinder::PageText::Whole, page));
        EXPECT_FALSE(Found(RequisiteFinder::PageText::Cut, page).empty());
    }
}

}  // namespace
}  // namespace kurvane

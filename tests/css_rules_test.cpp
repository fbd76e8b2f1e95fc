// Stylesheets read as a browser keeps them at load on a 400 x 800 screen.
#include "page/css/stylesheet.h"
#include "page/css/media_query.h"
#include "page/css/screen.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "support/in_child.h"

namespace kurvane::css {
namespace {

// Rebuilds a selector from its tokens: whitespace becomes one blank, hash tokens get their "#"
// back, and every other token adds its value.
std::string SelectorText(const StyleRule& rule)
{
    std::string text;
    for (const Token& t : rule.selector)
        text += t.type == TokenType::Whitespace ? " " : t.type == TokenType::Hash ? "#" + t.value : t.value;
    return text;
}

// Media is matched against a portrait screen 400 px wide and 800 px high with 16 px to the em. So
// "25em" is exactly 400 px and matches min-width, "25.1em" does not, and "50em" is 800 px for
// max-height. Ranges, "not", "only", "or" and nested brackets are understood. Unknown features,
// prefixed ones and lists that do not parse match nothing, and the resolution is 1dppx.
TEST(CssRules, MediaQueriesOfTheScreen)
{
    struct Case {
        const char* media;
        bool matches;
    } const cases[] = {
        {"", true},
        {"all", true},
        {"screen", true},
        {"SCREEN", true},
        {"print", false},
        {"speech", false},
        {"not print", true},
        {"not screen", false},
        {"only screen", true},
        {"print, screen", true},
        {"print, tv", false},
        {"(max-width: 600px)", true},
        {"(max-width: 399px)", false},
        {"(min-width: 400px)", true},
        {"(min-width: 401px)", false},
        {"(width: 400px)", true},
        {"(min-width: 25em)", true},
        {"(min-width: 25.1em)", false},
        {"screen and (min-width: 768px)", false},
        {"screen and (max-width: 767px) and (orientation: portrait)", true},
        {"(orientation: landscape)", false},
        {"(min-height: 800px) and (max-height: 800px)", true},
        {"(max-height: 50em)", true},
        {"not all and (min-width: 600px)", true},
        {"not (min-width: 600px)", true},
        {"(min-width: 600px) or (max-width: 500px)", true},
        {"(width >= 600px)", false},
        {"(width < 600px)", true},
        {"(400px <= width <= 700px)", true},
        {"(500px < width < 700px)", false},
        {"(600px > width)", true},
        {"(-webkit-min-device-pixel-ratio: 2)", false},
        {"(min-resolution: 2dppx)", false},
        {"(max-resolution: 1dppx)", true},
        {"(prefers-color-scheme: dark)", false},
        {"(hover: hover)", true},
        {"(min-aspect-ratio: 16/9)", false},
        {"(unknown-feature: 1)", false},
        {"screen and", false},
        {"screen (min-width: 1px)", false},
        {"(min-width: 600px), junk junk", false},
        {"((min-width: 300px) and (max-width: 500px))", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MediaListMatches(c.media), c.matches) << c.media;
}

// @import counts only before the first rule, so "late.css" is dropped and three imports remain,
// each noting whether its media matches at 400 px. Rules inside nested @media that all match, and
// inside @supports, are kept. Rules under print media and inside @keyframes are dropped.
TEST(CssRules, RulesImportsAndNestedMedia)
{
    const StyleSheet sheet = ParseStyleSheet(R"css(
        @charset "utf-8";
        @import url(a.css);
        @import "b.css" print;
        @import url("c.css") layer(base) screen and (max-width: 500px);
        .x { background: url(x.png) !important; color: red }
        @media screen { @media (max-width: 500px) { #n { background-image: url(n.png) } } }
        @media print { .p { background: url(p.png) } }
        @supports (display: grid) { .s { cursor: url(s.cur), auto } }
        @keyframes k { from { background: url(k.png) } }
        @import "late.css";
        .broken { : x; 5px; a { b: c } ; color: red } .after { list-style: url(l.png) }
        @font-face { font-family: "My Font"; src: local(My Font), url(f.woff2) format("woff2"), url(f.ttf) format(truetype) }
        @font-face { font-family: Other Face; src: url('o.woff') }
        .last { color: blue }
        .eaten { a: ( ; } .lost { background: url(lost.png) }
    )css");
    ASSERT_EQ(sheet.imports.size(), 3u);
    EXPECT_EQ(sheet.imports[0].url, "a.css");
    EXPECT_TRUE(sheet.imports[0].mediaMatches);
    EXPECT_EQ(sheet.imports[1].url, "b.css");
    EXPECT_FALSE(sheet.imports[1].mediaMatches);
    EXPECT_EQ(sheet.imports[2].url, "c.css");
    EXPECT_TRUE(sheet.imports[2].mediaMatches);

    std::vector<std::string> selectors;
    for (const StyleRule& rule : sheet.rules)
        selectors.push_back(SelectorText(rule));
    EXPECT_EQ(selectors, (std::vector<std::string>{".x", "#n", ".s", ".broken", ".after", ".last", ".eaten"}));
    // the broken rule keeps its one good declaration; an unclosed "(" takes the rest of the sheet
    ASSERT_EQ(sheet.rules[3].declarations.size(), 1u);
    EXPECT_EQ(sheet.rules[3].declarations[0].property, "color");
    // "!important" sets the flag and leaves the value, and url(x.png) becomes one token whose
    // value is the bare URL.
    ASSERT_EQ(sheet.rules[0].declarations.size(), 2u);
    EXPECT_EQ(sheet.rules[0].declarations[0].property, "background");
    EXPECT_TRUE(sheet.rules[0].declarations[0].important);
    ASSERT_EQ(sheet.rules[0].declarations[0].value.size(), 1u);
    EXPECT_EQ(sheet.rules[0].declarations[0].value[0].value, "x.png");
    EXPECT_FALSE(sheet.rules[0].declarations[1].important);

    // A family written quoted or as bare words gives the same kind of name, with words joined by
    // one blank. A local() source is marked local, and quoted or bare format() names are both
    // kept.
    ASSERT_EQ(sheet.fontFaces.size(), 2u);
    EXPECT_EQ(sheet.fontFaces[0].family, "My Font");
    ASSERT_EQ(sheet.fontFaces[0].sources.size(), 3u);
    EXPECT_TRUE(sheet.fontFaces[0].sources[0].local);
    EXPECT_EQ(sheet.fontFaces[0].sources[1].url, "f.woff2");
    EXPECT_EQ(sheet.fontFaces[0].sources[1].formats, std::vector<std::string>{"woff2"});
    EXPECT_EQ(sheet.fontFaces[0].sources[2].formats, std::vector<std::string>{"truetype"});
    EXPECT_EQ(sheet.fontFaces[1].family, "Other Face");
    EXPECT_EQ(sheet.fontFaces[1].sources[0].url, "o.woff");
}

// The empty declaration between ";;" and "junk" with no colon are dropped. "! IMPORTANT" with a
// blank and in capitals still sets important, and a custom property keeps its "--" name.
TEST(CssRules, StyleAttributeDeclarations)
{
    const std::vector<Declaration> declarations =
        ParseDeclarationList("color: red; background : url( 'a b.png' ) ! IMPORTANT ;; junk; --x: url(v.png)");
    ASSERT_EQ(declarations.size(), 3u);
    EXPECT_EQ(declarations[1].property, "background");
    EXPECT_TRUE(declarations[1].important);
    EXPECT_EQ(declarations[2].property, "--x");
}

// The filter sees lowercased names, so "BACKGROUND" passes as "background". A rule left with
// nothing wanted is dropped. @font-face is not filtered, and an @import after rules is still
// ignored.
TEST(CssRules, OnlyTheWantedPropertiesAreKept)
{
    const PropertyFilter wanted = [](const std::string& property) { return property.find("background") == 0; };
    const StyleSheet sheet = ParseStyleSheet(R"css(
        .a { color: red; BACKGROUND: url(a.png); margin: 0 }
        .b { color: blue; padding: 1px }
        @media screen { .c { background-image: url(c.png) } .d { border: 0 } }
        @font-face { font-family: F; src: url(f.woff2) }
        @import "ignored-after-rules.css";
    )css",
                                             wanted);
    std::vector<std::string> selectors;
    for (const StyleRule& rule : sheet.rules)
        selectors.push_back(SelectorText(rule));
    EXPECT_EQ(selectors, (std::vector<std::string>{".a", ".c"})) << "rules left with nothing wanted are dropped";
    ASSERT_EQ(sheet.rules[0].declarations.size(), 1u);
    EXPECT_EQ(sheet.rules[0].declarations[0].property, "background");
    ASSERT_EQ(sheet.fontFaces.size(), 1u) << "@font-face keeps all it says";
    EXPECT_EQ(sheet.fontFaces[0].sources[0].url, "f.woff2");

    // The same filter applies to style attributes.
    const std::vector<Declaration> inline_ = ParseDeclarationList("color: red; background: url(x.png)", wanted);
    ASSERT_EQ(inline_.size(), 1u);
    EXPECT_EQ(inline_[0].property, "background");
}

// 200000 unclosed braces and brackets, and 100 nested @media blocks, must parse without deep
// recursion. The nested rule is dropped rather than kept, and a media list bracketed 100000 deep
// matches nothing.
TEST(CssRules, DeepNestingIsBoundedNotRecursive)
{
    const std::string deep = std::string(200000, '{') + "x" + std::string(200000, '(');
    EXPECT_TRUE(ParseStyleSheet(deep).rules.empty());
    std::string media;
    for (int i = 0; i < 100; ++i)
        media += "@media screen {";
    media += ".d { background: url(d.png) }";
    EXPECT_TRUE(ParseStyleSheet(media).rules.empty());
    EXPECT_FALSE(MediaListMatches(std::string(100000, '(') + "width" + std::string(100000, ')')));
}

// Peak resident memory of this process, in KiB.
long PeakKiB()
{
    // Zeroed first, so a failed getrusage leaves 0 instead of garbage.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A large sheet is read a rule at a time: its tokens (tens of bytes for each
// byte of text) are never all held at once.
TEST(CssRules, ALargeSheetIsReadWithoutHoldingAllItsTokens)
{
#if defined(__SANITIZE_ADDRESS__)
    // Freed memory held back by the sanitizer's allocator would raise the peak and fail the bound
    // for reasons other than the parser.
    GTEST_SKIP() << "the sanitizers' allocator keeps freed memory aside";
#endif
    std::string sheet;
    // About 16 MiB of rules of roughly 75 bytes each gives over 200000 rules, which the check
    // below relies on.
    for (int i = 0; sheet.size() < (std::size_t{16} << 20); ++i)
        sheet += ".r" + std::to_string(i) + " { color: red; margin: 0 auto; background: url(b.png) }\n";
    // In a child, whose peak is its own.
    EXPECT_CHILD_OK(test::InChild([&sheet]() -> std::string {
        // Run in a child, so earlier tests do not raise the starting peak; an empty string
        // returned means success.
        const long before = PeakKiB();
        const StyleSheet parsed =
            ParseStyleSheet(sheet, [](const std::string& property) { return property == "background"; });
        const long grown = PeakKiB() - before;
        // The filter keeps only background, so the last rule must still have exactly one
        // declaration, showing the sheet was read to its end.
        if (parsed.rules.size() <= 200000 || parsed.rules.back().declarations.size() != 1)
            return "the sheet was not read to its end";
        // Here the rules kept take about 120 MiB; all the sheet's tokens at once took over 700 MiB.
        if (grown > 384 * 1024)
            return "reading it took " + std::to_string(grown) + " KiB, more than 384 MiB";
        return "";
    }));
}

// On the same screen, em and rem are 16 px, 1vw is 4 px and 1vh is 8 px (50vw = 200, 10vh = 80).
// 1in is 96 px and 72pt is one inch. A bare "0" is a length, but "5" and an angle are not.
TEST(CssRules, Lengths)
{
    const std::pair<const char*, double> cases[] = {{"10px", 10}, {"2em", 32}, {"1rem", 16}, {"50vw", 200},
                                                    {"10vh", 80}, {"1in", 96}, {"72pt", 96}, {"0", 0}};
    for (const auto& [text, pixels] : cases) {
        const std::vector<Token> tokens = Tokenize(text);
        // Each text must give exactly one token, so tokens[0] is the whole length.
        ASSERT_EQ(tokens.size(), 1u);
        EXPECT_DOUBLE_EQ(LengthInPixels(tokens[0]).value_or(-1), pixels) << text;
    }
    EXPECT_FALSE(LengthInPixels(Tokenize("5")[0]));
    EXPECT_FALSE(LengthInPixels(Tokenize("5deg")[0]));
}

}  // namespace
}  // namespace kurvane::css

// Stylesheet text cut into tokens: each row is an input a page may really hold
// and the tokens a browser makes of it, written compactly.
#include "page/css/tokenizer.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kurvane::css {
namespace {

// Writes the tokens as one space-separated line in the notation the case table uses: bad tokens
// carry no value, whitespace is a single underscore and punctuation stands for itself. An empty
// token list gives an empty string.
std::string Describe(const std::vector<Token>& tokens)
{
    std::ostringstream out;
    for (const Token& t : tokens) {
        // The stream position is zero only before the first token has been written, so a separator
        // goes between tokens and never before the first.
        if (out.tellp() > 0)
            out << ' ';
        switch (t.type) {
        case TokenType::Ident:
            out << "ident(" << t.value << ')';
            break;
        case TokenType::Function:
            out << "fn(" << t.value << ')';
            break;
        case TokenType::AtKeyword:
            out << "at(" << t.value << ')';
            break;
        case TokenType::Hash:
            // The id flag picks the notation, so "#main" reads id#(main) and "#1a", whose name
            // starts with a digit, reads hash(1a).
            out << (t.isId ? "id#(" : "hash(") << t.value << ')';
            break;
        case TokenType::String:
            out << "str(" << t.value << ')';
            break;
        case TokenType::BadString:
            out << "bad-str";
            break;
        case TokenType::Url:
            out << "url(" << t.value << ')';
            break;
        case TokenType::BadUrl:
            out << "bad-url";
            break;
        case TokenType::Delim:
            out << "delim(" << t.value << ')';
            break;
        case TokenType::Number:
            // The number goes through the stream's default formatting, so 1e2 prints as 100, +.5
            // as 0.5 and an infinite value as inf, as the last case expects.
            out << "num(" << t.number << ')';
            break;
        case TokenType::Percentage:
            out << "pct(" << t.number << ')';
            break;
        case TokenType::Dimension:
            // The number and unit are joined with no separator: 10 with unit px reads dim(10px),
            // and 0.3 with unit x reads dim(0.3x).
            out << "dim(" << t.number << t.unit << ')';
            break;
        case TokenType::Whitespace:
            // A whole run of spaces, tabs or line breaks is one whitespace token, so it prints as
            // a single underscore.
            out << '_';
            break;
        case TokenType::Cdo:
            out << "<!--";
            break;
        case TokenType::Cdc:
            out << "-->";
            break;
        case TokenType::Colon:
            out << ':';
            break;
        case TokenType::Semicolon:
            out << ';';
            break;
        case TokenType::Comma:
            out << ',';
            break;
        case TokenType::OpenSquare:
            out << '[';
            break;
        case TokenType::CloseSquare:
            out << ']';
            break;
        case TokenType::OpenParen:
            out << '(';
            break;
        case TokenType::CloseParen:
            out << ')';
            break;
        case TokenType::OpenCurly:
            out << '{';
            break;
        case TokenType::CloseCurly:
            out << '}';
            break;
        }
    }
    return out.str();
}

TEST(CssTokenizer, TokensOfTrickyInputs)
{
    // Each row holds a label for failure messages, the stylesheet text and the expected Describe
    // output for that text.
    struct Case {
        const char* name;
        // The input is a string_view so a row can hold an embedded NUL with an explicit length, as
        // the "nul becomes U+FFFD" row does; a plain C string would stop at the NUL.
        std::string_view css;
        const char* tokens;
    } const cases[] = {
        {"rule", "a{b:url(x.png)}", "ident(a) { ident(b) : url(x.png) }"},
        {"comments vanish, even unclosed", "a/* url(x) */b/* url(y)", "ident(a) ident(b)"},
        {"comment inside a string is text", "'/*x*/'", "str(/*x*/)"},
        {"unquoted url keeps inner spaces out", "url(  a.png  )", "url(a.png)"},
        {"quoted url is a function", "url( 'a b.png' )", "fn(url) _ str(a b.png) _ )"},
        {"url in any case", "URL(a)", "url(a)"},
        {"space inside unquoted url is bad", "url(a b) c", "bad-url _ ident(c)"},
        {"quote inside unquoted url is bad", "url(a\"b) x", "bad-url _ ident(x)"},
        {"bad url swallows escaped paren", "url(a b\\)c) d", "bad-url _ ident(d)"},
        {"escaped paren in url", "url(a\\)b)", "url(a)b)"},
        {"unclosed url ends at the end", "url(a.png", "url(a.png)"},
        {"hex escapes with their space", "\\61 bc \\000062x", "ident(abc) _ ident(bx)"},
        {"escape of a quote in a string", "\"a\\\"b\"", "str(a\"b)"},
        {"escaped newline continues a string", "'a\\\nb'", "str(ab)"},
        {"newline in a string makes it bad", "'abc\ndef'", "bad-str _ ident(def) str()"},
        {"unclosed string ends at the end", "'abc", "str(abc)"},
        {"zero and surrogates escape to U+FFFD", "\\0 \\D800 ", "ident(\xef\xbf\xbd\xef\xbf\xbd)"},
        {"escape past the last code point", "\\110000 x", "ident(\xef\xbf\xbdx)"},
        {"url escapes", "url(\\2f img.png)", "url(/img.png)"},
        {"at-keywords", "@import'a.css';@MEDIA", "at(import) str(a.css) ; at(MEDIA)"},
        {"hash id and not", "#main #1a", "id#(main) _ hash(1a)"},
        {"numbers", "10px 1.5em 50% -2 +.5 1e2 3E-1x",
         "dim(10px) _ dim(1.5em) _ pct(50) _ num(-2) _ num(0.5) _ num(100) _ dim(0.3x)"},
        {"dimension with escaped unit", "2\\70x", "dim(2px)"},
        {"minus idents and cdc", "-webkit-x --var --> -", "ident(-webkit-x) _ ident(--var) _ --> _ delim(-)"},
        {"cdo", "<!-- a", "<!-- _ ident(a)"},
        {"selectors", "a>b+c~d[e^=\"f\"]:not(.g)::before",
         "ident(a) delim(>) ident(b) delim(+) ident(c) delim(~) ident(d) [ ident(e) delim(^) delim(=) str(f) ] : "
         "fn(not) "
         "delim(.) ident(g) ) : : ident(before)"},
        {"line breaks normalised", "a\r\nb\fc\rd", "ident(a) _ ident(b) _ ident(c) _ ident(d)"},
        {"nul becomes U+FFFD", std::string_view("a\0b", 3),
         "ident(a\xef\xbf\xbd"
         "b)"},
        {"backslash before newline is a delim", "\\\na", "delim(\\) _ ident(a)"},
        {"backslash at the end", "a\\", "ident(a\xef\xbf\xbd)"},
        {"non-ASCII names", "\xe6\x97\xa5\xe6\x9c\xac{}", "ident(\xe6\x97\xa5\xe6\x9c\xac) { }"},
        {"huge exponent stays finite in work", "1e999999999", "num(inf)"},
    };
    // EXPECT_EQ does not stop the loop, so every row is checked even after one fails.
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the row's label to any failure inside this iteration, which tells
        // which input broke.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Describe(Tokenize(c.css)), c.tokens);
    }
}

}  // namespace
}  // namespace kurvane::css

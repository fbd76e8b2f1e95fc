/*
 * Decides whether a media query list holds for the fixed screen that screen.h describes.
 * MediaListMatches splits the tokens at top-level commas and hands each range to a MediaQuery,
 * which walks its tokens with pos_ up to end_ and returns nullopt for anything malformed.
 * Conditions descend through Condition and InParens; a parenthesised sub-condition gets its own
 * MediaQuery over the inner range, one level deeper, and a single feature goes to Feature, which
 * compares it with ScreenValue or KeywordFeature. The list holds as soon as one query yields true.
 */
#include "page/css/media_query.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "page/css/screen.h"

namespace kurvane::css {

namespace {

// Conditions nested deeper than this are malformed: no real stylesheet comes close.
constexpr int kMaxNesting = 32;

bool IsSpace(const Token& t) { return t.type == TokenType::Whitespace; }

// One query of a list: [not | only] type [and condition], or a condition alone.
class MediaQuery {
public:
    MediaQuery(const std::vector<Token>& tokens, std::size_t begin, std::size_t end)
        : t_(tokens), pos_(begin), end_(end)
    {
    }

    // Nullopt when the query is malformed (it then matches nothing).
    std::optional<bool> Evaluate()
    {
        SkipSpace();
        bool negate = false;
        // "not" is a query-level negation only when no parenthesis follows: "not screen" negates,
        // while "not (color)" is left for Condition to read as a negated condition.
        if (PeekIdent("not") && !NextIsParen()) {
            negate = true;
            ++pos_;
        } else if (PeekIdent("only")) {
            ++pos_;
        }
        SkipSpace();
        std::optional<bool> result;
        if (pos_ < end_ && t_[pos_].type == TokenType::Ident && !PeekIdent("not")) {
            const std::string type = LowerAscii(t_[pos_++].value);
            // A reserved word in the media type's place makes the query malformed.
            if (type == "and" || type == "or" || type == "only")
                return std::nullopt;
            // Only screen and all hold here; print or any other type gives false but still has to
            // parse.
            result = type == "screen" || type == "all";
            SkipSpace();
            if (pos_ < end_) {
                // After a type the only thing allowed is "and" with a condition, and that
                // condition may not use "or" (Condition(false)).
                if (!PeekIdent("and"))
                    return std::nullopt;
                ++pos_;
                const std::optional<bool> condition = Condition(false);
                if (!condition)
                    return std::nullopt;
                result = *result && *condition;
            }
        } else {
            // A query-level "not" needs a media type after it; "not 5" or "not not screen" is
            // malformed.
            if (negate)
                return std::nullopt;
            result = Condition(true);
        }
        SkipSpace();
        // Leftover tokens, as in "screen print", make the query malformed rather than being
        // ignored.
        if (!result || pos_ != end_)
            return std::nullopt;
        return negate ? !*result : *result;
    }

private:
    const std::vector<Token>& t_;
    std::size_t pos_;
    std::size_t end_;
    int depth_ = 0;

    void SkipSpace()
    {
        while (pos_ < end_ && IsSpace(t_[pos_]))
            ++pos_;
    }

    bool PeekIdent(const char* word) const
    {
        return pos_ < end_ && t_[pos_].type == TokenType::Ident && LowerAscii(t_[pos_].value) == word;
    }

    bool NextIsParen() const
    {
        // Looks past whitespace, so "not  (color)" is still seen as followed by a parenthesis.
        std::size_t i = pos_ + 1;
        while (i < end_ && IsSpace(t_[i]))
            ++i;
        return i < end_ && t_[i].type == TokenType::OpenParen;
    }

    // condition := "not" in-parens | in-parens (("and" | "or") in-parens)*
    std::optional<bool> Condition(bool allowOr)
    {
        SkipSpace();
        // "not" takes exactly one parenthesised term and returns at once; a following and/or stays
        // unread, so "not (a) and (b)" fails the caller's end-of-range check.
        if (PeekIdent("not")) {
            ++pos_;
            const std::optional<bool> inner = InParens();
            return inner ? std::optional<bool>(!*inner) : std::nullopt;
        }
        std::optional<bool> result = InParens();
        if (!result)
            return std::nullopt;
        std::string joiner;
        for (;;) {
            SkipSpace();
            if (!PeekIdent("and") && !PeekIdent("or"))
                return result;
            const std::string word = LowerAscii(t_[pos_].value);
            // Mixing "and" with "or" at one level, as in "(a) and (b) or (c)", is malformed, and
            // "or" is refused outright after a media type.
            if ((!joiner.empty() && word != joiner) || (word == "or" && !allowOr))
                return std::nullopt;
            joiner = word;
            ++pos_;
            const std::optional<bool> next = InParens();
            if (!next)
                return std::nullopt;
            result = word == "and" ? (*result && *next) : (*result || *next);
        }
    }

    std::optional<bool> InParens()
    {
        SkipSpace();
        if (pos_ >= end_)
            return std::nullopt;
        // A function here, such as foo(...), is general-enclosed: its whole block is skipped and
        // it counts as false, so "not foo()" is true.
        if (t_[pos_].type == TokenType::Function) {
            pos_ = SkipBlock(pos_);
            return false;  // general-enclosed: unknown, never true
        }
        // Anything else where a parenthesised term belongs, or nesting past kMaxNesting, is
        // malformed.
        if (t_[pos_].type != TokenType::OpenParen || depth_ >= kMaxNesting)
            return std::nullopt;
        // close indexes the token that ends the block; for a block that never closes, SkipBlock
        // returns end_ and close falls on the last token of the range.
        const std::size_t close = SkipBlock(pos_) - 1;
        const std::size_t inner = pos_ + 1;
        std::size_t first = inner;
        while (first < close && IsSpace(t_[first]))
            ++first;
        std::optional<bool> result;
        // A nested "(" or a leading "not" marks a sub-condition, read by a fresh MediaQuery
        // bounded to the inside and one level deeper so the nesting limit keeps counting; any
        // token it leaves unread makes the term malformed.
        if (first < close && (t_[first].type == TokenType::OpenParen ||
                              (t_[first].type == TokenType::Ident && LowerAscii(t_[first].value) == "not"))) {
            MediaQuery nested(t_, inner, close);
            nested.depth_ = depth_ + 1;
            result = nested.Condition(true);
            nested.SkipSpace();
            if (nested.pos_ != close)
                result = std::nullopt;
        } else {
            // Anything else inside the parentheses is read as a single feature.
            result = Feature(inner, close);
        }
        // pos_ moves past the closer whether or not the term parsed.
        pos_ = close + 1;
        return result;
    }

    std::size_t SkipBlock(std::size_t open) const
    {
        // Counts every opener, function tokens included, and every kind of closer alike, so the
        // block ends where the count first returns to zero; an unbalanced block runs to end_.
        int level = 0;
        for (std::size_t i = open; i < end_; ++i) {
            const TokenType type = t_[i].type;
            if (type == TokenType::OpenParen || type == TokenType::Function || type == TokenType::OpenSquare ||
                type == TokenType::OpenCurly)
                ++level;
            else if (type == TokenType::CloseParen || type == TokenType::CloseSquare || type == TokenType::CloseCurly)
                --level;
            if (level == 0)
                return i + 1;
        }
        return end_;
    }

    std::vector<Token> Meaningful(std::size_t begin, std::size_t end) const
    {
        // Whitespace is dropped so that Feature and its helpers can tell the forms apart by token
        // position.
        std::vector<Token> out;
        for (std::size_t i = begin; i < end; ++i)
            if (!IsSpace(t_[i]))
                out.push_back(t_[i]);
        return out;
    }

    // A feature in one of its forms: (name), (name: value), (name op value), (value op name [op value]).
    std::optional<bool> Feature(std::size_t begin, std::size_t end) const
    {
        const std::vector<Token> parts = Meaningful(begin, end);
        // A lone name such as (color) is a boolean test.
        if (parts.size() == 1 && parts[0].type == TokenType::Ident)
            return BooleanFeature(LowerAscii(parts[0].value));
        // A name and a colon, as in (min-width: 600px), take everything after the colon as the
        // value.
        if (parts.size() >= 3 && parts[0].type == TokenType::Ident && parts[1].type == TokenType::Colon)
            return PlainFeature(LowerAscii(parts[0].value), std::vector<Token>(parts.begin() + 2, parts.end()));
        // Everything else, including (width >= 600px), is tried as a range.
        return RangeFeature(parts);
    }

    static std::optional<bool> BooleanFeature(const std::string& name)
    {
        // Names in the first list are true in boolean context for this screen, those in the second
        // false; any other name, prefers-color-scheme among them, makes the term malformed.
        if (name == "width" || name == "height" || name == "color" || name == "hover" || name == "pointer" ||
            name == "any-hover" || name == "any-pointer" || name == "device-width" || name == "device-height" ||
            name == "resolution" || name == "aspect-ratio" || name == "orientation" || name == "update")
            return true;
        if (name == "monochrome" || name == "color-index" || name == "grid" || name == "prefers-reduced-motion" ||
            name == "prefers-reduced-transparency" || name == "prefers-contrast" || name == "forced-colors" ||
            name == "inverted-colors" || name == "prefers-reduced-data")
            return false;
        return std::nullopt;
    }

    // The screen's value of a numeric feature, in CSS px, dppx or as a ratio.
    static std::optional<double> ScreenValue(const std::string& name)
    {
        if (name == "width" || name == "device-width")
            return kViewportWidth;
        if (name == "height" || name == "device-height")
            return kViewportHeight;
        if (name == "resolution" || name == "-webkit-device-pixel-ratio")
            return 1.0;
        // The aspect ratio is the viewport's width over its height.
        if (name == "aspect-ratio" || name == "device-aspect-ratio")
            return kViewportWidth / kViewportHeight;
        if (name == "color")
            return 8.0;
        if (name == "monochrome" || name == "color-index" || name == "grid")
            return 0.0;
        return std::nullopt;
    }

    static std::optional<double> ValueOf(const std::string& name, const std::vector<Token>& value)
    {
        // A ratio arrives as three tokens once whitespace is gone: 16/9 gives 16 ÷ 9 ≈ 1.78. A
        // zero denominator is not read as a ratio and then fails the single-token test below.
        if (value.size() == 3 && value[1].type == TokenType::Delim && value[1].value == "/" &&
            value[0].type == TokenType::Number && value[2].type == TokenType::Number && value[2].number != 0)
            return value[0].number / value[2].number;  // a ratio
        if (value.size() != 1)
            return std::nullopt;
        const Token& t = value[0];
        // Resolutions convert to dppx at 96 dpi per dppx: 192dpi gives 2, and 1dpcm gives 2.54 /
        // 96 ≈ 0.026; a bare number is taken as dppx.
        if (name.find("resolution") != std::string::npos || name.find("pixel-ratio") != std::string::npos) {
            if (t.type == TokenType::Number)
                return t.number;
            if (t.type != TokenType::Dimension)
                return std::nullopt;
            const std::string unit = LowerAscii(t.unit);
            if (unit == "dppx" || unit == "x")
                return t.number;
            if (unit == "dpi")
                return t.number / 96;
            if (unit == "dpcm")
                return t.number * 2.54 / 96;
            return std::nullopt;
        }
        // Ratios and the color-count features take plain numbers only.
        if (name.find("ratio") != std::string::npos || name == "color" || name == "monochrome" ||
            name == "color-index" || name == "grid")
            return t.type == TokenType::Number ? std::optional<double>(t.number) : std::nullopt;
        // Any other feature's value is a length, converted to CSS px by LengthInPixels.
        return LengthInPixels(t);
    }

    static std::optional<bool> KeywordFeature(const std::string& name, const std::string& value)
    {
        // Each known name holds for one keyword, the one describing this screen; any other keyword
        // gives false, and an unknown name is malformed.
        if (name == "orientation")
            return value == "portrait";
        if (name == "hover" || name == "any-hover")
            return value == "hover";
        if (name == "pointer" || name == "any-pointer")
            return value == "fine";
        if (name == "prefers-color-scheme")
            return value == "light";
        if (name == "prefers-reduced-motion" || name == "prefers-reduced-transparency" ||
            name == "prefers-reduced-data")
            return value == "no-preference";
        if (name == "prefers-contrast")
            return value == "no-preference";
        if (name == "forced-colors" || name == "inverted-colors")
            return value == "none";
        if (name == "scan")
            return value == "progressive";
        if (name == "update")
            return value == "fast";
        if (name == "display-mode")
            return value == "browser";
        if (name == "color-gamut")
            return value == "srgb";
        if (name == "dynamic-range" || name == "video-dynamic-range")
            return value == "standard";
        return std::nullopt;
    }

    static std::optional<bool> PlainFeature(std::string name, const std::vector<Token>& value)
    {
        // A lone identifier is a keyword value such as (orientation: portrait); a min- or max-
        // name is unknown to KeywordFeature, so such a term is malformed.
        if (value.size() == 1 && value[0].type == TokenType::Ident)
            return KeywordFeature(name, LowerAscii(value[0].value));
        int direction = 0;  // -1 max-, 0 exact, 1 min-
        // The prefix sets the direction and is cut off while -webkit- is kept: min-width becomes
        // width, and -webkit-min-device-pixel-ratio becomes -webkit-device-pixel-ratio.
        for (const char* prefix : {"-webkit-min-", "-webkit-max-", "min-", "max-"}) {
            const std::string p = prefix;
            if (name.rfind(p, 0) == 0) {
                direction = p.find("min") != std::string::npos ? 1 : -1;
                name = (p.rfind("-webkit-", 0) == 0 ? "-webkit-" : "") + name.substr(p.size());
                break;
            }
        }
        const std::optional<double> screen = ScreenValue(name);
        const std::optional<double> wanted = ValueOf(name, value);
        // An unknown name, or a value of the wrong kind for it, is malformed.
        if (!screen || !wanted)
            return std::nullopt;
        // min- holds when the screen's value reaches the wanted one, max- when it does not exceed
        // it, and a name without a prefix needs equality within 1e-9.
        if (direction > 0)
            return *screen >= *wanted;
        if (direction < 0)
            return *screen <= *wanted;
        return std::fabs(*screen - *wanted) < 1e-9;
    }

    // "<", "<=", ">", ">=" or "=" at parts[i]; the number of tokens it takes, 0 if none.
    static std::size_t Comparison(const std::vector<Token>& parts, std::size_t i, std::string& op)
    {
        if (i >= parts.size() || parts[i].type != TokenType::Delim)
            return 0;
        op = parts[i].value;
        if (op != "<" && op != ">" && op != "=")
            return 0;
        // A two-character operator arrives as two delimiter tokens; they are joined here and 2 is
        // returned, while "=" never takes a second "=".
        if (op != "=" && i + 1 < parts.size() && parts[i + 1].type == TokenType::Delim && parts[i + 1].value == "=") {
            op += "=";
            return 2;
        }
        return 1;
    }

    static bool Compare(double left, const std::string& op, double right)
    {
        if (op == "<")
            return left < right;
        if (op == "<=")
            return left <= right;
        if (op == ">")
            return left > right;
        if (op == ">=")
            return left >= right;
        // Any other op is "=", compared within 1e-9.
        return std::fabs(left - right) < 1e-9;
    }

    static std::optional<bool> RangeFeature(const std::vector<Token>& parts)
    {
        std::string op1;
        // name op value
        if (!parts.empty() && parts[0].type == TokenType::Ident) {
            const std::size_t n = Comparison(parts, 1, op1);
            const std::string name = LowerAscii(parts[0].value);
            const std::optional<double> screen = ScreenValue(name);
            if (n == 0 || !screen)
                return std::nullopt;
            const std::optional<double> value = ValueOf(name, std::vector<Token>(parts.begin() + 1 + n, parts.end()));
            return value ? std::optional<bool>(Compare(*screen, op1, *value)) : std::nullopt;
        }
        // value op name [op value]
        std::size_t nameAt = 1;
        // Value first, as in (400px < width <= 800px): the name is the first identifier after the
        // first token.
        while (nameAt < parts.size() && parts[nameAt].type != TokenType::Ident)
            ++nameAt;
        if (nameAt >= parts.size())
            return std::nullopt;
        const std::string name = LowerAscii(parts[nameAt].value);
        const std::optional<double> screen = ScreenValue(name);
        std::size_t valueEnd = nameAt;
        // The operator is the run of delimiters just before the name, and Comparison must take
        // exactly that run, so an extra delimiter makes the term malformed.
        while (valueEnd > 0 && parts[valueEnd - 1].type == TokenType::Delim)
            --valueEnd;
        if (Comparison(parts, valueEnd, op1) != nameAt - valueEnd || !screen)
            return std::nullopt;
        const std::optional<double> left =
            ValueOf(name, std::vector<Token>(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(valueEnd)));
        // The left bound reads as value op1 screen; when it fails the result is false at once and
        // the rest is not parsed, while an unreadable left value is malformed.
        if (!left || !Compare(*left, op1, *screen))
            return left ? std::optional<bool>(false) : std::nullopt;
        if (nameAt + 1 == parts.size())
            return true;
        std::string op2;
        const std::size_t n = Comparison(parts, nameAt + 1, op2);
        // The second operator must point the same way as the first (< with <=, > with >=), and "="
        // cannot be chained.
        if (n == 0 || op1.substr(0, 1) != op2.substr(0, 1) || op1 == "=")
            return std::nullopt;
        const std::optional<double> right =
            ValueOf(name, std::vector<Token>(parts.begin() + static_cast<std::ptrdiff_t>(nameAt + 1 + n), parts.end()));
        // Were the viewport 1000px wide, (400px < width <= 800px) would pass 400 < 1000 above and
        // then fail 1000 <= 800 here.
        return right ? std::optional<bool>(Compare(*screen, op2, *right)) : std::nullopt;
    }
};

}  // namespace

bool MediaListMatches(const std::vector<Token>& tokens)
{
    std::size_t begin = 0;
    while (begin < tokens.size() && IsSpace(tokens[begin]))
        ++begin;
    // A list of only whitespace holds, as an empty one does.
    if (begin == tokens.size())
        return true;
    // comma-separated queries; a comma inside parentheses does not separate
    int level = 0;
    std::size_t start = 0;
    // Runs one step past the end so the last query, which no comma closes, is evaluated too.
    for (std::size_t i = 0; i <= tokens.size(); ++i) {
        if (i < tokens.size()) {
            const TokenType type = tokens[i].type;
            if (IsOpener(type))
                ++level;
            else if (type == TokenType::CloseParen || type == TokenType::CloseSquare || type == TokenType::CloseCurly)
                level = std::max(0, level - 1);
            if (type != TokenType::Comma || level > 0)
                continue;
        }
        // Each query is judged on its own range, a malformed one as false, and the first that
        // holds settles the list: in "print, screen" the second query makes it hold.
        if (MediaQuery(tokens, start, i).Evaluate().value_or(false))
            return true;
        start = i + 1;
    }
    return false;
}

// Tokenizes first, so both overloads go through the same evaluation.
bool MediaListMatches(std::string_view text) { return MediaListMatches(Tokenize(text)); }

}  // namespace kurvane::css

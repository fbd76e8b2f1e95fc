#include "page/css/stylesheet.h"

#include <cmath>

#include "base/bytes.h"

namespace kurvane::css {

namespace {

// Blocks nested deeper than this are skipped whole: no real stylesheet comes close.
constexpr int kMaxNesting = 32;

bool IsOpener(TokenType type)
{
    return type == TokenType::OpenCurly || type == TokenType::OpenParen || type == TokenType::OpenSquare ||
           type == TokenType::Function;
}

TokenType CloserOf(TokenType opener)
{
    switch (opener) {
    case TokenType::OpenCurly:
        return TokenType::CloseCurly;
    case TokenType::OpenSquare:
        return TokenType::CloseSquare;
    default:
        return TokenType::CloseParen;
    }
}

// Tokens with, for each opening token, the index of its closing one (or the end):
// found in one pass, so that deeply nested input costs no recursion.
struct TokenList {
    std::vector<Token> tokens;
    std::vector<std::size_t> close;
    std::vector<std::size_t> unclosed;  // while matching: openers not yet closed

    TokenList() = default;
    explicit TokenList(std::vector<Token> list) : tokens(std::move(list)) { MatchBrackets(); }

    // Finds each opener's closer anew, after tokens changed; the room is reused.
    void MatchBrackets()
    {
        close.assign(tokens.size(), tokens.size());
        unclosed.clear();
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (IsOpener(tokens[i].type)) {
                unclosed.push_back(i);
            } else if (!unclosed.empty() && tokens[i].type == CloserOf(tokens[unclosed.back()].type)) {
                close[unclosed.back()] = i;
                unclosed.pop_back();
            }
        }
    }

    // The index after the component value starting at i.
    std::size_t After(std::size_t i) const
    {
        return IsOpener(tokens[i].type) ? std::min(close[i] + 1, tokens.size()) : i + 1;
    }
};

struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
};

bool IsSpace(const Token& t) { return t.type == TokenType::Whitespace; }

Range Trimmed(const TokenList& list, Range range)
{
    while (range.begin < range.end && IsSpace(list.tokens[range.begin]))
        ++range.begin;
    while (range.end > range.begin && IsSpace(list.tokens[range.end - 1]))
        --range.end;
    return range;
}

std::vector<Token> Copy(const TokenList& list, Range range)
{
    return {list.tokens.begin() + static_cast<std::ptrdiff_t>(range.begin),
            list.tokens.begin() + static_cast<std::ptrdiff_t>(range.end)};
}

// ---- media queries ----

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
            if (type == "and" || type == "or" || type == "only")
                return std::nullopt;
            result = type == "screen" || type == "all";
            SkipSpace();
            if (pos_ < end_) {
                if (!PeekIdent("and"))
                    return std::nullopt;
                ++pos_;
                const std::optional<bool> condition = Condition(false);
                if (!condition)
                    return std::nullopt;
                result = *result && *condition;
            }
        } else {
            if (negate)
                return std::nullopt;
            result = Condition(true);
        }
        SkipSpace();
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
        std::size_t i = pos_ + 1;
        while (i < end_ && IsSpace(t_[i]))
            ++i;
        return i < end_ && t_[i].type == TokenType::OpenParen;
    }

    // condition := "not" in-parens | in-parens (("and" | "or") in-parens)*
    std::optional<bool> Condition(bool allowOr)
    {
        SkipSpace();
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
        if (t_[pos_].type == TokenType::Function) {
            pos_ = SkipBlock(pos_);
            return false;  // general-enclosed: unknown, never true
        }
        if (t_[pos_].type != TokenType::OpenParen || depth_ >= kMaxNesting)
            return std::nullopt;
        const std::size_t close = SkipBlock(pos_) - 1;
        const std::size_t inner = pos_ + 1;
        std::size_t first = inner;
        while (first < close && IsSpace(t_[first]))
            ++first;
        std::optional<bool> result;
        if (first < close && (t_[first].type == TokenType::OpenParen ||
                              (t_[first].type == TokenType::Ident && LowerAscii(t_[first].value) == "not"))) {
            MediaQuery nested(t_, inner, close);
            nested.depth_ = depth_ + 1;
            result = nested.Condition(true);
            nested.SkipSpace();
            if (nested.pos_ != close)
                result = std::nullopt;
        } else {
            result = Feature(inner, close);
        }
        pos_ = close + 1;
        return result;
    }

    std::size_t SkipBlock(std::size_t open) const
    {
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
        if (parts.size() == 1 && parts[0].type == TokenType::Ident)
            return BooleanFeature(LowerAscii(parts[0].value));
        if (parts.size() >= 3 && parts[0].type == TokenType::Ident && parts[1].type == TokenType::Colon)
            return PlainFeature(LowerAscii(parts[0].value), std::vector<Token>(parts.begin() + 2, parts.end()));
        return RangeFeature(parts);
    }

    static std::optional<bool> BooleanFeature(const std::string& name)
    {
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
        if (value.size() == 3 && value[1].type == TokenType::Delim && value[1].value == "/" &&
            value[0].type == TokenType::Number && value[2].type == TokenType::Number && value[2].number != 0)
            return value[0].number / value[2].number;  // a ratio
        if (value.size() != 1)
            return std::nullopt;
        const Token& t = value[0];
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
        if (name.find("ratio") != std::string::npos || name == "color" || name == "monochrome" ||
            name == "color-index" || name == "grid")
            return t.type == TokenType::Number ? std::optional<double>(t.number) : std::nullopt;
        return LengthInPixels(t);
    }

    static std::optional<bool> KeywordFeature(const std::string& name, const std::string& value)
    {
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
        if (value.size() == 1 && value[0].type == TokenType::Ident)
            return KeywordFeature(name, LowerAscii(value[0].value));
        int direction = 0;  // -1 max-, 0 exact, 1 min-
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
        if (!screen || !wanted)
            return std::nullopt;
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
        while (nameAt < parts.size() && parts[nameAt].type != TokenType::Ident)
            ++nameAt;
        if (nameAt >= parts.size())
            return std::nullopt;
        const std::string name = LowerAscii(parts[nameAt].value);
        const std::optional<double> screen = ScreenValue(name);
        std::size_t valueEnd = nameAt;
        while (valueEnd > 0 && parts[valueEnd - 1].type == TokenType::Delim)
            --valueEnd;
        if (Comparison(parts, valueEnd, op1) != nameAt - valueEnd || !screen)
            return std::nullopt;
        const std::optional<double> left =
            ValueOf(name, std::vector<Token>(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(valueEnd)));
        if (!left || !Compare(*left, op1, *screen))
            return left ? std::optional<bool>(false) : std::nullopt;
        if (nameAt + 1 == parts.size())
            return true;
        std::string op2;
        const std::size_t n = Comparison(parts, nameAt + 1, op2);
        if (n == 0 || op1.substr(0, 1) != op2.substr(0, 1) || op1 == "=")
            return std::nullopt;
        const std::optional<double> right =
            ValueOf(name, std::vector<Token>(parts.begin() + static_cast<std::ptrdiff_t>(nameAt + 1 + n), parts.end()));
        return right ? std::optional<bool>(Compare(*screen, op2, *right)) : std::nullopt;
    }
};

// ---- rules ----

// The next top-level construct of a stylesheet, with the whitespace before it:
// an at-rule up to its ";" or the end of its block, a qualified rule up to the
// end of its block, or the rest of the text where those never come. Brackets
// are matched as TokenList matches them, so a construct reads the same alone
// as within the whole sheet. False once the text is used up.
bool NextConstruct(TokenStream& stream, std::vector<Token>& construct)
{
    enum class Kind { NotYet, AtRule, QualifiedRule };
    Kind kind = Kind::NotYet;
    std::vector<TokenType> open;  // openers not yet closed, innermost last
    Token token;
    while (stream.Next(token)) {
        const TokenType type = token.type;
        construct.push_back(std::move(token));
        if (kind == Kind::NotYet) {
            if (type == TokenType::Whitespace || type == TokenType::Cdo || type == TokenType::Cdc)
                continue;
            kind = type == TokenType::AtKeyword ? Kind::AtRule : Kind::QualifiedRule;
        }
        if (IsOpener(type)) {
            open.push_back(type);
        } else if (!open.empty() && type == CloserOf(open.back())) {
            const TokenType closed = open.back();
            open.pop_back();
            if (open.empty() && closed == TokenType::OpenCurly)
                return true;
        } else if (open.empty() && kind == Kind::AtRule && type == TokenType::Semicolon) {
            return true;
        }
    }
    return !construct.empty();
}

class RuleParser {
public:
    explicit RuleParser(const PropertyFilter& wanted) : wanted_(wanted) {}

    // One top-level construct at a time, so that only the largest one's tokens are ever held.
    StyleSheet Parse(std::string_view text)
    {
        TokenStream stream(text);
        // The list's room is reused from one construct to the next: it grows to the largest.
        while (NextConstruct(stream, list_.tokens)) {
            list_.MatchBrackets();
            RuleList({0, list_.tokens.size()}, true, 0);
            list_.tokens.clear();
        }
        list_ = {};
        return std::move(sheet_);
    }

    std::vector<Declaration> Declarations(std::string_view text)
    {
        list_ = TokenList(Tokenize(text));
        return DeclarationList({0, list_.tokens.size()}, wanted_);
    }

private:
    TokenList list_;
    const PropertyFilter& wanted_;
    StyleSheet sheet_;
    bool importsAllowed_ = true;

    const Token& At(std::size_t i) const { return list_.tokens[i]; }

    void RuleList(Range range, bool topLevel, int depth)
    {
        std::size_t i = range.begin;
        while (i < range.end) {
            const TokenType type = At(i).type;
            if (type == TokenType::Whitespace || (topLevel && (type == TokenType::Cdo || type == TokenType::Cdc))) {
                ++i;
            } else if (type == TokenType::AtKeyword) {
                i = AtRule(i, range.end, depth);
            } else {
                i = QualifiedRule(i, range.end);
            }
        }
    }

    // The end of a rule's prelude: the index of its "{" (or ";" for at-rules), or the range's end.
    std::size_t PreludeEnd(std::size_t i, std::size_t end, bool stopAtSemicolon) const
    {
        while (i < end && At(i).type != TokenType::OpenCurly &&
               !(stopAtSemicolon && At(i).type == TokenType::Semicolon))
            i = list_.After(i);
        return std::min(i, end);
    }

    Range BlockInside(std::size_t open, std::size_t end) const { return {open + 1, std::min(list_.close[open], end)}; }

    std::size_t QualifiedRule(std::size_t i, std::size_t end)
    {
        const std::size_t open = PreludeEnd(i, end, false);
        if (open >= end)
            return end;  // a prelude without a block is dropped
        importsAllowed_ = false;
        StyleRule rule;
        rule.declarations = DeclarationList(BlockInside(open, end), wanted_);
        if (wanted_ && rule.declarations.empty())
            return list_.After(open);  // nothing in it is wanted: no need for its selector
        rule.selector = Copy(list_, Trimmed(list_, {i, open}));
        if (!rule.selector.empty())
            sheet_.rules.push_back(std::move(rule));
        return list_.After(open);
    }

    std::size_t AtRule(std::size_t i, std::size_t end, int depth)
    {
        const std::string name = LowerAscii(At(i).value);
        const std::size_t stop = PreludeEnd(i + 1, end, true);
        const Range prelude = Trimmed(list_, {i + 1, stop});
        const bool hasBlock = stop < end && At(stop).type == TokenType::OpenCurly;
        const std::size_t next = hasBlock ? list_.After(stop) : std::min(stop + 1, end);
        if (name == "import" && !hasBlock) {
            if (importsAllowed_)
                AddImport(prelude);
            return next;
        }
        if (name != "charset" && name != "layer")
            importsAllowed_ = false;
        if (!hasBlock || depth >= kMaxNesting)
            return next;
        const Range block = BlockInside(stop, end);
        if (name == "media") {
            if (MediaListMatches(Copy(list_, prelude)))
                RuleList(block, false, depth + 1);
        } else if (name == "supports" || name == "layer" || name == "container" || name == "scope" ||
                   name == "document" || name == "-moz-document") {
            RuleList(block, false, depth + 1);
        } else if (name == "font-face") {
            AddFontFace(DeclarationList(block, {}));
        }
        return next;
    }

    void AddImport(Range prelude)
    {
        if (prelude.begin >= prelude.end)
            return;
        Import import;
        std::size_t i = prelude.begin;
        const Token& first = At(i);
        if (first.type == TokenType::String || first.type == TokenType::Url) {
            import.url = first.value;
            i = list_.After(i);
        } else if (first.type == TokenType::Function && LowerAscii(first.value) == "url") {
            std::size_t arg = i + 1;
            while (arg < prelude.end && IsSpace(At(arg)))
                ++arg;
            if (arg >= prelude.end || At(arg).type != TokenType::String)
                return;
            import.url = At(arg).value;
            i = list_.After(i);
        } else {
            return;
        }
        // layer, supports() and the media list follow; only the media list decides whether it applies
        std::vector<Token> media;
        for (; i < prelude.end; i = list_.After(i)) {
            const Token& t = At(i);
            const bool layer = t.type == TokenType::Ident && LowerAscii(t.value) == "layer";
            const bool function =
                t.type == TokenType::Function && (LowerAscii(t.value) == "layer" || LowerAscii(t.value) == "supports");
            if (!media.empty() || (!layer && !function && !IsSpace(t))) {
                const std::size_t after = list_.After(i);
                media.insert(media.end(), list_.tokens.begin() + static_cast<std::ptrdiff_t>(i),
                             list_.tokens.begin() + static_cast<std::ptrdiff_t>(after));
            }
        }
        import.mediaMatches = MediaListMatches(media);
        sheet_.imports.push_back(std::move(import));
    }

    void AddFontFace(const std::vector<Declaration>& declarations)
    {
        FontFace face;
        const std::vector<Token>* src = nullptr;
        for (const Declaration& d : declarations) {
            if (d.property == "font-family") {
                face.family.clear();
                for (const Token& t : d.value) {
                    if (t.type == TokenType::String || t.type == TokenType::Ident)
                        face.family += (face.family.empty() || t.type == TokenType::String ? "" : " ") + t.value;
                }
            } else if (d.property == "src") {
                src = &d.value;
            }
        }
        if (face.family.empty() || src == nullptr)
            return;
        face.sources = FontSources(*src);
        sheet_.fontFaces.push_back(std::move(face));
    }

    static std::vector<FontSource> FontSources(const std::vector<Token>& value)
    {
        std::vector<FontSource> sources;
        FontSource current;
        bool have = false;
        for (std::size_t i = 0; i < value.size(); ++i) {
            const Token& t = value[i];
            const std::string name = t.type == TokenType::Function ? LowerAscii(t.value) : std::string();
            const bool stringArgument = i + 1 < value.size() && value[i + 1].type == TokenType::String;
            if (t.type == TokenType::Comma) {
                if (have)
                    sources.push_back(std::move(current));
                current = FontSource();
                have = false;
            } else if (t.type == TokenType::Url) {
                current.url = t.value;
                have = true;
            } else if (name == "url" && stringArgument) {
                current.url = value[++i].value;
                have = true;
            } else if (name == "local") {
                current.local = true;
                have = true;
            } else if (name == "format") {
                for (std::size_t j = i + 1; j < value.size() && value[j].type != TokenType::CloseParen; ++j)
                    if (value[j].type == TokenType::String || value[j].type == TokenType::Ident)
                        current.formats.push_back(LowerAscii(value[j].value));
            }
        }
        if (have)
            sources.push_back(std::move(current));
        return sources;
    }

    std::vector<Declaration> DeclarationList(Range range, const PropertyFilter& wanted)
    {
        std::vector<Declaration> declarations;
        std::size_t i = range.begin;
        while (i < range.end) {
            std::size_t stop = i;
            while (stop < range.end && At(stop).type != TokenType::Semicolon)
                stop = list_.After(stop);
            stop = std::min(stop, range.end);
            if (std::optional<Declaration> d = OneDeclaration(Trimmed(list_, {i, stop}), wanted))
                declarations.push_back(std::move(*d));
            i = stop + 1;
        }
        return declarations;
    }

    std::optional<Declaration> OneDeclaration(Range range, const PropertyFilter& wanted) const
    {
        if (range.begin >= range.end || At(range.begin).type != TokenType::Ident)
            return std::nullopt;  // a nested rule or junk: skipped whole
        std::size_t colon = range.begin + 1;
        while (colon < range.end && IsSpace(At(colon)))
            ++colon;
        if (colon >= range.end || At(colon).type != TokenType::Colon)
            return std::nullopt;
        Declaration d;
        d.property = LowerAscii(At(range.begin).value);
        if (wanted && !wanted(d.property))
            return std::nullopt;
        Range value = Trimmed(list_, {colon + 1, range.end});
        // a trailing "! important"
        std::size_t last = value.end;
        if (last > value.begin && At(last - 1).type == TokenType::Ident &&
            LowerAscii(At(last - 1).value) == "important") {
            std::size_t bang = last - 1;
            while (bang > value.begin && IsSpace(At(bang - 1)))
                --bang;
            if (bang > value.begin && At(bang - 1).type == TokenType::Delim && At(bang - 1).value == "!") {
                d.important = true;
                value = Trimmed(list_, {value.begin, bang - 1});
            }
        }
        d.value = Copy(list_, value);
        return d;
    }
};

}  // namespace

StyleSheet ParseStyleSheet(std::string_view text, const PropertyFilter& wanted)
{
    return RuleParser(wanted).Parse(text);
}

std::vector<Declaration> ParseDeclarationList(std::string_view text, const PropertyFilter& wanted)
{
    return RuleParser(wanted).Declarations(text);
}

bool MediaListMatches(const std::vector<Token>& tokens)
{
    std::size_t begin = 0;
    while (begin < tokens.size() && IsSpace(tokens[begin]))
        ++begin;
    if (begin == tokens.size())
        return true;
    // comma-separated queries; a comma inside parentheses does not separate
    int level = 0;
    std::size_t start = 0;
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
        if (MediaQuery(tokens, start, i).Evaluate().value_or(false))
            return true;
        start = i + 1;
    }
    return false;
}

bool MediaListMatches(std::string_view text) { return MediaListMatches(Tokenize(text)); }

std::optional<double> LengthInPixels(const Token& token)
{
    if (token.type == TokenType::Number && token.number == 0)
        return 0.0;
    if (token.type != TokenType::Dimension)
        return std::nullopt;
    const std::string unit = LowerAscii(token.unit);
    const double n = token.number;
    if (unit == "px")
        return n;
    if (unit == "em" || unit == "rem")
        return n * kFontSize;
    if (unit == "vw" || unit == "vi" || unit == "vmin" || unit == "svw" || unit == "lvw" || unit == "dvw")
        return n * kViewportWidth / 100;
    if (unit == "vh" || unit == "vb" || unit == "vmax" || unit == "svh" || unit == "lvh" || unit == "dvh")
        return n * kViewportHeight / 100;
    if (unit == "in")
        return n * 96;
    if (unit == "cm")
        return n * 96 / 2.54;
    if (unit == "mm")
        return n * 96 / 25.4;
    if (unit == "q")
        return n * 96 / 101.6;
    if (unit == "pt")
        return n * 96 / 72;
    if (unit == "pc")
        return n * 16;
    if (unit == "ex" || unit == "ch")
        return n * kFontSize / 2;
    return std::nullopt;
}

}  // namespace kurvane::css

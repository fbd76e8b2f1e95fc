/*
 * Parses stylesheet text into a StyleSheet of style rules, imports and font faces, keeping only
 * the declarations the PropertyFilter wants. NextConstruct pulls one top-level construct at a time
 * into a reused TokenList, and MatchBrackets records each opener's closer. RuleParser walks those
 * indices with no recursion on brackets, descending only into at-rule blocks, at most 32 levels
 * deep. @import counts only until any rule other than @charset or @layer appears, and that flag
 * lasts across constructs. @media blocks are read only when their media list matches.
 */
#include "page/css/stylesheet.h"

#include <algorithm>

#include "base/bytes.h"
#include "page/css/media_query.h"

namespace kurvane::css {

namespace {

// Blocks nested deeper than this are skipped whole: no real stylesheet comes close.
constexpr int kMaxNesting = 32;

// Both "(" and function tokens close with ")", so every opener other than "{" and "[" maps there.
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
        // An unclosed opener keeps the token count as its closer.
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
        // The clamp keeps an unclosed opener, whose close is tokens.size(), from giving one past
        // the end.
        return IsOpener(tokens[i].type) ? std::min(close[i] + 1, tokens.size()) : i + 1;
    }
};

struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
};

bool IsSpace(const Token& t) { return t.type == TokenType::Whitespace; }

// Strips whitespace tokens from both ends; an all-whitespace range becomes empty.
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
            // Leading whitespace, CDO and CDC decide nothing; the first other token makes the
            // construct an at-rule or a qualified rule.
            if (type == TokenType::Whitespace || type == TokenType::Cdo || type == TokenType::Cdc)
                continue;
            kind = type == TokenType::AtKeyword ? Kind::AtRule : Kind::QualifiedRule;
        }
        if (IsOpener(type)) {
            open.push_back(type);
        } else if (!open.empty() && type == CloserOf(open.back())) {
            const TokenType closed = open.back();
            open.pop_back();
            // A "}" closing the outermost block ends either kind of construct, while closing "("
            // or "[" does not.
            if (open.empty() && closed == TokenType::OpenCurly)
                return true;
        } else if (open.empty() && kind == Kind::AtRule && type == TokenType::Semicolon) {
            return true;
        }
    }
    // At the end of the text, whatever was gathered still counts, so an unclosed rule is parsed
    // too. Tokens are appended, so the caller must clear construct between calls.
    return !construct.empty();
}

class RuleParser {
public:
    explicit RuleParser(const PropertyFilter& wanted) : wanted_(wanted) {}

    // One top-level construct at a time, so that only the largest one's tokens are ever held.
    StyleSheet Parse(std::string_view text)
    {
        // Single use: sheet_ is moved out at the end.
        TokenStream stream(text);
        // The list's room is reused from one construct to the next: it grows to the largest.
        while (NextConstruct(stream, list_.tokens)) {
            // Each construct is parsed alone as a top-level rule list, with its own bracket
            // indices.
            list_.MatchBrackets();
            RuleList({0, list_.tokens.size()}, true, 0);
            list_.tokens.clear();
        }
        list_ = {};
        return std::move(sheet_);
    }

    std::vector<Declaration> Declarations(std::string_view text)
    {
        // The whole text is tokenized at once and read as one declaration list, with no rules
        // around it.
        list_ = TokenList(Tokenize(text));
        return DeclarationList({0, list_.tokens.size()}, wanted_);
    }

private:
    TokenList list_;
    const PropertyFilter& wanted_;
    StyleSheet sheet_;
    bool importsAllowed_ = true;

    const Token& At(std::size_t i) const { return list_.tokens[i]; }

    // Walks a list of rules. Each branch returns the index after what it consumed, so the loop
    // always moves forward. CDO and CDC are skipped only at the top level.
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
        // Steps by whole component values, so a "{" or ";" inside brackets or a function does not
        // end the prelude.
        while (i < end && At(i).type != TokenType::OpenCurly &&
               !(stopAtSemicolon && At(i).type == TokenType::Semicolon))
            i = list_.After(i);
        return std::min(i, end);
    }

    // For an unclosed block the inside runs to end.
    Range BlockInside(std::size_t open, std::size_t end) const { return {open + 1, std::min(list_.close[open], end)}; }

    std::size_t QualifiedRule(std::size_t i, std::size_t end)
    {
        const std::size_t open = PreludeEnd(i, end, false);
        if (open >= end)
            return end;  // a prelude without a block is dropped
        // Any style rule closes the window for @import, even one that is dropped below.
        importsAllowed_ = false;
        StyleRule rule;
        rule.declarations = DeclarationList(BlockInside(open, end), wanted_);
        // With a filter, a rule left with no wanted declarations is not stored, and its selector
        // tokens are never copied. With an empty filter, every rule that has a selector is kept.
        if (wanted_ && rule.declarations.empty())
            return list_.After(open);  // nothing in it is wanted: no need for its selector
        rule.selector = Copy(list_, Trimmed(list_, {i, open}));
        // A prelude of only whitespace gives an empty selector, and the rule is dropped.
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
        // A statement at-rule continues after its ";"; the min keeps a prelude that runs to the
        // range's end from passing it.
        const std::size_t next = hasBlock ? list_.After(stop) : std::min(stop + 1, end);
        // An @import with a block is not taken as an import: it closes the import window below and
        // is skipped.
        if (name == "import" && !hasBlock) {
            if (importsAllowed_)
                AddImport(prelude);
            return next;
        }
        // @charset and @layer may come before @import without closing the window, whether or not
        // the @layer has a block.
        if (name != "charset" && name != "layer")
            importsAllowed_ = false;
        // Blocks past the nesting cap are skipped whole, and so are statement at-rules.
        if (!hasBlock || depth >= kMaxNesting)
            return next;
        const Range block = BlockInside(stop, end);
        if (name == "media") {
            // A non-matching @media block is skipped together with everything nested in it.
            if (MediaListMatches(Copy(list_, prelude)))
                RuleList(block, false, depth + 1);
        } else if (name == "supports" || name == "layer" || name == "container" || name == "scope" ||
                   name == "document" || name == "-moz-document") {
            // These grouping rules are read as if their condition held; the condition is not
            // evaluated.
            RuleList(block, false, depth + 1);
        } else if (name == "font-face") {
            // The empty filter keeps every @font-face descriptor, whatever the sheet's filter.
            // At-rules not named here are skipped.
            AddFontFace(DeclarationList(block, {}));
        }
        return next;
    }

    // An import names its sheet by a string, a url token, or url() with a string argument;
    // anything else drops it.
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
            // Whitespace, a layer keyword and layer() or supports() functions are passed over
            // until the first other token. From there every remaining component value is kept, so
            // '@import "a.css" layer(base) screen' keeps "screen" as the media list.
            if (!media.empty() || (!layer && !function && !IsSpace(t))) {
                const std::size_t after = list_.After(i);
                media.insert(media.end(), list_.tokens.begin() + static_cast<std::ptrdiff_t>(i),
                             list_.tokens.begin() + static_cast<std::ptrdiff_t>(after));
            }
        }
        import.mediaMatches = MediaListMatches(media);
        sheet_.imports.push_back(std::move(import));
    }

    // The last font-family and the last src win. Identifiers in the family are joined with single
    // spaces and strings are added as they are, so "font-family: Open Sans" gives "Open Sans". A
    // face needs both a family and a src.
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

    // Splits a src value at commas into sources. Each source takes its address from a url token or
    // from url() with a string argument, is marked local by local(), and collects lowercased
    // format() names. A part with only a format() is dropped, so 'url(a.woff2) format("woff2"),
    // local(Foo)' gives two sources.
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
                // The string argument is consumed here so it is not read again, and the loop
                // passes over the ")" that follows it.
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

    // Splits at semicolons outside any block or function, stepping by component values, and parses
    // each trimmed part. Empty parts and non-declarations are dropped, so "a: b; ; c: d" gives two
    // declarations.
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
        // The property is lowercased before the filter sees it.
        if (wanted && !wanted(d.property))
            return std::nullopt;
        Range value = Trimmed(list_, {colon + 1, range.end});
        // a trailing "! important"
        std::size_t last = value.end;
        // Only a final "important" preceded by a "!" delim, with optional whitespace between them,
        // sets important, so "red ! important" gives the value "red". An "important" without the
        // "!" stays in the value.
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
        // A declaration may keep an empty value, as "color:" does.
        d.value = Copy(list_, value);
        return d;
    }
};

}  // namespace

// Each call uses a fresh parser, so no state carries over from one sheet to the next.
StyleSheet ParseStyleSheet(std::string_view text, const PropertyFilter& wanted)
{
    return RuleParser(wanted).Parse(text);
}

std::vector<Declaration> ParseDeclarationList(std::string_view text, const PropertyFilter& wanted)
{
    return RuleParser(wanted).Declarations(text);
}

}  // namespace kurvane::css

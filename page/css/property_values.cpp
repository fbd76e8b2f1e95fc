/*
 * Reads what a declaration value fetches or names, working from its tokens. UrlsOf collects the
 * addresses of url tokens and of url() and src() functions, and takes a single candidate from each
 * image-set(). FamiliesOf gives the font families that a font-family declaration or a font
 * shorthand sets, lowercased. Both rely on CloseParenAfter to step over a function's arguments.
 */
#include "page/css/property_values.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "base/bytes.h"

namespace kurvane::css {

namespace {

// The index of the ")" that closes the block opened at open, or the value's end.
std::size_t CloseParenAfter(const std::vector<Token>& value, std::size_t open)
{
    // Function tokens and "(" both open a level and only ")" closes one; called at a function
    // token, the level starts at 1 and that function's own ")" brings it back to 0.
    int level = 0;
    for (std::size_t i = open; i < value.size(); ++i) {
        const TokenType type = value[i].type;
        if (type == TokenType::Function || type == TokenType::OpenParen)
            ++level;
        else if (type == TokenType::CloseParen && --level == 0)
            return i;
    }
    return value.size();
}

// The address of a url(...) at i (an url token, or url("...") / src("...")), and the index after it.
std::optional<std::string> UrlAt(const std::vector<Token>& value, std::size_t i)
{
    const Token& t = value[i];
    // An unquoted url(...) comes as a single url token carrying its address.
    if (t.type == TokenType::Url)
        return t.value;
    if (t.type != TokenType::Function)
        return std::nullopt;
    const std::string name = LowerAscii(t.value);
    if (name != "url" && name != "src")
        return std::nullopt;
    std::size_t arg = i + 1;
    while (arg < value.size() && value[arg].type == TokenType::Whitespace)
        ++arg;
    // url() and src() count only with a quoted string as their first argument; anything else gives
    // nullopt.
    if (arg < value.size() && value[arg].type == TokenType::String)
        return value[arg].value;
    return std::nullopt;
}

// image-set(): the candidate for scale 1, as with srcset.
std::optional<std::string> ImageSetChoice(const std::vector<Token>& value, std::size_t begin, std::size_t end)
{
    std::optional<std::string> best;
    double bestDensity = 0;
    std::string url;  // of the candidate being read, when hasUrl
    bool hasUrl = false;
    // A candidate without a density descriptor counts as 1x.
    double density = 1;
    // Ends one candidate: the first is kept, and a later one replaces it when the kept density is
    // below 1 and the new one is higher, or when the new one is at least 1 and lower. So the
    // smallest density of 1 or more wins, else the largest below 1: for "a.png 2x, b.png 1x, c.png
    // 0.5x", b replaces a and c does not replace b.
    auto settle = [&]() {
        if (hasUrl && (!best || (bestDensity < 1 && density > bestDensity) || (density >= 1 && density < bestDensity)))
            best = url, bestDensity = density;
        hasUrl = false;
        density = 1;
    };
    for (std::size_t i = begin; i < end; ++i) {
        const Token& t = value[i];
        if (t.type == TokenType::Comma) {
            settle();
        } else if (t.type == TokenType::String && !hasUrl) {
            url = t.value;
            hasUrl = true;
        } else if (std::optional<std::string> u = UrlAt(value, i); u && !hasUrl) {
            url = std::move(*u);
            hasUrl = true;
            if (t.type == TokenType::Function)
                i = CloseParenAfter(value, i);
        } else if (t.type == TokenType::Dimension) {
            const std::string unit = LowerAscii(t.unit);
            // Only x and dppx set the density; other dimensions are ignored.
            if (unit == "x" || unit == "dppx")
                density = t.number;
        } else if (t.type == TokenType::Function) {
            // Other functions, such as type(), are skipped whole.
            i = CloseParenAfter(value, i);
        }
    }
    settle();
    return best;
}

// Splits at commas into one family per piece: a quoted string sets the name, identifiers are
// joined with single spaces, and other tokens are ignored, so 'Open Sans', Times New Roman, serif
// gives "open sans", "times new roman" and "serif".
std::vector<std::string> Families(const std::vector<Token>& value, std::size_t begin)
{
    std::vector<std::string> families;
    std::string current;
    for (std::size_t i = begin; i <= value.size(); ++i) {
        if (i == value.size() || value[i].type == TokenType::Comma) {
            // A piece with no name, as between two commas, is dropped.
            if (!current.empty())
                families.push_back(LowerAscii(current));
            current.clear();
        } else if (value[i].type == TokenType::String) {
            current = value[i].value;
        } else if (value[i].type == TokenType::Ident) {
            current += (current.empty() ? "" : " ") + value[i].value;
        }
    }
    return families;
}

}  // namespace

std::vector<std::string> UrlsOf(const std::vector<Token>& value)
{
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const Token& t = value[i];
        if (t.type == TokenType::Function) {
            const std::string name = LowerAscii(t.value);
            const std::size_t close = CloseParenAfter(value, i);
            // image-set() adds at most its chosen candidate, and its arguments are then skipped.
            if (name == "image-set" || name == "-webkit-image-set") {
                if (std::optional<std::string> chosen = ImageSetChoice(value, i + 1, close))
                    urls.push_back(std::move(*chosen));
                i = close;
                continue;
            }
            if (std::optional<std::string> url = UrlAt(value, i)) {
                urls.push_back(std::move(*url));
                i = close;
            }
            // Any other function is stepped into rather than over, so a url() among its arguments
            // is still found.
            continue;
        }
        if (t.type == TokenType::Url)
            urls.push_back(t.value);
    }
    return urls;
}

std::optional<std::vector<std::string>> FamiliesOf(const Declaration& d)
{
    const std::vector<Token>& value = d.value;
    // inherit and unset set no family of their own and give nullopt, while initial and revert give
    // an empty list.
    if (value.size() == 1 && value[0].type == TokenType::Ident) {
        const std::string word = LowerAscii(value[0].value);
        if (word == "inherit" || word == "unset")
            return std::nullopt;
        if (word == "initial" || word == "revert")
            return std::vector<std::string>{};
    }
    if (d.property == "font-family")
        return Families(value, 0);
    // font: [style] [weight] size[/line-height] family, ...
    static const std::unordered_set<std::string> sizeWords = {"xx-small", "x-small",  "small",     "medium",  "large",
                                                              "x-large",  "xx-large", "xxx-large", "smaller", "larger"};
    // The family list starts after the size, which is the first dimension, percentage, size
    // keyword or calc(); a weight such as 700 is a number token, not a dimension, so it is passed
    // over.
    for (std::size_t i = 0; i < value.size(); ++i) {
        const Token& t = value[i];
        const bool size = t.type == TokenType::Dimension || t.type == TokenType::Percentage ||
                          (t.type == TokenType::Ident && sizeWords.count(LowerAscii(t.value)) > 0) ||
                          (t.type == TokenType::Function && LowerAscii(t.value) == "calc");
        if (!size)
            continue;
        std::size_t next = t.type == TokenType::Function ? CloseParenAfter(value, i) + 1 : i + 1;
        while (next < value.size() && value[next].type == TokenType::Whitespace)
            ++next;
        // An optional /line-height follows the size, and the single token after the slash is
        // skipped, so "italic 12px/30px Georgia, serif" gives "georgia" and "serif".
        if (next < value.size() && value[next].type == TokenType::Delim && value[next].value == "/") {
            ++next;
            while (next < value.size() && value[next].type == TokenType::Whitespace)
                ++next;
            ++next;  // the line height
        }
        // min keeps the start inside the value when the line height is missing after the slash.
        return Families(value, std::min(next, value.size()));
    }
    return std::vector<std::string>{};  // a system font keyword
}

}  // namespace kurvane::css

/*
 * Picks the image URL a browser at the fixed 400 CSS px viewport would fetch from a srcset and its
 * sizes, and says whether a source type names a decodable image format. ParseSrcset splits the
 * attribute into candidates and SizesWidth reduces sizes to one slot width. ChooseCandidate then
 * turns each width descriptor into a density against that slot, adds src as 1x where allowed, and
 * picks one. Both parsers lean on the CSS tokenizer, and nothing is kept between calls.
 */
#include "page/srcset.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "base/bytes.h"
#include "page/css/media_query.h"
#include "page/css/screen.h"
#include "page/css/tokenizer.h"
#include "page/html_whitespace.h"

namespace kurvane {

namespace {

using css::Token;
using css::TokenType;

// -1 marks a descriptor that is absent; parsing never sets both, because a second x or w
// descriptor invalidates the candidate.
struct Candidate {
    std::string url;
    double density = -1;  // x descriptor
    double width = -1;  // w descriptor
};

// A descriptor's number ("1.5", "480", "2e0"), read without the locale; nullopt unless positive.
std::optional<double> DescriptorNumber(std::string_view text)
{
    // A CSS tokenizer reads "2e0" as the number 2, while "1.5px" (a dimension) or "1 2" (several
    // tokens) fail the single-Number test.
    const std::vector<Token> tokens = css::Tokenize(text);
    if (tokens.size() != 1 || tokens[0].type != TokenType::Number || !(tokens[0].number > 0) ||
        !std::isfinite(tokens[0].number) || text.front() == '+')
        return std::nullopt;
    return tokens[0].number;
}

// The candidates of a srcset attribute; invalid ones are dropped as browsers drop them.
std::vector<Candidate> ParseSrcset(std::string_view text)
{
    std::vector<Candidate> candidates;
    std::size_t i = 0;
    while (i < text.size()) {
        // Skips the whitespace and commas that separate candidates; the comma left by the
        // descriptor loop below is consumed here.
        while (i < text.size() && (IsHtmlSpace(text[i]) || text[i] == ','))
            ++i;
        const std::size_t start = i;
        // A URL runs to the next whitespace, so commas inside it are kept.
        while (i < text.size() && !IsHtmlSpace(text[i]))
            ++i;
        std::string_view url = text.substr(start, i - start);
        if (url.empty())
            break;
        std::vector<std::string> descriptors;
        // A URL ending in commas has no descriptors: in "a.png, b.png 2x" the first URL is
        // "a.png," and becomes a.png with no descriptor.
        if (url.back() == ',') {
            while (!url.empty() && url.back() == ',')
                url.remove_suffix(1);
        } else {
            std::string current;
            int parens = 0;
            // Descriptors end at a comma outside parentheses and split on whitespace outside them,
            // so "(a, b)" stays one descriptor.
            while (i < text.size() && (parens > 0 || text[i] != ',')) {
                const char c = text[i++];
                if (c == '(')
                    ++parens;
                else if (c == ')' && parens > 0)
                    --parens;
                if (IsHtmlSpace(c) && parens == 0) {
                    if (!current.empty())
                        descriptors.push_back(std::move(current));
                    current.clear();
                } else {
                    current += c;
                }
            }
            if (!current.empty())
                descriptors.push_back(std::move(current));
        }
        Candidate candidate;
        candidate.url = std::string(url);
        bool valid = !candidate.url.empty();
        for (const std::string& d : descriptors) {
            // Or-ing 0x20 lowercases the unit letter, so "2X" counts as x.
            const char unit = d.empty() ? 0 : static_cast<char>(d.back() | 0x20);
            // The number is everything but the unit: "1.5x" gives "1.5".
            const std::optional<double> value = DescriptorNumber(std::string_view(d).substr(0, d.size() - 1));
            if (unit == 'x' && value && candidate.density < 0 && candidate.width < 0)
                candidate.density = *value;
            else if (unit == 'w' && value && candidate.density < 0 && candidate.width < 0 &&
                     *value == std::floor(*value))
                candidate.width = *value;
            else if (unit != 'h' || !value)
                valid = false;
        }
        if (valid)
            candidates.push_back(std::move(candidate));
    }
    return candidates;
}

// The slot width a sizes attribute gives at the viewport: the first entry whose
// condition holds; 100vw when none does or the attribute is absent.
double SizesWidth(std::string_view sizes)
{
    const std::vector<Token> tokens = css::Tokenize(sizes);
    std::size_t start = 0;
    // Running i to tokens.size() treats the end as a final comma, so the last entry is checked
    // too.
    for (std::size_t i = 0; i <= tokens.size(); ++i) {
        if (i < tokens.size() && tokens[i].type != TokenType::Comma)
            continue;
        std::size_t end = i;
        while (end > start && tokens[end - 1].type == TokenType::Whitespace)
            --end;
        if (end > start) {
            // The last non-space token of an entry is its length and everything before it is the
            // media condition.
            const Token& length = tokens[end - 1];
            const std::vector<Token> condition(tokens.begin() + static_cast<std::ptrdiff_t>(start),
                                               tokens.begin() + static_cast<std::ptrdiff_t>(end - 1));
            const bool hasCondition = std::any_of(condition.begin(), condition.end(),
                                                  [](const Token& t) { return t.type != TokenType::Whitespace; });
            const bool isAuto = length.type == TokenType::Ident && LowerAscii(length.value) == "auto";
            const std::optional<double> pixels =
                isAuto ? std::optional(css::kViewportWidth) : css::LengthInPixels(length);
            // Entries are tried in order; one whose length is unreadable or negative, or whose
            // condition fails, is skipped.
            if (pixels && *pixels >= 0 && (!hasCondition || css::MediaListMatches(condition)))
                return *pixels;
        }
        start = i + 1;
    }
    // Empty sizes, or no entry taken, gives the viewport width.
    return css::kViewportWidth;
}

}  // namespace

std::optional<std::string> ChooseCandidate(std::string_view srcset, std::string_view sizes, const std::string* src)
{
    std::vector<Candidate> candidates = ParseSrcset(srcset);
    const bool widths =
        std::any_of(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.width > 0; });
    // The floor of 1 keeps the division below finite. With a 400 px slot, 800w becomes density 2
    // and 480w becomes 1.2.
    const double slot = std::max(1.0, SizesWidth(sizes));
    for (Candidate& c : candidates) {
        if (c.width > 0)
            c.density = c.width / slot;
        else if (c.density < 0)
            c.density = widths ? -1 : 1;
    }
    std::erase_if(candidates, [](const Candidate& c) { return c.density <= 0; });
    const bool hasOne =
        std::any_of(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.density == 1; });
    // src joins as 1x only when it is not blank and srcset has no width and no 1x candidate.
    if (src != nullptr && !TrimmedView(*src).empty() && !widths && !hasOne)
        candidates.push_back(Candidate{*src, 1, -1});
    if (candidates.empty())
        return std::nullopt;
    // A stable sort keeps srcset order among equal densities, with src after them.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.density < b.density; });
    // Densities 0.5, 1.2 and 2 give 1.2; if all are below 1, the largest is returned.
    for (const Candidate& c : candidates)
        if (c.density >= 1)
            return c.url;
    return candidates.back().url;
}

bool IsSupportedImageType(std::string_view type)
{
    // Parameters after ';' are dropped, then the rest is trimmed and lowercased: "Image/PNG; q=1"
    // gives "image/png".
    const std::string lowered = LowerAscii(TrimmedView(type.substr(0, type.find(';'))));
    static const std::unordered_set<std::string> types = {
        "image/png",  "image/jpeg",    "image/jpg",  "image/pjpeg", "image/gif",    "image/webp",
        "image/avif", "image/svg+xml", "image/apng", "image/bmp",   "image/x-icon", "image/vnd.microsoft.icon"};
    return types.count(lowered) > 0;
}

}  // namespace kurvane

// The CSS tokenizer, the rule parser and the requisite finder on any input.
//
// Input: PAGE 0xFF SHEET 0xFF SHEET ... The page is the document; every
// stylesheet or frame the finder asks for is answered with the next SHEET in
// turn (and fails once they run out), so imports, frames and the cascade all
// run. The first field is also read as a stylesheet and a media list.
//
// Checks: no crash; every requisite is an absolute http(s) URL without a
// fragment, spaces or controls, answered once, never more than the bound;
// the waves together are exactly the finder's list; nothing is left waiting;
// cutting the page's text before parsing changes no requisite.
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "page/css/media_query.h"
#include "page/css/stylesheet.h"
#include "base/charset.h"
#include "page/css/tokenizer.h"
#include "page/page_text.h"
#include "page/requisite_finder.h"

namespace {

using kurvane::fuzz::Escaped;

void CheckUrl(const std::string& url, std::string_view input)
{
    const bool http = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
    FUZZ_CHECK(http, "not http(s): " + Escaped(url) + " from " + Escaped(input));
    FUZZ_CHECK(url.find('#') == std::string::npos, "fragment kept: " + Escaped(url));
    for (char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(byte > 0x20 && byte < 0x7f, "unencoded byte in " + Escaped(url) + " from " + Escaped(input));
    }
    const std::size_t host = url.find("://") + 3;
    FUZZ_CHECK(host < url.size() && url[host] != '/', "empty host: " + Escaped(url));
}

void CheckStylesheet(std::string_view text)
{
    const std::vector<kurvane::css::Token> tokens = kurvane::css::Tokenize(text);
    FUZZ_CHECK(tokens.size() <= text.size(), "more tokens than bytes: " + Escaped(text));
    const kurvane::css::StyleSheet sheet = kurvane::css::ParseStyleSheet(text);
    for (const kurvane::css::StyleRule& rule : sheet.rules)
        FUZZ_CHECK(!rule.selector.empty(), "rule without selector: " + Escaped(text));
    (void)kurvane::css::ParseDeclarationList(text);
    (void)kurvane::css::MediaListMatches(text);
}

// Feeds the finder the page and the stylesheets in turn, checking every wave.
std::vector<kurvane::Requisite> Walk(const std::vector<std::string_view>& fields,
                                     kurvane::RequisiteFinder::PageText text, std::string_view input)
{
    kurvane::RequisiteFinder finder(text);
    std::vector<kurvane::Requisite> answered;
    std::deque<kurvane::Requisite> queue;
    auto take = [&](std::vector<kurvane::Requisite> wave) {
        for (kurvane::Requisite& r : wave) {
            answered.push_back(r);
            queue.push_back(std::move(r));
        }
    };
    take(finder.Page("http://fuzz.test/dir/page.html?q#f", fields[0]));
    std::size_t nextSheet = 1;
    while (!queue.empty()) {
        const kurvane::Requisite r = queue.front();
        queue.pop_front();
        const bool hasBody = r.kind == kurvane::RequisiteKind::Stylesheet || r.kind == kurvane::RequisiteKind::Document;
        if (hasBody && nextSheet < fields.size())
            take(finder.Fetched(r.url, fields[nextSheet++]));
        else
            take(finder.Failed(r.url));
    }
    FUZZ_CHECK(!finder.Waiting(), "still waiting after every answer: " + Escaped(input));
    const std::vector<kurvane::Requisite>& all = finder.All();
    FUZZ_CHECK(all.size() <= kurvane::kMaxRequisites, "over the bound: " + std::to_string(all.size()));
    FUZZ_CHECK(all.size() == answered.size(), "waves and list differ: " + Escaped(input));
    std::set<std::string> seen;
    for (std::size_t i = 0; i < all.size(); ++i) {
        CheckUrl(all[i].url, input);
        FUZZ_CHECK(all[i].url == answered[i].url, "waves out of order: " + Escaped(input));
        FUZZ_CHECK(seen.insert(all[i].url).second, "answered twice: " + Escaped(all[i].url));
        FUZZ_CHECK(all[i].url != "http://fuzz.test/dir/page.html?q", "the page itself: " + Escaped(input));
    }
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = kurvane::fuzz::AsText(data, size);
    const std::vector<std::string_view> fields = kurvane::fuzz::SplitAllFields(input);
    CheckStylesheet(fields[0]);
    // Any page in any character set it may name: decoded text is well-formed UTF-8.
    const std::string decoded = kurvane::DocumentInUtf8(std::string(fields[0]), "text/html; charset=shift_jis");
    FUZZ_CHECK(kurvane::IsValidUtf8(decoded), "not UTF-8 after decoding: " + Escaped(input));
    (void)kurvane::DocumentInUtf8(std::string(fields[0]), "");

    const std::vector<kurvane::Requisite> cut = Walk(fields, kurvane::RequisiteFinder::PageText::Cut, input);
    const std::vector<kurvane::Requisite> whole = Walk(fields, kurvane::RequisiteFinder::PageText::Whole, input);
    FUZZ_CHECK(cut.size() == whole.size(), "cutting the text changed the requisites: " + Escaped(input));
    for (std::size_t i = 0; i < cut.size(); ++i) {
        const bool sameRequest = cut[i].destination == whole[i].destination && cut[i].mode == whole[i].mode &&
                                 cut[i].withCredentials == whole[i].withCredentials;
        FUZZ_CHECK(cut[i].url == whole[i].url && cut[i].kind == whole[i].kind && sameRequest,
                   "cutting the text changed " + Escaped(whole[i].url) + " from " + Escaped(input));
    }
    return 0;
}

// What a browser requests besides the page itself when it loads the page in a
// 400 x 800 CSS px viewport at scale 1: stylesheets, scripts, images, fonts,
// icons, frames and their own requisites, each URL once.
//
// The finder is driven by whoever fetches: it is given the page and answers
// the first requisites; each stylesheet or frame document fetched is then
// handed back (or reported failed), which may answer more. Images that
// stylesheets name come once every stylesheet of their document is known,
// because only then is it decided which rule wins for an element.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kurvane {

enum class RequisiteKind { Document, Stylesheet, Script, Font, Image, Other };

// "document", "stylesheet", "script", "font", "image" or "other".
const char* KindName(RequisiteKind kind);

struct Requisite {
    std::string url;  // absolute http(s), without fragment
    RequisiteKind kind = RequisiteKind::Other;
    std::string referrer;  // the document or stylesheet that named it
};

inline constexpr std::size_t kMaxRequisites = 2000;  // per page, frames included
inline constexpr int kMaxFrameDepth = 3;  // frames within frames
inline constexpr int kMaxImportDepth = 5;  // @import within @import

class RequisiteFinder {
public:
    // How pages are handed to the HTML parser: with their text cut short (the
    // same tree, parsed faster), or whole, for checking that it is the same.
    enum class PageText { Cut, Whole };
    explicit RequisiteFinder(PageText pageText = PageText::Cut);
    ~RequisiteFinder();
    RequisiteFinder(const RequisiteFinder&) = delete;
    RequisiteFinder& operator=(const RequisiteFinder&) = delete;

    // The page's own text (decoded) and its URL; answers its first requisites.
    std::vector<Requisite> Page(std::string_view url, std::string_view html);

    // The body of a requisite fetched; answers what it brings in. Bodies of
    // requisites that are not stylesheets or documents may be left out.
    std::vector<Requisite> Fetched(std::string_view url, std::string_view body);

    // A requisite that could not be had: whatever waited for it goes on without it.
    std::vector<Requisite> Failed(std::string_view url);

    // True while a stylesheet or frame document that was asked for is still expected.
    bool Waiting() const;

    // True when requisites were left out because the page reached kMaxRequisites.
    bool LimitReached() const;

    // Every requisite answered so far, in the order they were found.
    const std::vector<Requisite>& All() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kurvane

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

#include <memory>
#include <string_view>
#include <vector>

#include "page/requisite.h"

namespace kurvane {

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
    struct State;  // finder_state.h
    std::unique_ptr<State> state_;
};

}  // namespace kurvane

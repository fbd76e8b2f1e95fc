// Whether a selector matches an element of a page as it stands at load: no
// element hovered, focused or visited, form controls as their attributes set them.
#pragma once

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <vector>

#include "page/css/selector.h"
#include "page/dom.h"

namespace kurvane::css {

// Matches selectors against the elements of one document; remembers what it
// found on the way, so one matcher serves every selector of that document.
class Matcher {
public:
    explicit Matcher(const std::vector<Element>& elements) : elements_(elements) {}

    // element: an index into the elements.
    bool Matches(const ComplexSelector& selector, int element) const
    {
        return MatchFrom(selector, selector.compounds.size() - 1, element) == Result::Matched;
    }

private:
    enum class Result { Matched, NotMatched, FailsForAllAncestors };
    struct Step {
        const ComplexSelector* selector;
        std::size_t index;
        int element;
        bool operator==(const Step&) const = default;
    };
    struct StepHash {
        std::size_t operator()(const Step& s) const
        {
            return std::hash<const void*>()(s.selector) ^ (s.index * 0x9e3779b97f4a7c15ULL) ^
                   (static_cast<std::size_t>(s.element) << 7);
        }
    };
    const std::vector<Element>& elements_;
    // Results of the inner steps: sibling and ancestor searches meet the same
    // steps again and again, and without this "* ~ * ~ * ~ x" is exponential.
    mutable std::unordered_map<Step, Result, StepHash> known_;

    Result Remembered(const ComplexSelector& selector, std::size_t index, int element) const;
    const Element& At(int i) const { return elements_[static_cast<std::size_t>(i)]; }
    Result MatchFrom(const ComplexSelector& selector, std::size_t index, int element) const;
    bool MatchesCompound(const Compound& compound, int element) const;
    bool MatchesAny(const std::vector<ComplexSelector>& list, int element) const;
    bool MatchesSimple(const SimpleSelector& s, int element) const;
};

}  // namespace kurvane::css

/*
 * Decides whether a parsed selector matches one element of a document's element list, working from
 * the selector's rightmost compound towards its left. MatchFrom tests a compound with
 * MatchesCompound and MatchesSimple, then moves to the parent or to earlier siblings according to
 * the compound's combinator. Each of those moves goes through Remembered, so each (selector,
 * compound, element) step is worked out once per Matcher. :not() and :is() re-enter through
 * Matches for each selector of their list.
 */
#include "page/css/matcher.h"

#include <algorithm>
#include <unordered_set>

#include "base/bytes.h"
#include "page/html_whitespace.h"

namespace kurvane::css {

namespace {

using namespace std::string_view_literals;

// Whether index equals a·n+b for some n ≥ 0; the sign test on diff / a also serves a negative a.
// For 2n+1, index 5 gives diff 4 and 4/2 = 2, a match; for -n+3, index 4 gives diff 1 and 1/-1 =
// -1, no match. With a of 0 only index b itself matches.
bool NthMatches(int a, int b, int index)
{
    if (a == 0)
        return index == b;
    const int diff = index - b;
    return diff % a == 0 && diff / a >= 0;
}

// actual arrives by value so it can be lowered in place; with ignoreCase both sides are lowered,
// so the comparison holds whatever the case of either.
bool AttributeValueMatches(const SimpleSelector& s, std::string actual)
{
    std::string wanted = s.value;
    if (s.ignoreCase) {
        actual = LowerAscii(actual);
        wanted = LowerAscii(wanted);
    }
    // No operator means a bare [name], which the caller has already satisfied by finding the
    // attribute.
    if (s.op.empty())
        return true;
    if (s.op == "=")
        return actual == wanted;
    if (s.op == "~=") {
        const std::vector<std::string> words = SpaceSeparated(actual);
        // An empty wanted word is rejected outright for ~=.
        return !wanted.empty() && std::find(words.begin(), words.end(), wanted) != words.end();
    }
    if (s.op == "|=")
        return actual == wanted || actual.rfind(wanted + "-", 0) == 0;
    // For ^=, $= and any remaining operator an empty value never matches.
    if (wanted.empty())
        return false;
    if (s.op == "^=")
        return actual.rfind(wanted, 0) == 0;
    if (s.op == "$=")
        return actual.size() >= wanted.size() &&
               actual.compare(actual.size() - wanted.size(), wanted.size(), wanted) == 0;
    // Any operator not tested above is read as *=, a substring test.
    return actual.find(wanted) != std::string::npos;
}

}  // namespace

// Looks the step up in known_ before computing it; entries are keyed by the selector's address,
// the compound index and the element.
Matcher::Result Matcher::Remembered(const ComplexSelector& selector, std::size_t index, int element) const
{
    const Step step{&selector, index, element};
    if (const auto it = known_.find(step); it != known_.end())
        return it->second;
    const Result result = MatchFrom(selector, index, element);
    known_.emplace(step, result);
    return result;
}

// Right to left; a descendant search that reaches the root without a match
// tells the searches around it to stop, which keeps long selectors linear.
Matcher::Result Matcher::MatchFrom(const ComplexSelector& selector, std::size_t index, int element) const
{
    const Compound& compound = selector.compounds[index];
    if (!MatchesCompound(compound, element))
        return Result::NotMatched;
    // The leftmost compound has matched, so the whole chain has.
    if (index == 0)
        return Result::Matched;
    // The combinator sits on the right-hand compound and says where its left neighbour must be
    // found: for "ul > li" the li compound carries '>'.
    switch (compound.combinator) {
    case '>': {
        const int parent = At(element).parent;
        // A parentless element yields FailsForAllAncestors, which makes any enclosing descendant
        // search stop at once.
        return parent < 0 ? Result::FailsForAllAncestors : Remembered(selector, index - 1, parent);
    }
    case '+': {
        const int previous = At(element).previousSibling;
        return previous < 0 ? Result::NotMatched : Remembered(selector, index - 1, previous);
    }
    case '~':
        for (int previous = At(element).previousSibling; previous >= 0; previous = At(previous).previousSibling) {
            const Result result = Remembered(selector, index - 1, previous);
            // Stops on a match and also on FailsForAllAncestors, which no earlier sibling can
            // change since siblings share their ancestors.
            if (result != Result::NotMatched)
                return result;
        }
        return Result::NotMatched;
    default:
        for (int ancestor = At(element).parent; ancestor >= 0; ancestor = At(ancestor).parent) {
            const Result result = Remembered(selector, index - 1, ancestor);
            if (result != Result::NotMatched)
                return result;
        }
        // The walk reached the root without a match; ancestors further up have only shorter chains
        // above them, so the caller's own ancestor loop can stop too.
        return Result::FailsForAllAncestors;
    }
}

bool Matcher::MatchesCompound(const Compound& compound, int element) const
{
    const Element& e = At(element);
    // An empty tag means the compound names no type, so any element passes this test.
    if (!compound.tag.empty() && compound.tag != e.tag)
        return false;
    for (const SimpleSelector& simple : compound.simples)
        if (!MatchesSimple(simple, element))
            return false;
    return true;
}

bool Matcher::MatchesAny(const std::vector<ComplexSelector>& list, int element) const
{
    for (const ComplexSelector& selector : list)
        if (Matches(selector, element))
            return true;
    return false;
}

bool Matcher::MatchesSimple(const SimpleSelector& s, int element) const
{
    using Kind = SimpleSelector::Kind;
    const Element& e = At(element);
    switch (s.kind) {
    case Kind::Id: {
        const std::string* id = e.Attribute("id");
        return id != nullptr && *id == s.name;
    }
    case Kind::Class:
        return std::find(e.classes.begin(), e.classes.end(), s.name) != e.classes.end();
    case Kind::Attribute: {
        const std::string* value = e.Attribute(s.name);
        return value != nullptr && AttributeValueMatches(s, *value);
    }
    case Kind::Root:
        // Only an html element with no parent counts as :root.
        return e.parent < 0 && e.tag == "html"sv;
    case Kind::Empty:
        return e.empty;
    case Kind::Nth:
        return NthMatches(s.a, s.b, e.childIndex);
    case Kind::NthLast:
        // Position counted from the end: the last child, whose childIndex equals siblingCount,
        // gets 1.
        return NthMatches(s.a, s.b, e.siblingCount - e.childIndex + 1);
    case Kind::NthOfType:
        return NthMatches(s.a, s.b, e.typeIndex);
    case Kind::NthLastOfType:
        return NthMatches(s.a, s.b, e.typeCount - e.typeIndex + 1);
    case Kind::Not:
        return !MatchesAny(s.list, element);
    case Kind::Is:
        return MatchesAny(s.list, element);
    case Kind::Link:
        // Any a or area with an href counts as :link; nothing is treated as visited.
        return (e.tag == "a"sv || e.tag == "area"sv) && e.Attribute("href") != nullptr;
    case Kind::Checked:
        // Only the presence of checked or selected matters, not its value.
        return (e.tag == "input"sv && e.Attribute("checked")) || (e.tag == "option"sv && e.Attribute("selected"));
    case Kind::Disabled:
    case Kind::Enabled: {
        static const std::unordered_set<std::string> controls = {"button", "input",    "select",  "textarea",
                                                                 "option", "optgroup", "fieldset"};
        // Elements outside this list are neither :disabled nor :enabled; for the rest only the
        // element's own disabled attribute decides which.
        if (controls.count(e.tag) == 0)
            return false;
        return (e.Attribute("disabled") != nullptr) == (s.kind == Kind::Disabled);
    }
    case Kind::Never:
        return false;
    }
    // Reached only for a kind value the switch does not list.
    return false;
}

}  // namespace kurvane::css

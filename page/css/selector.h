// Selectors as the cascade reads them at page load: compounds of type, id,
// class, attribute and structural pseudo-classes joined by combinators, with
// :not() and :is() lists and a trailing pseudo-element. Pseudo-classes that
// depend on what the user does (:hover, :focus, ...) and unknown ones parse but
// never match; a selector that does not parse is dropped, as browsers drop it.
#pragma once

#include <string>
#include <vector>

#include "page/css/tokenizer.h"

namespace kurvane::css {

enum class PseudoElement { None, Before, After, Other };

struct ComplexSelector;

struct SimpleSelector {
    enum class Kind {
        Id,
        Class,
        Attribute,
        Never,
        Root,
        Empty,
        Nth,
        NthLast,
        NthOfType,
        NthLastOfType,
        Not,
        Is,
        Link,
        Checked,
        Disabled,
        Enabled
    };
    Kind kind = Kind::Never;
    std::string name;
    std::string value;
    std::string op;  // of attribute selectors: "", "=", "~=", "|=", "^=", "$=", "*="
    bool ignoreCase = false;
    int a = 0;
    int b = 0;
    std::vector<ComplexSelector> list;  // of :not() and :is()
};

struct Compound {
    std::string tag;  // empty for any
    std::vector<SimpleSelector> simples;
    char combinator = 0;  // to the compound on its left: ' ', '>', '+', '~'
};

struct ComplexSelector {
    std::vector<Compound> compounds;
    // Ids, classes and types counted in their own three digits (1,000,000, 1,000
    // and 1 apiece, each count at most 999): compared as one number.
    long specificity = 0;
    PseudoElement pseudo = PseudoElement::None;
};

// The selectors of a comma-separated list, such as a style rule's prelude;
// those that do not parse are left out.
std::vector<ComplexSelector> ParseSelectorList(const std::vector<Token>& tokens);

}  // namespace kurvane::css

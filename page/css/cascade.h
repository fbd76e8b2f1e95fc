// What a document's styles make a browser fetch at load. The cascade decides,
// for every element and its ::before and ::after, which declaration wins for
// each property that can fetch; an element with a box then fetches the images
// its winners name, and the text fetches the @font-face fonts of the families
// it is set in.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "page/css/selector.h"
#include "page/css/stylesheet.h"
#include "page/dom.h"

namespace kurvane::css {

// Declarations of other properties can never make a page fetch anything;
// stylesheets are read without them.
bool FetchingProperty(const std::string& property);

// A style rule, one selector of its list at a time.
struct CascadeRule {
    const ComplexSelector* selector;
    const std::vector<Declaration>* declarations;
    long order;  // of the rule among the document's, in cascade order
    const std::string* base;  // what its url()s resolve against
    const std::string* referrer;  // the stylesheet or document that holds it
};

struct CascadeFace {
    const FontFace* face;
    const std::string* base;
    const std::string* referrer;
};

// The style="" declarations of a document's elements, by element index, in element order.
using StyleAttributes = std::vector<std::pair<std::size_t, std::vector<Declaration>>>;

// A document with every style that applies to it.
struct DocumentStyles {
    const std::vector<Element>& elements;
    const std::vector<CascadeRule>& rules;
    const std::vector<CascadeFace>& faces;  // in cascade order
    const StyleAttributes& styleAttributes;
    const std::string& base;  // what the style attributes' url()s resolve against
    const std::string& url;  // the document, which names what its style attributes fetch
};

enum class StyleFetchKind { Image, Font };

// A URL the styles fetch (absolute), what it is, and the stylesheet or document that named it.
using StyleFetchFound = std::function<void(const std::string& url, StyleFetchKind kind, const std::string& referrer)>;

// Calls found for each URL in the order a browser comes to it: the images of
// each element in tree order, then the first usable source of each @font-face
// whose family some text uses. A URL may come more than once.
void FindStyleFetches(const DocumentStyles& document, const StyleFetchFound& found);

}  // namespace kurvane::css

// The elements of a page as a browser's HTML parser builds them, in tree
// order, with what selectors and the requisite finder ask of each: its tag,
// attributes, classes, place among its siblings, and whether it holds text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kurvane {

struct Element {
    std::string tag;  // lowercased
    bool html = true;  // in the HTML namespace (not inside svg or math)
    int parent = -1;
    int previousSibling = -1;
    int childIndex = 0;  // 1-based among element siblings
    int siblingCount = 0;
    int typeIndex = 0;  // 1-based among siblings of the same tag
    int typeCount = 0;
    bool hasText = false;  // a text child that is not all whitespace
    bool empty = true;  // no element and no text children
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::string> classes;
    std::string text;  // of <style>: its stylesheet

    const std::string* Attribute(std::string_view name) const
    {
        for (const auto& [key, value] : attributes)
            if (key == name)
                return &value;
        return nullptr;
    }
    std::string AttributeOr(std::string_view name, std::string_view otherwise = {}) const
    {
        const std::string* value = Attribute(name);
        return value ? *value : std::string(otherwise);
    }
};

// The elements of a page in tree order, without the contents of <template> and
// <noscript> (scripts run in the browser, so <noscript> is only text there).
// Elements refer to each other by index into the list.
class Dom {
public:
    // cutText: the page's text is cut short before parsing (page_text.h), which
    // leaves the same tree and parses faster.
    Dom(std::string_view html, bool cutText);

    std::vector<Element> elements;
};

}  // namespace kurvane

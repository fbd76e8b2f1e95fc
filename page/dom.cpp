/*
 * Builds Dom's flat list of elements in document order from an HTML tree that gumbo parses into an
 * arena, which disappears with the whole tree when the constructor returns. TreeBuilder walks the
 * tree twice. The first walk finds the source ranges of <noscript> contents and counts elements so
 * the list is reserved at full size. The second walk copies elements and text while capping
 * nesting depth. A final pass over the list fills in sibling links and positions. Elements refer
 * to their parents and siblings by index into the list.
 */
#include "page/dom.h"

#include <gumbo.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>

#include "base/bytes.h"
#include "page/html_whitespace.h"
#include "page/page_text.h"
#include "page/parse_arena.h"

namespace kurvane {

namespace {

using namespace std::string_view_literals;

// Browsers stop nesting elements at this depth and attach deeper ones to the
// last element above it; keeping the same limit bounds every walk up the tree.
constexpr int kMaxElementDepth = 512;
// About what the HTML parser's tree takes for each byte it reads, for sizing its arena.
constexpr std::size_t kTreeBytesPerSourceByte = 64;

std::string TagName(const GumboElement& element)
{
    // Known tags use gumbo's name. Unknown ones are read back from the source tag, skipping "<"
    // and "/" and stopping at whitespace, "/" or ">", so "<x-a/>" gives "x-a".
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return gumbo_normalized_tagname(element.tag);
    // The name as the tokenizer reads it: up to HTML whitespace, "/" or ">" (other
    // controls included, so "<style\v>" is no <style>), NUL as U+FFFD.
    std::string_view text(element.original_tag.data, element.original_tag.length);
    if (!text.empty() && text.front() == '<')
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '/')
        text.remove_prefix(1);
    std::string name;
    for (char c : text) {
        if (IsHtmlSpace(c) || c == '/' || c == '>')
            break;
        name += c == '\0' ? std::string_view("\xEF\xBF\xBD") : std::string_view(&c, 1);
    }
    return LowerAscii(name);
}

// Turns the parser's tree into the list of elements, which it fills.
class TreeBuilder {
public:
    TreeBuilder(std::string_view source, std::vector<Element>& elements) : source_(source), elements_(elements) {}

    // Order matters: AddElements needs the noscript ranges, and CountSiblings needs every parent
    // already set.
    void Build(const GumboNode* root)
    {
        FindNoscriptText(root);
        AddElements(root);
        CountSiblings();
    }

private:
    std::string_view source_;
    std::vector<Element>& elements_;
    std::vector<std::pair<std::size_t, std::size_t>> noscriptText_;  // source ranges, in order

    static std::size_t FindEndTag(std::string_view html, std::size_t from, std::string_view name)
    {
        // Returns the offset of the first "</" followed by name, or html.size() when there is
        // none, so an unclosed <noscript> covers the rest of the source.
        for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
            if (at + 2 + name.size() <= html.size() && LowerAscii(html.substr(at + 2, name.size())) == name)
                return at;
        }
        return html.size();
    }

    // The parser reads <noscript> as a browser without scripts would; with
    // scripts, everything up to </noscript> is plain text and never fetched.
    // Counts the elements too, so that the list of them is made once at its full size.
    void FindNoscriptText(const GumboNode* root)
    {
        std::vector<const GumboNode*> stack{root};
        std::size_t count = 0;
        while (!stack.empty()) {
            const GumboNode* node = stack.back();
            stack.pop_back();
            if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
                continue;
            ++count;
            const GumboElement& e = node->v.element;
            if (e.tag == GUMBO_TAG_NOSCRIPT && e.tag_namespace == GUMBO_NAMESPACE_HTML && e.original_tag.length > 0) {
                // original_tag points into source_, so start is the offset just past the start tag
                // as written; a <noscript> with no tag in the source is skipped.
                const auto start =
                    static_cast<std::size_t>(e.original_tag.data - source_.data()) + e.original_tag.length;
                noscriptText_.emplace_back(start, FindEndTag(source_, start, "noscript"));
            }
            for (unsigned i = 0; i < e.children.length; ++i)
                stack.push_back(static_cast<const GumboNode*>(e.children.data[i]));
        }
        // The stack does not visit in source order, and InNoscriptText binary-searches these
        // ranges.
        std::sort(noscriptText_.begin(), noscriptText_.end());
        elements_.reserve(count);
    }

    bool InNoscriptText(const char* text) const
    {
        // Null pointers and pointers outside source_, such as text the parser made up, count as
        // outside every range.
        if (noscriptText_.empty() || text == nullptr || text < source_.data() ||
            text >= source_.data() + source_.size())
            return false;
        const auto offset = static_cast<std::size_t>(text - source_.data());
        // Finds the last range starting at or before offset. With the range (10, 50), offset 30 is
        // inside and offset 50 is not.
        auto after = std::upper_bound(noscriptText_.begin(), noscriptText_.end(),
                                      std::pair{offset, std::numeric_limits<std::size_t>::max()});
        return after != noscriptText_.begin() && offset < std::prev(after)->second;
    }

    void AddElements(const GumboNode* root)
    {
        struct Frame {
            const GumboNode* node;
            int element;  // its index, or the parent's for text
        };
        std::vector<Frame> stack{{root, -1}};
        // depth[i] is element i's depth, kept parallel to elements_.
        std::vector<int> depth;
        while (!stack.empty()) {
            const Frame frame = stack.back();
            stack.pop_back();
            const GumboNode* node = frame.node;
            if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA ||
                node->type == GUMBO_NODE_WHITESPACE) {
                if (!InNoscriptText(node->v.text.original_text.data))
                    AddText(frame.element, node);
                continue;
            }
            if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
                continue;
            const GumboElement& source = node->v.element;
            // An element whose tag lies in noscript text is dropped along with all its
            // descendants, since its children are never pushed.
            if (source.original_tag.length > 0 && InNoscriptText(source.original_tag.data))
                continue;
            const int parent = CappedParent(frame.element, depth);
            const int index = static_cast<int>(elements_.size());
            elements_.push_back(MakeElement(source, parent));
            depth.push_back(parent < 0 ? 0 : depth[static_cast<std::size_t>(parent)] + 1);
            if (parent >= 0)
                elements_[static_cast<std::size_t>(parent)].empty = false;
            // <template> and HTML <noscript> stay in the list, but their contents are not walked,
            // so nothing inside them is added.
            const bool opaque = node->type == GUMBO_NODE_TEMPLATE ||
                                (source.tag == GUMBO_TAG_NOSCRIPT && source.tag_namespace == GUMBO_NAMESPACE_HTML);
            if (opaque)
                continue;
            // Children are pushed in reverse so they pop, and are numbered, in document order.
            for (unsigned i = source.children.length; i-- > 0;)
                stack.push_back({static_cast<const GumboNode*>(source.children.data[i]), index});
        }
    }

    int CappedParent(int parent, const std::vector<int>& depth) const
    {
        // Climbs to the nearest ancestor shallower than kMaxElementDepth - 1. A child of an
        // element at depth 511 attaches to that element's parent at depth 510 and so also gets
        // depth 511. Relies on parents being added before their children.
        while (parent >= 0 && depth[static_cast<std::size_t>(parent)] >= kMaxElementDepth - 1)
            parent = elements_[static_cast<std::size_t>(parent)].parent;
        return parent;
    }

    static Element MakeElement(const GumboElement& source, int parent)
    {
        Element element;
        element.tag = TagName(source);
        element.html = source.tag_namespace == GUMBO_NAMESPACE_HTML;
        element.parent = parent;
        for (unsigned i = 0; i < source.attributes.length; ++i) {
            const auto* attribute = static_cast<const GumboAttribute*>(source.attributes.data[i]);
            element.attributes.emplace_back(LowerAscii(attribute->name), attribute->value);
        }
        if (const std::string* classes = element.Attribute("class"))
            element.classes = SpaceSeparated(*classes);
        return element;
    }

    void AddText(int element, const GumboNode* node)
    {
        // Text with no element above it is dropped.
        if (element < 0)
            return;
        Element& owner = elements_[static_cast<std::size_t>(element)];
        const std::string_view text = node->v.text.text;
        // Any text, even whitespace, makes the owner non-empty; only text that TrimmedView leaves
        // non-blank sets hasText, and only <style> keeps the text itself.
        owner.empty = false;
        if (!TrimmedView(text).empty())
            owner.hasText = true;
        if (owner.tag == "style"sv)
            owner.text += text;
    }

    void CountSiblings()
    {
        // The first pass numbers each element among its parent's children and among same-tag
        // siblings, and links previousSibling. The second pass copies the final totals. For
        // children p, div, p: childIndex 1, 2, 3; typeIndex 1, 1, 2; siblingCount 3; typeCount 2,
        // 1, 2.
        std::vector<int> lastChild(elements_.size(), -1);
        std::vector<int> childCount(elements_.size() + 1, 0);
        struct ParentAndTagHash {
            std::size_t operator()(const std::pair<int, std::string>& key) const
            {
                return std::hash<std::string>()(key.second) * 31 + static_cast<std::size_t>(key.first);
            }
        };
        std::unordered_map<std::pair<int, std::string>, int, ParentAndTagHash> typeCounts;
        typeCounts.reserve(elements_.size());
        int lastRoot = -1;
        for (std::size_t i = 0; i < elements_.size(); ++i) {
            Element& e = elements_[i];
            int& last = e.parent < 0 ? lastRoot : lastChild[static_cast<std::size_t>(e.parent)];
            e.previousSibling = last;
            last = static_cast<int>(i);
            // The +1 shift gives root-level elements, whose parent is -1, the slot childCount[0].
            e.childIndex = ++childCount[static_cast<std::size_t>(e.parent + 1)];
            e.typeIndex = ++typeCounts[{e.parent, e.tag}];
        }
        for (Element& e : elements_) {
            e.siblingCount = childCount[static_cast<std::size_t>(e.parent + 1)];
            e.typeCount = typeCounts[{e.parent, e.tag}];
        }
    }
};

}  // namespace

Dom::Dom(std::string_view html, bool cutText)
{
    std::optional<std::string> cut;
    // html now views cut, which stays alive until the parse and Build are done.
    if (cutText && (cut = WithTextCut(html)))
        html = *cut;
    // The whole tree goes with the arena: nothing walks it to free it.
    ParseArena arena(html.size() * kTreeBytesPerSourceByte);
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = ParseArena::AllocateFor;
    options.deallocator = ParseArena::FreeFor;
    options.userdata = &arena;
    options.max_errors = 0;  // the parse errors are not wanted, only the tree
    const GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    // Build must run here, while the arena holding the tree is still alive.
    TreeBuilder(html, elements).Build(output->root);
}

}  // namespace kurvane

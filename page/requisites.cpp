/*
 * Finds what a browser loading a page would request. The page and each frame document are parsed
 * into a flat, tree-ordered list of elements (Dom), whose tags and attributes give images,
 * scripts, links and frames at once, while <link>, <style> and their @imports form a tree of
 * SheetNodes per document. State holds every document, each URL already answered, and the
 * stylesheets and frames still awaited; each Page, Fetched or Failed call feeds it, then TakeWave
 * hands back the URLs found since the last call. Once none of a document's stylesheets is pending,
 * Evaluate runs a reduced cascade (SelectorParser, Matcher, Offer) over its elements to add the
 * images and fonts its stylesheets make a browser fetch.
 */
#include "page/requisites.h"

#include <gumbo.h>

#include <limits>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/bytes.h"
#include "page/css/stylesheet.h"
#include "page/page_text.h"
#include "page/parse_arena.h"
#include "address/url.h"

namespace kurvane {

namespace {

using namespace std::string_view_literals;

using css::Token;
using css::TokenType;

// Browsers stop nesting elements at this depth and attach deeper ones to the
// last element above it; keeping the same limit bounds every walk up the tree.
constexpr int kMaxElementDepth = 512;
// A selector with more compounds than this, or nested :not()/:is() deeper, is dropped.
constexpr std::size_t kMaxCompounds = 32;
// Each nested argument is parsed by a new SelectorParser whose nesting is one more, so this also
// bounds how deep that parsing recurses.
constexpr int kMaxSelectorNesting = 8;
// Stylesheet nodes one document may hold (each @import occurrence is one).
constexpr std::size_t kMaxSheetNodes = 4 * kMaxRequisites;
// About what the HTML parser's tree takes for each byte it reads, for sizing its arena.
constexpr std::size_t kTreeBytesPerSourceByte = 64;

// The five whitespace characters of HTML; a vertical tab or NUL is not one, so it stays part of a
// word or a tag name.
bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Narrows the view from both ends without copying. An all-space reference trims to empty, which
// every caller takes as no reference at all.
std::string_view TrimmedView(std::string_view text)
{
    while (!text.empty() && IsHtmlSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsHtmlSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Runs of whitespace split the words and no empty word is kept, so "  a  b " gives {"a", "b"} and
// an empty or all-space text gives none; class, rel and ~= values are read this way.
std::vector<std::string> SpaceSeparated(std::string_view text)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsHtmlSpace(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !IsHtmlSpace(text[i]))
            ++i;
        if (i > start)
            words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// ---------------------------------------------------------------- the document

struct Element {
    std::string tag;  // lowercased
    bool html = true;  // in the HTML namespace (not inside svg or math)
    // Index in Dom::elements of the parent, -1 at top level. When the tree is deeper than
    // kMaxElementDepth this is a higher ancestor rather than the parser's parent.
    int parent = -1;
    // The nearest earlier element with the same parent, -1 for the first; text between them is not
    // counted. The + and ~ combinators walk this chain.
    int previousSibling = -1;
    int childIndex = 0;  // 1-based among element siblings
    // Counts the element itself. Position from the end, for :nth-last-child, is siblingCount -
    // childIndex + 1: the second of five children is third from the end.
    int siblingCount = 0;
    int typeIndex = 0;  // 1-based among siblings of the same tag
    // Same-tag siblings, the element included; typeIndex and typeCount together give
    // :nth-last-of-type the same way.
    int typeCount = 0;
    bool hasText = false;  // a text child that is not all whitespace
    bool empty = true;  // no element and no text children
    // Names lowercased, values as the parser gives them, in source order; Attribute returns the
    // first of a name.
    std::vector<std::pair<std::string, std::string>> attributes;
    // The class attribute split once here, so class selectors and bucket keys compare whole words
    // without reparsing.
    std::vector<std::string> classes;
    std::string text;  // of <style>: its stylesheet

    // A linear scan returning a pointer into attributes, or nullptr when absent. An attribute with
    // an empty value is present, so tests such as disabled or checked look only at the pointer.
    const std::string* Attribute(std::string_view name) const
    {
        for (const auto& [key, value] : attributes)
            if (key == name)
                return &value;
        return nullptr;
    }
    // Returns a copy, with otherwise (empty by default) when the attribute is absent; a present
    // but empty attribute gives "".
    std::string AttributeOr(std::string_view name, std::string_view otherwise = {}) const
    {
        const std::string* value = Attribute(name);
        return value ? *value : std::string(otherwise);
    }
};

// A known tag takes the parser's lowercase normalized name; only an unknown one is read back from
// the source bytes.
std::string TagName(const GumboElement& element)
{
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return gumbo_normalized_tagname(element.tag);
    // The name as the tokenizer reads it: up to HTML whitespace, "/" or ">" (other
    // controls included, so "<style\v>" is no <style>), NUL as U+FFFD.
    std::string_view text(element.original_tag.data, element.original_tag.length);
    // original_tag holds the tag as written, so a leading "<" and then a "/" are dropped to reach
    // the name.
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

// The elements of a page in tree order, without the contents of <template> and
// <noscript> (scripts run in the browser, so <noscript> is only text there).
class Dom {
public:
    // Parses html into elements. When text is cut, the cut copy replaces html for the whole parse,
    // so every pointer the tree holds points into cut, which lives until the constructor returns.
    Dom(std::string_view html, bool cutText)
    {
        std::optional<std::string> cut;
        if (cutText && (cut = WithTextCut(html)))
            html = *cut;
        // The whole tree goes with the arena: nothing walks it to free it.
        ParseArena arena(html.size() * kTreeBytesPerSourceByte);
        // The arena's two static functions and its address replace the parser's allocator, so
        // every node, attribute and string it makes lands in arena.
        GumboOptions options = kGumboDefaultOptions;
        options.allocator = ParseArena::AllocateFor;
        options.deallocator = ParseArena::FreeFor;
        options.userdata = &arena;
        options.max_errors = 0;  // the parse errors are not wanted, only the tree
        // The output and all of its strings live in arena; elements copies whatever it keeps
        // before the arena is destroyed at the end of this constructor.
        const GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
        // Must be the very buffer parsed: original_tag and original_text point into it, and
        // InNoscriptText turns them into offsets by subtraction.
        source_ = html;
        // Noscript ranges must be known before Build, which asks InNoscriptText about every node
        // it meets.
        FindNoscriptText(output->root);
        Build(output->root);
        CountSiblings();
        // Cleared because the buffer it views (cut, or the caller's html) may not outlive the
        // constructor.
        source_ = {};
    }

    // In tree order: every parent has a lower index than its children, which CountSiblings and
    // Evaluate rely on to see a parent before its children.
    std::vector<Element> elements;

private:
    std::string_view source_;  // while the tree is built
    // Pairs (start, end) of byte offsets into source_, sorted by start for InNoscriptText's binary
    // search.
    std::vector<std::pair<std::size_t, std::size_t>> noscriptText_;  // source ranges, in order

    // Finds the first "</" whose following name matches, ASCII case-insensitively; returns
    // html.size() when none does, so an unclosed <noscript> runs to the end of the source. In
    // "<noscript><img></NOSCRIPT>" from 10 it returns 15.
    static std::size_t FindEndTag(std::string_view html, std::size_t from, std::string_view name)
    {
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
        // An explicit stack, so a deep tree cannot exhaust the call stack; visiting order does not
        // matter because the ranges are sorted afterwards.
        std::vector<const GumboNode*> stack{root};
        std::size_t count = 0;
        while (!stack.empty()) {
            const GumboNode* node = stack.back();
            stack.pop_back();
            if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
                continue;
            // Counts elements inside template and noscript too, which Build leaves out, so the
            // reserve may exceed the final size but never falls short of it.
            ++count;
            const GumboElement& e = node->v.element;
            // An HTML <noscript> whose tag has source text; the range starts just after its start
            // tag, and an element with an empty original_tag contributes none.
            if (e.tag == GUMBO_TAG_NOSCRIPT && e.tag_namespace == GUMBO_NAMESPACE_HTML && e.original_tag.length > 0) {
                const auto start =
                    static_cast<std::size_t>(e.original_tag.data - source_.data()) + e.original_tag.length;
                noscriptText_.emplace_back(start, FindEndTag(source_, start, "noscript"));
            }
            for (unsigned i = 0; i < e.children.length; ++i)
                stack.push_back(static_cast<const GumboNode*>(e.children.data[i]));
        }
        // The stack visits nodes in an order that need not match the source, so the ranges are
        // sorted for the binary search.
        std::sort(noscriptText_.begin(), noscriptText_.end());
        elements.reserve(count);
    }

    // A pointer outside source_ (null, or a string the parser made itself) is never inside. With
    // ranges (10, 50) and (80, 90), offset 60: upper_bound finds (80, ...), the range before it is
    // (10, 50), and 60 < 50 fails, so it is outside.
    bool InNoscriptText(const char* text) const
    {
        if (noscriptText_.empty() || text == nullptr || text < source_.data() ||
            text >= source_.data() + source_.size())
            return false;
        const auto offset = static_cast<std::size_t>(text - source_.data());
        // Pairing offset with the largest size_t puts every range that starts at offset before the
        // bound, so std::prev gives the last range starting at or before offset.
        auto after = std::upper_bound(noscriptText_.begin(), noscriptText_.end(),
                                      std::pair{offset, std::numeric_limits<std::size_t>::max()});
        return after != noscriptText_.begin() && offset < std::prev(after)->second;
    }

    // Depth-first with an explicit stack. Children are pushed last to first, so they pop, and are
    // numbered, in document order.
    void Build(const GumboNode* root)
    {
        struct Frame {
            const GumboNode* node;
            // A text node carries its parent element's index, so AddText knows whom it belongs to.
            int element;  // its index, or the parent's for text
        };
        std::vector<Frame> stack{{root, -1}};
        std::vector<int> depth;
        while (!stack.empty()) {
            const Frame frame = stack.back();
            stack.pop_back();
            const GumboNode* node = frame.node;
            // Text, CDATA and whitespace nodes only set their parent's flags and feed <style>
            // text; those inside a script-enabled <noscript> range are passed over.
            if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA ||
                node->type == GUMBO_NODE_WHITESPACE) {
                if (!InNoscriptText(node->v.text.original_text.data))
                    AddText(frame.element, node);
                continue;
            }
            if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
                continue;
            const GumboElement& source = node->v.element;
            // An element whose tag lies in noscript text is dropped with its whole subtree,
            // because its children are never pushed.
            if (source.original_tag.length > 0 && InNoscriptText(source.original_tag.data))
                continue;
            // May raise the parent to an ancestor when the parser's parent is already at the depth
            // limit.
            const int parent = CappedParent(frame.element, depth);
            const int index = static_cast<int>(elements.size());
            elements.push_back(MakeElement(source, parent));
            // depth runs parallel to elements: one more than the parent's, 0 at top level.
            depth.push_back(parent < 0 ? 0 : depth[static_cast<std::size_t>(parent)] + 1);
            // A child element makes its parent non-empty for :empty.
            if (parent >= 0)
                elements[static_cast<std::size_t>(parent)].empty = false;
            // A <template> or HTML <noscript> is itself kept as an element, but nothing inside it
            // is, since its children are never pushed.
            const bool opaque = node->type == GUMBO_NODE_TEMPLATE ||
                                (source.tag == GUMBO_TAG_NOSCRIPT && source.tag_namespace == GUMBO_NAMESPACE_HTML);
            if (opaque)
                continue;
            for (unsigned i = source.children.length; i-- > 0;)
                stack.push_back({static_cast<const GumboNode*>(source.children.data[i]), index});
        }
    }

    // The deepest depth allowed is kMaxElementDepth - 1, that is 511. A child of an element at
    // depth 511 is attached to that element's parent, at depth 510, so it becomes its sibling at
    // depth 511.
    int CappedParent(int parent, const std::vector<int>& depth) const
    {
        while (parent >= 0 && depth[static_cast<std::size_t>(parent)] >= kMaxElementDepth - 1)
            parent = elements[static_cast<std::size_t>(parent)].parent;
        return parent;
    }

    // Names of attributes are lowercased so that attribute selectors, which lowercase theirs, find
    // them; values are kept as written.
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

    // Text at top level, outside any element, has no owner and is dropped.
    void AddText(int element, const GumboNode* node)
    {
        if (element < 0)
            return;
        Element& owner = elements[static_cast<std::size_t>(element)];
        // The parser's decoded text, not original_text, so a <style> gets its stylesheet with
        // references already decoded.
        const std::string_view text = node->v.text.text;
        owner.empty = false;
        // Any text node, whitespace too, clears empty; only one with a non-space character sets
        // hasText, which decides whether fonts are needed.
        if (!TrimmedView(text).empty())
            owner.hasText = true;
        if (owner.tag == "style"sv)
            owner.text += text;
    }

    // Two passes over elements in tree order. The first meets siblings left to right, so running
    // counts are their 1-based positions: three <li> under one <ul> get childIndex 1, 2, 3. The
    // second pass stores the final totals.
    void CountSiblings()
    {
        std::vector<int> lastChild(elements.size(), -1);
        // Indexed by parent + 1, so slot 0 counts the top-level elements, whose parent is -1.
        std::vector<int> childCount(elements.size() + 1, 0);
        struct ParentAndTagHash {
            std::size_t operator()(const std::pair<int, std::string>& key) const
            {
                // Mixes the tag's hash with the parent index so the same tag under different
                // parents falls in different buckets.
                return std::hash<std::string>()(key.second) * 31 + static_cast<std::size_t>(key.first);
            }
        };
        std::unordered_map<std::pair<int, std::string>, int, ParentAndTagHash> typeCounts;
        typeCounts.reserve(elements.size());
        int lastRoot = -1;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            Element& e = elements[i];
            // A reference to the running last-child slot of this element's parent (lastRoot at top
            // level), updated in place for the next sibling.
            int& last = e.parent < 0 ? lastRoot : lastChild[static_cast<std::size_t>(e.parent)];
            e.previousSibling = last;
            last = static_cast<int>(i);
            e.childIndex = ++childCount[static_cast<std::size_t>(e.parent + 1)];
            // The key is (parent, tag), so a <p> counts only <p> siblings.
            e.typeIndex = ++typeCounts[{e.parent, e.tag}];
        }
        // The counts are final only now, so totals are read in a second pass.
        for (Element& e : elements) {
            e.siblingCount = childCount[static_cast<std::size_t>(e.parent + 1)];
            e.typeCount = typeCounts[{e.parent, e.tag}];
        }
    }
};

// ---------------------------------------------------------------- selectors

enum class PseudoElement { None, Before, After, Other };

// SimpleSelector holds a list of ComplexSelector for :not() and :is(), so the type is declared
// before it is defined.
struct ComplexSelector;

// One test on an element. The default kind Never is what every pseudo-class that cannot hold at
// load becomes: it matches nothing.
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
    // Set by the "i" flag of an attribute selector: both sides are lowercased before comparing.
    bool ignoreCase = false;
    // For the nth kinds, the An+B of the position: first-child is a = 0, b = 1, odd is a = 2, b =
    // 1.
    int a = 0;
    int b = 0;
    std::vector<ComplexSelector> list;  // of :not() and :is()
};

// A run of simple selectors with no combinator inside, with an optional type.
struct Compound {
    // "*" and a missing type are both stored as empty.
    std::string tag;  // empty for any
    std::vector<SimpleSelector> simples;
    char combinator = 0;  // to the compound on its left: ' ', '>', '+', '~'
};

// Compounds in source order, the last being the element that matches; never empty once the parser
// returns it.
struct ComplexSelector {
    std::vector<Compound> compounds;
    // Ids, classes and types packed as ids * 1'000'000 + classes * 1'000 + types, so one
    // comparison of longs ranks two selectors.
    long specificity = 0;
    // Before and After file their declarations under their own cascade targets; Other selectors
    // are dropped when rules are collected.
    PseudoElement pseudo = PseudoElement::None;
};

constexpr long kIdWeight = 1'000'000;
constexpr long kClassWeight = 1'000;
// Each of the three parts stops at 999, so it never carries into the next.
constexpr long kWeightCap = 999;

// Adds part by part from the heaviest weight down, capping each. 1'002'003 (one id, two classes,
// three types) plus 1'000 gives 1'003'003; 999 classes plus one class stays at 999 classes rather
// than turning into an id.
long AddSpecificity(long left, long right)
{
    long total = 0;
    for (long weight : {kIdWeight, kClassWeight, 1L}) {
        const long part = std::min(kWeightCap, left / weight + right / weight);
        total += part * weight;
        left %= weight;
        right %= weight;
    }
    return total;
}

// States that need the user or media playback, none of which holds at load. Unlike other
// pseudo-classes they may follow a pseudo-element (::before:hover); either way they match nothing.
bool IsUserActionPseudo(const std::string& name)
{
    static const std::unordered_set<std::string> names = {
        "hover",      "active",        "focus",        "focus-within",       "focus-visible",    "visited",
        "target",     "target-within", "user-invalid", "user-valid",         "-webkit-autofill", "autofill",
        "fullscreen", "modal",         "popover-open", "picture-in-picture", "playing",          "paused"};
    return names.count(name) > 0;
}

// "2n+1", "odd", "-n+3", "5" from the tokens inside :nth-child().
std::optional<std::pair<int, int>> ParseNth(const std::vector<Token>& tokens)
{
    // The tokens are rewritten into one normalized string, which the rest of the function parses
    // as text.
    std::string text;
    // Numbers are rounded, clamped to plus or minus a million and written with their sign, so 2
    // becomes "+2" and -3 stays "-3".
    auto number = [](double n) {
        const long value = std::lround(std::clamp(n, -1e6, 1e6));
        return (value >= 0 ? "+" : "") + std::to_string(value);
    };
    for (const Token& t : tokens) {
        if (t.type == TokenType::Whitespace)
            continue;
        if (t.type == TokenType::Ident || t.type == TokenType::Delim)
            text += LowerAscii(t.value);
        else if (t.type == TokenType::Number)
            text += number(t.number);
        else if (t.type == TokenType::Dimension)
            text += number(t.number) + LowerAscii(t.unit);
        else
            return std::nullopt;
    }
    if (text == "odd")
        return std::pair{2, 1};
    if (text == "even")
        return std::pair{2, 0};
    const std::size_t n = text.find('n');
    // A missing part takes empty: 1 for the coefficient, 0 for the offset. A lone sign means +1 or
    // -1. More than 7 digits are refused, which keeps atoi within int.
    auto integer = [](const std::string& part, int empty) -> std::optional<int> {
        if (part.empty())
            return empty;
        if (part == "+")
            return 1;
        if (part == "-")
            return -1;
        std::size_t i = part[0] == '+' || part[0] == '-' ? 1 : 0;
        if (i == part.size())
            return std::nullopt;
        for (std::size_t j = i; j < part.size(); ++j)
            if (part[j] < '0' || part[j] > '9')
                return std::nullopt;
        if (part.size() - i > 7)
            return std::nullopt;
        return std::atoi(part.c_str());
    };
    // No "n": a plain integer, so "+5" gives (0, 5); an empty argument is refused.
    if (n == std::string::npos) {
        const std::optional<int> b = integer(text, 0);
        return b && !text.empty() ? std::optional(std::pair{0, *b}) : std::nullopt;
    }
    // "+2n+1" gives a = 2 from "+2" and b = 1 from "+1"; "-n+3" gives a = -1 from the lone "-" and
    // b = 3.
    const std::optional<int> a = integer(text.substr(0, n), 1);
    const std::optional<int> b = integer(text.substr(n + 1), 0);
    // Anything after "n" must start with a sign, so "2n1" is refused.
    if (!a || !b || (n + 1 < text.size() && text[n + 1] != '+' && text[n + 1] != '-'))
        return std::nullopt;
    return std::pair{*a, *b};
}

// Whether index equals a * k + b for some k >= 0. With a = 2, b = 1 (odd), index 5 gives diff 4, 4
// % 2 == 0 and 4 / 2 = 2 >= 0, so it matches.
bool NthMatches(int a, int b, int index)
{
    if (a == 0)
        return index == b;
    const int diff = index - b;
    // Also holds for negative a: with a = -1, b = 3, index 2 gives diff -1 and -1 / -1 = 1, a
    // match, while index 4 gives 1 / -1 = -1, no match.
    return diff % a == 0 && diff / a >= 0;
}

// Parses the tokens in [begin, end) of a rule's selector. nesting counts enclosing :not()/:is();
// each nested list gets its own parser one level deeper.
class SelectorParser {
public:
    SelectorParser(const std::vector<Token>& tokens, std::size_t begin, std::size_t end, int nesting)
        : t_(tokens), pos_(begin), end_(end), nesting_(nesting)
    {
    }

    // The selectors of a comma list; those that do not parse are left out.
    std::vector<ComplexSelector> List()
    {
        // Each piece between top-level commas is parsed by its own parser bounded to that piece,
        // so one bad selector drops only itself.
        std::vector<ComplexSelector> list;
        while (pos_ < end_) {
            const std::size_t stop = NextComma();
            SelectorParser one(t_, pos_, stop, nesting_);
            if (std::optional<ComplexSelector> selector = one.Complex())
                list.push_back(std::move(*selector));
            // stop + 1 steps over the comma; when stop is end_ it moves past end_ and ends the
            // loop.
            pos_ = stop + 1;
        }
        return list;
    }

private:
    const std::vector<Token>& t_;
    std::size_t pos_;
    std::size_t end_;
    int nesting_;

    // Commas inside functions, parentheses or brackets, as in :is(a, b), do not split the list.
    std::size_t NextComma() const
    {
        int level = 0;
        for (std::size_t i = pos_; i < end_; ++i) {
            const TokenType type = t_[i].type;
            if (type == TokenType::Function || type == TokenType::OpenParen || type == TokenType::OpenSquare)
                ++level;
            else if (type == TokenType::CloseParen || type == TokenType::CloseSquare)
                --level;
            else if (type == TokenType::Comma && level <= 0)
                return i;
        }
        return end_;
    }

    // open must be an opening token. Returns where its level drops back to zero, or end_ when it
    // never closes, which every caller treats as a failed parse.
    std::size_t CloseOf(std::size_t open) const
    {
        int level = 0;
        for (std::size_t i = open; i < end_; ++i) {
            const TokenType type = t_[i].type;
            if (type == TokenType::Function || type == TokenType::OpenParen || type == TokenType::OpenSquare)
                ++level;
            else if (type == TokenType::CloseParen || type == TokenType::CloseSquare)
                --level;
            if (level == 0)
                return i;
        }
        return end_;
    }

    bool IsDelim(std::size_t i, const char* text) const
    {
        return i < end_ && t_[i].type == TokenType::Delim && t_[i].value == text;
    }

    // For "a > b": compound a; the space is skipped; ">" sets the combinator; the space after it
    // adds nothing since a combinator is set; compound b takes ">". For "a b" the space alone
    // gives the descendant combinator ' '.
    std::optional<ComplexSelector> Complex()
    {
        ComplexSelector selector;
        char combinator = 0;
        for (;;) {
            bool sawSpace = false;
            while (pos_ < end_ && t_[pos_].type == TokenType::Whitespace) {
                ++pos_;
                sawSpace = true;
            }
            if (pos_ >= end_)
                break;
            if (IsDelim(pos_, ">") || IsDelim(pos_, "+") || IsDelim(pos_, "~")) {
                // A combinator with no compound before it, or two in a row, is refused.
                if (combinator != 0 || selector.compounds.empty())
                    return std::nullopt;
                combinator = t_[pos_++].value[0];
                continue;
            }
            // Whitespace becomes the descendant combinator only between compounds and only when no
            // explicit combinator was read.
            if (sawSpace && combinator == 0 && !selector.compounds.empty())
                combinator = ' ';
            // Guards the pairing: the first compound takes no combinator and every later one
            // exactly one.
            if (selector.compounds.empty() != (combinator == 0))
                return std::nullopt;
            // A compound after a pseudo-element is refused, as is a compound beyond kMaxCompounds.
            if (selector.pseudo != PseudoElement::None || selector.compounds.size() >= kMaxCompounds)
                return std::nullopt;  // a pseudo-element ends the selector
            std::optional<Compound> compound = CompoundSelector(selector);
            if (!compound)
                return std::nullopt;
            compound->combinator = combinator;
            combinator = 0;
            selector.compounds.push_back(std::move(*compound));
        }
        // A trailing combinator, as in "a >", leaves the selector incomplete.
        if (selector.compounds.empty() || combinator != 0)
            return std::nullopt;
        return selector;
    }

    // Reads an optional type or "*" and then simple selectors until whitespace, a combinator or
    // the end; pseudo-elements found on the way are recorded on owner.
    std::optional<Compound> CompoundSelector(ComplexSelector& owner)
    {
        Compound compound;
        bool any = false;
        if (pos_ < end_ && t_[pos_].type == TokenType::Ident) {
            compound.tag = LowerAscii(t_[pos_++].value);
            any = true;
        } else if (IsDelim(pos_, "*")) {
            ++pos_;
            any = true;
        }
        if (IsDelim(pos_, "|"))
            return std::nullopt;  // namespaces are not for HTML pages
        // Only a named type counts for specificity; "*" adds nothing.
        if (!compound.tag.empty())
            owner.specificity = AddSpecificity(owner.specificity, 1);
        while (pos_ < end_) {
            const Token& t = t_[pos_];
            if (t.type == TokenType::Whitespace || IsDelim(pos_, ">") || IsDelim(pos_, "+") || IsDelim(pos_, "~"))
                break;
            // After a pseudo-element only ":" may follow, so "::before.x" is refused.
            if (owner.pseudo != PseudoElement::None && t.type != TokenType::Colon)
                return std::nullopt;
            if (!Simple(compound, owner))
                return std::nullopt;
            any = true;
        }
        // A compound with neither a type nor a simple selector is refused.
        return any ? std::optional(std::move(compound)) : std::nullopt;
    }

    bool Simple(Compound& compound, ComplexSelector& owner)
    {
        const Token& t = t_[pos_];
        SimpleSelector simple;
        if (t.type == TokenType::Hash) {
            // isId is set only when the hash's value would start an identifier, so "#1a" is no id
            // selector.
            if (!t.isId)
                return false;
            simple.kind = SimpleSelector::Kind::Id;
            simple.name = t.value;
            owner.specificity = AddSpecificity(owner.specificity, kIdWeight);
            ++pos_;
        } else if (IsDelim(pos_, ".")) {
            // A "." must be followed at once by an identifier.
            if (pos_ + 1 >= end_ || t_[pos_ + 1].type != TokenType::Ident)
                return false;
            simple.kind = SimpleSelector::Kind::Class;
            simple.name = t_[pos_ + 1].value;
            owner.specificity = AddSpecificity(owner.specificity, kClassWeight);
            pos_ += 2;
        } else if (t.type == TokenType::OpenSquare) {
            // The brackets' contents are read as a whole; an unclosed "[" fails the selector.
            const std::size_t close = CloseOf(pos_);
            if (close >= end_ || !AttributeSelector(pos_ + 1, close, simple))
                return false;
            owner.specificity = AddSpecificity(owner.specificity, kClassWeight);
            pos_ = close + 1;
        } else if (t.type == TokenType::Colon) {
            return Pseudo(compound, owner);
        } else {
            return false;
        }
        compound.simples.push_back(std::move(simple));
        return true;
    }

    // Reads the non-space tokens between the brackets. "[lang|=en i]" gives name "lang", op "|=",
    // value "en" and ignoreCase; "[href]" alone tests only that the attribute is present.
    bool AttributeSelector(std::size_t begin, std::size_t end, SimpleSelector& simple) const
    {
        std::vector<const Token*> parts;
        for (std::size_t i = begin; i < end; ++i)
            if (t_[i].type != TokenType::Whitespace)
                parts.push_back(&t_[i]);
        if (parts.empty() || parts[0]->type != TokenType::Ident)
            return false;
        simple.kind = SimpleSelector::Kind::Attribute;
        simple.name = LowerAscii(parts[0]->value);
        if (parts.size() == 1)
            return true;
        std::size_t i = 1;
        // An operator other than "=" arrives as two delimiters, such as "~" then "=", joined into
        // op here.
        if (parts[i]->type != TokenType::Delim)
            return false;
        if (parts[i]->value != "=") {
            const std::string& first = parts[i]->value;
            if (i + 1 >= parts.size() || parts[i + 1]->type != TokenType::Delim || parts[i + 1]->value != "=" ||
                std::string("~|^$*").find(first) == std::string::npos)
                return false;
            simple.op = first + "=";
            i += 2;
        } else {
            simple.op = "=";
            ++i;
        }
        if (i >= parts.size() || (parts[i]->type != TokenType::Ident && parts[i]->type != TokenType::String))
            return false;
        simple.value = parts[i++]->value;
        // An optional flag after the value: "i" compares ignoring case, "s" as written.
        if (i < parts.size() && parts[i]->type == TokenType::Ident) {
            const std::string flag = LowerAscii(parts[i++]->value);
            if (flag != "i" && flag != "s")
                return false;
            simple.ignoreCase = flag == "i";
        }
        // Anything left after the value and flag refuses the selector.
        return i == parts.size();
    }

    // pos_ is on the first ":". A second ":" makes a pseudo-element.
    bool Pseudo(Compound& compound, ComplexSelector& owner)
    {
        ++pos_;
        const bool element = pos_ < end_ && t_[pos_].type == TokenType::Colon;
        if (element)
            ++pos_;
        if (pos_ >= end_)
            return false;
        const Token& t = t_[pos_];
        const std::string name = LowerAscii(t.value);
        if (t.type == TokenType::Ident) {
            ++pos_;
            // The four pseudo-elements CSS still accepts with one colon are read as
            // pseudo-elements either way; any other "::name" becomes Other.
            if (element || name == "before" || name == "after" || name == "first-line" || name == "first-letter") {
                if (owner.pseudo != PseudoElement::None)
                    return false;
                owner.pseudo = name == "before"  ? PseudoElement::Before
                               : name == "after" ? PseudoElement::After
                                                 : PseudoElement::Other;
                // A pseudo-element counts as a type for specificity.
                owner.specificity = AddSpecificity(owner.specificity, 1);
                return true;
            }
            // After a pseudo-element only a user-action pseudo-class may follow.
            if (owner.pseudo != PseudoElement::None && !IsUserActionPseudo(name))
                return false;
            return PseudoClass(name, compound, owner);
        }
        // What is left: "::func(" goes to SkipFunction; any other token after ":" or "::" refuses
        // the selector.
        if (t.type != TokenType::Function || element)
            return element && t.type == TokenType::Function ? SkipFunction(owner) : false;
        const std::size_t close = CloseOf(pos_);
        if (close >= end_)
            return false;
        // pos_ moves past the close parenthesis whether or not the argument parsed.
        const bool ok = PseudoFunction(name, pos_ + 1, close, compound, owner);
        pos_ = close + 1;
        return ok;
    }

    // ::part(), ::slotted() and the like never apply to a page's own elements.
    bool SkipFunction(ComplexSelector& owner)
    {
        const std::size_t close = CloseOf(pos_);
        if (close >= end_)
            return false;
        // The whole selector is marked Other, so its rule is dropped when rules are collected.
        pos_ = close + 1;
        owner.pseudo = PseudoElement::Other;
        return true;
    }

    // Every pseudo-class adds one class to specificity, even one stored as Never.
    bool PseudoClass(const std::string& name, Compound& compound, ComplexSelector& owner)
    {
        using Kind = SimpleSelector::Kind;
        // The structural ones are nth kinds with a = 0, b = 1: first-child is nth-child(1),
        // last-child is nth-last-child(1).
        static const std::map<std::string, std::pair<Kind, std::pair<int, int>>> known = {
            {"root", {Kind::Root, {0, 0}}},
            {"empty", {Kind::Empty, {0, 0}}},
            {"first-child", {Kind::Nth, {0, 1}}},
            {"last-child", {Kind::NthLast, {0, 1}}},
            {"first-of-type", {Kind::NthOfType, {0, 1}}},
            {"last-of-type", {Kind::NthLastOfType, {0, 1}}},
            {"link", {Kind::Link, {0, 0}}},
            {"any-link", {Kind::Link, {0, 0}}},
            {"checked", {Kind::Checked, {0, 0}}},
            {"disabled", {Kind::Disabled, {0, 0}}},
            {"enabled", {Kind::Enabled, {0, 0}}},
        };
        owner.specificity = AddSpecificity(owner.specificity, kClassWeight);
        // Only-child is first child and last child at once: two simple selectors, but one class of
        // specificity, added above.
        if (name == "only-child" || name == "only-of-type") {
            const bool type = name == "only-of-type";
            for (Kind kind : {type ? Kind::NthOfType : Kind::Nth, type ? Kind::NthLastOfType : Kind::NthLast}) {
                SimpleSelector simple;
                simple.kind = kind;
                simple.b = 1;
                compound.simples.push_back(std::move(simple));
            }
            return true;
        }
        SimpleSelector simple;
        const auto it = known.find(name);
        if (it != known.end()) {
            simple.kind = it->second.first;
            simple.a = it->second.second.first;
            simple.b = it->second.second.second;
        }  // user-action and unknown pseudo-classes stay Never: nothing matches them at load
        compound.simples.push_back(std::move(simple));
        return true;
    }

    // Handles the functional pseudo-classes; the argument is the tokens in [begin, end).
    bool PseudoFunction(const std::string& name, std::size_t begin, std::size_t end, Compound& compound,
                        ComplexSelector& owner)
    {
        using Kind = SimpleSelector::Kind;
        SimpleSelector simple;
        static const std::map<std::string, Kind> nth = {{"nth-child", Kind::Nth},
                                                        {"nth-last-child", Kind::NthLast},
                                                        {"nth-of-type", Kind::NthOfType},
                                                        {"nth-last-of-type", Kind::NthLastOfType}};
        if (const auto it = nth.find(name); it != nth.end()) {
            // The argument's tokens are copied for ParseNth; an argument it cannot read refuses
            // the selector.
            const std::optional<std::pair<int, int>> ab = ParseNth(std::vector<Token>(
                t_.begin() + static_cast<std::ptrdiff_t>(begin), t_.begin() + static_cast<std::ptrdiff_t>(end)));
            if (!ab)
                return false;
            simple.kind = it->second;
            std::tie(simple.a, simple.b) = *ab;
            owner.specificity = AddSpecificity(owner.specificity, kClassWeight);
        } else if (name == "not" || name == "is" || name == "where" || name == "matches" || name == "-webkit-any") {
            // Too deep: the whole selector is refused rather than parsed.
            if (nesting_ >= kMaxSelectorNesting)
                return false;
            simple.kind = name == "not" ? Kind::Not : Kind::Is;
            simple.list = SelectorParser(t_, begin, end, nesting_ + 1).List();
            long highest = 0;
            // A pseudo-element inside :not() or :is() refuses the selector.
            for (const ComplexSelector& inner : simple.list) {
                if (inner.pseudo != PseudoElement::None)
                    return false;
                highest = std::max(highest, inner.specificity);
            }
            // :where() adds nothing; the others add their most specific inner selector, so :is(#a,
            // .b) adds one id.
            if (name != "where")
                owner.specificity = AddSpecificity(owner.specificity, highest);
        } else {
            owner.specificity = AddSpecificity(owner.specificity, kClassWeight);  // :lang(), :has(), ...: never
        }
        compound.simples.push_back(std::move(simple));
        return true;
    }
};

// Decides whether a selector matches an element of one document. The memo in known_ holds pointers
// to selectors, so those selectors must outlive the matcher.
class Matcher {
public:
    explicit Matcher(const std::vector<Element>& elements) : elements_(elements) {}

    // Starts at the last compound. This outer call is not memoized; the inner steps are.
    bool Matches(const ComplexSelector& selector, int element) const
    {
        return MatchFrom(selector, selector.compounds.size() - 1, element) == Result::Matched;
    }

private:
    // FailsForAllAncestors says no ancestor of the element can complete the match, so the searches
    // around it can stop.
    enum class Result { Matched, NotMatched, FailsForAllAncestors };
    struct Step {
        const ComplexSelector* selector;
        std::size_t index;
        int element;
        bool operator==(const Step&) const = default;
    };
    // Mixes the selector's address, the compound index and the element into one hash.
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

    // Looks up the step, or computes it and stores the result. known_ lives as long as the
    // matcher, so in Evaluate it serves every rule and element of the document.
    Result Remembered(const ComplexSelector& selector, std::size_t index, int element) const
    {
        const Step step{&selector, index, element};
        if (const auto it = known_.find(step); it != known_.end())
            return it->second;
        const Result result = MatchFrom(selector, index, element);
        known_.emplace(step, result);
        return result;
    }

    const Element& At(int i) const { return elements_[static_cast<std::size_t>(i)]; }

    // Right to left; a descendant search that reaches the root without a match
    // tells the searches around it to stop, which keeps long selectors linear.
    Result MatchFrom(const ComplexSelector& selector, std::size_t index, int element) const
    {
        const Compound& compound = selector.compounds[index];
        if (!MatchesCompound(compound, element))
            return Result::NotMatched;
        if (index == 0)
            return Result::Matched;
        switch (compound.combinator) {
        case '>': {
            const int parent = At(element).parent;
            // With no parent there is no ancestor at all, so no outer search can succeed either.
            return parent < 0 ? Result::FailsForAllAncestors : Remembered(selector, index - 1, parent);
        }
        case '+': {
            const int previous = At(element).previousSibling;
            // With no previous sibling only this element fails; an outer descendant search may
            // still try a different ancestor.
            return previous < 0 ? Result::NotMatched : Remembered(selector, index - 1, previous);
        }
        case '~':
            // Siblings share their ancestors, so a FailsForAllAncestors from one of them holds for
            // all and is passed up at once.
            for (int previous = At(element).previousSibling; previous >= 0; previous = At(previous).previousSibling) {
                const Result result = Remembered(selector, index - 1, previous);
                if (result != Result::NotMatched)
                    return result;
            }
            return Result::NotMatched;
        // The descendant combinator, ' '.
        default:
            for (int ancestor = At(element).parent; ancestor >= 0; ancestor = At(ancestor).parent) {
                const Result result = Remembered(selector, index - 1, ancestor);
                if (result != Result::NotMatched)
                    return result;
            }
            // An outer search walking up from here would meet only ancestors already tried, so it
            // may stop as well.
            return Result::FailsForAllAncestors;
        }
    }

    bool MatchesCompound(const Compound& compound, int element) const
    {
        const Element& e = At(element);
        // An empty tag is "*" or no type and passes any element.
        if (!compound.tag.empty() && compound.tag != e.tag)
            return false;
        for (const SimpleSelector& simple : compound.simples)
            if (!MatchesSimple(simple, element))
                return false;
        return true;
    }

    bool MatchesAny(const std::vector<ComplexSelector>& list, int element) const
    {
        for (const ComplexSelector& selector : list)
            if (Matches(selector, element))
                return true;
        return false;
    }

    // actual is taken by value so it can be lowercased for the "i" flag.
    static bool AttributeValueMatches(const SimpleSelector& s, std::string actual)
    {
        std::string wanted = s.value;
        if (s.ignoreCase) {
            actual = LowerAscii(actual);
            wanted = LowerAscii(wanted);
        }
        // No operator: the attribute's presence, already checked by the caller, is enough.
        if (s.op.empty())
            return true;
        if (s.op == "=")
            return actual == wanted;
        if (s.op == "~=") {
            const std::vector<std::string> words = SpaceSeparated(actual);
            // An empty wanted value never matches "~=".
            return !wanted.empty() && std::find(words.begin(), words.end(), wanted) != words.end();
        }
        // "|=" matches the value itself or the value followed by "-": "en" matches "en" and
        // "en-US".
        if (s.op == "|=")
            return actual == wanted || actual.rfind(wanted + "-", 0) == 0;
        // For "^=", "$=" and "*=", an empty wanted value matches nothing.
        if (wanted.empty())
            return false;
        if (s.op == "^=")
            return actual.rfind(wanted, 0) == 0;
        if (s.op == "$=")
            return actual.size() >= wanted.size() &&
                   actual.compare(actual.size() - wanted.size(), wanted.size(), wanted) == 0;
        // What is left is "*=": the value occurs anywhere.
        return actual.find(wanted) != std::string::npos;
    }

    bool MatchesSimple(const SimpleSelector& s, int element) const
    {
        using Kind = SimpleSelector::Kind;
        const Element& e = At(element);
        switch (s.kind) {
        case Kind::Id: {
            const std::string* id = e.Attribute("id");
            // Compared as written, without case folding.
            return id != nullptr && *id == s.name;
        }
        case Kind::Class:
            return std::find(e.classes.begin(), e.classes.end(), s.name) != e.classes.end();
        case Kind::Attribute: {
            const std::string* value = e.Attribute(s.name);
            return value != nullptr && AttributeValueMatches(s, *value);
        }
        case Kind::Root:
            // The document's root element is the top-level <html>.
            return e.parent < 0 && e.tag == "html"sv;
        case Kind::Empty:
            return e.empty;
        case Kind::Nth:
            return NthMatches(s.a, s.b, e.childIndex);
        case Kind::NthLast:
            // Counted from the end: with five siblings, the element at childIndex 4 is second from
            // the end.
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
            // Every link counts; at load nothing is visited.
            return (e.tag == "a"sv || e.tag == "area"sv) && e.Attribute("href") != nullptr;
        case Kind::Checked:
            // The state at load comes from the attribute: checked on <input>, selected on
            // <option>.
            return (e.tag == "input"sv && e.Attribute("checked")) || (e.tag == "option"sv && e.Attribute("selected"));
        case Kind::Disabled:
        case Kind::Enabled: {
            static const std::unordered_set<std::string> controls = {"button", "input",    "select",  "textarea",
                                                                     "option", "optgroup", "fieldset"};
            // Only form controls are ever enabled or disabled; any other element matches neither.
            if (controls.count(e.tag) == 0)
                return false;
            // A disabled attribute of any value makes the control disabled and not enabled.
            return (e.Attribute("disabled") != nullptr) == (s.kind == Kind::Disabled);
        }
        case Kind::Never:
            return false;
        }
        return false;
    }
};

// The key a rule is filed under: the rightmost compound's id, else a class, else its tag.
std::string BucketKey(const ComplexSelector& selector)
{
    // A selector can match only an element carrying its rightmost compound's id, class or tag, and
    // Evaluate looks up exactly the "*", tag, #id and .class keys of each element, so no match is
    // missed. The id is preferred because it narrows the most.
    const Compound& last = selector.compounds.back();
    for (const SimpleSelector& s : last.simples)
        if (s.kind == SimpleSelector::Kind::Id)
            return "#" + s.name;
    for (const SimpleSelector& s : last.simples)
        if (s.kind == SimpleSelector::Kind::Class)
            return "." + s.name;
    return last.tag.empty() ? "*" : last.tag;
}

// ---------------------------------------------------------------- srcset

struct Candidate {
    std::string url;
    double density = -1;  // x descriptor
    double width = -1;  // w descriptor
};

// A descriptor's number ("1.5", "480", "2e0"), read without the locale; nullopt unless positive.
std::optional<double> DescriptorNumber(std::string_view text)
{
    // A text that is not a single number token, such as "2a", is refused; a leading "+" is refused
    // too, though it would read as a number.
    const std::vector<Token> tokens = css::Tokenize(text);
    if (tokens.size() != 1 || tokens[0].type != TokenType::Number || !(tokens[0].number > 0) ||
        !std::isfinite(tokens[0].number) || text.front() == '+')
        return std::nullopt;
    return tokens[0].number;
}

// The candidates of a srcset attribute; invalid ones are dropped as browsers drop them.
std::vector<Candidate> ParseSrcset(std::string_view text)
{
    // Reads candidates one by one, skipping separators. "a.png, b.png 2x" gives a.png with no
    // descriptor and b.png at density 2.
    std::vector<Candidate> candidates;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (IsHtmlSpace(text[i]) || text[i] == ','))
            ++i;
        const std::size_t start = i;
        // The URL runs to the next whitespace, commas included.
        while (i < text.size() && !IsHtmlSpace(text[i]))
            ++i;
        std::string_view url = text.substr(start, i - start);
        if (url.empty())
            break;
        std::vector<std::string> descriptors;
        // A URL ending in commas ends its candidate: the commas are stripped and it takes no
        // descriptors.
        if (url.back() == ',') {
            while (!url.empty() && url.back() == ',')
                url.remove_suffix(1);
        } else {
            std::string current;
            int parens = 0;
            // Descriptors run to the next comma outside parentheses, split on whitespace.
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
            // OR-ing 0x20 lowercases an ASCII letter, so "2X" reads as x.
            const char unit = d.empty() ? 0 : static_cast<char>(d.back() | 0x20);
            const std::optional<double> value = DescriptorNumber(std::string_view(d).substr(0, d.size() - 1));
            // One x or w descriptor per candidate: a second one, a w that is not a whole number,
            // or any unknown descriptor makes it invalid. A valid h is accepted and ignored.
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
    // Entries are split on commas; in each, the last token is the length and the tokens before it
    // the condition. In "(min-width: 9999px) 10px, 200px", when the first condition fails the
    // second entry, which has none, gives 200.
    const std::vector<Token> tokens = css::Tokenize(sizes);
    std::size_t start = 0;
    // Runs to tokens.size() inclusive so the last entry, with no comma after it, is handled too.
    for (std::size_t i = 0; i <= tokens.size(); ++i) {
        if (i < tokens.size() && tokens[i].type != TokenType::Comma)
            continue;
        std::size_t end = i;
        while (end > start && tokens[end - 1].type == TokenType::Whitespace)
            --end;
        if (end > start) {
            const Token& length = tokens[end - 1];
            const std::vector<Token> condition(tokens.begin() + static_cast<std::ptrdiff_t>(start),
                                               tokens.begin() + static_cast<std::ptrdiff_t>(end - 1));
            const bool hasCondition = std::any_of(condition.begin(), condition.end(),
                                                  [](const Token& t) { return t.type != TokenType::Whitespace; });
            const bool isAuto = length.type == TokenType::Ident && LowerAscii(length.value) == "auto";
            // "auto" stands for the viewport width; a token LengthInPixels cannot read skips its
            // entry.
            const std::optional<double> pixels =
                isAuto ? std::optional(css::kViewportWidth) : css::LengthInPixels(length);
            if (pixels && *pixels >= 0 && (!hasCondition || css::MediaListMatches(condition)))
                return *pixels;
        }
        start = i + 1;
    }
    return css::kViewportWidth;
}

// The candidate a browser at scale 1 takes: the smallest density at least 1, else the largest.
std::optional<std::string> ChooseCandidate(std::string_view srcset, std::string_view sizes, const std::string* src)
{
    // Width descriptors become densities against the slot; with sizes "200px", "a.png 300w, b.png
    // 600w" gives 1.5 and 3, so a.png is chosen.
    std::vector<Candidate> candidates = ParseSrcset(srcset);
    const bool widths =
        std::any_of(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.width > 0; });
    // At least 1, so the division never divides by zero.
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
    // src joins as a 1x candidate only when there are no w candidates and no candidate is already
    // 1x.
    if (src != nullptr && !TrimmedView(*src).empty() && !widths && !hasOne)
        candidates.push_back(Candidate{*src, 1, -1});
    if (candidates.empty())
        return std::nullopt;
    // A stable sort keeps source order among equal densities, so the first of them wins.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.density < b.density; });
    for (const Candidate& c : candidates)
        if (c.density >= 1)
            return c.url;
    // Every density is below 1: the largest is taken.
    return candidates.back().url;
}

bool IsSupportedImageType(std::string_view type)
{
    // Parameters are dropped, so "image/webp; codecs=x" is read as "image/webp".
    const std::string lowered = LowerAscii(TrimmedView(type.substr(0, type.find(';'))));
    static const std::unordered_set<std::string> types = {
        "image/png",  "image/jpeg",    "image/jpg",  "image/pjpeg", "image/gif",    "image/webp",
        "image/avif", "image/svg+xml", "image/apng", "image/bmp",   "image/x-icon", "image/vnd.microsoft.icon"};
    return types.count(lowered) > 0;
}

// A missing type attribute, an empty or all-space one, "module" and the JavaScript MIME types load
// a script; any other type, such as JSON or a template, fetches nothing.
bool IsScriptType(const Element& e)
{
    const std::string* type = e.Attribute("type");
    if (type == nullptr)
        return true;
    const std::string lowered = LowerAscii(TrimmedView(*type));
    static const std::unordered_set<std::string> types = {"",
                                                          "module",
                                                          "text/javascript",
                                                          "application/javascript",
                                                          "application/ecmascript",
                                                          "text/ecmascript",
                                                          "application/x-javascript",
                                                          "application/x-ecmascript",
                                                          "text/x-javascript",
                                                          "text/x-ecmascript",
                                                          "text/jscript",
                                                          "text/livescript",
                                                          "text/javascript1.0",
                                                          "text/javascript1.1",
                                                          "text/javascript1.2",
                                                          "text/javascript1.3",
                                                          "text/javascript1.4",
                                                          "text/javascript1.5"};
    return types.count(lowered) > 0;
}

// ---------------------------------------------------------------- the cascade

// The properties whose values browsers fetch at load, by the longhand they set.
// Then what decides whether they are needed: the fonts used, and whether the element has a box at all.
enum Slot {
    kBackgroundImage,
    kListStyleImage,
    kContent,
    kCursor,
    kMaskImage,
    kBorderImage,
    // The slots before kFontFamily hold values that can name images; Evaluate fetches only from
    // those.
    kFontFamily,
    kDisplay,
    kSlotCount
};

// Shorthand and longhand share one slot, so whichever wins the cascade for background or
// background-image decides what is fetched.
std::optional<Slot> SlotOf(const std::string& property)
{
    static const std::unordered_map<std::string, Slot> slots = {{"background", kBackgroundImage},
                                                                {"background-image", kBackgroundImage},
                                                                {"list-style", kListStyleImage},
                                                                {"list-style-image", kListStyleImage},
                                                                {"content", kContent},
                                                                {"cursor", kCursor},
                                                                {"mask", kMaskImage},
                                                                {"mask-image", kMaskImage},
                                                                {"-webkit-mask", kMaskImage},
                                                                {"-webkit-mask-image", kMaskImage},
                                                                {"border-image", kBorderImage},
                                                                {"border-image-source", kBorderImage},
                                                                {"-webkit-border-image", kBorderImage},
                                                                {"font", kFontFamily},
                                                                {"font-family", kFontFamily},
                                                                {"display", kDisplay}};
    const auto it = slots.find(property);
    return it == slots.end() ? std::nullopt : std::optional(it->second);
}

// Declarations of other properties can never make a page fetch anything; the
// stylesheets are read without them.
bool FetchingProperty(const std::string& property) { return SlotOf(property).has_value(); }

// Compared member by member in declaration order: importance first, then style attribute over
// stylesheet, then specificity, then source order. An !important rule beats a plain style
// attribute, which beats any plain rule.
struct CascadeKey {
    bool important = false;
    bool styleAttribute = false;
    long specificity = 0;
    long order = 0;
    auto operator<=>(const CascadeKey&) const = default;
};

// The declaration currently winning one slot of one target, with where it came from.
struct Winner {
    CascadeKey key;
    const css::Declaration* declaration = nullptr;
    const std::string* base = nullptr;  // what its url()s resolve against
    const std::string* referrer = nullptr;  // the stylesheet or document that holds it
};

using Targets = std::array<std::array<std::optional<Winner>, kSlotCount>, 3>;  // element, ::before, ::after

// Other maps to the element, but such selectors are dropped before the cascade.
std::size_t TargetOf(PseudoElement pseudo)
{
    return pseudo == PseudoElement::Before ? 1 : pseudo == PseudoElement::After ? 2 : 0;
}

// Keeps in each slot the declaration with the highest key. A declaration of a property with no
// slot is ignored.
void Offer(Targets& targets, std::size_t target, const css::Declaration& d, CascadeKey key, const std::string* base,
           const std::string* referrer)
{
    const std::optional<Slot> slot = SlotOf(d.property);
    if (!slot)
        return;
    std::optional<Winner>& current = targets[target][*slot];
    // Importance comes from the declaration itself; callers pass false.
    key.important = d.important;
    // "<=" lets a declaration offered later win at an equal key, as the last of equal declarations
    // wins in CSS.
    if (!current || current->key <= key)
        current = Winner{key, &d, base, referrer};
}

// Returns value.size() when the parenthesis never closes, so callers that jump to it end their
// loops.
std::size_t CloseParenAfter(const std::vector<Token>& value, std::size_t open)
{
    int level = 0;
    for (std::size_t i = open; i < value.size(); ++i) {
        const TokenType type = value[i].type;
        if (type == TokenType::Function || type == TokenType::OpenParen)
            ++level;
        else if (type == TokenType::CloseParen && --level == 0)
            return i;
    }
    return value.size();
}

// The address of a url(...) at i (an url token, or url("...") / src("...")), and the index after it.
std::optional<std::string> UrlAt(const std::vector<Token>& value, std::size_t i)
{
    // An unquoted address is a single url token; a quoted one arrives as a url( or src( function
    // whose first non-space token is a string.
    const Token& t = value[i];
    if (t.type == TokenType::Url)
        return t.value;
    if (t.type != TokenType::Function)
        return std::nullopt;
    const std::string name = LowerAscii(t.value);
    if (name != "url" && name != "src")
        return std::nullopt;
    std::size_t arg = i + 1;
    while (arg < value.size() && value[arg].type == TokenType::Whitespace)
        ++arg;
    // Any other argument, such as a var(), yields no address.
    if (arg < value.size() && value[arg].type == TokenType::String)
        return value[arg].value;
    return std::nullopt;
}

// image-set(): the candidate for scale 1, as with srcset.
std::optional<std::string> ImageSetChoice(const std::vector<Token>& value, std::size_t begin, std::size_t end)
{
    // best and bestDensity hold the candidate chosen so far; url and density the one being read.
    std::optional<std::string> best;
    double bestDensity = 0;
    std::optional<std::string> url;
    double density = 1;
    // Ends a candidate: it replaces best when best is still below 1 and it is denser, or when it
    // is at least 1 and lower than best. For 0.5x, 2x, 1x: best becomes 0.5, then 2, then 1.
    auto settle = [&]() {
        if (url && (!best || (bestDensity < 1 && density > bestDensity) || (density >= 1 && density < bestDensity)))
            best = url, bestDensity = density;
        url.reset();
        density = 1;
    };
    for (std::size_t i = begin; i < end; ++i) {
        const Token& t = value[i];
        if (t.type == TokenType::Comma) {
            settle();
        } else if (t.type == TokenType::String && !url) {
            url = t.value;
        } else if (std::optional<std::string> u = UrlAt(value, i); u && !url) {
            url = u;
            if (t.type == TokenType::Function)
                i = CloseParenAfter(value, i);
        } else if (t.type == TokenType::Dimension) {
            const std::string unit = LowerAscii(t.unit);
            if (unit == "x" || unit == "dppx")
                density = t.number;
        } else if (t.type == TokenType::Function) {
            i = CloseParenAfter(value, i);
        }
    }
    settle();
    return best;
}

// Every address a property value fetches, in order.
std::vector<std::string> UrlsOf(const std::vector<Token>& value)
{
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const Token& t = value[i];
        if (t.type == TokenType::Function) {
            const std::string name = LowerAscii(t.value);
            const std::size_t close = CloseParenAfter(value, i);
            if (name == "image-set" || name == "-webkit-image-set") {
                if (std::optional<std::string> chosen = ImageSetChoice(value, i + 1, close))
                    urls.push_back(std::move(*chosen));
                i = close;
                continue;
            }
            if (std::optional<std::string> url = UrlAt(value, i)) {
                urls.push_back(std::move(*url));
                i = close;
            }
            // For any other function i is not moved, so its inner tokens are scanned next and a
            // url() nested inside it is still found.
            continue;
        }
        if (t.type == TokenType::Url)
            urls.push_back(t.value);
    }
    return urls;
}

// display: none from the cascade, or from the browser's own [hidden] rule, which any author rule overrides.
bool HasNoBox(const Element& e, const std::optional<Winner>& display)
{
    if (!display) {
        const std::string* hidden = e.Attribute("hidden");
        return hidden != nullptr && LowerAscii(*hidden) != "until-found";
    }
    const Token* keyword = nullptr;
    // Only a single identifier counts; a second token of any kind, or a non-identifier, means a
    // box.
    for (const Token& t : display->declaration->value) {
        if (t.type == TokenType::Whitespace)
            continue;
        if (keyword != nullptr || t.type != TokenType::Ident)
            return false;
        keyword = &t;
    }
    return keyword != nullptr && LowerAscii(keyword->value) == "none";
}

// Decides whether ::before or ::after exists: without a content declaration there is no box to
// fetch for.
bool GeneratesContent(const Targets& targets, std::size_t target)
{
    const std::optional<Winner>& content = targets[target][kContent];
    if (!content)
        return false;
    const std::vector<Token>& value = content->declaration->value;
    // A lone keyword that produces nothing leaves no pseudo-element.
    if (value.size() == 1 && value[0].type == TokenType::Ident) {
        const std::string word = LowerAscii(value[0].value);
        return word != "none" && word != "normal" && word != "initial" && word != "unset" && word != "revert";
    }
    // Any other non-empty value, such as a string, url() or counter(), makes one.
    return !value.empty();
}

using FamilyList = std::shared_ptr<const std::vector<std::string>>;

// Reads a comma-separated family list from begin on. A string is a whole name; consecutive
// identifiers join with spaces. "Open Sans, 'A B', serif" gives {"open sans", "a b", "serif"}.
std::vector<std::string> Families(const std::vector<Token>& value, std::size_t begin)
{
    std::vector<std::string> families;
    std::string current;
    for (std::size_t i = begin; i <= value.size(); ++i) {
        if (i == value.size() || value[i].type == TokenType::Comma) {
            if (!current.empty())
                families.push_back(LowerAscii(current));
            current.clear();
        } else if (value[i].type == TokenType::String) {
            current = value[i].value;
        } else if (value[i].type == TokenType::Ident) {
            current += (current.empty() ? "" : " ") + value[i].value;
        }
    }
    return families;
}

// The family list a font-family or font declaration sets; nullopt for "inherit".
std::optional<std::vector<std::string>> FamiliesOf(const css::Declaration& d)
{
    const std::vector<Token>& value = d.value;
    // A lone keyword: inherit and unset keep the parent's list, initial and revert clear it.
    if (value.size() == 1 && value[0].type == TokenType::Ident) {
        const std::string word = LowerAscii(value[0].value);
        if (word == "inherit" || word == "unset")
            return std::nullopt;
        if (word == "initial" || word == "revert")
            return std::vector<std::string>{};
    }
    if (d.property == "font-family")
        return Families(value, 0);
    // font: [style] [weight] size[/line-height] family, ...
    static const std::unordered_set<std::string> sizeWords = {"xx-small", "x-small",  "small",     "medium",  "large",
                                                              "x-large",  "xx-large", "xxx-large", "smaller", "larger"};
    // The first token that can be a size marks where the families begin.
    for (std::size_t i = 0; i < value.size(); ++i) {
        const Token& t = value[i];
        const bool size = t.type == TokenType::Dimension || t.type == TokenType::Percentage ||
                          (t.type == TokenType::Ident && sizeWords.count(LowerAscii(t.value)) > 0) ||
                          (t.type == TokenType::Function && LowerAscii(t.value) == "calc");
        if (!size)
            continue;
        // A calc() size runs to its close parenthesis.
        std::size_t next = t.type == TokenType::Function ? CloseParenAfter(value, i) + 1 : i + 1;
        while (next < value.size() && value[next].type == TokenType::Whitespace)
            ++next;
        if (next < value.size() && value[next].type == TokenType::Delim && value[next].value == "/") {
            ++next;
            while (next < value.size() && value[next].type == TokenType::Whitespace)
                ++next;
            // Exactly one token is taken as the line height.
            ++next;  // the line height
        }
        // "italic bold 12px/1.5 Georgia, serif" gives {"georgia", "serif"}.
        return Families(value, std::min(next, value.size()));
    }
    // No size was found, as in "font: caption": the element uses no web font.
    return std::vector<std::string>{};  // a system font keyword
}

bool IsGenericFamily(const std::string& family)
{
    static const std::unordered_set<std::string> generic = {
        "serif",         "sans-serif",   "monospace",  "cursive", "fantasy", "system-ui", "ui-serif",
        "ui-sans-serif", "ui-monospace", "ui-rounded", "emoji",   "math",    "fangsong"};
    return generic.count(family) > 0;
}

// A source without format() is tried; with format() hints, at least one of them must be supported.
bool IsSupportedFontFormat(const std::vector<std::string>& formats)
{
    if (formats.empty())
        return true;
    static const std::unordered_set<std::string> supported = {"woff2",
                                                              "woff",
                                                              "truetype",
                                                              "opentype",
                                                              "collection",
                                                              "woff2-variations",
                                                              "woff-variations",
                                                              "truetype-variations",
                                                              "opentype-variations"};
    return std::any_of(formats.begin(), formats.end(), [](const std::string& f) { return supported.count(f) > 0; });
}

// These never have a box, so neither they nor their descendants fetch backgrounds or fonts.
bool IsRenderedTag(const std::string& tag)
{
    static const std::unordered_set<std::string> hidden = {"head", "title",    "style",    "script", "meta",  "link",
                                                           "base", "template", "noscript", "param",  "source"};
    return hidden.count(tag) == 0;
}

// ---------------------------------------------------------------- documents and their stylesheets

enum class SheetStatus { Waiting, Ready, Failed };

// One occurrence of a stylesheet in a document: a <link>, a <style> or an @import at one place in
// the tree. The same URL imported twice is two nodes sharing one parsed sheet.
struct SheetNode {
    std::string url;  // empty for <style>
    std::string base;  // its url()s resolve against this
    std::string referrer;  // what names its url()s: the sheet, or the document for <style>
    bool applies = true;  // its media holds for the screen (and its importer's did)
    int depth = 0;  // @import depth
    // The importing node's index in nodes, -1 for a <link> or <style>.
    int parent = -1;
    // Waiting until its body arrives, then Ready with sheet set, or Failed, which leaves it and
    // its imports out of the cascade.
    SheetStatus status = SheetStatus::Waiting;
    std::shared_ptr<const css::StyleSheet> sheet;
    // Indexes in nodes, in the order the sheet names its @imports.
    std::vector<std::size_t> imports;
};

// The page or one frame document. It is held through a unique_ptr, so references to it stay valid
// while documents grows.
struct DocumentState {
    std::string url;
    std::string base;
    int frameDepth = 0;
    // Built, and the HTML parsed, in the constructor.
    Dom dom;
    // In ascending element order, which Evaluate's single pass over the elements relies on.
    std::vector<std::pair<std::size_t, std::vector<css::Declaration>>> styleAttributes;  // element, declarations
    std::vector<std::size_t> roots;  // <link> and <style> sheets in document order
    std::vector<SheetNode> nodes;
    // How many of this document's nodes wait in sheetWaiters; TakeWave evaluates the document once
    // it is zero.
    std::size_t pending = 0;
    // Set by Evaluate so that a document is evaluated once only.
    bool evaluated = false;

    DocumentState(std::string_view html, bool cutText) : dom(html, cutText) {}
};

// One selector of a rule, with the rule's declarations and cascade order; the pointers stay valid
// while Evaluate runs.
struct RuleEntry {
    const ComplexSelector* selector;
    const std::vector<css::Declaration>* declarations;
    long order;
    const std::string* base;
    const std::string* referrer;
};

struct FaceEntry {
    const css::FontFace* face;
    const std::string* base;
    const std::string* referrer;
};

}  // namespace

// Everything the finder knows, shared by all of a page's documents. URLs are answered once across
// documents, and a stylesheet body is parsed once however many nodes use it.
struct RequisiteFinder::State {
    std::vector<std::unique_ptr<DocumentState>> documents;
    std::vector<Requisite> all;
    std::vector<Requisite> wave;
    std::unordered_map<std::string, RequisiteKind> known;  // every URL answered (and the page)
    // A URL not yet fetched, to the (document, node) pairs waiting for its body.
    std::unordered_map<std::string, std::vector<std::pair<std::size_t, std::size_t>>> sheetWaiters;
    std::unordered_map<std::string, int> frameWaiters;  // URL, the depth its document will have
    std::unordered_map<std::string, std::string> bodies;  // of stylesheets and documents
    std::unordered_set<std::string> settled;  // fetched or failed
    // URL to parsed stylesheet, filled by Parsed.
    std::unordered_map<std::string, std::shared_ptr<const css::StyleSheet>> parsed;
    // Set when Add or AddSheet reaches its bound; it stays set.
    bool limitReached = false;
    bool cutText = true;

    // Answers the URL once; false when it is no requisite (or the bound is reached).
    bool Add(const std::string& url, RequisiteKind kind, const std::string& referrer)
    {
        // A URL already known counts as added, even past the bound and even for the page itself.
        if (known.count(url) > 0)
            return true;
        if (all.size() >= kMaxRequisites) {
            limitReached = true;
            return false;
        }
        known.emplace(url, kind);
        all.push_back(Requisite{url, kind, referrer});
        // Copied into wave for TakeWave to hand out; all keeps every requisite for All().
        wave.push_back(all.back());
        return true;
    }

    // Resolves a document's reference against its base; the document's URL is the referrer.
    // Returns the URL also when it was already known, and nullopt for a blank or unresolvable
    // reference or when the bound is reached.
    std::optional<std::string> AddReference(const DocumentState& doc, std::string_view reference, RequisiteKind kind)
    {
        if (TrimmedView(reference).empty())
            return std::nullopt;
        std::optional<std::string> url = ResolveReference(doc.base, reference);
        if (!url || !Add(*url, kind, doc.url))
            return std::nullopt;
        return url;
    }

    // Evaluates each document whose stylesheets are all settled, which may add images and fonts to
    // wave, then hands wave out and leaves it empty.
    std::vector<Requisite> TakeWave()
    {
        for (std::size_t i = 0; i < documents.size(); ++i)
            if (documents[i]->pending == 0 && !documents[i]->evaluated)
                Evaluate(*documents[i]);
        std::vector<Requisite> out;
        out.swap(wave);
        return out;
    }

    // ---- documents

    void AddDocument(std::string_view url, std::string_view html, int frameDepth)
    {
        // The document's HTML is parsed here, in DocumentState's constructor.
        auto owned = std::make_unique<DocumentState>(html, cutText);
        DocumentState& doc = *owned;
        // Its index, taken before the push, is how callees find this document again.
        const std::size_t index = documents.size();
        documents.push_back(std::move(owned));
        doc.url = std::string(url);
        doc.frameDepth = frameDepth;
        doc.base = doc.url;
        // The first <base> with an href sets the base, even when it fails to resolve and the
        // document's URL stays the base.
        for (const Element& e : doc.dom.elements) {
            if (e.html && e.tag == "base"sv && e.Attribute("href")) {
                if (std::optional<std::string> base = ResolveReference(doc.url, *e.Attribute("href")))
                    doc.base = *base;
                break;
            }
        }
        bool namedIcon = false;
        const std::vector<Element>& elements = doc.dom.elements;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const Element& e = elements[i];
            // The document's elements are visited in tree order, so its sheets become roots in
            // document order.
            if (e.tag == "style"sv) {  // in SVG too: it styles the whole page
                AddStyleElement(index, e);
                continue;
            }
            if (!e.html) {
                SvgRequisite(doc, e);
                continue;
            }
            // Only declarations of fetching properties are kept; an element whose style attribute
            // has none is not recorded.
            if (const std::string* style = e.Attribute("style")) {
                std::vector<css::Declaration> declarations = css::ParseDeclarationList(*style, FetchingProperty);
                if (!declarations.empty())
                    doc.styleAttributes.emplace_back(i, std::move(declarations));
            }
            ElementRequisites(index, i, namedIcon);
        }
        // The top document with no icon link gets /favicon.ico, resolved against its own URL
        // rather than its base.
        if (frameDepth == 0 && !namedIcon)
            if (std::optional<std::string> favicon = ResolveReference(doc.url, "/favicon.ico"))
                Add(*favicon, RequisiteKind::Image, doc.url);
    }

    // Dispatches one HTML element by its tag to the request it makes, if any.
    void ElementRequisites(std::size_t docIndex, std::size_t i, bool& namedIcon)
    {
        DocumentState& doc = *documents[docIndex];
        const Element& e = doc.dom.elements[i];
        const std::string_view tag = e.tag;
        if (tag == "img"sv) {
            ImageRequisite(doc, i);
        } else if (tag == "link"sv) {
            LinkRequisite(docIndex, e, namedIcon);
        } else if (tag == "script"sv) {
            // A script with nomodule is left out: a browser running module scripts does not load
            // it.
            if (e.Attribute("src") && !e.Attribute("nomodule") && IsScriptType(e))
                AddReference(doc, *e.Attribute("src"), RequisiteKind::Script);
        } else if (tag == "video"sv) {
            if (e.Attribute("poster"))
                AddReference(doc, *e.Attribute("poster"), RequisiteKind::Image);
        } else if (tag == "input"sv) {
            // Only an <input type=image> loads its src.
            if (LowerAscii(e.AttributeOr("type")) == "image" && e.Attribute("src"))
                AddReference(doc, *e.Attribute("src"), RequisiteKind::Image);
        } else if (tag == "embed"sv) {
            if (e.Attribute("src"))
                AddReference(doc, *e.Attribute("src"), RequisiteKind::Other);
        } else if (tag == "object"sv) {
            if (e.Attribute("data"))
                AddReference(doc, *e.Attribute("data"), RequisiteKind::Other);
        } else if (tag == "iframe"sv || tag == "frame"sv) {
            FrameRequisite(docIndex, e);
        } else if (tag == "body"sv || tag == "table"sv || tag == "td"sv || tag == "th"sv) {
            if (e.Attribute("background"))
                AddReference(doc, *e.Attribute("background"), RequisiteKind::Image);
        }
    }

    // Inline SVG images load like <img>; the old xlink:href spelling still works.
    void SvgRequisite(DocumentState& doc, const Element& e)
    {
        // Only <image> and <feImage> load; href is preferred over xlink:href when both are
        // present.
        if (e.tag != "image"sv && e.tag != "feimage"sv)
            return;
        const std::string* href = e.Attribute("href");
        if (href == nullptr)
            href = e.Attribute("xlink:href");
        if (href)
            AddReference(doc, *href, RequisiteKind::Image);
    }

    // Chooses the one image a browser loads for an <img>: a matching <source> of its <picture>,
    // else its srcset, else its src.
    void ImageRequisite(DocumentState& doc, std::size_t i)
    {
        const std::vector<Element>& elements = doc.dom.elements;
        const Element& img = elements[i];
        // Sources are the picture's element children before the img, looked for among the elements
        // between the two in tree order.
        if (img.parent >= 0 && elements[static_cast<std::size_t>(img.parent)].tag == "picture"sv) {
            for (std::size_t j = static_cast<std::size_t>(img.parent) + 1; j < i; ++j) {
                const Element& source = elements[j];
                if (source.parent != img.parent || source.tag != "source"sv || !source.Attribute("srcset"))
                    continue;
                // A source is passed over when its media does not hold or its type is not a
                // supported image type.
                if (source.Attribute("media") && !css::MediaListMatches(*source.Attribute("media")))
                    continue;
                if (source.Attribute("type") && !IsSupportedImageType(*source.Attribute("type")))
                    continue;
                if (std::optional<std::string> chosen =
                        ChooseCandidate(*source.Attribute("srcset"), source.AttributeOr("sizes"), nullptr)) {
                    AddReference(doc, *chosen, RequisiteKind::Image);
                    // The first source with a usable candidate wins and the img's own attributes
                    // are not used.
                    return;
                }
            }
        }
        const std::string* src = img.Attribute("src");
        if (const std::string* srcset = img.Attribute("srcset")) {
            // src takes part in the choice as the 1x candidate.
            if (std::optional<std::string> chosen = ChooseCandidate(*srcset, img.AttributeOr("sizes"), src)) {
                AddReference(doc, *chosen, RequisiteKind::Image);
                return;
            }
        }
        // Reached when there is no srcset or it yields no candidate.
        if (src)
            AddReference(doc, *src, RequisiteKind::Image);
    }

    // A <link> may carry several rel words, so each is tested on its own and one element can
    // request several things.
    void LinkRequisite(std::size_t docIndex, const Element& e, bool& namedIcon)
    {
        DocumentState& doc = *documents[docIndex];
        // rel words compare lowercased.
        std::vector<std::string> rels = SpaceSeparated(LowerAscii(e.AttributeOr("rel")));
        auto has = [&rels](const char* word) { return std::find(rels.begin(), rels.end(), word) != rels.end(); };
        const std::string* href = e.Attribute("href");
        if (has("stylesheet")) {
            const std::string type = LowerAscii(TrimmedView(e.AttributeOr("type")));
            if (href && (type.empty() || type == "text/css") && !TrimmedView(*href).empty()) {
                // An alternate stylesheet, or one whose media does not hold, is still fetched but
                // marked not to apply, so its rules take no part.
                const bool applies = !has("alternate") && css::MediaListMatches(e.AttributeOr("media"));
                if (std::optional<std::string> url = ResolveReference(doc.base, *href))
                    AddSheet(docIndex, -1, *url, applies, 0);
            }
        }
        // Only the first icon link of a document counts, and it suppresses /favicon.ico.
        if (has("icon") && !namedIcon && href && !TrimmedView(*href).empty()) {
            namedIcon = true;
            AddReference(doc, *href, RequisiteKind::Image);
        }
        if (has("manifest") && href)
            AddReference(doc, *href, RequisiteKind::Other);
        if (has("modulepreload") && href)
            AddReference(doc, *href, RequisiteKind::Script);
        // A hint for a later page, yet fetched while this one loads.
        if (has("prefetch") && href)
            AddReference(doc, *href, RequisiteKind::Other);
        if (has("preload"))
            PreloadRequisite(doc, e);
    }

    // Preloads only for a known "as" value and a media that holds, mapping "as" to the requisite
    // kind.
    void PreloadRequisite(DocumentState& doc, const Element& e)
    {
        static const std::unordered_map<std::string, RequisiteKind> kinds = {
            {"style", RequisiteKind::Stylesheet}, {"script", RequisiteKind::Script}, {"font", RequisiteKind::Font},
            {"image", RequisiteKind::Image},      {"fetch", RequisiteKind::Other},   {"track", RequisiteKind::Other}};
        const auto kind = kinds.find(LowerAscii(TrimmedView(e.AttributeOr("as"))));
        if (kind == kinds.end())
            return;  // browsers ignore a preload without a valid "as"
        if (e.Attribute("media") && !css::MediaListMatches(*e.Attribute("media")))
            return;
        const std::string* href = e.Attribute("href");
        // An image preload with imagesrcset chooses from it, href serving as the 1x candidate.
        if (kind->second == RequisiteKind::Image && e.Attribute("imagesrcset")) {
            if (std::optional<std::string> chosen =
                    ChooseCandidate(*e.Attribute("imagesrcset"), e.AttributeOr("imagesizes"), href))
                AddReference(doc, *chosen, kind->second);
            // No usable candidate: nothing is preloaded, and the href alone is not used.
            return;
        }
        if (href)
            AddReference(doc, *href, kind->second);
    }

    // Frames deeper than kMaxFrameDepth are not followed.
    void FrameRequisite(std::size_t docIndex, const Element& e)
    {
        const DocumentState& doc = *documents[docIndex];
        if (doc.frameDepth >= kMaxFrameDepth)
            return;
        // A srcdoc document is parsed at once, with the parent's base as its URL and one frame
        // level deeper; nothing is requested for it.
        if (e.tag == "iframe"sv && e.Attribute("srcdoc")) {
            const std::string srcdoc = *e.Attribute("srcdoc");
            const std::string base = doc.base;
            AddDocument(base, srcdoc, doc.frameDepth + 1);
            return;
        }
        const std::string* src = e.Attribute("src");
        if (src == nullptr || TrimmedView(*src).empty())
            return;
        const std::optional<std::string> url = ResolveReference(doc.base, *src);
        // Only a URL new to the finder becomes a frame; one already known, the page included, is
        // not loaded again.
        if (!url || known.count(*url) > 0 || !Add(*url, RequisiteKind::Document, doc.url))
            return;  // a frame of a document already answered is not loaded twice
        // The depth the frame's document takes when Supplied brings its body.
        frameWaiters[*url] = doc.frameDepth + 1;
    }

    // ---- stylesheets

    void AddStyleElement(std::size_t docIndex, const Element& e)
    {
        // A <style> sheet is ready at once: it is parsed from the element's text, resolves against
        // the document's base, and names nothing with a URL of its own.
        DocumentState& doc = *documents[docIndex];
        // At the node bound a <style> is dropped without setting limitReached.
        if (doc.nodes.size() >= kMaxSheetNodes)
            return;
        const std::string type = LowerAscii(TrimmedView(e.AttributeOr("type")));
        // A type other than empty or text/css is not a stylesheet.
        if (!type.empty() && type != "text/css")
            return;
        SheetNode node;
        node.base = doc.base;
        node.referrer = doc.url;
        node.applies = css::MediaListMatches(e.AttributeOr("media"));
        doc.roots.push_back(doc.nodes.size());
        doc.nodes.push_back(std::move(node));
        // SheetReady also follows the sheet's @imports, adding them as children of this node.
        SheetReady(docIndex, doc.nodes.size() - 1,
                   std::make_shared<const css::StyleSheet>(css::ParseStyleSheet(e.text, FetchingProperty)));
    }

    void AddSheet(std::size_t docIndex, int parent, const std::string& url, bool applies, int depth)
    {
        // Adds one stylesheet occurrence under parent (-1 for a <link>), then makes it ready,
        // failed or waiting at once according to what is already known of its URL.
        DocumentState& doc = *documents[docIndex];
        if (doc.nodes.size() >= kMaxSheetNodes) {
            limitReached = true;
            return;
        }
        // Walks up the importing chain only: a.css importing b.css importing a.css stops at the
        // second a.css, while the same sheet imported in two branches gets two nodes.
        for (int p = parent; p >= 0; p = doc.nodes[static_cast<std::size_t>(p)].parent)
            if (doc.nodes[static_cast<std::size_t>(p)].url == url)
                return;  // an import cycle
        SheetNode node;
        node.url = url;
        node.base = url;
        node.referrer = url;
        node.applies = applies;
        node.depth = depth;
        node.parent = parent;
        const std::size_t index = doc.nodes.size();
        if (parent >= 0)
            doc.nodes[static_cast<std::size_t>(parent)].imports.push_back(index);
        else
            doc.roots.push_back(index);
        doc.nodes.push_back(std::move(node));
        // A <style> block has no URL of its own: what it imports, its document named.
        const std::string& referrer = parent >= 0 ? doc.nodes[static_cast<std::size_t>(parent)].referrer : doc.url;
        // Add fails only at the requisite bound; the node then stays out of the cascade.
        if (!Add(url, RequisiteKind::Stylesheet, referrer)) {
            doc.nodes[index].status = SheetStatus::Failed;
            return;
        }
        // A body already supplied, for another node or document, makes the node ready now.
        if (const auto body = bodies.find(url); body != bodies.end()) {
            SheetReady(docIndex, index, Parsed(url, body->second));
        } else if (settled.count(url) > 0) {
            doc.nodes[index].status = SheetStatus::Failed;
        } else {
            // Otherwise the node waits for Supplied, and the document cannot be evaluated before
            // then.
            sheetWaiters[url].emplace_back(docIndex, index);
            ++doc.pending;
        }
    }

    std::shared_ptr<const css::StyleSheet> Parsed(const std::string& url, const std::string& text)
    {
        // The reference into parsed is filled on first use, so later nodes share the same parsed
        // sheet.
        std::shared_ptr<const css::StyleSheet>& sheet = parsed[url];
        if (!sheet)
            sheet = std::make_shared<const css::StyleSheet>(css::ParseStyleSheet(text, FetchingProperty));
        return sheet;
    }

    void SheetReady(std::size_t docIndex, std::size_t index, std::shared_ptr<const css::StyleSheet> sheet)
    {
        // Marks the node ready and adds its @imports as child nodes, each applying only if the
        // node and the import's media both do.
        DocumentState& doc = *documents[docIndex];
        doc.nodes[index].status = SheetStatus::Ready;
        doc.nodes[index].sheet = sheet;
        const int depth = doc.nodes[index].depth;
        // Imports beyond kMaxImportDepth are not followed; the sheet's own rules still count.
        if (depth >= kMaxImportDepth)
            return;
        for (const css::Import& import : sheet->imports) {
            // Taken again each time round, because AddSheet pushes into doc.nodes and may move it.
            const SheetNode& node = doc.nodes[index];
            if (TrimmedView(import.url).empty())
                continue;
            const std::optional<std::string> url = ResolveReference(node.base, import.url);
            if (url)
                AddSheet(docIndex, static_cast<int>(index), *url, node.applies && import.mediaMatches, depth + 1);
        }
    }

    void Supplied(const std::string& url, const std::string* body)
    {
        // Records the URL as settled, keeps a stylesheet's or document's body for nodes that ask
        // later, then feeds a waiting frame and the waiting stylesheet nodes.
        settled.insert(url);
        const auto kind = known.find(url);
        // A body is kept only for a URL answered as a stylesheet or document, the only kinds read
        // again.
        const bool keep = kind != known.end() &&
                          (kind->second == RequisiteKind::Stylesheet || kind->second == RequisiteKind::Document);
        if (body && keep)
            bodies[url] = *body;
        // A failed frame leaves no document.
        if (const auto frame = frameWaiters.find(url); frame != frameWaiters.end()) {
            const int depth = frame->second;
            frameWaiters.erase(frame);
            if (body)
                AddDocument(url, *body, depth);
        }
        const auto waiters = sheetWaiters.find(url);
        if (waiters == sheetWaiters.end())
            return;
        // The list is moved out and its entry erased first, since SheetReady can add new waiters
        // to sheetWaiters.
        const std::vector<std::pair<std::size_t, std::size_t>> list = std::move(waiters->second);
        sheetWaiters.erase(waiters);
        for (const auto& [docIndex, node] : list) {
            // Each waiting node lowers its document's count whether the sheet came or failed.
            --documents[docIndex]->pending;
            if (body)
                SheetReady(docIndex, node, Parsed(url, *body));
            else
                documents[docIndex]->nodes[node].status = SheetStatus::Failed;
        }
    }

    // ---- what the stylesheets fetch, once all of a document's are known

    void CollectRules(const DocumentState& doc, std::size_t index,
                      std::vector<std::unique_ptr<ComplexSelector>>& selectors, std::vector<RuleEntry>& rules,
                      std::vector<FaceEntry>& faces, long& order) const
    {
        // imports first, then the sheet's own rules, as the cascade orders them
        std::vector<std::pair<std::size_t, bool>> stack{{index, false}};
        // For sheet A importing B and C: A is pushed again as expanded above C and B, so B's
        // rules, then C's, then A's own are taken. A node not ready or not applying is skipped
        // with all its imports.
        while (!stack.empty()) {
            auto [i, expanded] = stack.back();
            stack.pop_back();
            const SheetNode& node = doc.nodes[i];
            if (node.status != SheetStatus::Ready || !node.applies)
                continue;
            if (!expanded) {
                stack.emplace_back(i, true);
                for (std::size_t k = node.imports.size(); k-- > 0;)
                    stack.emplace_back(node.imports[k], false);
                continue;
            }
            // Font faces are collected only from sheets that apply.
            for (const css::FontFace& face : node.sheet->fontFaces)
                faces.push_back(FaceEntry{&face, &node.base, &node.referrer});
            for (const css::StyleRule& rule : node.sheet->rules) {
                ++order;  // every rule kept has a declaration that may fetch
                // Each selector of a rule becomes its own entry with the rule's order.
                for (ComplexSelector& selector : SelectorParser(rule.selector, 0, rule.selector.size(), 0).List()) {
                    // Rules for ::first-line, ::first-letter and the like are dropped: they cannot
                    // change what loads.
                    if (selector.pseudo == PseudoElement::Other)
                        continue;
                    selectors.push_back(std::make_unique<ComplexSelector>(std::move(selector)));
                    rules.push_back(
                        RuleEntry{selectors.back().get(), &rule.declarations, order, &node.base, &node.referrer});
                }
            }
        }
    }

    // Runs once per document after all its sheets are settled. Elements are walked in tree order,
    // so each parent's rendered flag and font families are known before its children's.
    void Evaluate(DocumentState& doc)
    {
        doc.evaluated = true;
        std::vector<std::unique_ptr<ComplexSelector>> selectors;
        std::vector<RuleEntry> rules;
        std::vector<FaceEntry> faces;
        long order = 0;
        for (std::size_t root : doc.roots)
            CollectRules(doc, root, selectors, rules, faces, order);
        // Rule indexes grouped by BucketKey, so each element tries only the rules that could match
        // it.
        std::unordered_map<std::string, std::vector<std::size_t>> buckets;
        for (std::size_t r = 0; r < rules.size(); ++r)
            buckets[BucketKey(*rules[r].selector)].push_back(r);

        const std::vector<Element>& elements = doc.dom.elements;
        const Matcher matcher(elements);
        std::unordered_set<std::string> faceFamilies;
        // Family names with a @font-face, lowercased to match the families read from declarations.
        for (const FaceEntry& f : faces)
            faceFamilies.insert(LowerAscii(f.face->family));
        // Each element's font families, shared with its parent until a font declaration of its own
        // replaces them.
        std::vector<FamilyList> families(elements.size());
        std::vector<char> rendered(elements.size(), 0);
        std::unordered_set<std::string> usedFamilies;
        std::size_t nextStyle = 0;
        // The shared empty list top-level elements start from.
        const FamilyList none = std::make_shared<const std::vector<std::string>>();

        for (std::size_t i = 0; i < elements.size(); ++i) {
            const Element& e = elements[i];
            const bool parentRendered = e.parent < 0 || rendered[static_cast<std::size_t>(e.parent)];
            Targets targets;
            // "*" and the tag always, then the id and each distinct class, matching the keys
            // BucketKey files rules under.
            std::vector<std::string> keys{"*", e.tag};
            if (const std::string* id = e.Attribute("id"))
                keys.push_back("#" + *id);
            for (const std::string& c : e.classes)
                if (std::find(keys.begin(), keys.end(), "." + c) == keys.end())
                    keys.push_back("." + c);
            for (const std::string& key : keys) {
                const auto bucket = buckets.find(key);
                if (bucket == buckets.end())
                    continue;
                for (std::size_t r : bucket->second) {
                    const RuleEntry& rule = rules[r];
                    if (!matcher.Matches(*rule.selector, static_cast<int>(i)))
                        continue;
                    // Every matching rule offers all its declarations; Offer keeps the winner per
                    // slot, so the order buckets are tried in does not change the result.
                    for (const css::Declaration& d : *rule.declarations)
                        Offer(targets, TargetOf(rule.selector->pseudo), d,
                              CascadeKey{false, false, rule.selector->specificity, rule.order}, rule.base,
                              rule.referrer);
                }
            }
            // Style attributes are sorted by element, so one index walks them alongside the
            // elements.
            while (nextStyle < doc.styleAttributes.size() && doc.styleAttributes[nextStyle].first < i)
                ++nextStyle;
            if (nextStyle < doc.styleAttributes.size() && doc.styleAttributes[nextStyle].first == i)
                for (const css::Declaration& d : doc.styleAttributes[nextStyle].second)
                    Offer(targets, 0, d, CascadeKey{false, true, 0, 0}, &doc.base, &doc.url);

            // An element without a box (display: none, or inside one) loads neither backgrounds nor fonts.
            rendered[i] = parentRendered && e.html && IsRenderedTag(e.tag) && !HasNoBox(e, targets[0][kDisplay]);
            // Families are inherited before the render check, since an unrendered element passes
            // them on regardless.
            families[i] = e.parent < 0 ? none : families[static_cast<std::size_t>(e.parent)];
            if (const std::optional<Winner>& font = targets[0][kFontFamily])
                if (std::optional<std::vector<std::string>> list = FamiliesOf(*font->declaration))
                    families[i] = std::make_shared<const std::vector<std::string>>(std::move(*list));
            // An element without a box, or inside one without a box, fetches nothing from
            // stylesheets.
            if (!rendered[i])
                continue;
            for (std::size_t target = 0; target < 3; ++target) {
                // ::before and ::after count only when their content makes a box.
                if (target > 0 && !GeneratesContent(targets, target))
                    continue;
                // Every image slot's winner is fetched, each url() in it resolved against the base
                // of the sheet that holds it.
                for (int slot = 0; slot < kFontFamily; ++slot)
                    if (const std::optional<Winner>& w = targets[target][static_cast<std::size_t>(slot)])
                        for (const std::string& reference : UrlsOf(w->declaration->value))
                            if (!TrimmedView(reference).empty())
                                if (std::optional<std::string> url = ResolveReference(*w->base, reference))
                                    Add(*url, RequisiteKind::Image, *w->referrer);
            }
            const bool pseudoText = GeneratesContent(targets, 1) || GeneratesContent(targets, 2);
            // Text, generated content and form controls draw glyphs; the first family with a
            // @font-face is used, and a generic family ends the search.
            if (e.hasText || pseudoText || e.tag == "input"sv || e.tag == "button"sv || e.tag == "textarea"sv)
                for (const std::string& family : *families[i]) {
                    if (faceFamilies.count(family) > 0) {
                        usedFamilies.insert(family);
                        break;
                    }
                    if (IsGenericFamily(family))
                        break;
                }
        }
        // A face loads only if its family was used, and only its first source that is not local(),
        // has a supported format and a non-blank URL.
        for (const FaceEntry& f : faces) {
            if (usedFamilies.count(LowerAscii(f.face->family)) == 0)
                continue;
            for (const css::FontSource& source : f.face->sources) {
                if (source.local || !IsSupportedFontFormat(source.formats) || TrimmedView(source.url).empty())
                    continue;
                if (std::optional<std::string> url = ResolveReference(*f.base, source.url))
                    Add(*url, RequisiteKind::Font, *f.referrer);
                // The first such source ends the search, whether or not its URL resolved.
                break;
            }
        }
    }
};

// Returns the lowercase name of a kind; a value outside the enumerators gives "other".
const char* KindName(RequisiteKind kind)
{
    switch (kind) {
    case RequisiteKind::Document:
        return "document";
    case RequisiteKind::Stylesheet:
        return "stylesheet";
    case RequisiteKind::Script:
        return "script";
    case RequisiteKind::Font:
        return "font";
    case RequisiteKind::Image:
        return "image";
    case RequisiteKind::Other:
        return "other";
    }
    return "other";
}

RequisiteFinder::RequisiteFinder(PageText pageText) : state_(std::make_unique<State>())
{
    state_->cutText = pageText == PageText::Cut;
}

RequisiteFinder::~RequisiteFinder() = default;

std::vector<Requisite> RequisiteFinder::Page(std::string_view url, std::string_view html)
{
    // Resolving the empty reference against url gives the page's own absolute URL; when that fails
    // nothing is recorded and nothing is answered.
    const std::optional<std::string> page = ResolveReference(url, "");
    if (!page)
        return {};
    // The page is no requisite; a stylesheet naming it gets nothing from it rather than waiting.
    state_->known.emplace(*page, RequisiteKind::Document);
    // Settled with no body kept, so a stylesheet naming the page fails at once instead of waiting.
    state_->settled.insert(*page);
    state_->AddDocument(*page, html, 0);
    return state_->TakeWave();
}

std::vector<Requisite> RequisiteFinder::Fetched(std::string_view url, std::string_view body)
{
    // The body is copied so that Supplied can keep it after the caller's buffer is gone.
    const std::string text(body);
    state_->Supplied(std::string(url), &text);
    return state_->TakeWave();
}

std::vector<Requisite> RequisiteFinder::Failed(std::string_view url)
{
    // A null body tells Supplied the fetch failed.
    state_->Supplied(std::string(url), nullptr);
    return state_->TakeWave();
}

// True while a stylesheet or frame is still awaited; a document can be evaluated only once its own
// sheets have come or failed.
bool RequisiteFinder::Waiting() const { return !state_->sheetWaiters.empty() || !state_->frameWaiters.empty(); }

bool RequisiteFinder::LimitReached() const { return state_->limitReached; }

const std::vector<Requisite>& RequisiteFinder::All() const { return state_->all; }

}  // namespace kurvane

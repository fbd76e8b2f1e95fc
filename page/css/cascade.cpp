/*
 * Finds the URLs a document's CSS makes a browser fetch at load: images from the slotted
 * properties and fonts from @font-face sources. StyleFetchWalk files each rule under one key from
 * its rightmost compound, then visits elements by index and runs a reduced cascade for the element
 * and for its ::before and ::after, keeping one winning declaration per slot. Whether an element
 * has a box, and its font-family list, come from its parent, so a parent's index must be below its
 * children's. Image URLs are reported as elements are visited; fonts are reported only after the
 * walk, once every used family is known.
 */
#include "page/css/cascade.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "address/url.h"
#include "base/bytes.h"
#include "page/css/matcher.h"
#include "page/css/property_values.h"
#include "page/html_whitespace.h"

namespace kurvane::css {

namespace {

using namespace std::string_view_literals;

// The properties whose values browsers fetch at load, by the longhand they set.
// Then what decides whether they are needed: the fonts used, and whether the element has a box at all.
enum Slot {
    kBackgroundImage,
    kListStyleImage,
    kContent,
    kCursor,
    kMaskImage,
    kBorderImage,
    // Every slot before this one holds URLs, because Images reads only the slots below
    // kFontFamily, so new image slots belong above it.
    kFontFamily,
    kDisplay,
    kSlotCount
};

std::optional<Slot> SlotOf(const std::string& property)
{
    // Shorthands share a slot with their longhands, so `background` and `background-image` compete
    // for one winner. The lookup is an exact string match.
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

struct CascadeKey {
    bool important = false;
    bool styleAttribute = false;
    long specificity = 0;
    long order = 0;
    // Members compare in order: importance first, then a style attribute over any rule, then
    // specificity, then source order. So `#a { background: url(x) !important }` still beats a
    // plain style attribute.
    auto operator<=>(const CascadeKey&) const = default;
};

struct Winner {
    CascadeKey key;
    const Declaration* declaration = nullptr;
    const std::string* base = nullptr;  // what its url()s resolve against
    const std::string* referrer = nullptr;  // the stylesheet or document that holds it
};

using Targets = std::array<std::array<std::optional<Winner>, kSlotCount>, 3>;  // element, ::before, ::after

std::size_t TargetOf(PseudoElement pseudo)
{
    return pseudo == PseudoElement::Before ? 1 : pseudo == PseudoElement::After ? 2 : 0;
}

void Offer(Targets& targets, std::size_t target, const Declaration& d, CascadeKey key, const std::string* base,
           const std::string* referrer)
{
    const std::optional<Slot> slot = SlotOf(d.property);
    if (!slot)
        return;
    std::optional<Winner>& current = targets[target][*slot];
    // Importance always comes from the declaration itself; callers pass false.
    key.important = d.important;
    // The comparison is <=, so among equal keys the later offer wins, which is how a later
    // declaration in the same block overrides an earlier one.
    if (!current || current->key <= key)
        current = Winner{key, &d, base, referrer};
}

// display: none from the cascade, or from the browser's own [hidden] rule, which any author rule overrides.
bool HasNoBox(const Element& e, const std::optional<Winner>& display)
{
    if (!display) {
        // This applies only when no author display declaration won. In that case any hidden value
        // except "until-found" (ASCII case-insensitive), the empty one included, removes the box.
        const std::string* hidden = e.Attribute("hidden");
        return hidden != nullptr && LowerAscii(*hidden) != "until-found";
    }
    const Token* keyword = nullptr;
    // Only a lone identifier counts, apart from whitespace: `display: none` has no box, while
    // `display: block` or any function or multi-word value keeps one.
    for (const Token& t : display->declaration->value) {
        if (t.type == TokenType::Whitespace)
            continue;
        if (keyword != nullptr || t.type != TokenType::Ident)
            return false;
        keyword = &t;
    }
    return keyword != nullptr && LowerAscii(keyword->value) == "none";
}

bool GeneratesContent(const Targets& targets, std::size_t target)
{
    const std::optional<Winner>& content = targets[target][kContent];
    if (!content)
        return false;
    const std::vector<Token>& value = content->declaration->value;
    // A single keyword such as none or normal means no pseudo-element box. Any other non-empty
    // value, a string or a url() for example, generates one.
    if (value.size() == 1 && value[0].type == TokenType::Ident) {
        const std::string word = LowerAscii(value[0].value);
        return word != "none" && word != "normal" && word != "initial" && word != "unset" && word != "revert";
    }
    return !value.empty();
}

using FamilyList = std::shared_ptr<const std::vector<std::string>>;

bool IsGenericFamily(const std::string& family)
{
    static const std::unordered_set<std::string> generic = {
        "serif",         "sans-serif",   "monospace",  "cursive", "fantasy", "system-ui", "ui-serif",
        "ui-sans-serif", "ui-monospace", "ui-rounded", "emoji",   "math",    "fangsong"};
    return generic.count(family) > 0;
}

bool IsSupportedFontFormat(const std::vector<std::string>& formats)
{
    // A source with no format() hint is still tried.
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

bool IsRenderedTag(const std::string& tag)
{
    static const std::unordered_set<std::string> hidden = {"head", "title",    "style",    "script", "meta",  "link",
                                                           "base", "template", "noscript", "param",  "source"};
    return hidden.count(tag) == 0;
}

// The key a rule is filed under: the rightmost compound's id, else a class, else its tag.
std::string BucketKey(const ComplexSelector& selector)
{
    // Assumes the selector has at least one compound. Each rule goes into exactly one bucket, and
    // that key is one Winners always looks up for any element the rule can match.
    const Compound& last = selector.compounds.back();
    for (const SimpleSelector& s : last.simples)
        if (s.kind == SimpleSelector::Kind::Id)
            return "#" + s.name;
    for (const SimpleSelector& s : last.simples)
        if (s.kind == SimpleSelector::Kind::Class)
            return "." + s.name;
    return last.tag.empty() ? "*" : last.tag;
}

// The walk over one document's elements, in tree order: each element's
// winners, whether it has a box, and the families its text is set in.
class StyleFetchWalk {
public:
    StyleFetchWalk(const DocumentStyles& document, const StyleFetchFound& found)
        : doc_(document), found_(found), matcher_(document.elements), families_(document.elements.size()),
          rendered_(document.elements.size(), 0)
    {
        // Rule indices go in ascending order, so each bucket lists its rules in document order.
        for (std::size_t r = 0; r < doc_.rules.size(); ++r)
            buckets_[BucketKey(*doc_.rules[r].selector)].push_back(r);
        for (const CascadeFace& f : doc_.faces)
            faceFamilies_.insert(LowerAscii(f.face->family));
    }

    void Run()
    {
        for (std::size_t i = 0; i < doc_.elements.size(); ++i)
            Visit(i);
        Fonts();
    }

private:
    const DocumentStyles& doc_;
    const StyleFetchFound& found_;
    const Matcher matcher_;
    std::unordered_map<std::string, std::vector<std::size_t>> buckets_;  // rules by BucketKey
    // The lower-cased family of every @font-face, whether it is used or not.
    std::unordered_set<std::string> faceFamilies_;
    std::vector<FamilyList> families_;  // by element
    std::vector<char> rendered_;  // by element: it has a box
    // Filled during Visit and read only by Fonts once every element is done.
    std::unordered_set<std::string> usedFamilies_;
    std::size_t nextStyle_ = 0;  // the first style attribute not yet passed
    // A shared empty list for root elements, so no visited element is left with a null families_
    // entry.
    const FamilyList none_ = std::make_shared<const std::vector<std::string>>();

    void Visit(std::size_t i)
    {
        const kurvane::Element& e = doc_.elements[i];
        // A root element counts as having a rendered parent. A parent not yet visited reads as
        // unrendered.
        const bool parentRendered = e.parent < 0 || rendered_[static_cast<std::size_t>(e.parent)];
        const Targets targets = Winners(i);
        // An element without a box (display: none, or inside one) loads neither backgrounds nor fonts.
        rendered_[i] = parentRendered && e.html && IsRenderedTag(e.tag) && !HasNoBox(e, targets[0][kDisplay]);
        // The parent's list is shared, not copied. It is replaced only when the element's own font
        // winner yields a list; otherwise the inherited one stays.
        families_[i] = e.parent < 0 ? none_ : families_[static_cast<std::size_t>(e.parent)];
        if (const std::optional<Winner>& font = targets[0][kFontFamily])
            if (std::optional<std::vector<std::string>> list = FamiliesOf(*font->declaration))
                families_[i] = std::make_shared<const std::vector<std::string>>(std::move(*list));
        if (!rendered_[i])
            return;
        Images(targets);
        const bool pseudoText = GeneratesContent(targets, 1) || GeneratesContent(targets, 2);
        // Text, form controls, or generated ::before or ::after content all use the element's
        // family list; the pseudo-elements' own font-family winners are never consulted.
        if (e.hasText || pseudoText || e.tag == "input"sv || e.tag == "button"sv || e.tag == "textarea"sv)
            NoteFamilyUsed(*families_[i]);
    }

    // The rules filed under the element's tag, id and classes (and "*") that
    // match it, then its style attribute.
    Targets Winners(std::size_t i)
    {
        const kurvane::Element& e = doc_.elements[i];
        Targets targets;
        // "*" and the tag are always looked up; the id and each class are added when present.
        std::vector<std::string> keys{"*", e.tag};
        if (const std::string* id = e.Attribute("id"))
            keys.push_back("#" + *id);
        // Duplicate classes are dropped so that no bucket is walked twice.
        for (const std::string& c : e.classes)
            if (std::find(keys.begin(), keys.end(), "." + c) == keys.end())
                keys.push_back("." + c);
        for (const std::string& key : keys) {
            const auto bucket = buckets_.find(key);
            if (bucket == buckets_.end())
                continue;
            for (std::size_t r : bucket->second) {
                const CascadeRule& rule = doc_.rules[r];
                // The bucket only narrows the search; the full selector still decides the match.
                if (!matcher_.Matches(*rule.selector, static_cast<int>(i)))
                    continue;
                for (const Declaration& d : *rule.declarations)
                    Offer(targets, TargetOf(rule.selector->pseudo), d,
                          CascadeKey{false, false, rule.selector->specificity, rule.order}, rule.base, rule.referrer);
            }
        }
        const StyleAttributes& styles = doc_.styleAttributes;
        // A single forward cursor relies on styleAttributes being sorted by element index and on
        // Visit running in ascending order; an attribute for an earlier index is skipped and never
        // applied.
        while (nextStyle_ < styles.size() && styles[nextStyle_].first < i)
            ++nextStyle_;
        if (nextStyle_ < styles.size() && styles[nextStyle_].first == i)
            for (const Declaration& d : styles[nextStyle_].second)
                Offer(targets, 0, d, CascadeKey{false, true, 0, 0}, &doc_.base, &doc_.url);
        return targets;
    }

    // Of the element, and of ::before and ::after where they have content.
    void Images(const Targets& targets)
    {
        for (std::size_t target = 0; target < 3; ++target) {
            // A pseudo-element's images count only when it has content; `::before {
            // background-image: url(a.png) }` without content fetches nothing.
            if (target > 0 && !GeneratesContent(targets, target))
                continue;
            // Blank references and ones that fail to resolve are skipped. Nothing is de-duplicated
            // here, so a URL is reported once for each element that uses it.
            for (int slot = 0; slot < kFontFamily; ++slot)
                if (const std::optional<Winner>& w = targets[target][static_cast<std::size_t>(slot)])
                    for (const std::string& reference : UrlsOf(w->declaration->value))
                        if (!TrimmedView(reference).empty())
                            if (std::optional<std::string> url = ResolveReference(*w->base, reference))
                                found_(*url, StyleFetchKind::Image, *w->referrer);
        }
    }

    // The text is set in the first family of its list that a @font-face
    // defines, unless a generic family comes first.
    void NoteFamilyUsed(const std::vector<std::string>& families)
    {
        for (const std::string& family : families) {
            // With faces for "bar" only, the list foo, serif, bar stops at serif and marks
            // nothing, while foo, bar, serif marks bar.
            if (faceFamilies_.count(family) > 0) {
                usedFamilies_.insert(family);
                break;
            }
            if (IsGenericFamily(family))
                break;
        }
    }

    // The first source of each used @font-face that this browser can load.
    void Fonts()
    {
        for (const CascadeFace& f : doc_.faces) {
            // All @font-face rules of a used family are reported, for example one per weight.
            if (usedFamilies_.count(LowerAscii(f.face->family)) == 0)
                continue;
            for (const FontSource& source : f.face->sources) {
                if (source.local || !IsSupportedFontFormat(source.formats) || TrimmedView(source.url).empty())
                    continue;
                if (std::optional<std::string> url = ResolveReference(*f.base, source.url))
                    found_(*url, StyleFetchKind::Font, *f.referrer);
                // The break sits outside the if, so only the first eligible source is considered,
                // whether it resolves or not.
                break;
            }
        }
    }
};

}  // namespace

// True for font and display too: they fetch nothing themselves but decide which fetches happen.
bool FetchingProperty(const std::string& property) { return SlotOf(property).has_value(); }

void FindStyleFetches(const DocumentStyles& document, const StyleFetchFound& found)
{
    // The walk's buckets and per-element state are built anew on every call and dropped when it
    // returns.
    StyleFetchWalk(document, found).Run();
}

}  // namespace kurvane::css

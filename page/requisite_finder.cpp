/*
 * Drives requisite finding for a page and its frames: Page, Fetched and Failed feed State, which
 * builds a DocumentState for each document, answers the URLs its elements name, and keeps per
 * document a tree of stylesheet nodes from <link>, <style> and @import. A stylesheet not yet
 * fetched registers a waiter and raises its document's pending count; Supplied settles it, parses
 * each body once per URL and follows its imports. After each call TakeWave evaluates every
 * document with nothing pending, adding the fonts and images its stylesheets need, and hands back
 * what was found since the previous call. Each requisite carries the request shape of its
 * RequestForm.
 */
#include "page/requisite_finder.h"

#include <string>

#include "address/url.h"
#include "base/bytes.h"
#include "page/css/media_query.h"
#include "page/css/selector.h"
#include "page/finder_state.h"
#include "page/html_whitespace.h"

namespace kurvane {

namespace {

using namespace std::string_view_literals;

// Stylesheet nodes one document may hold (each @import occurrence is one).
constexpr std::size_t kMaxSheetNodes = 4 * kMaxRequisites;

// What stylesheets fetch: @import never with CORS, fonts always (same-origin credentials).
constexpr RequestForm kImport{
    .kind = RequisiteKind::Stylesheet, .destination = Destination::Style, .request = "stylesheet-import"};
// Images that stylesheets name go out as no-cors image requests with credentials.
constexpr RequestForm kStyleImage{.kind = RequisiteKind::Image, .destination = Destination::Image, .request = "image-css"};
// Fonts are requested with CORS, and credentials go only to the page's own origin.
constexpr RequestForm kFont{.kind = RequisiteKind::Font,
                            .destination = Destination::Font,
                            .mode = RequestMode::Cors,
                            .withCredentials = false,
                            .request = "font"};
// The icon a browser asks for when the page names none.
constexpr RequestForm kFavicon{.kind = RequisiteKind::Image, .destination = Destination::Image, .request = "favicon"};

}  // namespace

// A URL already known counts as added, even past the bound and even for the page itself; a new one
// is copied with every field of its form into all and into wave.
bool RequisiteFinder::State::Add(const std::string& url, const RequestForm& form, const std::string& referrer)
{
    if (known.count(url) > 0)
        return true;
    if (all.size() >= kMaxRequisites) {
        limitReached = true;
        return false;
    }
    // known records the kind first answered, which later decides whether the URL's body is kept.
    known.emplace(url, form.kind);
    all.push_back(Requisite{url, form.kind, referrer, form.destination, form.mode, form.withCredentials, form.request});
    wave.push_back(all.back());
    return true;
}

// Resolves a reference against the document's base and names the document's URL as referrer.
// Returns the URL even when it was already known, and nullopt for a blank or unresolvable
// reference or at the bound.
std::optional<std::string> RequisiteFinder::State::AddReference(const DocumentState& doc, std::string_view reference,
                                                                const RequestForm& form)
{
    if (TrimmedView(reference).empty())
        return std::nullopt;
    std::optional<std::string> url = ResolveReference(doc.base, reference);
    if (!url || !Add(*url, form, doc.url))
        return std::nullopt;
    return url;
}

// Evaluates every document whose stylesheets are all settled, which may add style images and fonts
// to wave, then hands wave out and leaves it empty.
std::vector<Requisite> RequisiteFinder::State::TakeWave()
{
    for (std::size_t i = 0; i < documents.size(); ++i)
        if (documents[i]->pending == 0 && !documents[i]->evaluated)
            Evaluate(*documents[i]);
    std::vector<Requisite> out;
    out.swap(wave);
    return out;
}

void RequisiteFinder::State::AddDocument(std::string_view url, std::string_view html, int frameDepth)
{
    // The document is held through a unique_ptr, so the reference doc stays valid when a srcdoc
    // frame adds documents while this one is being read.
    auto owned = std::make_unique<DocumentState>(html, cutText);
    DocumentState& doc = *owned;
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
        if (e.tag == "style"sv) {  // in SVG too: it styles the whole page
            AddStyleElement(index, e);
            continue;
        }
        if (!e.html) {
            SvgRequisite(doc, e);
            continue;
        }
        // Only declarations of fetching properties are kept; an element whose style attribute has
        // none is not recorded.
        if (const std::string* style = e.Attribute("style")) {
            std::vector<css::Declaration> declarations = css::ParseDeclarationList(*style, css::FetchingProperty);
            if (!declarations.empty())
                doc.styleAttributes.emplace_back(i, std::move(declarations));
        }
        ElementRequisites(index, i, namedIcon);
    }
    // The top document with no icon link gets /favicon.ico, resolved against its own URL rather
    // than its base.
    if (frameDepth == 0 && !namedIcon)
        if (std::optional<std::string> favicon = ResolveReference(doc.url, "/favicon.ico"))
            Add(*favicon, kFavicon, doc.url);
}

// A <style> sheet is ready at once: parsed from the element's text, resolved against the
// document's base, with the document as referrer. At the node bound it is dropped without setting
// limitReached.
void RequisiteFinder::State::AddStyleElement(std::size_t docIndex, const Element& e)
{
    DocumentState& doc = *documents[docIndex];
    if (doc.nodes.size() >= kMaxSheetNodes)
        return;
    const std::string type = LowerAscii(TrimmedView(e.AttributeOr("type")));
    if (!type.empty() && type != "text/css")
        return;
    SheetNode node;
    node.base = doc.base;
    node.referrer = doc.url;
    node.applies = css::MediaListMatches(e.AttributeOr("media"));
    doc.roots.push_back(doc.nodes.size());
    doc.nodes.push_back(std::move(node));
    SheetReady(docIndex, doc.nodes.size() - 1,
               std::make_shared<const css::StyleSheet>(css::ParseStyleSheet(e.text, css::FetchingProperty)));
}

// Adds one stylesheet occurrence under parent (-1 for a <link>); it becomes ready when its body is
// already kept, failed when its URL settled without one, and otherwise waits for Supplied.
void RequisiteFinder::State::AddSheet(std::size_t docIndex, int parent, const std::string& url, const RequestForm& form,
                                      bool applies, int depth)
{
    DocumentState& doc = *documents[docIndex];
    if (doc.nodes.size() >= kMaxSheetNodes) {
        limitReached = true;
        return;
    }
    // Walks up the importing chain only: a.css importing b.css importing a.css stops at the second
    // a.css, while one sheet imported in two branches gets two nodes.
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
    if (!Add(url, form, referrer)) {
        doc.nodes[index].status = SheetStatus::Failed;
        return;
    }
    if (const auto body = bodies.find(url); body != bodies.end()) {
        SheetReady(docIndex, index, Parsed(url, body->second));
    } else if (settled.count(url) > 0) {
        doc.nodes[index].status = SheetStatus::Failed;
    } else {
        sheetWaiters[url].emplace_back(docIndex, index);
        ++doc.pending;
    }
}

// One parse per URL: the entry in parsed is filled on first use and shared by every node of that
// URL.
std::shared_ptr<const css::StyleSheet> RequisiteFinder::State::Parsed(const std::string& url, const std::string& text)
{
    std::shared_ptr<const css::StyleSheet>& sheet = parsed[url];
    if (!sheet)
        sheet = std::make_shared<const css::StyleSheet>(css::ParseStyleSheet(text, css::FetchingProperty));
    return sheet;
}

// Marks the node ready and adds its @imports as child nodes, each applying only if the node and
// the import's media both do; imports beyond kMaxImportDepth are not followed.
void RequisiteFinder::State::SheetReady(std::size_t docIndex, std::size_t index,
                                        std::shared_ptr<const css::StyleSheet> sheet)
{
    DocumentState& doc = *documents[docIndex];
    doc.nodes[index].status = SheetStatus::Ready;
    doc.nodes[index].sheet = sheet;
    const int depth = doc.nodes[index].depth;
    if (depth >= kMaxImportDepth)
        return;
    for (const css::Import& import : sheet->imports) {
        // Taken again each time round, because AddSheet pushes into doc.nodes and may move it.
        const SheetNode& node = doc.nodes[index];
        if (TrimmedView(import.url).empty())
            continue;
        const std::optional<std::string> url = ResolveReference(node.base, import.url);
        if (url)
            AddSheet(docIndex, static_cast<int>(index), *url, kImport, node.applies && import.mediaMatches, depth + 1);
    }
}

// Records the URL as settled, keeps the body of a stylesheet or document for nodes that ask later,
// then feeds a waiting frame and each waiting stylesheet node.
void RequisiteFinder::State::Supplied(const std::string& url, const std::string* body)
{
    settled.insert(url);
    const auto kind = known.find(url);
    const bool keep =
        kind != known.end() && (kind->second == RequisiteKind::Stylesheet || kind->second == RequisiteKind::Document);
    if (body && keep)
        bodies[url] = *body;
    if (const auto frame = frameWaiters.find(url); frame != frameWaiters.end()) {
        const int depth = frame->second;
        frameWaiters.erase(frame);
        if (body)
            AddDocument(url, *body, depth);
    }
    const auto waiters = sheetWaiters.find(url);
    if (waiters == sheetWaiters.end())
        return;
    // The list is moved out and its entry erased first, since SheetReady can add new waiters to
    // sheetWaiters.
    const std::vector<std::pair<std::size_t, std::size_t>> list = std::move(waiters->second);
    sheetWaiters.erase(waiters);
    for (const auto& [docIndex, node] : list) {
        --documents[docIndex]->pending;
        if (body)
            SheetReady(docIndex, node, Parsed(url, *body));
        else
            documents[docIndex]->nodes[node].status = SheetStatus::Failed;
    }
}

// For sheet A importing B and C: A is pushed again as expanded above C and B, so B's rules come
// first, then C's, then A's own. A node not ready or not applying is skipped with all its imports.
void RequisiteFinder::State::CollectRules(const DocumentState& doc, std::size_t index,
                                          std::vector<std::unique_ptr<css::ComplexSelector>>& selectors,
                                          std::vector<css::CascadeRule>& rules, std::vector<css::CascadeFace>& faces,
                                          long& order) const
{
    // imports first, then the sheet's own rules, as the cascade orders them
    std::vector<std::pair<std::size_t, bool>> stack{{index, false}};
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
        for (const css::FontFace& face : node.sheet->fontFaces)
            faces.push_back(css::CascadeFace{&face, &node.base, &node.referrer});
        for (const css::StyleRule& rule : node.sheet->rules) {
            ++order;  // every rule kept has a declaration that may fetch
            for (css::ComplexSelector& selector : css::ParseSelectorList(rule.selector)) {
                // Rules for ::first-line and the like are dropped: they cannot change what loads.
                if (selector.pseudo == css::PseudoElement::Other)
                    continue;
                selectors.push_back(std::make_unique<css::ComplexSelector>(std::move(selector)));
                rules.push_back(
                    css::CascadeRule{selectors.back().get(), &rule.declarations, order, &node.base, &node.referrer});
            }
        }
    }
}

// Runs once per document: gathers rules and faces in cascade order, then lets
// css::FindStyleFetches report each URL the styled elements need, answered with the font or image
// form.
void RequisiteFinder::State::Evaluate(DocumentState& doc)
{
    doc.evaluated = true;
    std::vector<std::unique_ptr<css::ComplexSelector>> selectors;
    std::vector<css::CascadeRule> rules;
    std::vector<css::CascadeFace> faces;
    long order = 0;
    for (std::size_t root : doc.roots)
        CollectRules(doc, root, selectors, rules, faces, order);
    const css::DocumentStyles styles{doc.dom.elements, rules, faces, doc.styleAttributes, doc.base, doc.url};
    css::FindStyleFetches(styles,
                          [this](const std::string& url, css::StyleFetchKind kind, const std::string& referrer) {
                              Add(url, kind == css::StyleFetchKind::Font ? kFont : kStyleImage, referrer);
                          });
}

RequisiteFinder::RequisiteFinder(PageText pageText) : state_(std::make_unique<State>())
{
    state_->cutText = pageText == PageText::Cut;
}

RequisiteFinder::~RequisiteFinder() = default;

std::vector<Requisite> RequisiteFinder::Page(std::string_view url, std::string_view html)
{
    // Resolving the empty reference against url gives the page's own absolute URL; when that fails
    // nothing is recorded.
    const std::optional<std::string> page = ResolveReference(url, "");
    if (!page)
        return {};
    // The page is no requisite; a stylesheet naming it gets nothing from it rather than waiting.
    state_->known.emplace(*page, RequisiteKind::Document);
    // Settled with no body kept, so a stylesheet naming the page fails at once.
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

// True while a stylesheet or frame is still awaited; a document is evaluated only once its own
// sheets have come or failed.
bool RequisiteFinder::Waiting() const { return !state_->sheetWaiters.empty() || !state_->frameWaiters.empty(); }

bool RequisiteFinder::LimitReached() const { return state_->limitReached; }

const std::vector<Requisite>& RequisiteFinder::All() const { return state_->all; }

}  // namespace kurvane

// What each element of a document asks a browser to fetch at load, element
// form by element form: images (with their srcset and <picture> choice),
// scripts, the <link> relations that fetch, embedded objects and frames; and
// how the browser asks for each (destination, mode, credentials).
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "address/url.h"
#include "base/bytes.h"
#include "page/css/media_query.h"
#include "page/finder_state.h"
#include "page/html_whitespace.h"
#include "page/srcset.h"

namespace kurvane {

namespace {

using namespace std::string_view_literals;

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

bool IsModuleScript(const Element& e) { return LowerAscii(TrimmedView(e.AttributeOr("type"))) == "module"; }

enum class CorsSetting { None, Anonymous, UseCredentials };

// The crossorigin attribute: absent, "use-credentials", or anything else
// (an empty or invalid value too) anonymous.
CorsSetting CrossOrigin(const Element& e)
{
    const std::string* value = e.Attribute("crossorigin");
    if (value == nullptr)
        return CorsSetting::None;
    return LowerAscii(*value) == "use-credentials" ? CorsSetting::UseCredentials : CorsSetting::Anonymous;
}

// Without a crossorigin attribute no-cors with credentials; with one cors,
// with credentials for any origin only when it says use-credentials.
RequestForm PotentialCors(const Element& e, RequisiteKind kind, Destination destination, const char* request)
{
    const CorsSetting cors = CrossOrigin(e);
    if (cors == CorsSetting::None)
        return {.kind = kind, .destination = destination, .request = request};
    return {.kind = kind,
            .destination = destination,
            .mode = RequestMode::Cors,
            .withCredentials = cors == CorsSetting::UseCredentials,
            .request = request};
}

// Module scripts, module preloads and the manifest are always asked for with CORS.
RequestForm AlwaysCors(const Element& e, RequisiteKind kind, Destination destination, const char* request)
{
    return {.kind = kind,
            .destination = destination,
            .mode = RequestMode::Cors,
            .withCredentials = CrossOrigin(e) == CorsSetting::UseCredentials,
            .request = request};
}

// A document loaded into a frame, or into what <embed> and <object> show.
RequestForm Navigation(RequisiteKind kind, Destination destination, const char* request)
{
    return {.kind = kind, .destination = destination, .mode = RequestMode::Navigate, .request = request};
}

// The legacy background attribute sets a CSS background, fetched as CSS images are.
constexpr RequestForm kBackgroundAttribute{
    .kind = RequisiteKind::Image, .destination = Destination::Image, .request = "image-css"};

// Scripts that do not hold up the parser are asked for less urgently.
const char* ScriptRequest(const Element& e)
{
    if (IsModuleScript(e))
        return "module";
    return e.Attribute("async") || e.Attribute("defer") ? "script-async" : "script";
}

// How many of a page's own <img> a browser asks for ahead of the rest.
constexpr int kUrgentImages = 5;

}  // namespace

void RequisiteFinder::State::ElementRequisites(std::size_t docIndex, std::size_t i, bool& namedIcon)
{
    DocumentState& doc = *documents[docIndex];
    const Element& e = doc.dom.elements[i];
    const std::string_view tag = e.tag;
    if (tag == "img"sv) {
        ImageRequisite(doc, i);
    } else if (tag == "link"sv) {
        LinkRequisite(docIndex, e, namedIcon);
    } else if (tag == "script"sv) {
        if (e.Attribute("src") && !e.Attribute("nomodule") && IsScriptType(e))
            AddReference(doc, *e.Attribute("src"),
                         IsModuleScript(e) ? AlwaysCors(e, RequisiteKind::Script, Destination::Script, "module")
                                           : PotentialCors(e, RequisiteKind::Script, Destination::Script,
                                                           ScriptRequest(e)));
    } else if (tag == "video"sv) {
        if (e.Attribute("poster"))
            AddReference(doc, *e.Attribute("poster"),
                         PotentialCors(e, RequisiteKind::Image, Destination::Image, "image-later"));
    } else if (tag == "input"sv) {
        if (LowerAscii(e.AttributeOr("type")) == "image" && e.Attribute("src"))
            AddReference(doc, *e.Attribute("src"),
                         PotentialCors(e, RequisiteKind::Image, Destination::Image, "image-later"));
    } else if (tag == "embed"sv) {
        if (e.Attribute("src"))
            AddReference(doc, *e.Attribute("src"), Navigation(RequisiteKind::Other, Destination::Embed, "embed"));
    } else if (tag == "object"sv) {
        if (e.Attribute("data"))
            AddReference(doc, *e.Attribute("data"), Navigation(RequisiteKind::Other, Destination::Object, "object"));
    } else if (tag == "iframe"sv || tag == "frame"sv) {
        FrameRequisite(docIndex, e);
    } else if (tag == "body"sv || tag == "table"sv || tag == "td"sv || tag == "th"sv) {
        if (e.Attribute("background"))
            AddReference(doc, *e.Attribute("background"), kBackgroundAttribute);
    }
}

// Inline SVG images load like <img>; the old xlink:href spelling still works.
void RequisiteFinder::State::SvgRequisite(DocumentState& doc, const Element& e)
{
    if (e.tag != "image"sv && e.tag != "feimage"sv)
        return;
    const std::string* href = e.Attribute("href");
    if (href == nullptr)
        href = e.Attribute("xlink:href");
    if (href)
        AddReference(doc, *href, PotentialCors(e, RequisiteKind::Image, Destination::Image, "image-later"));
}

void RequisiteFinder::State::ImageRequisite(DocumentState& doc, std::size_t i)
{
    const std::vector<Element>& elements = doc.dom.elements;
    const Element& img = elements[i];
    // The page's own first few images are urgent; those of frames and the rest are not.
    const bool urgent = doc.frameDepth == 0 && ++doc.images <= kUrgentImages;
    const char* request = CrossOrigin(img) != CorsSetting::None ? "image-cors" : urgent ? "image" : "image-later";
    const RequestForm form = PotentialCors(img, RequisiteKind::Image, Destination::Image, request);  // <source> too
    if (img.parent >= 0 && elements[static_cast<std::size_t>(img.parent)].tag == "picture"sv) {
        for (std::size_t j = static_cast<std::size_t>(img.parent) + 1; j < i; ++j) {
            const Element& source = elements[j];
            if (source.parent != img.parent || source.tag != "source"sv || !source.Attribute("srcset"))
                continue;
            if (source.Attribute("media") && !css::MediaListMatches(*source.Attribute("media")))
                continue;
            if (source.Attribute("type") && !IsSupportedImageType(*source.Attribute("type")))
                continue;
            if (std::optional<std::string> chosen =
                    ChooseCandidate(*source.Attribute("srcset"), source.AttributeOr("sizes"), nullptr)) {
                AddReference(doc, *chosen, form);
                return;
            }
        }
    }
    const std::string* src = img.Attribute("src");
    if (const std::string* srcset = img.Attribute("srcset")) {
        if (std::optional<std::string> chosen = ChooseCandidate(*srcset, img.AttributeOr("sizes"), src)) {
            AddReference(doc, *chosen, form);
            return;
        }
    }
    if (src)
        AddReference(doc, *src, form);
}

void RequisiteFinder::State::LinkRequisite(std::size_t docIndex, const Element& e, bool& namedIcon)
{
    DocumentState& doc = *documents[docIndex];
    std::vector<std::string> rels = SpaceSeparated(LowerAscii(e.AttributeOr("rel")));
    auto has = [&rels](const char* word) { return std::find(rels.begin(), rels.end(), word) != rels.end(); };
    const std::string* href = e.Attribute("href");
    if (has("stylesheet")) {
        const std::string type = LowerAscii(TrimmedView(e.AttributeOr("type")));
        if (href && (type.empty() || type == "text/css") && !TrimmedView(*href).empty()) {
            const bool applies = !has("alternate") && css::MediaListMatches(e.AttributeOr("media"));
            if (std::optional<std::string> url = ResolveReference(doc.base, *href))
                AddSheet(docIndex, -1, *url,
                         PotentialCors(e, RequisiteKind::Stylesheet, Destination::Style,
                                       applies ? "stylesheet" : "stylesheet-other-media"),
                         applies, 0);
        }
    }
    if (has("icon") && !namedIcon && href && !TrimmedView(*href).empty()) {
        namedIcon = true;
        AddReference(doc, *href, PotentialCors(e, RequisiteKind::Image, Destination::Image, "favicon"));
    }
    if (has("manifest") && href)
        AddReference(doc, *href, AlwaysCors(e, RequisiteKind::Other, Destination::Manifest, "manifest"));
    if (has("modulepreload") && href)
        AddReference(doc, *href, AlwaysCors(e, RequisiteKind::Script, Destination::Script, "modulepreload"));
    // A hint for a later page, yet fetched while this one loads.
    if (has("prefetch") && href)
        AddReference(doc, *href, PotentialCors(e, RequisiteKind::Other, Destination::Empty, "prefetch"));
    if (has("preload"))
        PreloadRequisite(doc, e);
}

void RequisiteFinder::State::PreloadRequisite(DocumentState& doc, const Element& e)
{
    // The kind of requisite, the destination and the kind of request each "as" names.
    struct Preload {
        RequisiteKind kind;
        Destination destination;
        const char* request;
    };
    static const std::unordered_map<std::string, Preload> kinds = {
        {"style", {RequisiteKind::Stylesheet, Destination::Style, "preload-style"}},
        {"script", {RequisiteKind::Script, Destination::Script, "preload-script"}},
        {"font", {RequisiteKind::Font, Destination::Font, "preload-font"}},
        {"image", {RequisiteKind::Image, Destination::Image, "preload-image"}},
        {"fetch", {RequisiteKind::Other, Destination::Empty, "preload-fetch"}},
        {"track", {RequisiteKind::Other, Destination::Track, "preload-fetch"}}};
    const auto kind = kinds.find(LowerAscii(TrimmedView(e.AttributeOr("as"))));
    if (kind == kinds.end())
        return;  // browsers ignore a preload without a valid "as"
    if (e.Attribute("media") && !css::MediaListMatches(*e.Attribute("media")))
        return;
    // Only crossorigin makes it cors, even for a font: a font preloaded without
    // it is fetched again when the font is used.
    const RequestForm form = PotentialCors(e, kind->second.kind, kind->second.destination, kind->second.request);
    const std::string* href = e.Attribute("href");
    if (form.kind == RequisiteKind::Image && e.Attribute("imagesrcset")) {
        if (std::optional<std::string> chosen =
                ChooseCandidate(*e.Attribute("imagesrcset"), e.AttributeOr("imagesizes"), href))
            AddReference(doc, *chosen, form);
        return;
    }
    if (href)
        AddReference(doc, *href, form);
}

void RequisiteFinder::State::FrameRequisite(std::size_t docIndex, const Element& e)
{
    const DocumentState& doc = *documents[docIndex];
    if (doc.frameDepth >= kMaxFrameDepth)
        return;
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
    const RequestForm form = e.tag == "iframe"sv ? Navigation(RequisiteKind::Document, Destination::Iframe, "iframe")
                                                 : Navigation(RequisiteKind::Document, Destination::Frame, "frame");
    if (!url || known.count(*url) > 0 || !Add(*url, form, doc.url))
        return;  // a frame of a document already answered is not loaded twice
    frameWaiters[*url] = doc.frameDepth + 1;
}

}  // namespace kurvane

// The requisite finder's state, kept apart from its public face for the two
// files that work on it: requisite_finder.cpp (the documents, their
// stylesheets and the waves of requisites answered) and element_requisites.cpp
// (what each element of a document asks for).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "page/css/cascade.h"
#include "page/css/stylesheet.h"
#include "page/dom.h"
#include "page/requisite_finder.h"

namespace kurvane {

// How a requisite is asked for: all of a Requisite but its URL and referrer.
struct RequestForm {
    RequisiteKind kind = RequisiteKind::Other;
    Destination destination = Destination::Empty;
    RequestMode mode = RequestMode::NoCors;
    bool withCredentials = true;
    const char* request = "fetch";  // the kind of request, as the browser's requests table names it
};

enum class SheetStatus { Waiting, Ready, Failed };

// A stylesheet of a document: a <link> or <style> of its own, or one that another imports.
struct SheetNode {
    std::string url;  // empty for <style>
    std::string base;  // its url()s resolve against this
    std::string referrer;  // what names its url()s: the sheet, or the document for <style>
    bool applies = true;  // its media holds for the screen (and its importer's did)
    int depth = 0;  // @import depth
    int parent = -1;
    SheetStatus status = SheetStatus::Waiting;
    std::shared_ptr<const css::StyleSheet> sheet;
    std::vector<std::size_t> imports;
};

// The page, or a frame's document.
struct DocumentState {
    std::string url;
    std::string base;
    int frameDepth = 0;
    Dom dom;
    css::StyleAttributes styleAttributes;
    std::vector<std::size_t> roots;  // <link> and <style> sheets in document order
    std::vector<SheetNode> nodes;
    std::size_t pending = 0;
    bool evaluated = false;
    int images = 0;  // <img> elements met so far: a browser asks for the first few more urgently

    DocumentState(std::string_view html, bool cutText) : dom(html, cutText) {}
};

struct RequisiteFinder::State {
    std::vector<std::unique_ptr<DocumentState>> documents;
    std::vector<Requisite> all;
    std::vector<Requisite> wave;
    std::unordered_map<std::string, RequisiteKind> known;  // every URL answered (and the page)
    std::unordered_map<std::string, std::vector<std::pair<std::size_t, std::size_t>>> sheetWaiters;
    std::unordered_map<std::string, int> frameWaiters;  // URL, the depth its document will have
    std::unordered_map<std::string, std::string> bodies;  // of stylesheets and documents
    std::unordered_set<std::string> settled;  // fetched or failed
    std::unordered_map<std::string, std::shared_ptr<const css::StyleSheet>> parsed;
    bool limitReached = false;
    bool cutText = true;

    // ---- requisite_finder.cpp

    // Answers the URL once; false when it is no requisite (or the bound is reached).
    bool Add(const std::string& url, const RequestForm& form, const std::string& referrer);
    // A reference as written in the document, resolved against its base.
    std::optional<std::string> AddReference(const DocumentState& doc, std::string_view reference,
                                            const RequestForm& form);
    std::vector<Requisite> TakeWave();

    void AddDocument(std::string_view url, std::string_view html, int frameDepth);
    void AddStyleElement(std::size_t docIndex, const Element& e);
    void AddSheet(std::size_t docIndex, int parent, const std::string& url, const RequestForm& form, bool applies,
                  int depth);
    std::shared_ptr<const css::StyleSheet> Parsed(const std::string& url, const std::string& text);
    void SheetReady(std::size_t docIndex, std::size_t index, std::shared_ptr<const css::StyleSheet> sheet);
    void Supplied(const std::string& url, const std::string* body);

    // What the stylesheets fetch, once all of a document's are known: the rules
    // and @font-face of a sheet with its imports, in cascade order, then the cascade.
    void CollectRules(const DocumentState& doc, std::size_t index,
                      std::vector<std::unique_ptr<css::ComplexSelector>>& selectors,
                      std::vector<css::CascadeRule>& rules, std::vector<css::CascadeFace>& faces, long& order) const;
    void Evaluate(DocumentState& doc);

    // ---- element_requisites.cpp

    void ElementRequisites(std::size_t docIndex, std::size_t i, bool& namedIcon);
    void SvgRequisite(DocumentState& doc, const Element& e);
    void ImageRequisite(DocumentState& doc, std::size_t i);
    void LinkRequisite(std::size_t docIndex, const Element& e, bool& namedIcon);
    void PreloadRequisite(DocumentState& doc, const Element& e);
    void FrameRequisite(std::size_t docIndex, const Element& e);
};

}  // namespace kurvane

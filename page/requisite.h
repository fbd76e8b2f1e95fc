// A requisite: what a browser requests besides the page itself when it loads
// the page, as the requisite finder (requisite_finder.h) answers it and as a
// fetch of it is recorded.
#pragma once

#include <cstddef>
#include <string>

namespace kurvane {

enum class RequisiteKind { Document, Stylesheet, Script, Font, Image, Other };

// "document", "stylesheet", "script", "font", "image" or "other".
const char* KindName(RequisiteKind kind);

// What the response is for, as the browser tells the server (Sec-Fetch-Dest).
enum class Destination {
    Document,
    Frame,
    Iframe,
    Style,
    Script,
    Image,
    Font,
    Manifest,
    Embed,
    Object,
    Video,
    Audio,
    Track,
    Empty,  // a prefetch, or a preload as="fetch"
};

// The Sec-Fetch-Dest token: "document", "frame", "iframe", "style", "script",
// "image", "font", "manifest", "embed", "object", "video", "audio", "track" or "empty".
const char* DestinationName(Destination destination);

// The request mode (Sec-Fetch-Mode): navigate loads a document into a frame or
// an embedded object; cors asks the server to let the page read the response
// (fonts, module scripts, the manifest, elements with a crossorigin attribute);
// no-cors is the rest. Same-origin is for what scripts fetch: the finder never gives it.
enum class RequestMode { Navigate, NoCors, Cors, SameOrigin };

struct Requisite {
    std::string url;  // absolute http(s), without fragment
    RequisiteKind kind = RequisiteKind::Other;
    std::string referrer;  // the document or stylesheet that named it
    // How a browser asks for it: the headers and cookies of its request depend on these.
    Destination destination = Destination::Empty;
    RequestMode mode = RequestMode::NoCors;
    // Credentials (cookies, HTTP authentication) go with the request whatever
    // its origin. False when they go only to the requesting document's own origin
    // (a cors request without crossorigin="use-credentials") or not at all (the manifest).
    bool withCredentials = true;
    // The kind of request a browser makes for it, as its requests table
    // (resources/browser-requests.txt) names it: "stylesheet", "image-css", "module"...
    std::string request = "fetch";
};

inline constexpr std::size_t kMaxRequisites = 2000;  // per page, frames included
inline constexpr int kMaxFrameDepth = 3;  // frames within frames
inline constexpr int kMaxImportDepth = 5;  // @import within @import

}  // namespace kurvane

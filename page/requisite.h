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

struct Requisite {
    std::string url;  // absolute http(s), without fragment
    RequisiteKind kind = RequisiteKind::Other;
    std::string referrer;  // the document or stylesheet that named it
};

inline constexpr std::size_t kMaxRequisites = 2000;  // per page, frames included
inline constexpr int kMaxFrameDepth = 3;  // frames within frames
inline constexpr int kMaxImportDepth = 5;  // @import within @import

}  // namespace kurvane

// References found in pages (src=, href=, url()) resolved to the absolute
// http(s) URL a browser would request for them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kurvane {

// "." and ".." segments of an absolute path ("/a/./b/../c?q") taken out, never
// climbing above the root; the query is left as it is.
std::string WithoutDotSegments(std::string_view target);

// The reference resolved against an absolute http(s) base URL: scheme-relative,
// absolute-path, relative and query-only forms; the fragment dropped, the host
// lowercased, the scheme's own port left out, spaces and bytes outside ASCII
// percent-encoded. Nullopt for what a browser would not fetch over HTTP: other
// schemes (data:, javascript:, mailto:, ...), an empty host, a bad port, or a
// base that is not http(s) itself.
std::optional<std::string> ResolveReference(std::string_view base, std::string_view reference);

}  // namespace kurvane

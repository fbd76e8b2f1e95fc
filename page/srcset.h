// Which image a browser at scale 1 with a 400 CSS px wide viewport takes from
// a srcset (of <img>, <source> or a preload's imagesrcset) and its sizes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kurvane {

// The candidate a browser takes, as written (unresolved): the smallest density
// of at least 1, else the largest. Widths ("480w") count against the slot that
// sizes gives; src (null when there is none) is the 1x candidate when srcset
// names neither widths nor 1x. Nullopt when there is no candidate at all.
std::optional<std::string> ChooseCandidate(std::string_view srcset, std::string_view sizes, const std::string* src);

// Whether a <source type="..."> names an image format browsers decode.
bool IsSupportedImageType(std::string_view type);

}  // namespace kurvane

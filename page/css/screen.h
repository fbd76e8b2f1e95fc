// The screen pages are read for: a 400 x 800 CSS px viewport at scale 1 with
// 16 px text, and CSS lengths as they come out on it.
#pragma once

#include <optional>

#include "page/css/tokenizer.h"

namespace kurvane::css {

inline constexpr double kViewportWidth = 400;  // CSS px
inline constexpr double kViewportHeight = 800;  // CSS px
inline constexpr double kFontSize = 16;  // CSS px, for em and rem

// A length token (px, em, rem, vw, vh, in, cm, mm, pt, pc, q, or a bare 0) in CSS px.
std::optional<double> LengthInPixels(const Token& token);

}  // namespace kurvane::css

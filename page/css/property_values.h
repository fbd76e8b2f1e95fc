// What the value of a declaration names that a browser may fetch: the
// addresses of url() and image-set(), and the font family list of font and
// font-family.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "page/css/stylesheet.h"
#include "page/css/tokenizer.h"

namespace kurvane::css {

// Every address a property value fetches, in order, as written (unresolved):
// url() in either spelling, and of an image-set() the candidate for scale 1.
std::vector<std::string> UrlsOf(const std::vector<Token>& value);

// The family list a font-family or font declaration sets, lowercased; empty for
// "initial", "revert" or a system font keyword, nullopt for "inherit" and "unset".
std::optional<std::vector<std::string>> FamiliesOf(const Declaration& d);

}  // namespace kurvane::css

// Media queries as they hold for the screen pages are read for (screen.h):
// of @media and @import, of media="" on <link>, <style> and <source>, and the
// conditions of a sizes attribute.
#pragma once

#include <string_view>
#include <vector>

#include "page/css/tokenizer.h"

namespace kurvane::css {

// Whether a media query list ("screen and (max-width: 600px), print") holds for
// the screen; an empty list holds, a malformed query does not.
bool MediaListMatches(std::string_view text);
bool MediaListMatches(const std::vector<Token>& tokens);

}  // namespace kurvane::css

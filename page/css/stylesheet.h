// Stylesheets read into the rules a browser keeps at page load on a 400 x 800
// CSS px screen at scale 1: style rules with their declarations, @import,
// @font-face, and the @media blocks that match that screen (media_query.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "page/css/tokenizer.h"

namespace kurvane::css {

struct Declaration {
    std::string property;  // lowercased
    std::vector<Token> value;  // without "!important" and the whitespace around the value
    bool important = false;
};

struct StyleRule {
    std::vector<Token> selector;  // the prelude as written
    std::vector<Declaration> declarations;
};

struct Import {
    std::string url;  // as written, unresolved
    bool mediaMatches = true;  // its media list holds for the screen
};

struct FontSource {
    std::string url;  // empty for local()
    bool local = false;
    std::vector<std::string> formats;  // lowercased format() strings, empty when none was given
};

struct FontFace {
    std::string family;  // as written, unquoted
    std::vector<FontSource> sources;
};

struct StyleSheet {
    std::vector<Import> imports;
    std::vector<StyleRule> rules;  // in order; those in unmatched @media blocks left out
    std::vector<FontFace> fontFaces;
};

// Which style declarations a reader wants, by their lowercased property name.
// A rule left with none is dropped whole; @font-face blocks are always kept.
// Without one, everything is kept.
using PropertyFilter = std::function<bool(const std::string& property)>;

StyleSheet ParseStyleSheet(std::string_view text, const PropertyFilter& wanted = {});

// The declarations of a style="" attribute.
std::vector<Declaration> ParseDeclarationList(std::string_view text, const PropertyFilter& wanted = {});

}  // namespace kurvane::css

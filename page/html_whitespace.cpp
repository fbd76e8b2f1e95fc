/*
 * Splits text into words at runs of HTML whitespace, keeping order and repeats.
 */
#include "page/html_whitespace.h"

namespace kurvane {

std::vector<std::string> SpaceSeparated(std::string_view text)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsHtmlSpace(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !IsHtmlSpace(text[i]))
            ++i;
        // A run of trailing whitespace leaves no word, so "  a b " gives "a" and "b", and empty
        // text gives none.
        if (i > start)
            words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

}  // namespace kurvane

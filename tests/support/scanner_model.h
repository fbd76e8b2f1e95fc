// A plain model of the image scanner's rules, step by step, with 1-based
// positions and a copy of every slice: slow, but easy to hold against the rules.
// The unit tests and the scanner's fuzz target both compare the scanner with it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kurvane::test::model {

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Folded(std::string_view text)
{
    std::string folded(text);
    std::transform(folded.begin(), folded.end(), folded.begin(), Fold);
    return folded;
}

// 1-based position of needle, ASCII letter case ignored; 0 when absent.
std::size_t FindFolded(std::string_view text, std::string_view needle)
{
    const std::size_t at = Folded(text).find(Folded(needle));
    return at == std::string::npos ? 0 : at + 1;
}

std::size_t Find(std::string_view text, char c)
{
    const std::size_t at = text.find(c);
    return at == std::string_view::npos ? 0 : at + 1;
}

// From the 1-based position to the end; empty past the end.
std::string From(std::string_view text, std::size_t position)
{
    return position > text.size() ? std::string() : std::string(text.substr(position - 1));
}

bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string TrimmedKey(std::string_view reference)
{
    while (!reference.empty() && IsTrimmed(reference.front()))
        reference.remove_prefix(1);
    while (!reference.empty() && IsTrimmed(reference.back()))
        reference.remove_suffix(1);
    return std::string(reference);
}

int CompareFolded(std::string_view a, std::string_view b)
{
    const std::string x = Folded(a);
    const std::string y = Folded(b);
    const int order = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
    if (order != 0)
        return order < 0 ? -1 : 1;
    return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

// Keyed by the folded key, so the map's order (bytes compared unsigned) is the
// queue's order with letter case ignored, and a lookup ignores case too.
struct ModelQueue {
    std::map<std::string, std::string> keys;  // folded key -> key as first met
    std::int32_t GifCount = 0;

    bool Has(const std::string& key) const { return keys.count(Folded(key)) != 0; }

    void Add(const std::string& key)
    {
        keys.emplace(Folded(key), key);
        ++GifCount;
    }

    std::vector<std::string> Sorted() const
    {
        std::vector<std::string> sorted;
        for (const auto& entry : keys)
            sorted.push_back(entry.second);
        return sorted;
    }
};

// The reference that the tag at the start of start yields.
std::string ModelReference(std::string_view start)
{
    const std::size_t gt = Find(start, '>');
    const std::string tag = (gt == 0 || gt == 5) ? std::string() : std::string(start.substr(5, gt - 5));
    const std::size_t src = FindFolded(tag, "SRC");
    const std::string attribute = src != 0 ? From(tag, src + 3) : From(tag, 3);
    const std::size_t equals = Find(attribute, '=');
    const std::string value = equals != 0 ? From(attribute, equals + 1) : attribute;
    if (!value.empty() && (value[0] == ' ' || value[0] == '"')) {
        const std::size_t opening = Find(value, '"');
        const std::string quoted = opening != 0 ? From(value, opening + 1) : value;
        const std::size_t closing = Find(quoted, '"');
        return closing != 0 ? quoted.substr(0, closing - 1) : std::string();
    }
    if (const std::size_t blank = Find(value, ' '); blank != 0)
        return value.substr(0, blank - 1);
    const std::size_t end = Find(value, '>');
    return end != 0 ? value.substr(0, end - 1) : std::string();
}

// The remainder is kept as the offset where it begins in the chunk text, and
// the letters of the whole text are folded once: searching the folded copy from
// that offset is searching the remainder with letter case ignored.
void ModelScan(std::string_view chunk, ModelQueue& queue)
{
    const std::string_view text = chunk.substr(0, chunk.find('\0'));
    const std::string folded = Folded(text);
    std::size_t remainder = 0;
    while (folded.find("<IMG", remainder) != std::string::npos && folded.find("SRC", remainder) != std::string::npos) {
        const std::size_t start = folded.find("<IMG", remainder);
        remainder = start + 4;
        const std::string reference = ModelReference(text.substr(start));
        const std::string key = TrimmedKey(reference);
        if (!queue.Has(key) && FindFolded(reference, ".GIF") != 0)
            queue.Add(key);
    }
}

}  // namespace kurvane::test::model

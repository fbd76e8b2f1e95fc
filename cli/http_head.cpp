/*
 * Splits a kept HTTP message head into lines, then the first line into three words and the other
 * lines into header fields. Lines end at LF, with a trailing CR dropped. Continuation lines are
 * appended to the previous field, and lines without a name before a colon are dropped. FieldValues
 * then scans the fields case-insensitively.
 */
#include "cli/http_head.h"

#include "base/bytes.h"

namespace kurvane {

namespace {

// A head ending in a newline yields no empty final line; empty lines in the middle are kept and
// skipped by ParseHead.
std::vector<std::string_view> Lines(std::string_view head)
{
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        const std::size_t end = head.find('\n');
        std::string_view line = head.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        head.remove_prefix(end + 1);
    }
    return lines;
}

// "A B C D" gives "A", "B", "C D": a reason phrase keeps its blanks.
void SplitFirstLine(std::string_view line, ParsedHead& head)
{
    std::string* const words[] = {&head.first, &head.second, &head.third};
    for (std::size_t i = 0; i < 3 && !line.empty(); ++i) {
        // Only the first two words stop at a blank; the third takes the rest. "HTTP/1.1 200"
        // leaves third empty.
        const std::size_t blank = i < 2 ? line.find(' ') : std::string_view::npos;
        *words[i] = std::string(line.substr(0, blank));
        line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    }
}

}  // namespace

ParsedHead ParseHead(std::string_view text)
{
    ParsedHead head;
    const std::vector<std::string_view> lines = Lines(text);
    if (lines.empty())
        return head;
    SplitFirstLine(lines.front(), head);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty())
            continue;
        // A line opening with a blank or tab continues the previous field, joined with one space.
        if ((line.front() == ' ' || line.front() == '\t') && !head.fields.empty()) {
            std::string& value = head.fields.back().value;
            value.push_back(' ');
            value.append(Trim(line));
            continue;
        }
        const std::size_t colon = line.find(':');
        // A line with no colon, or one with an empty name, is not a field and is skipped.
        if (colon == std::string_view::npos || colon == 0)
            continue;
        // The name is kept as written, and only the value is trimmed.
        head.fields.push_back({std::string(line.substr(0, colon)), Trim(line.substr(colon + 1))});
    }
    return head;
}

std::vector<std::string> FieldValues(const ParsedHead& head, std::string_view name)
{
    std::vector<std::string> values;
    for (const HeadField& field : head.fields) {
        if (CompareIgnoreCase(field.name, name) == 0)
            values.push_back(field.value);
    }
    return values;
}

}  // namespace kurvane

// A message head as a fetch kept it ("GET /p HTTP/1.1\r\nName: value..."),
// split into its first line's words and its header fields, for the reports.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kurvane {

struct HeadField {
    std::string name;
    std::string value;
};

struct ParsedHead {
    // Request: method, target, version. Response: version, status, reason (may be empty).
    std::string first;
    std::string second;
    std::string third;
    std::vector<HeadField> fields;  // in order; a folded line joined to the field before it
};

ParsedHead ParseHead(std::string_view head);

// Every field of that name (any letter case), in order.
std::vector<std::string> FieldValues(const ParsedHead& head, std::string_view name);

}  // namespace kurvane

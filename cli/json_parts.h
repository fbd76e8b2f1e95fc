// The pieces the command's JSON renderers (JSON Lines, HAR) build their text
// from: fields, objects and lists of values already written as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kurvane {

// A JSON string literal of UTF-8 text; bytes that are not UTF-8 become \udcXX.
std::string JsonText(std::string_view utf8);

// A double in its shortest form that reads back as the same double (0.123456, 0.3, 1e-05).
std::string JsonNumber(double value);

// Bytes in the locale's character set (converter) as UTF-8: converted when they
// are valid there, else read as Shift-JIS, the character set pages and
// templates of this kind are mostly written in; else left as they are.
std::string AsUtf8(std::string_view bytes, const std::string& converter);

inline std::string JsonField(std::string_view name, const std::string& value) { return JsonText(name) + ":" + value; }
inline std::string JsonField(std::string_view name, std::int64_t value)
{
    return JsonField(name, std::to_string(value));
}
inline std::string JsonBool(bool value) { return value ? "true" : "false"; }

inline std::string JsonList(const std::vector<std::string>& items)
{
    std::string list = "[";
    for (const std::string& item : items)
        list += (list.size() > 1 ? "," : "") + item;
    return list + "]";
}

inline std::string JsonObject(const std::vector<std::string>& fields)
{
    std::string object = "{";
    for (const std::string& field : fields)
        object += (object.size() > 1 ? "," : "") + field;
    return object + "}";
}

}  // namespace kurvane

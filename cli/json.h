// JSON Lines output of kurvane-measure: one object per address, UTF-8 always,
// figures as JSON numbers written from their exact forms, whatever the locale.
#pragma once

#include <string>
#include <string_view>

#include "cli/json_parts.h"
#include "cli/measured_address.h"

namespace kurvane {

// Raised whenever a key changes meaning or goes away.
inline constexpr int kJsonSchema = 1;

// A JSON string literal of bytes in the locale's character set (converter):
// converted to UTF-8; bytes that are not valid there are read as Shift-JIS, the
// character set pages and templates of this kind are mostly written in, and
// any that are still left are kept as \udcXX escapes, never dropped.
std::string JsonBytes(std::string_view bytes, const std::string& converter);

std::string AddressToJson(const MeasuredAddress& measured, const Budget& budget, const std::string& converter);

}  // namespace kurvane

// Files the command writes besides standard output (the HAR, the HTML report):
// written whole to a temporary file beside the target and renamed into place,
// so the target is either what it was or the complete new file, never half.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kurvane {

// nullopt when the file is in place; else the system's reason ("Permission denied").
std::optional<std::string> ReplaceFile(const std::string& path, std::string_view content);

}  // namespace kurvane

// The request template header.cfg expanded into the exact bytes sent: the
// placeholders &resource& and &hostandport& in any letter case, CR LF after
// every line and once more at the end.
#pragma once

#include <string>
#include <string_view>

#include "http/message/template_file.h"

namespace kurvane {

// Expands the template's lines for a request path and the host line's text
// ("server", "server:8080", "[::1]:8443").
std::string ExpandTemplate(std::string_view fileBytes, const std::string& RequestPath, const std::string& hostAndPort);

// Reads the template afresh and expands it; false with error set on an I/O failure.
bool ComposeRequest(const std::string& templatePath, const std::string& RequestPath, const std::string& hostAndPort,
                    std::string& RequestText, FileError& error);

}  // namespace kurvane

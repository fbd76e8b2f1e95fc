// Request preparation: splitting the fetch's address, looking its host up, and
// expanding the request template header.cfg into the exact bytes sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "measurement/run_state.h"
#include "http/template_file.h"

namespace kurvane {

class Sockets;

inline constexpr int kDefaultPort = 80;

// Splits Address into HostName and RequestPath (ImagePath while ImageMode),
// resolves a relative path against the page directory, and looks the host up.
// Returns the IPv4 address in network byte order, or 0 with ResolveFailed set.
std::uint32_t ResolveTarget(const std::string& Address, RunState& state, Sockets& sockets);

// The split of ResolveTarget without the lookup: HostName and RequestPath only.
void SplitTarget(const std::string& Address, RunState& state);

// The directory part of an address after its host: "server/a/b/c.html" gives "a/b/".
std::string PageDirectory(std::string_view address);

// HostName, plus ":" and the port unless it is 80.
std::string HostAndPort(const std::string& HostName, int port);

// Expands the template's lines into the request: placeholders &resource& and
// &hostandport& in any letter case, CR LF after every line and once more at the end.
std::string ExpandTemplate(std::string_view fileBytes, const std::string& RequestPath, const std::string& HostName,
                           int port);

// The same with the host line's text given whole ("[::1]:8443").
std::string ExpandTemplateFor(std::string_view fileBytes, const std::string& RequestPath,
                              const std::string& hostAndPort);

// Reads the template afresh and expands it; false with error set on an I/O failure.
bool ComposeRequest(const std::string& templatePath, int port, const RunState& state, std::string& RequestText,
                    FileError& error);
bool ComposeRequestFor(const std::string& templatePath, const std::string& hostAndPort, const RunState& state,
                       std::string& RequestText, FileError& error);

}  // namespace kurvane

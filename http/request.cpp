/*
 * Prepares a fetch: SplitTarget cuts the address into host and request path, ResolveTarget adds
 * the lookup, and the template functions expand header.cfg with HostAndPort's text for the host
 * line. RunState carries HostName, RequestPath and ResolveFailed between the steps, so the split
 * must run before ComposeRequest reads state.RequestPath.
 */
#include "http/request.h"

#include "base/bytes.h"
#include "net/sockets.h"

namespace kurvane {

namespace {

// The part of an address after its host: everything after the first "/".
std::string_view AfterHost(std::string_view address)
{
    // Without a '/', the whole address is returned, so PageDirectory of "server" finds no slash
    // and gives an empty directory.
    const std::size_t slash = address.find('/');
    return slash == std::string_view::npos ? address : address.substr(slash + 1);
}

std::uint32_t LookUp(const std::string& HostName, Sockets& sockets, bool& failed)
{
    // Text that InetAddr accepts as a dotted address is looked up by address, and anything it
    // rejects is looked up by name. A failed lookup sets failed and answers 0; failed is never
    // cleared here.
    const std::uint32_t dotted = sockets.InetAddr(HostName);
    const std::optional<std::uint32_t> found =
        dotted == kAddressNone ? sockets.LookupName(HostName) : sockets.LookupAddress(dotted);
    if (!found) {
        failed = true;
        return 0;
    }
    return *found;
}

constexpr std::string_view kRootPath = "/";  // an address without a path asks for this

// "/" + directory + relative, built by appending: GCC 12 at -O3 misreads the
// chained operator+ of temporaries as an overlapping copy (-Wrestrict).
std::string JoinedPath(const std::string& directory, const std::string& relative)
{
    std::string path;
    path.reserve(1 + directory.size() + relative.size());
    path += '/';
    path += directory;
    path += relative;
    return path;
}

}  // namespace

std::string PageDirectory(std::string_view address)
{
    const std::string_view path = AfterHost(address);
    const std::size_t lastSlash = path.rfind('/');
    return lastSlash == std::string_view::npos ? std::string() : std::string(path.substr(0, lastSlash + 1));
}

std::uint32_t ResolveTarget(const std::string& Address, RunState& state, Sockets& sockets)
{
    SplitTarget(Address, state);
    return LookUp(state.HostName, sockets, state.ResolveFailed);
}

void SplitTarget(const std::string& Address, RunState& state)
{
    const std::size_t slash = Address.find('/');
    const bool hasPath = slash != std::string::npos;
    // ImageMode asks for ImagePath instead of the address's own path, and an address without a
    // slash asks for the root. For example, "server/a/b.html" gives "/a/b.html".
    std::string path = state.ImageMode ? state.ImagePath : hasPath ? Address.substr(slash) : std::string(kRootPath);
    // A relative path, an empty one included, goes under the page directory: address
    // "server/a/b.html" with ImagePath "img.png" gives "/" + "a/" + "img.png", that is
    // "/a/img.png".
    if (path.empty() || path.front() != '/')
        path = JoinedPath(PageDirectory(Address), path);
    state.HostName = hasPath ? Address.substr(0, slash) : Address;
    state.RequestPath = std::move(path);
}

std::string HostAndPort(const std::string& HostName, int port)
{
    // ("server", 80) gives "server"; ("server", 8080) gives "server:8080".
    if (port == kDefaultPort)
        return HostName;
    std::string joined = HostName;
    joined += ':';
    joined += std::to_string(port);
    return joined;
}

std::string ExpandTemplate(std::string_view fileBytes, const std::string& RequestPath, const std::string& HostName,
                           int port)
{
    return ExpandTemplateFor(fileBytes, RequestPath, HostAndPort(HostName, port));
}

std::string ExpandTemplateFor(std::string_view fileBytes, const std::string& RequestPath,
                              const std::string& hostAndPort)
{
    std::string request;
    for (const std::string& line : SplitTemplateLines(fileBytes)) {
        const std::string withPath = ReplaceAllIgnoreCase(line, "&resource&", RequestPath);
        request += ReplaceAllIgnoreCase(withPath, "&hostandport&", hostAndPort);
        request += "\r\n";
    }
    request += "\r\n";
    return request;
}

bool ComposeRequest(const std::string& templatePath, int port, const RunState& state, std::string& RequestText,
                    FileError& error)
{
    return ComposeRequestFor(templatePath, HostAndPort(state.HostName, port), state, RequestText, error);
}

bool ComposeRequestFor(const std::string& templatePath, const std::string& hostAndPort, const RunState& state,
                       std::string& RequestText, FileError& error)
{
    // Cleared first, so a failed read leaves no earlier request behind.
    RequestText.clear();
    std::string bytes;
    if (!ReadWholeFile(templatePath, bytes, error))
        return false;
    RequestText = ExpandTemplateFor(bytes, state.RequestPath, hostAndPort);
    return true;
}

}  // namespace kurvane

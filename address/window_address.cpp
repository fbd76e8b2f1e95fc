#include "address/window_address.h"

#include "address/origin.h"
#include "base/bytes.h"

namespace kurvane {

namespace {

constexpr std::string_view kRootPath = "/";  // an address without a path asks for this

// The part of an address after its host: everything after the first "/".
std::string_view AfterHost(std::string_view address)
{
    const std::size_t slash = address.find('/');
    return slash == std::string_view::npos ? address : address.substr(slash + 1);
}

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

// The port of a "host:digits" text, when the digits make one.
std::optional<int> PortAfterHost(std::string_view host)
{
    const std::size_t colon = host.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    return PortNumber(host.substr(colon + 1));
}

}  // namespace

std::string_view WithoutPrefixes(std::string_view address)
{
    if (StartsWithIgnoreCase(address, "HTTP://"))
        address.remove_prefix(7);
    if (address.substr(0, 2) == "//")
        address.remove_prefix(2);
    return address;
}

bool IsMalformedAddress(std::string_view address)
{
    return (!address.empty() && address.front() == '/') || address.find("//") != std::string_view::npos;
}

std::string DirectImagePath(std::string_view address)
{
    const std::string_view rest = WithoutPrefixes(address);
    const std::size_t slash = rest.find('/');
    return std::string(slash == std::string_view::npos ? rest : rest.substr(slash));
}

std::string PageDirectory(std::string_view address)
{
    const std::string_view path = AfterHost(address);
    const std::size_t lastSlash = path.rfind('/');
    return lastSlash == std::string_view::npos ? std::string() : std::string(path.substr(0, lastSlash + 1));
}

TargetSplit SplitTarget(const std::string& Address, const std::string* imagePath)
{
    const std::size_t slash = Address.find('/');
    const bool hasPath = slash != std::string::npos;
    std::string path = imagePath ? *imagePath : hasPath ? Address.substr(slash) : std::string(kRootPath);
    if (path.empty() || path.front() != '/')
        path = JoinedPath(PageDirectory(Address), path);
    return {hasPath ? Address.substr(0, slash) : Address, std::move(path)};
}

std::string HostAndPort(const std::string& HostName, int port)
{
    if (port == kDefaultPort)
        return HostName;
    std::string joined = HostName;
    joined += ':';
    joined += std::to_string(port);
    return joined;
}

ImageAddress ImageAddressFor(const std::string& reference, const std::string& typedAddress)
{
    ImageAddress image;
    const std::size_t slashes = reference.find("//");
    if (slashes == std::string::npos) {
        // Blanks around the typed address are no part of its host: the page's own fetch trims them too.
        image.TargetAddress = Trim(typedAddress);
        image.ImagePath = reference;
        return image;
    }
    image.TargetAddress = reference.substr(slashes + 2);
    const std::size_t slash = image.TargetAddress.find('/');
    image.ImagePath = slash == std::string::npos ? image.TargetAddress : image.TargetAddress.substr(slash);
    // A page may name its images on another port; the host alone is what is looked up.
    const std::string_view host = std::string_view(image.TargetAddress).substr(0, slash);
    if ((image.port = PortAfterHost(host))) {
        const std::size_t colon = host.rfind(':');
        image.TargetAddress.erase(colon, host.size() - colon);
    }
    return image;
}

}  // namespace kurvane

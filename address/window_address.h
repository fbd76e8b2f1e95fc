// The window's address rules, in one place: the prefixes it removes, the
// addresses it refuses, how it splits an address into host and request path,
// and where the images a page names are fetched from. The command follows the
// same rules for every address the window accepts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kurvane {

inline constexpr int kDefaultPort = 80;

// A leading "HTTP://" (any letter case), then a leading "//", each removed once.
std::string_view WithoutPrefixes(std::string_view address);

// An address that starts with "/" or holds "//" once its prefixes are gone.
bool IsMalformedAddress(std::string_view address);

// The image path of an address that names a GIF: from its first "/" on, looked
// for after the prefixes; the whole rest when it holds none.
std::string DirectImagePath(std::string_view address);

// An address split into host and request path (the split of ResolveTarget).
struct TargetSplit {
    std::string HostName;  // the bytes before the first "/", as typed
    std::string RequestPath;
};

// HostName is the address up to its first "/"; RequestPath the rest from it
// ("/" when there is none), or imagePath when one is given. A path that does
// not begin with "/" is taken relative to the address's page directory.
TargetSplit SplitTarget(const std::string& Address, const std::string* imagePath = nullptr);

// The directory part of an address after its host: "server/a/b/c.html" gives "a/b/".
std::string PageDirectory(std::string_view address);

// HostName, plus ":" and the port unless it is 80.
std::string HostAndPort(const std::string& HostName, int port);

// Where a queued image reference is fetched from.
struct ImageAddress {
    std::string TargetAddress;  // whose host the fetch contacts
    std::string ImagePath;  // the path to request, or the relative reference as written
    // The port an absolute reference names after its host ("//host:8080/a.gif");
    // the host part then holds the host alone. Nullopt: the run's port.
    std::optional<int> port;
};

// An absolute reference (one holding "//") names its host and path, whatever
// stands before the "//"; a relative one is fetched from the host and page
// directory of the address the user typed, less its leading and trailing blanks.
ImageAddress ImageAddressFor(const std::string& reference, const std::string& typedAddress);

}  // namespace kurvane

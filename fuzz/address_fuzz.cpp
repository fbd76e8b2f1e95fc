// The address handling of every fetch of a run, held against a plain model:
// trimming, the direct-image test, prefix removal, the address checks, the
// split into host and path, the page directory, and the follow-up addresses
// of the queued images. Sockets are in memory and lookups answer at once, so
// the whole run is driven without any network.
//
// The same input is then run with the command's addresses: its counts must be
// what crossed the sockets, and where the window completed an address without
// a colon (so no port, no other scheme) it must make the same requests.
//
// Input: TYPED-ADDRESS 0xFF OPTIONS 0xFF PAGE-BYTES (the page takes the rest).
// OPTIONS: byte 0 bit 0 images off, bit 1 port 8080; bytes 1-2 the size of the
// pieces the page arrives in (1 to one receive buffer; a full buffer without them).
// A host name holding "!", and the address 0.0.0.0, do not resolve.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "address/window_address.h"
#include "fuzz_support.h"
#include "gif/page_scan.h"
#include "gif/scanner.h"
#include "http/message/request_template.h"
#include "measurement/command_measurement.h"
#include "measurement/window_measurement.h"
#include "net/sockets.h"
#include "support/fake_sockets.h"

namespace {

using kurvane::fuzz::Escaped;

// Request template for both runs; each request sent must equal its expansion with the fetch's path
// and host-and-port in place of the two placeholders.
const std::string kTemplate = "GET &Resource& HTTP/1.0\r\nHost: &HostandPort&\r\n";
// Answer for every connection after the first: a status line, an empty header block and the GIF
// signature.
const std::string kImageBody = "HTTP/1.0 200 OK\r\n\r\nGIF89a";

// Sockets in memory: the first connection is answered with the page, every
// later one with a tiny image. A host name holding "!" does not resolve; the
// address 0.0.0.0 has no entry for the window's reverse lookup.
std::unique_ptr<kurvane::test::FakeSockets> MemorySockets(std::string_view page, std::size_t pieceSize)
{
    // The answer depends only on the connection's index, never on the request text.
    auto sockets = std::make_unique<kurvane::test::FakeSockets>(
        [page](const std::string&, std::size_t connection) {
            return connection == 0 ? std::string(page) : kImageBody;
        },
        pieceSize);
    // Traffic is kept so that Requests and Delivered can read what each connection sent and
    // received after the run.
    sockets->keepTraffic = true;
    // Name lookup: any name holding "!" gets no answer, every other name the loopback address.
    sockets->names = [](const std::string& name) -> std::optional<std::uint32_t> {
        if (name.find('!') != std::string::npos)
            return std::nullopt;
        return kurvane::test::Loopback();
    };
    return sockets;
}

bool Resolves(const std::string& host)
{
    const std::optional<std::uint32_t> dotted = kurvane::DottedIpv4(host);
    return dotted ? *dotted != 0 : host.find('!') == std::string::npos;
}

// Connections that sent nothing are left out, so the list holds only requests actually made, in
// connection order.
std::vector<std::string> Requests(const kurvane::test::FakeSockets& sockets)
{
    std::vector<std::string> requests;
    for (const auto& connection : sockets.Connections())
        if (!connection.sent.empty())
            requests.push_back(connection.sent);
    return requests;
}

// Adds up every chunk every connection received: the bytes the sockets delivered.
std::int64_t Delivered(const kurvane::test::FakeSockets& sockets)
{
    std::int64_t delivered = 0;
    for (const auto& connection : sockets.Connections())
        for (const std::string& chunk : connection.chunks)
            delivered += static_cast<std::int64_t>(chunk.size());
    return delivered;
}

// Corrections and beeps are ignored; the checks look only at the run's outcome.
class NullObserver final : public kurvane::SettingsObserver {
public:
    void SettingCorrected(kurvane::Setting, kurvane::CorrectionReason, const std::string&) override {}
    void Beep() override {}
};

// ---- The model. ----

bool StartsWithHttp(std::string_view a)
{
    static constexpr std::string_view kHttp = "HTTP://";
    if (a.size() < kHttp.size())
        return false;
    for (std::size_t i = 0; i < kHttp.size(); ++i) {
        const char c = (a[i] >= 'a' && a[i] <= 'z') ? static_cast<char>(a[i] - 32) : a[i];
        if (c != kHttp[i])
            return false;
    }
    return true;
}

bool HasGif(std::string_view a)
{
    // Finds ".gif" anywhere, in any case, by setting bit 0x20 on each letter: "a.GIF?x" matches.
    for (std::size_t i = 0; i + 4 <= a.size(); ++i) {
        if (a[i] == '.' && (a[i + 1] | 0x20) == 'g' && (a[i + 2] | 0x20) == 'i' && (a[i + 3] | 0x20) == 'f')
            return true;
    }
    return false;
}

std::string Trimmed(std::string_view a)
{
    // Bytes up to 32 (space and control characters) go from both ends; bytes above 127 stay, since
    // they are read unsigned.
    while (!a.empty() && static_cast<unsigned char>(a.front()) <= 32)
        a.remove_prefix(1);
    while (!a.empty() && static_cast<unsigned char>(a.back()) <= 32)
        a.remove_suffix(1);
    return std::string(a);
}

std::string WithoutPrefixes(std::string a)
{
    if (StartsWithHttp(a))
        a.erase(0, 7);
    if (a.compare(0, 2, "//") == 0)
        a.erase(0, 2);
    return a;
}

std::string FromFirstSlash(const std::string& a)
{
    // "h/a/b.gif" gives "/a/b.gif"; without a slash the whole string comes back, so "b.gif" stays
    // "b.gif".
    const std::size_t slash = a.find('/');
    return slash == std::string::npos ? a : a.substr(slash);
}

std::string PageDirectory(const std::string& a)
{
    // The page's directory without a leading slash and with a trailing one: "h/a/b/c.html" gives
    // "a/b/"; "h/x", "h" and "h/" give an empty string.
    const std::size_t slash = a.find('/');
    const std::string after = slash == std::string::npos ? a : a.substr(slash + 1);
    const std::size_t last = after.rfind('/');
    return last == std::string::npos ? std::string() : after.substr(0, last + 1);
}

struct ExpectedFetch {
    std::string host;
    std::string path;
    // Default only; Predict always sets it from the run's port or a port named in an image
    // address.
    int port = 80;
};

struct Expected {
    kurvane::ErrorKind error = kurvane::ErrorKind::None;
    std::vector<ExpectedFetch> fetches;
    // Images the run should report: one for a typed address holding ".gif", plus what the scanner
    // counts on the page.
    std::int32_t GifCount = 0;
};

// Walks the same fetches the window should make, recording each host, path and port, and stops at
// the first error or when no image is left queued.
Expected Predict(const std::string& typed, bool images, int runPort, std::string_view page, std::size_t pieceSize)
{
    Expected e;
    int port = runPort;
    std::string target = Trimmed(typed);
    // While set, the fetch's path is imagePath rather than what follows the host in target.
    bool imageMode = false;
    std::string imagePath;
    if (HasGif(target)) {
        imageMode = true;
        e.GifCount = 1;
        imagePath = FromFirstSlash(WithoutPrefixes(target));
    }
    // Images off with an image address ends the run before any fetch is recorded.
    if (!images && imageMode) {
        e.error = kurvane::ErrorKind::ImageNotWanted;
        return e;
    }
    kurvane::ImageQueue queue;  // filled by the scanner itself; its rules are another target's
    for (bool page_fetch = true;; page_fetch = false) {
        // Prefixes are stripped again each round: first from the typed address, then from each
        // image's target.
        target = WithoutPrefixes(target);
        if ((!target.empty() && target[0] == '/') || target.find("//") != std::string::npos) {
            e.error = kurvane::ErrorKind::BadAddress;
            return e;
        }
        const std::size_t slash = target.find('/');
        const std::string host = slash == std::string::npos ? target : target.substr(0, slash);
        std::string path = imageMode ? imagePath : (slash == std::string::npos ? "/" : target.substr(slash));
        // A relative path is joined to the page directory: typed "x.gif" gives host "x.gif" and
        // path "x.gif", which becomes "/x.gif".
        if (path.empty() || path[0] != '/')
            path = std::string("/").append(PageDirectory(target)).append(path);
        // The fetch is recorded before the lookup, so an unresolved host still counts as a fetch,
        // one that sends no request.
        e.fetches.push_back({host, path, port});
        if (!Resolves(host)) {
            e.error = kurvane::ErrorKind::NoSuchHost;
            return e;
        }
        // Only the first fetch of a page address with images on is scanned, in the same piece
        // sizes the sockets deliver.
        if (page_fetch && images && !imageMode) {
            for (std::size_t at = 0; at < page.size(); at += pieceSize)
                kurvane::ScanImageReferences(page.substr(at, pieceSize), queue, e.GifCount);
        }
        if (queue.Empty() || !images)
            return e;
        imageMode = true;
        const std::string reference = queue.First();
        queue.RemoveFirst();
        const std::size_t slashes = reference.find("//");
        port = runPort;
        if (slashes != std::string::npos) {
            target = reference.substr(slashes + 2);
            imagePath = FromFirstSlash(target);
            const std::string imageHost = target.substr(0, target.find('/'));
            if (const std::optional<int> named = kurvane::fuzz::ModelPortAfterHost(imageHost)) {
                port = *named;
                target.erase(imageHost.rfind(':'), imageHost.size() - imageHost.rfind(':'));
            }
        } else {
            // A relative reference is fetched from the typed host, its path joined at the page
            // directory above when it lacks a leading slash.
            target = Trimmed(typed);
            imagePath = reference;
        }
    }
}

std::size_t PieceSize(std::string_view options)
{
    if (options.size() < 3)
        return kurvane::kReceiveBufferSize;
    // Bytes 1 and 2 are read high byte first and mapped into 1 to the buffer size: 0x00 0x05 gives
    // 6.
    const auto raw =
        static_cast<std::size_t>(static_cast<unsigned char>(options[1]) << 8 | static_cast<unsigned char>(options[2]));
    return 1 + raw % kurvane::kReceiveBufferSize;
}

bool WindowAddressOfBothKinds(const std::string& typed, std::string_view page, const kurvane::RunOutcome& window)
{
    // The runs are compared only when the window completed, the typed address has no blanks at
    // either end, and the page holds no colon.
    if (!window.Completed() || typed != Trimmed(typed) || page.find(':') != std::string_view::npos)
        return false;
    if (WithoutPrefixes(typed).find(':') != std::string::npos ||
        (!StartsWithHttp(typed) && typed.find(':') != std::string::npos))
        return false;
    for (const kurvane::FetchRecord& fetch : window.fetches)
        if (fetch.host.empty())
            return false;
    return true;
}

void CheckCommandAddresses(const std::string& typed, bool images, int port, std::string_view page,
                           std::size_t pieceSize, const kurvane::RunOutcome& window,
                           const std::vector<std::string>& windowRequests)
{
    // Static, so the template file is made once per process.
    static const kurvane::fuzz::TemplateFile templateFile(kTemplate);
    // Fresh sockets with the same page and pieces, so the command run's traffic is counted apart
    // from the window's.
    const auto sockets = MemorySockets(page, pieceSize);
    kurvane::CommandConfig config;
    config.templatePath = templateFile.Path();
    config.port = port;
    config.loadImages = images;
    kurvane::CommandMeasurement measurement(*sockets, config);
    const kurvane::RunOutcome result = measurement.Measure(typed);

    const std::string context = "command address " + Escaped(typed) + ": ";
    std::int64_t sent = 0;
    const std::vector<std::string> requests = Requests(*sockets);
    for (const std::string& request : requests)
        sent += static_cast<std::int64_t>(request.size());
    // The command's counts must equal the bytes its sockets sent and delivered, whatever the
    // address.
    FUZZ_CHECK(result.sent == sent && result.received == Delivered(*sockets),
               context + "counted " + std::to_string(result.sent) + "/" + std::to_string(result.received) +
                   ", on the wire " + std::to_string(sent) + "/" + std::to_string(Delivered(*sockets)));
    FUZZ_CHECK(sockets->AllClosed(), context + "a socket was left open");
    if (!WindowAddressOfBothKinds(typed, page, window))
        return;
    // From here both runs must agree: completion, each request text in order, and the byte and
    // image figures.
    FUZZ_CHECK(result.Completed(), context + "failed with " + Escaped(kurvane::OutcomeText(result)) + " " +
                                       Escaped(kurvane::CauseText(result.error)) + " where the window completed");
    FUZZ_CHECK(requests == windowRequests, context + "requests differ from the window's");
    FUZZ_CHECK(result.sent == window.sent && result.received == window.received && result.images == window.images,
               context + "figures differ from the window's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One template file serves every input of the process.
    static const kurvane::fuzz::TemplateFile templateFile(kTemplate);
    // The three fields of the input layout above; the page takes all bytes after the second
    // separator.
    const std::vector<std::string_view> fields = kurvane::fuzz::SplitFields(kurvane::fuzz::AsText(data, size), 3);
    const std::string typed(fields[0]);
    const std::string_view options = fields[1];
    const std::string_view page = fields[2];
    // Empty options give flags 0: images on and port 80.
    const unsigned flags = options.empty() ? 0 : static_cast<unsigned char>(options[0]);
    const bool images = (flags & 1) == 0;
    const int port = (flags & 2) != 0 ? 8080 : 80;
    const std::size_t pieceSize = PieceSize(options);

    const auto sockets = MemorySockets(page, pieceSize);
    kurvane::WindowMeasurement measurement(*sockets, kurvane::WindowConfig{templateFile.Path(), "."});
    NullObserver observer;
    // Packet size "128" and price "0.3" are parsed by the run; the check after the loop expects
    // them back as 128 and 0.3.
    const kurvane::Settings settings{typed, "128", "0.3", std::to_string(port), images};
    const kurvane::RunOutcome result = measurement.Run(settings, observer);
    const Expected expected = Predict(typed, images, port, page, pieceSize);

    const std::string context = "address " + Escaped(typed) + ", images " + (images ? "on" : "off") + ": ";
    FUZZ_CHECK(result.error.kind == expected.error,
               context + "ended with " + Escaped(kurvane::OutcomeText(result)) + ", model error " +
                   std::to_string(static_cast<int>(expected.error)));
    FUZZ_CHECK(result.fetches.size() == expected.fetches.size(), context + std::to_string(result.fetches.size()) +
                                                                     " fetches, model " +
                                                                     std::to_string(expected.fetches.size()));
    const std::vector<std::string> requests = Requests(*sockets);
    // A fetch whose host has no address sends nothing.
    const std::size_t made = static_cast<std::size_t>(std::count_if(
        result.fetches.begin(), result.fetches.end(), [](const kurvane::FetchRecord& fetch) { return !fetch.error; }));
    // Each fetch without an error sent exactly one request.
    FUZZ_CHECK(requests.size() == made, context + std::to_string(requests.size()) + " requests sent");
    std::int64_t sent = 0;
    // Fetch i is compared with the i-th request sent; fetches from index made on get only the host
    // and path checks.
    for (std::size_t i = 0; i < result.fetches.size(); ++i) {
        const kurvane::FetchRecord& fetch = result.fetches[i];
        FUZZ_CHECK(fetch.host == expected.fetches[i].host && fetch.path == expected.fetches[i].path,
                   context + "fetch " + std::to_string(i) + " host " + Escaped(fetch.host) + " path " +
                       Escaped(fetch.path) + ", model " + Escaped(expected.fetches[i].host) + " " +
                       Escaped(expected.fetches[i].path));
        FUZZ_CHECK(fetch.host.find('/') == std::string::npos && !fetch.path.empty() && fetch.path[0] == '/',
                   context + "host " + Escaped(fetch.host) + " path " + Escaped(fetch.path));
        if (i >= made)
            continue;
        // The expected request uses the actual fetch's path and host with the model's port.
        const std::string expectedRequest = kurvane::ExpandTemplate(
            kTemplate, fetch.path, kurvane::HostAndPort(fetch.host, expected.fetches[i].port));
        FUZZ_CHECK(requests[i] == expectedRequest, context + "request " + Escaped(requests[i]));
        sent += static_cast<std::int64_t>(requests[i].size());
    }
    FUZZ_CHECK(result.sent == sent && result.received == Delivered(*sockets),
               context + "counted " + std::to_string(result.sent) + "/" + std::to_string(result.received) +
                   ", on the wire " + std::to_string(sent) + "/" + std::to_string(Delivered(*sockets)));
    const std::set<std::size_t> capacities = sockets->ReceiveCapacities();
    // Every receive call asked for the window's whole buffer; an empty set allows a run that
    // received nothing.
    FUZZ_CHECK(capacities.empty() || (capacities.size() == 1 && *capacities.begin() == kurvane::kReceiveBufferSize),
               context + "receive calls of another size than the window's buffer");
    FUZZ_CHECK(result.images == expected.GifCount,
               context + "images " + std::to_string(result.images) + ", model " + std::to_string(expected.GifCount));
    // The page plus one fetch per image at most.
    FUZZ_CHECK(result.fetches.size() <= 1 + static_cast<std::size_t>(result.images), context + "too many fetches");
    FUZZ_CHECK(sockets->AllClosed(), context + "a socket was left open");
    FUZZ_CHECK(result.settings.packetSize == 128 && result.settings.packetPrice == 0.3 &&
                   result.settings.port == port && result.settings.loadImages == images,
               context + "settings used");
    // The command run comes last and reuses the window's outcome and request texts for the
    // comparison.
    CheckCommandAddresses(typed, images, port, page, pieceSize, result, requests);
    return 0;
}

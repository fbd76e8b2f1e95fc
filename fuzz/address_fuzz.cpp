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
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "charges/arithmetic.h"
#include "fuzz_support.h"
#include "gif/scanner.h"
#include "http/request.h"
#include "measurement/measurement.h"
#include "net/sockets.h"
#include "resources/texts.h"

namespace {

using kurvane::fuzz::Escaped;

const std::string kTemplate = "GET &Resource& HTTP/1.0\r\nHost: &HostandPort&\r\n";
const std::string kImageBody = "HTTP/1.0 200 OK\r\n\r\nGIF89a";

std::uint32_t InetAddrOf(const std::string& text)
{
    return text.find('\0') != std::string::npos ? kurvane::kAddressNone : inet_addr(text.c_str());
}

bool Resolves(const std::string& host)
{
    const std::uint32_t dotted = InetAddrOf(host);
    return dotted == kurvane::kAddressNone ? host.find('!') == std::string::npos : dotted != 0;
}

// Sockets in memory: the first request is answered with the page, every later
// one with a tiny image. Records what was sent and checks handles are used right.
class MemorySockets final : public kurvane::Sockets {
public:
    MemorySockets(std::string_view page, std::size_t pieceSize) : page_(page), pieceSize_(pieceSize) {}

    std::vector<std::string> requests;
    std::int64_t delivered = 0;
    bool windowBuffer = true;

    kurvane::SocketHandle Socket() override
    {
        const kurvane::SocketHandle s = next_++;
        open_.insert(s);
        return s;
    }
    bool Connect(kurvane::SocketHandle s, std::uint32_t, std::uint16_t) override
    {
        CheckOpen(s);
        return true;
    }
    std::int64_t Send(kurvane::SocketHandle s, const char* data, std::size_t length) override
    {
        CheckOpen(s);
        requests.emplace_back(data, length);
        responses_[s] = requests.size() == 1 ? std::string(page_) : kImageBody;
        return static_cast<std::int64_t>(length);
    }
    std::int64_t Receive(kurvane::SocketHandle s, char* buffer, std::size_t capacity) override
    {
        CheckOpen(s);
        // The window's fetches receive into the run's buffer; TLS asks for what it needs.
        FUZZ_CHECK(!windowBuffer || capacity == kurvane::kReceiveBufferSize,
                   "receive of " + std::to_string(capacity) + " bytes");
        std::memset(buffer, 0x55, capacity);  // the whole buffer the run offers must be its own
        return Deliver(s, buffer, capacity);
    }
    // Bytes the run only counts: delivered in the same pieces, copied nowhere.
    std::int64_t Discard(kurvane::SocketHandle s, std::size_t capacity) override
    {
        CheckOpen(s);
        return Deliver(s, nullptr, capacity);
    }
    void Close(kurvane::SocketHandle s) override
    {
        CheckOpen(s);
        open_.erase(s);
    }
    std::uint32_t InetAddr(const std::string& text) override { return InetAddrOf(text); }
    std::optional<std::uint32_t> LookupName(const std::string& name) override
    {
        return name.find('!') == std::string::npos ? std::optional<std::uint32_t>(htonl(INADDR_LOOPBACK))
                                                   : std::nullopt;
    }
    std::optional<std::uint32_t> LookupAddress(std::uint32_t address) override
    {
        return address != 0 ? std::optional<std::uint32_t>(address) : std::nullopt;
    }

    bool AllClosed() const { return open_.empty(); }

private:
    std::int64_t Deliver(kurvane::SocketHandle s, char* buffer, std::size_t capacity)
    {
        std::string& rest = responses_[s];
        const std::size_t n = std::min({rest.size(), capacity, pieceSize_});
        if (buffer != nullptr)
            std::memcpy(buffer, rest.data(), n);
        rest.erase(0, n);
        delivered += static_cast<std::int64_t>(n);
        return static_cast<std::int64_t>(n);
    }

    void CheckOpen(kurvane::SocketHandle s) const
    {
        FUZZ_CHECK(open_.count(s) == 1, "socket " + std::to_string(s) + " used while not open");
    }

    std::string_view page_;
    std::size_t pieceSize_;
    kurvane::SocketHandle next_ = 3;
    std::set<kurvane::SocketHandle> open_;
    std::map<kurvane::SocketHandle, std::string> responses_;
};

// The command's resolver in memory: the same hosts resolve as for the window.
class MemoryResolver final : public kurvane::Resolver {
public:
    std::vector<kurvane::Endpoint> Resolve(const std::string& host, std::uint16_t port, std::string& cause) override
    {
        if (host.find('!') != std::string::npos || InetAddrOf(host) == 0) {
            cause = "no such host";
            return {};
        }
        return {kurvane::Endpoint::V4(htonl(INADDR_LOOPBACK), port)};
    }
};

class NullObserver final : public kurvane::SettingsObserver {
public:
    void SettingCorrected(kurvane::Setting, kurvane::CorrectionReason, const std::string&) override {}
    void Beep() override {}
};

class TemplateFile {
public:
    TemplateFile()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kurvane-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        dir_ = pattern;
        std::ofstream(Path(), std::ios::binary) << kTemplate;
    }
    ~TemplateFile()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    TemplateFile(const TemplateFile&) = delete;
    TemplateFile& operator=(const TemplateFile&) = delete;

    std::string Path() const { return dir_ + "/header.cfg"; }

private:
    std::string dir_;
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
    for (std::size_t i = 0; i + 4 <= a.size(); ++i) {
        if (a[i] == '.' && (a[i + 1] | 0x20) == 'g' && (a[i + 2] | 0x20) == 'i' && (a[i + 3] | 0x20) == 'f')
            return true;
    }
    return false;
}

std::string Trimmed(std::string_view a)
{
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
    const std::size_t slash = a.find('/');
    return slash == std::string::npos ? a : a.substr(slash);
}

std::string PageDirectory(const std::string& a)
{
    const std::size_t slash = a.find('/');
    const std::string after = slash == std::string::npos ? a : a.substr(slash + 1);
    const std::size_t last = after.rfind('/');
    return last == std::string::npos ? std::string() : after.substr(0, last + 1);
}

struct Expected {
    kurvane::RunEnd end = kurvane::RunEnd::Completed;
    kurvane::Failure failure = kurvane::Failure::None;
    std::vector<kurvane::FetchRecord> fetches;  // host and path only
    std::int32_t GifCount = 0;
};

Expected Predict(const std::string& typed, bool images, std::string_view page, std::size_t pieceSize)
{
    Expected e;
    std::string target = Trimmed(typed);
    bool imageMode = false;
    std::string imagePath;
    if (HasGif(target)) {
        imageMode = true;
        e.GifCount = 1;
        imagePath = FromFirstSlash(WithoutPrefixes(target));
    }
    if (!images && imageMode) {
        e.end = kurvane::RunEnd::Failed;
        e.failure = kurvane::Failure::ImageNotWanted;
        return e;
    }
    kurvane::ImageQueue queue;  // filled by the scanner itself; its rules are another target's
    for (bool page_fetch = true;; page_fetch = false) {
        target = WithoutPrefixes(target);
        if ((!target.empty() && target[0] == '/') || target.find("//") != std::string::npos) {
            e.end = kurvane::RunEnd::Failed;
            e.failure = kurvane::Failure::BadAddress;
            return e;
        }
        const std::size_t slash = target.find('/');
        const std::string host = slash == std::string::npos ? target : target.substr(0, slash);
        std::string path = imageMode ? imagePath : (slash == std::string::npos ? "/" : target.substr(slash));
        if (path.empty() || path[0] != '/')
            path = std::string("/").append(PageDirectory(target)).append(path);
        if (!Resolves(host)) {
            e.end = kurvane::RunEnd::Failed;
            e.failure = kurvane::Failure::CannotConnect;
            return e;
        }
        e.fetches.push_back({host, path, 0, 0});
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
        if (slashes != std::string::npos) {
            target = reference.substr(slashes + 2);
            imagePath = FromFirstSlash(target);
        } else {
            target = typed;
            imagePath = reference;
        }
    }
}

std::size_t PieceSize(std::string_view options)
{
    if (options.size() < 3)
        return kurvane::kReceiveBufferSize;
    const auto raw =
        static_cast<std::size_t>(static_cast<unsigned char>(options[1]) << 8 | static_cast<unsigned char>(options[2]));
    return 1 + raw % kurvane::kReceiveBufferSize;
}

bool WindowAddressOfBothKinds(const std::string& typed, std::string_view page, const kurvane::RunOutcome& window)
{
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

void CheckCommandAddresses(const std::string& typed, const kurvane::Settings& settings, std::string_view page,
                           std::size_t pieceSize, const kurvane::RunOutcome& window,
                           const std::vector<std::string>& windowRequests)
{
    static const TemplateFile templateFile;
    MemorySockets sockets(page, pieceSize);
    sockets.windowBuffer = false;
    MemoryResolver resolver;
    kurvane::MeasurementConfig config{templateFile.Path(), "."};
    config.commandAddresses = true;
    kurvane::Measurement measurement(sockets, config, &resolver);
    NullObserver observer;
    const kurvane::RunOutcome result = measurement.Run(settings, observer);

    const std::string context = "command address " + Escaped(typed) + ": ";
    std::int64_t sent = 0;
    for (const std::string& request : sockets.requests)
        sent += static_cast<std::int64_t>(request.size());
    FUZZ_CHECK(result.sent == sent && result.received == sockets.delivered,
               context + "counted " + std::to_string(result.sent) + "/" + std::to_string(result.received) +
                   ", on the wire " + std::to_string(sent) + "/" + std::to_string(sockets.delivered));
    FUZZ_CHECK(sockets.AllClosed(), context + "a socket was left open");
    if (!WindowAddressOfBothKinds(typed, page, window))
        return;
    FUZZ_CHECK(result.Completed(), context + "failed with " + Escaped(kurvane::OutcomeText(result)) + " " +
                                       Escaped(result.cause) + " where the window completed");
    FUZZ_CHECK(sockets.requests == windowRequests, context + "requests differ from the window's");
    FUZZ_CHECK(result.sent == window.sent && result.received == window.received && result.images == window.images,
               context + "figures differ from the window's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const TemplateFile templateFile;
    const std::vector<std::string_view> fields = kurvane::fuzz::SplitFields(kurvane::fuzz::AsText(data, size), 3);
    const std::string typed(fields[0]);
    const std::string_view options = fields[1];
    const std::string_view page = fields[2];
    const unsigned flags = options.empty() ? 0 : static_cast<unsigned char>(options[0]);
    const bool images = (flags & 1) == 0;
    const int port = (flags & 2) != 0 ? 8080 : 80;
    const std::size_t pieceSize = PieceSize(options);

    MemorySockets sockets(page, pieceSize);
    kurvane::Measurement measurement(sockets, kurvane::MeasurementConfig{templateFile.Path(), "."});
    NullObserver observer;
    const kurvane::Settings settings{typed, "128", "0.3", std::to_string(port), images};
    const kurvane::RunOutcome result = measurement.Run(settings, observer);
    const Expected expected = Predict(typed, images, page, pieceSize);

    const std::string context = "address " + Escaped(typed) + ", images " + (images ? "on" : "off") + ": ";
    FUZZ_CHECK(result.end == expected.end && result.failure == expected.failure,
               context + "ended with " + Escaped(kurvane::OutcomeText(result)) + ", model " +
                   Escaped(kurvane::FailureMessage(expected.failure)));
    FUZZ_CHECK(result.fetches.size() == expected.fetches.size(), context + std::to_string(result.fetches.size()) +
                                                                     " fetches, model " +
                                                                     std::to_string(expected.fetches.size()));
    FUZZ_CHECK(sockets.requests.size() == result.fetches.size(),
               context + std::to_string(sockets.requests.size()) + " requests sent");
    std::int64_t sent = 0;
    for (std::size_t i = 0; i < result.fetches.size(); ++i) {
        const kurvane::FetchRecord& fetch = result.fetches[i];
        FUZZ_CHECK(fetch.host == expected.fetches[i].host && fetch.path == expected.fetches[i].path,
                   context + "fetch " + std::to_string(i) + " host " + Escaped(fetch.host) + " path " +
                       Escaped(fetch.path) + ", model " + Escaped(expected.fetches[i].host) + " " +
                       Escaped(expected.fetches[i].path));
        FUZZ_CHECK(fetch.host.find('/') == std::string::npos && !fetch.path.empty() && fetch.path[0] == '/',
                   context + "host " + Escaped(fetch.host) + " path " + Escaped(fetch.path));
        FUZZ_CHECK(sockets.requests[i] == kurvane::ExpandTemplate(kTemplate, fetch.path, fetch.host, port),
                   context + "request " + Escaped(sockets.requests[i]));
        sent += static_cast<std::int64_t>(sockets.requests[i].size());
    }
    FUZZ_CHECK(result.sent == sent && result.received == sockets.delivered,
               context + "counted " + std::to_string(result.sent) + "/" + std::to_string(result.received) +
                   ", on the wire " + std::to_string(sent) + "/" + std::to_string(sockets.delivered));
    FUZZ_CHECK(result.images == expected.GifCount,
               context + "images " + std::to_string(result.images) + ", model " + std::to_string(expected.GifCount));
    FUZZ_CHECK(result.fetches.size() <= 1 + static_cast<std::size_t>(result.images), context + "too many fetches");
    FUZZ_CHECK(sockets.AllClosed(), context + "a socket was left open");
    FUZZ_CHECK(result.settings.packetSize == 128 && result.settings.packetPrice == 0.3 &&
                   result.settings.port == port && result.settings.loadImages == images,
               context + "settings used");
    CheckCommandAddresses(typed, settings, page, pieceSize, result, sockets.requests);
    return 0;
}

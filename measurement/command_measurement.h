// One address as kurvane-measure measures it: the window's fetches for every
// address the window accepts, and beyond them https://, a port in the address,
// IPv6, redirects, a time limit, and every resource a browser fetches. It takes
// the values the command has already checked; nothing here corrects them.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "http/browser_requests.h"
#include "http/message/template_file.h"
#include "measurement/run_outcome.h"
#include "net/sockets.h"
#include "net/tls.h"

namespace kurvane {

// How the command's fetches reach their servers: each fetch on a connection
// of its own with the request from header.cfg (the figures it has always
// given), or as a browser does (connections kept per origin, HTTP/2, the
// browser's requests).
enum class Transport { PerFetch, Browser };

struct CommandConfig {
    std::string templatePath = kTemplateFileName;
    int port = 80;  // for http:// addresses and references that name none
    bool loadImages = true;  // the GIF images the page shows (with Resources::Gif)
    Resources resources = Resources::Gif;
    TlsOptions tls{};
    bool followRedirects = false;  // 301, 302, 303, 307 and 308
    int maxRedirects = 10;  // redirects followed per fetch; one more ends it
    // The whole measurement, all its fetches together, ends after this long.
    std::optional<std::chrono::milliseconds> maxTime{};
    int parallel = 1;  // requisites fetched at once, with Resources::All
    bool parallelGiven = false;  // the browser's transport fetches as many at once as a browser unless told
    Transport transport = Transport::PerFetch;
    bool http2 = true;  // with Transport::Browser: offer h2 over TLS
    const BrowserRequestTable* browserRequests = nullptr;  // with Transport::Browser
    std::vector<HeaderEdit> headers;  // added to, replaced in or removed from every request
    std::chrono::milliseconds idleTimeout{60'000};  // an HTTP/2 stream that hears nothing for this long fails
    bool spare = true;  // with Transport::Browser: a spare TLS connection beside the page's first, as a browser starts
};

class CommandMeasurement {
public:
    CommandMeasurement(Sockets& sockets, CommandConfig config);
    ~CommandMeasurement();

    RunOutcome Measure(const std::string& address);

private:
    Sockets& sockets_;
    CommandConfig config_;
    TlsClient tls_;
};

}  // namespace kurvane

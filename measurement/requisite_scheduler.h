// The fetches of a page's requisites: each over a connection of its own, up to
// a number at once, with results taken in the order the requisites were found,
// so that what is fetched and reported does not depend on how many run at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/connection.h"
#include "measurement/fetch_record.h"
#include "page/requisite_finder.h"
#include "net/tls.h"

namespace kurvane {

inline constexpr int kMaxParallelFetches = 16;

// How every requisite is asked for.
struct RequisiteFetchRules {
    std::string templateBytes;  // the request template, read once for the whole page
    int httpPort = 80;  // for http:// URLs without a port, as for the page
    bool followRedirects = false;
    int maxRedirects = 10;
    std::optional<std::chrono::steady_clock::time_point> deadline;  // no fetch starts after it
};

// One requisite's fetches (a redirect adds one per hop) and, for stylesheets
// and frames, the decoded body to parse.
struct RequisiteResult {
    Requisite requisite;
    std::vector<FetchRecord> fetches;
    std::string body;
    bool bodyUsable = false;  // a stylesheet or document a browser would use
};

// Fetches one requisite on the given sockets; safe to run on several threads,
// each with sockets of its own.
RequisiteResult FetchRequisite(const Requisite& requisite, Sockets& sockets, Resolver& resolver, TlsClient& tls,
                               const RequisiteFetchRules& rules);

struct RequisiteRunSetup {
    int parallel = 1;
    // Sockets for the second and later fetches at once; without it one at a time.
    std::function<std::unique_ptr<Sockets>()> moreSockets;
};

struct RequisiteRunEnd {
    bool timeLimitReached = false;
    std::size_t notFetched = 0;  // requisites left when the time limit ran out
};

// Fetches the first requisites and whatever the finder adds as stylesheets and
// frames arrive; each result goes to taken, in discovery order, on this thread.
RequisiteRunEnd FetchAllRequisites(std::vector<Requisite> first, RequisiteFinder& finder, Sockets& sockets,
                                   Resolver& resolver, TlsClient& tls, const RequisiteFetchRules& rules,
                                   const RequisiteRunSetup& setup, const std::function<void(RequisiteResult&)>& taken);

}  // namespace kurvane

// The fetches of a page's requisites: up to a number at once, with results
// taken in the order the requisites were found, so that what is fetched and
// reported does not depend on how many run at once. Stylesheets and frame
// documents start first, as in a browser, and what they bring in is found as
// soon as those found before them are done.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "measurement/run_outcome.h"
#include "page/requisite_finder.h"

namespace kurvane {

inline constexpr int kMaxParallelFetches = 16;  // what --parallel allows
inline constexpr int kBrowserFetchesAtOnce = 100;  // a browser's transport: as many as an HTTP/2 server takes at first

// One requisite's fetches (a redirect adds one per hop) and, for stylesheets
// and frames, the decoded body to parse.
struct RequisiteResult {
    Requisite requisite;
    std::vector<FetchRecord> fetches;
    std::string body;
    bool bodyUsable = false;  // a stylesheet or document a browser would use
};

// Fetches one requisite that was found (and so waited) from a point in time on;
// called on several threads at once.
using RequisiteFetcher = std::function<RequisiteResult(const Requisite&, std::chrono::steady_clock::time_point found)>;

// Whether the finder reads the body of a requisite of this kind.
bool IsParsed(RequisiteKind kind);

struct SchedulerSetup {
    int parallel = 1;  // fetches at once
    std::optional<std::chrono::steady_clock::time_point> deadline;  // no fetch starts after it
};

struct RequisiteRunEnd {
    bool timeLimitReached = false;
    std::size_t notFetched = 0;  // requisites left when the time limit ran out
};

// Fetches the first requisites and whatever the finder adds as stylesheets and
// frames arrive; each result goes to taken, in discovery order, on this thread.
RequisiteRunEnd FetchAllRequisites(std::vector<Requisite> first, RequisiteFinder& finder, const RequisiteFetcher& fetch,
                                   const SchedulerSetup& setup, const std::function<void(RequisiteResult&)>& taken);

}  // namespace kurvane

// A fetch's timings as the reports draw them: each phase's duration in
// microseconds, -1 for a phase that did not happen (no lookup, no connection
// of its own, no answer), laid out as HAR lays them: the phases follow one
// another from the fetch's start, TLS inside the connect phase, and any time
// the fetch waited (for its turn, for a connection) counted as blocked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/transport/timings.h"

namespace kurvane {

inline constexpr std::int64_t kNoPhase = -1;

struct FetchPhases {
    bool known = false;  // the fetch has a start; else every phase is kNoPhase
    std::int64_t start = 0;  // from the measurement's start to the fetch's (queued, else started)
    std::int64_t blocked = kNoPhase;
    std::int64_t dns = kNoPhase;
    std::int64_t connect = kNoPhase;  // TLS included
    std::int64_t ssl = kNoPhase;
    std::int64_t send = kNoPhase;
    std::int64_t wait = kNoPhase;  // from the request sent to the first byte of the answer
    std::int64_t receive = kNoPhase;  // from the first byte to the last

    // The phases that happened added up (ssl is inside connect): the fetch's whole time.
    std::int64_t Total() const;
};

// Microseconds as milliseconds with up to three decimals ("12.5"); "-1" for kNoPhase.
std::string MillisecondsText(std::int64_t micros, std::string_view decimalSeparator = ".");

FetchPhases PhasesOf(const FetchTimings& timings, Clock::time_point measurementStart);

}  // namespace kurvane

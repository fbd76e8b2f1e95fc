// What a measurement returns: how it ended, the bytes, the images, every fetch
// made. The front ends (the window, the command's text and JSON) render it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "http/fetch_result.h"
#include "page/requisite.h"

namespace kurvane {

inline constexpr std::int32_t kDefaultPacketSize = 128;  // bytes per packet
inline constexpr double kDefaultPacketPrice = 0.3;  // yen per packet

// One fetch as the run made it: the page, a redirect, an image or another requisite.
struct FetchRecord : FetchResult {
    RequisiteKind kind = RequisiteKind::Document;  // the page and its redirects are documents
    std::string referrer;  // the document or stylesheet that named it; empty for the page
};

// What a measurement fetches besides the page: the GIF images its IMG tags
// show, as the window does, or everything a browser fetches to show it.
enum class Resources { Gif, All };

// The settings a measurement ended up with, after corrections.
struct UsedSettings {
    std::int32_t packetSize = kDefaultPacketSize;
    double packetPrice = kDefaultPacketPrice;
    int port = 80;
    bool loadImages = true;
};

struct RunOutcome {
    Error error;  // why the measurement ended before its report; none when it completed
    std::int64_t sent = 0;  // bytes of every request
    std::int64_t received = 0;  // bytes of every response
    std::int32_t images = 0;  // distinct GIF images counted
    std::vector<FetchRecord> fetches;  // in the order they were made, a failed one included
    UsedSettings settings;
    bool timeLimitReached = false;  // the time limit ran out; fetches still queued were not made
    std::size_t fetchesSkipped = 0;  // images or requisites not fetched when the time limit ran out
    bool requisiteBoundReached = false;  // the page named more requisites than are fetched
    Resources resources = Resources::Gif;
    // Every connection made, with its overhead: its wire bytes less its fetches' own.
    // The fetches' bytes and the overheads add up to sent and received.
    std::vector<ConnectionRecord> connections;
    std::chrono::system_clock::time_point startedAt{};  // by the wall clock, for reports that give dates
    Clock::time_point started{};  // the same moment on the clock the timings use

    bool Completed() const { return !error; }
    // Reached its report with every response whole and every fetch made.
    bool Whole() const;
};

// Keeps the connections in the outcome, each with its overhead worked out
// from the fetches' shares of it.
void SettleConnections(std::vector<ConnectionRecord> connections, RunOutcome& outcome);

// Whether the window shows the failure in its error box rather than its message area.
bool ShownInErrorBox(const Error& error);

// What the user is shown for an outcome that did not complete, as UTF-8 text
// with the line breaks it has always had: the failure's message, or the error
// box's text (full stop included). Empty for a completed one.
std::string OutcomeText(const RunOutcome& outcome);

}  // namespace kurvane

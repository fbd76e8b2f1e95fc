// The status line on standard error while a list of addresses is measured:
// one line rewritten in place (addresses done of all, failures, bytes and yen
// so far, time taken and an estimate of the time left), cleared before any
// other line is written and at the end, so it never mixes with them.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/options.h"

namespace kurvane {

// Whether to show it: for more than one address (or a list read from a file)
// when the stream is a terminal, unless the options say otherwise.
bool ProgressWanted(ProgressMode mode, const CommandOptions& options, std::FILE* stream);

struct ProgressCounts {
    std::size_t done = 0;
    std::size_t failed = 0;
    std::int64_t bytes = 0;  // sent and received of the addresses done
    std::string charge;  // yen for those bytes, as the running totals price them
};

// "3/10 done, 1 failed, 52340 bytes, 123.6 yen, 0:12 elapsed, about 0:28 left"
std::string ProgressText(const ProgressCounts& counts, std::size_t total, std::chrono::seconds elapsed);

class ProgressLine {
public:
    // shown false: every call does nothing.
    ProgressLine(std::FILE* stream, bool shown, std::size_t total);

    // Rewrites the line (cut to the terminal's width: a line that wraps cannot be taken back).
    void Show(const ProgressCounts& counts);
    // Takes the line away, if one is shown.
    void Clear();

private:
    std::FILE* stream_;
    bool shown_;
    std::size_t total_;
    std::chrono::steady_clock::time_point start_;
    bool drawn_ = false;
};

}  // namespace kurvane

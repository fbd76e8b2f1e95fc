/*
 * Draws the status line for a list of addresses on a stream. ProgressWanted decides whether it is
 * shown at all. ProgressText builds the text from the counts and the seconds since the
 * ProgressLine was constructed, and Show rewrites the line in place, cut to the terminal's width.
 * Clear erases it only after Show has drawn it, so callers can clear before writing any other line
 * and again at the end.
 */
#include "cli/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace kurvane {

namespace {

constexpr const char* kEraseLine = "\r\033[K";  // to the line's start, then erase to its end

// "0:07", "12:34", "1:02:03"
std::string Duration(std::chrono::seconds span)
{
    const long long total = span.count();
    const long long hours = total / 3600;
    // 3723 seconds gives 1 hour, 3723 / 60 = 62 minutes with 62 % 60 = 2 left, and 3723 % 60 = 3
    // seconds: "1:02:03".
    const long long minutes = total / 60 % 60;
    const long long seconds = total % 60;
    char text[32];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, seconds);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", minutes, seconds);
    return text;
}

// Columns of the terminal the stream is on; 0 when it is none or does not say.
std::size_t Columns(std::FILE* stream)
{
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

// At most width characters (the text is ASCII but for the locale's separator).
std::string CutTo(std::string text, std::size_t width)
{
    // A width of 80 keeps at most 79 characters, so the last column stays free. A width of 0 (no
    // terminal) keeps the whole text.
    if (width > 0 && text.size() >= width)
        text.resize(width - 1);
    return text;
}

}  // namespace

bool ProgressWanted(ProgressMode mode, const CommandOptions& options, std::FILE* stream)
{
    if (mode != ProgressMode::Auto)
        return mode == ProgressMode::On;
    // One input file counts as a list even if it holds a single address.
    const bool list = options.addresses.size() > 1 || !options.inputFiles.empty();
    return list && isatty(fileno(stream)) == 1;
}

std::string ProgressText(const ProgressCounts& counts, std::size_t total, std::chrono::seconds elapsed)
{
    std::string text = std::to_string(counts.done) + "/" + std::to_string(total) + " done";
    if (counts.failed > 0)
        text += ", " + std::to_string(counts.failed) + " failed";
    text +=
        ", " + std::to_string(counts.bytes) + " bytes, " + counts.charge + " yen, " + Duration(elapsed) + " elapsed";
    // There is no estimate before the first address ends, which would divide by zero, and none
    // once all are done.
    if (counts.done > 0 && counts.done < total) {
        // The time per address done, times those left: 12 s for 3 of 10 gives 12 * 7 / 3 = 28 s,
        // in whole seconds.
        const auto left = elapsed * static_cast<long long>(total - counts.done) / static_cast<long long>(counts.done);
        text += ", about " + Duration(left) + " left";
    }
    return text;
}

ProgressLine::ProgressLine(std::FILE* stream, bool shown, std::size_t total)
    : stream_(stream), shown_(shown), total_(total), start_(std::chrono::steady_clock::now())
{
}

void ProgressLine::Show(const ProgressCounts& counts)
{
    if (!shown_)
        return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
    const std::string line = CutTo(ProgressText(counts, total_, elapsed), Columns(stream_));
    std::fputs((kEraseLine + line).c_str(), stream_);
    std::fflush(stream_);
    // This lets Clear skip the erase when nothing was ever drawn.
    drawn_ = true;
}

void ProgressLine::Clear()
{
    if (!drawn_)
        return;
    std::fputs(kEraseLine, stream_);
    std::fflush(stream_);
    drawn_ = false;
}

}  // namespace kurvane

#include "cli/fetch_phases.h"

#include <algorithm>

namespace kurvane {

namespace {

std::int64_t Micros(Clock::duration span)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(span).count();
}

// A phase with both ends, never negative; kNoPhase without them.
std::int64_t Span(const Moment& from, const Moment& to)
{
    if (!from || !to)
        return kNoPhase;
    return std::max<std::int64_t>(0, Micros(*to - *from));
}

std::int64_t Happened(std::int64_t phase) { return std::max<std::int64_t>(0, phase); }

// The latest moment the fetch is known to have reached.
Clock::time_point LastMoment(const FetchTimings& timings, Clock::time_point start)
{
    Clock::time_point last = start;
    for (const Moment& moment : {timings.started, timings.connection.dnsEnd, timings.connection.connectEnd,
                                 timings.sendEnd, timings.firstByte, timings.lastByte}) {
        if (moment)
            last = std::max(last, *moment);
    }
    return last;
}

}  // namespace

std::string MillisecondsText(std::int64_t micros, std::string_view decimalSeparator)
{
    if (micros < 0)
        return "-1";
    std::string text = std::to_string(micros / 1000);
    const std::int64_t rest = micros % 1000;
    if (rest != 0) {
        std::string fraction = std::to_string(1000 + rest).substr(1);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += std::string(decimalSeparator) + fraction;
    }
    return text;
}

std::int64_t FetchPhases::Total() const
{
    return Happened(blocked) + Happened(dns) + Happened(connect) + Happened(send) + Happened(wait) + Happened(receive);
}

FetchPhases PhasesOf(const FetchTimings& timings, Clock::time_point measurementStart)
{
    FetchPhases phases;
    const Moment begun = timings.queued ? timings.queued : timings.started;
    if (!begun)
        return phases;
    phases.known = true;
    phases.start = std::max<std::int64_t>(0, Micros(*begun - measurementStart));
    const ConnectionTimings& connection = timings.connection;
    phases.dns = Span(connection.dnsStart, connection.dnsEnd);
    phases.connect = Span(connection.connectStart, connection.connectEnd);
    phases.ssl = Span(connection.tlsStart, connection.tlsEnd);
    phases.send = Span(timings.sendStart, timings.sendEnd);
    if (timings.sendEnd) {
        // An answer that never came still kept the fetch waiting until it gave up.
        phases.wait = Span(timings.sendEnd, timings.firstByte ? timings.firstByte : timings.lastByte);
        phases.receive = Span(timings.firstByte, timings.lastByte);
    }
    // Whatever is not a phase of its own, up to the request (or to where a failed
    // fetch ended), is time spent waiting: for its turn, a lookup, a connection.
    const Clock::time_point until = timings.sendStart ? *timings.sendStart : LastMoment(timings, *begun);
    phases.blocked =
        std::max<std::int64_t>(0, Micros(until - *begun) - Happened(phases.dns) - Happened(phases.connect));
    return phases;
}

}  // namespace kurvane

// One measurement: from reading and correcting the settings to the last byte
// received. It returns what happened as data (how it ended, the bytes, the
// images, each fetch, the settings it used); the front ends turn that into text.
#pragma once

#include <chrono>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <optional>

#include "net/connection.h"
#include "measurement/fetch_record.h"
#include "http/request.h"
#include "measurement/run_state.h"
#include "net/tls.h"

namespace kurvane {

inline constexpr std::size_t kReceiveBufferSize = 10241;  // bytes per receive call the scanner sees

// The settings as typed: the measurement converts and corrects them as the
// window has always done (a text that is not a number falls back to its default).
struct Settings {
    std::string address;  // exactly as typed
    std::string packetSize;  // bytes per packet
    std::string packetPrice;  // yen per packet, in the user's number format
    std::string port;
    bool loadImages = true;  // fetch the GIF images the page shows
};

enum class Setting { PacketSize, PacketPrice, Port };
enum class CorrectionReason { NotANumber, OutOfRange };

// What a front end implements: corrections and the beep happen while the
// measurement goes on, so they show even when it then fails.
class SettingsObserver {
public:
    virtual ~SettingsObserver() = default;
    virtual void SettingCorrected(Setting setting, CorrectionReason reason, const std::string& newText) = 0;
    virtual void Beep() = 0;
};

// What a measurement fetches besides the page: the GIF images its IMG tags
// show, as the window does, or everything a browser fetches to show it.
enum class Resources { Gif, All };

enum class RunEnd {
    Completed,  // every fetch done: the figures can be reported
    Failed,  // a fetch could not be made; failure says which way
    TemplateFileError,  // header.cfg could not be read; fileError says why
    OutOfMemory,  // the image queue could not grow
};

// The message for a failure, as UTF-8 text with the line breaks it has always had.
const char* FailureMessage(Failure failure);

// The settings a measurement ended up with, after corrections.
struct UsedSettings {
    std::int32_t packetSize = kDefaultPacketSize;
    double packetPrice = kDefaultPacketPrice;
    int port = kDefaultPort;
    bool loadImages = true;
};

struct RunOutcome {
    RunEnd end = RunEnd::Failed;
    Failure failure = Failure::None;
    std::string cause;  // the system's reason for a failure, when it gave one ("Connection refused")
    FileError fileError;  // for TemplateFileError
    std::int64_t sent = 0;  // bytes of every request
    std::int64_t received = 0;  // bytes of every response
    std::int32_t images = 0;  // distinct GIF images counted
    std::vector<FetchRecord> fetches;  // in the order they were made, a failed one included
    UsedSettings settings;
    bool timeLimitReached = false;  // maxTime ran out; fetches still queued were not made
    std::size_t fetchesSkipped = 0;  // images or requisites not fetched when the time limit ran out
    bool requisiteBoundReached = false;  // the page named more requisites than are fetched
    Resources resources = Resources::Gif;

    bool Completed() const { return end == RunEnd::Completed; }
    // Reached its report with every response whole and every fetch made.
    bool Whole() const;
};

// What the user is shown for an outcome that did not complete: the failure's
// message, or the error box's text (full stop included) for a template file
// error or a full image queue. Empty for a completed one.
std::string OutcomeText(const RunOutcome& outcome);

struct MeasurementConfig {
    std::string templatePath = kTemplateFileName;
    std::string decimalSeparator = ".";  // of the user's number format
    // The command's addresses: https://, a port in the address, IPv6, name
    // lookups through the resolver. The window leaves it off and keeps its IPv4 rules.
    bool commandAddresses = false;
    TlsOptions tls{};
    bool followRedirects = false;  // 301, 302, 303, 307 and 308 (command addresses only)
    int maxRedirects = 10;  // redirects followed per fetch; one more ends the run
    // The whole measurement, all its fetches together, ends after this long.
    std::optional<std::chrono::milliseconds> maxTime{};
    Resources resources = Resources::Gif;  // All: command addresses only
    int parallel = 1;  // requisites fetched at once, with All
    // Sockets for each further fetch at once; parallel needs them.
    std::function<std::unique_ptr<Sockets>()> moreSockets{};
};

// The price's default text in the user's number format ("0.3" or "0,3").
std::string DefaultPriceText(const std::string& decimalSeparator);

class Measurement {
public:
    // Without a resolver the system's is used (for the command's addresses only).
    Measurement(Sockets& sockets, MeasurementConfig config, Resolver* resolver = nullptr);
    ~Measurement();

    RunOutcome Run(const Settings& settings, SettingsObserver& observer);

    // The state the last run left, for tests that look inside.
    const RunState& State() const { return state_; }

private:
    Sockets& sockets_;
    MeasurementConfig config_;
    std::unique_ptr<Resolver> ownResolver_;
    Resolver* resolver_;
    TlsClient tls_;
    RunState state_;
};

}  // namespace kurvane

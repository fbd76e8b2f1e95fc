// One measurement: from reading and correcting the settings to the last byte
// received. It returns what happened as data (how it ended, the bytes, the
// images, each fetch, the settings it used); the front ends turn that into text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <optional>

#include "measure/connection.h"
#include "measure/request.h"
#include "measure/run_state.h"
#include "measure/tls.h"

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

// One connection's worth: the page, a redirect, or one image.
// Why a response ended before all of it arrived; a window measurement counts
// such a response as it always has, the command reports it as cut short.
enum class CutShort {
    No,
    ByError,  // the connection failed: reset, or no byte within the idle time-out; cause says which
    ShortOfDeclaredLength,  // the server closed before the Content-Length it announced
    ByTimeLimit,  // the measurement's own time limit (maxTime) ran out
};

struct FetchRecord {
    std::string host;
    std::string path;
    std::int64_t sent = 0;  // bytes sent on the connection (over TLS: every byte on the TCP socket)
    std::int64_t received = 0;  // bytes received on it, likewise
    std::string url{};  // absolute: "https://host:8443/path"
    int status = 0;  // of the response's status line; 0 when it had none
    std::string contentType{};  // empty when the response named none
    std::string location{};  // of a 3xx answer, resolved to an absolute URL; else empty
    std::optional<TlsDetails> tls{};  // for an https fetch whose handshake completed
    CutShort cutShort = CutShort::No;
    std::string cutCause{};  // the system's reason for ByError
    std::int64_t declaredLength = -1;  // Content-Length of the response, -1 when it gave none
    std::int64_t bodyReceived = 0;  // bytes of the response's body that arrived (decrypted)

    bool Complete() const { return cutShort == CutShort::No; }
};

enum class RunEnd {
    Completed,  // every fetch done: the figures can be reported
    Failed,  // a fetch could not be made; failure says which way
    TemplateFileError,  // header.cfg could not be read; fileError says why
    OutOfMemory,  // the image queue could not grow
};

// Each way a measurement can fail, with the message the user is shown for it.
enum class Failure {
    None,
    ImageNotWanted,  // the address names a GIF while images are off
    BadAddress,  // an address that starts with "/" or holds "//"
    SocketError,  // no socket could be created
    CannotConnect,  // the host has no entry, or the connection was not made
    CannotSend,  // the request could not be sent
    // Only for the command's addresses:
    MalformedAddress,  // the typed address has no host, a bad port or a broken IPv6 literal
    TlsFailed,  // the TLS handshake or the certificate check failed; cause says why
    TooManyRedirects,  // more redirects than the limit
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
    std::size_t fetchesSkipped = 0;  // images left in the queue when the time limit ran out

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

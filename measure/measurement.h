// One measurement: from reading and correcting the settings to the last byte
// received. It returns what happened as data (how it ended, the bytes, the
// images, each fetch, the settings it used); the front ends turn that into text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "measure/request.h"
#include "measure/run_state.h"

namespace kurvane {

class Sockets;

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

// One connection's worth: the page, or one image.
struct FetchRecord {
    std::string host;
    std::string path;
    std::int64_t sent = 0;  // bytes of the request
    std::int64_t received = 0;  // bytes of the response, as received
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

    bool Completed() const { return end == RunEnd::Completed; }
};

// What the user is shown for an outcome that did not complete: the failure's
// message, or the error box's text (full stop included) for a template file
// error or a full image queue. Empty for a completed one.
std::string OutcomeText(const RunOutcome& outcome);

struct MeasurementConfig {
    std::string templatePath = kTemplateFileName;
    std::string decimalSeparator = ".";  // of the user's number format
};

// The price's default text in the user's number format ("0.3" or "0,3").
std::string DefaultPriceText(const std::string& decimalSeparator);

class Measurement {
public:
    Measurement(Sockets& sockets, MeasurementConfig config);

    RunOutcome Run(const Settings& settings, SettingsObserver& observer);

    // The state the last run left, for tests that look inside.
    const RunState& State() const { return state_; }

private:
    Sockets& sockets_;
    MeasurementConfig config_;
    RunState state_;
};

}  // namespace kurvane

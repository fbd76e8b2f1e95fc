// One press of the window's Start button: the settings read and corrected as
// typed, the page fetched over plain HTTP, then each GIF image it shows, every
// fetch through the one fetch path with the window's policies. It returns what
// happened as data; the window turns that into text.
#pragma once

#include <string>

#include "http/message/template_file.h"
#include "measurement/run_outcome.h"
#include "measurement/run_state.h"
#include "net/sockets.h"

namespace kurvane {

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

// What the window implements: corrections and the beep happen while the
// measurement goes on, so they show even when it then fails.
class SettingsObserver {
public:
    virtual ~SettingsObserver() = default;
    virtual void SettingCorrected(Setting setting, CorrectionReason reason, const std::string& newText) = 0;
    virtual void Beep() = 0;
};

struct WindowConfig {
    std::string templatePath = kTemplateFileName;
    std::string decimalSeparator = ".";  // of the user's number format
};

// The price's default text in the user's number format ("0.3" or "0,3").
std::string DefaultPriceText(const std::string& decimalSeparator);

class WindowMeasurement {
public:
    WindowMeasurement(Sockets& sockets, WindowConfig config) : sockets_(sockets), config_(std::move(config)) {}

    RunOutcome Run(const Settings& settings, SettingsObserver& observer);

    // The state the last run left, for tests that look inside.
    const RunState& State() const { return state_; }

private:
    Sockets& sockets_;
    WindowConfig config_;
    RunState state_;
};

// After a fetch: when images are wanted and the queue is not empty, sets
// ImageMode, TargetAddress and ImagePath for the next fetch from the queue's
// first entry, removes it, and answers true (with the port an absolute
// reference names, if any). typedAddress is the address as typed.
bool TakeNextImage(RunState& state, bool imagesWanted, const std::string& typedAddress, std::optional<int>& imagePort);

}  // namespace kurvane

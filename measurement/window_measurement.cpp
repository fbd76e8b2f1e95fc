/*
 * Runs one window measurement as steps over the RunState it is given. The steps reset the state,
 * read and correct the packet settings and port, and check whether the address is itself a GIF.
 * They then fetch the page and, one after another, each image in the queue until a fetch fails or
 * the queue runs dry. While the page is fetched, its scan fills the image queue and the GIF count.
 * TakeNextImage turns the queue's first entry into the next target. Corrections go to the observer
 * as they happen, and Finish gathers the counts and fetches into the outcome.
 */
#include "measurement/window_measurement.h"

#include "address/window_address.h"
#include "base/bytes.h"
#include "gif/page_scan.h"
#include "http/template_composer.h"
#include "http/transport/window_connections.h"

namespace kurvane {

namespace {

// Packet sizes share this bound, so 65535 is kept and 65536 is corrected.
constexpr std::int32_t kPortLimit = 65536;  // ports and packet sizes stay below this
constexpr double kPriceLimit = 65536;  // yen per packet stays below this

class WindowSteps {
public:
    WindowSteps(Sockets& sockets, const WindowConfig& config, RunState& state, const Settings& settings,
                SettingsObserver& observer)
        : connections_(sockets), composer_(config.templatePath), config_(config), state_(state), settings_(settings),
          observer_(observer)
    {
    }

    RunOutcome Execute()
    {
        // The reset comes first so that counts and a queue left by the previous run do not carry
        // over.
        Reset();
        ReadPacketSettings();
        // The range check runs after the parse, so a size typed as "0" parses and is then
        // corrected to 128 as out of range.
        CheckRanges();
        ReadPort();
        Error stop = CheckDirectImage();
        // The first pass fetches the typed address, and each later pass fetches the image
        // TakeNextImage set up. The loop ends on an error, an empty queue, or images being turned
        // off.
        while (!stop) {
            stop = Fetch();
            if (stop || !TakeNextImage(state_, settings_.loadImages, settings_.address, imagePort_))
                break;
        }
        return Finish(std::move(stop));
    }

private:
    void Reset()
    {
        state_.ImageMode = false;
        state_.GifCount = 0;
        state_.RunReceived = 0;
        state_.RunSent = 0;
        state_.imageQueue.Clear();
        state_.TargetAddress = Trim(settings_.address);
    }

    // A packet setting that is not a number resets both, without a word.
    void ReadPacketSettings()
    {
        const std::optional<std::int32_t> size = TextToInt(settings_.packetSize);
        // The price is parsed only when the size parses. With a size of "abc" and a price of
        // "0.5", both fall back to their defaults and two corrections are reported.
        const std::optional<double> price =
            size ? TextToFloat(settings_.packetPrice, config_.decimalSeparator) : std::nullopt;
        if (size && price) {
            state_.PacketSize = *size;
            state_.PacketPrice = *price;
            return;
        }
        state_.PacketSize = kDefaultPacketSize;
        state_.PacketPrice = kDefaultPacketPrice;
        observer_.SettingCorrected(Setting::PacketSize, CorrectionReason::NotANumber, "128");
        observer_.SettingCorrected(Setting::PacketPrice, CorrectionReason::NotANumber,
                                   DefaultPriceText(config_.decimalSeparator));
    }

    void CheckRanges()
    {
        if (state_.PacketSize <= 0 || state_.PacketSize >= kPortLimit) {
            state_.PacketSize = kDefaultPacketSize;
            observer_.SettingCorrected(Setting::PacketSize, CorrectionReason::OutOfRange, "128");
        }
        if (state_.PacketPrice <= 0 || state_.PacketPrice >= kPriceLimit) {
            state_.PacketPrice = kDefaultPacketPrice;
            observer_.SettingCorrected(Setting::PacketPrice, CorrectionReason::OutOfRange,
                                       DefaultPriceText(config_.decimalSeparator));
        }
    }

    void ReadPort()
    {
        const std::optional<std::int32_t> value = TextToInt(settings_.port);
        // A non-number becomes 0 here so that it fails the range check. Its reason is still
        // NotANumber, because value is empty.
        port_ = value.value_or(0);
        if (port_ >= kPortLimit || port_ <= 0) {
            observer_.Beep();
            port_ = kDefaultPort;
            observer_.SettingCorrected(Setting::Port,
                                       value ? CorrectionReason::OutOfRange : CorrectionReason::NotANumber,
                                       std::to_string(kDefaultPort));
        }
    }

    Error CheckDirectImage()
    {
        // The match ignores case and looks anywhere in the address, so "host/pic.gif" makes the
        // whole run a single image fetch counted as one GIF.
        if (ContainsIgnoreCase(state_.TargetAddress, ".GIF")) {
            state_.ImageMode = true;
            state_.GifCount = 1;
            state_.ImagePath = DirectImagePath(state_.TargetAddress);
        }
        if (!settings_.loadImages && state_.ImageMode)
            return Error{ErrorKind::ImageNotWanted};
        return {};
    }

    // IPv4, the socket made before the lookup, the port from the field (or the
    // one an image's address names), and the request's length counted before connecting.
    Error Fetch()
    {
        // Prefixes are stripped again before every fetch, image targets included.
        state_.TargetAddress = std::string(WithoutPrefixes(state_.TargetAddress));
        if (IsMalformedAddress(state_.TargetAddress))
            return Error{ErrorKind::BadAddress};
        TargetSplit split = SplitTarget(state_.TargetAddress, state_.ImageMode ? &state_.ImagePath : nullptr);
        state_.HostName = std::move(split.HostName);
        state_.RequestPath = std::move(split.RequestPath);
        FetchTarget target;
        target.host = state_.HostName;
        // The port an image's address names takes precedence over the field's port.
        target.port = imagePort_.value_or(port_);
        target.hostLine = HostAndPort(state_.HostName, target.port);
        target.path = state_.RequestPath;
        target.url = "http://" + target.hostLine + target.path;

        PageScan scan(state_.imageQueue, state_.GifCount);
        // Only the page is scanned, and only when images are wanted; image bodies never add to the
        // queue.
        const bool scanning = settings_.loadImages && !state_.ImageMode;
        const FetchPolicy policy{connections_, composer_, counting_, std::nullopt, kReceiveBufferSize};
        FetchRecord& record = fetches_.emplace_back();
        // Only the FetchResult part of the record is assigned, so a failed fetch still leaves its
        // record behind.
        static_cast<FetchResult&>(record) = FetchOnce(target, policy, scanning ? &scan : nullptr);
        // The bytes are counted before the error is returned, so a failed fetch's traffic is still
        // in the totals.
        state_.RunSent += record.sent;
        state_.RunReceived += record.received;
        return record.error;
    }

    RunOutcome Finish(Error stop)
    {
        RunOutcome outcome;
        outcome.error = std::move(stop);
        outcome.sent = state_.RunSent;
        outcome.received = state_.RunReceived;
        outcome.images = state_.GifCount;
        outcome.fetches = std::move(fetches_);
        // The port reported is the corrected field port, never an image's own.
        outcome.settings = UsedSettings{state_.PacketSize, state_.PacketPrice, port_, settings_.loadImages};
        return outcome;
    }

    WindowConnections connections_;
    TemplateFileComposer composer_;
    CountRequestAndChunks counting_;
    const WindowConfig& config_;
    RunState& state_;
    const Settings& settings_;
    SettingsObserver& observer_;
    int port_ = kDefaultPort;
    std::optional<int> imagePort_;  // the port the current image's address names
    std::vector<FetchRecord> fetches_;
};

}  // namespace

// A separator of "," gives "0,3".
std::string DefaultPriceText(const std::string& decimalSeparator) { return "0" + decimalSeparator + "3"; }

bool TakeNextImage(RunState& state, bool imagesWanted, const std::string& typedAddress, std::optional<int>& imagePort)
{
    // When this returns false, the queue and state are left as they were.
    if (state.imageQueue.Empty() || !imagesWanted)
        return false;
    state.ImageMode = true;
    ImageAddress image = ImageAddressFor(state.imageQueue.First(), typedAddress);
    state.TargetAddress = std::move(image.TargetAddress);
    state.ImagePath = std::move(image.ImagePath);
    // This is overwritten for every image, so an image whose address names no port goes back to
    // the field's port.
    imagePort = image.port;
    state.imageQueue.RemoveFirst();
    return true;
}

RunOutcome WindowMeasurement::Run(const Settings& settings, SettingsObserver& observer)
{
    return WindowSteps(sockets_, config_, state_, settings, observer).Execute();
}

}  // namespace kurvane

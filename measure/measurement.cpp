/*
 * Runs one measurement through a MeasurementSteps object made for each Run call. The steps reset
 * the RunState that Measurement keeps, correct the typed settings through the observer, and then
 * fetch the page and each queued image in turn. Each fetch opens a socket, resolves the host,
 * composes the request from the template, connects, sends, and receives until the server closes.
 * Received page bytes are scanned for image references. The first Stop ends the loop, and Finish
 * packs the state's counters and the fetch records into a RunOutcome.
 */
#include "measure/measurement.h"

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <new>

#include "measure/bytes.h"
#include "measure/images.h"
#include "measure/sockets.h"
#include "resources/texts.h"

namespace kurvane {

namespace {

// Shared by ports and packet sizes: both must fall in 1..65535.
constexpr std::int32_t kPortLimit = 65536;  // ports and packet sizes stay below this
constexpr double kPriceLimit = 65536;  // yen per packet stays below this

// Closes the fetch's socket on every way out of it.
class SocketGuard {
public:
    SocketGuard(Sockets& sockets, SocketHandle s) : sockets_(sockets), s_(s) {}
    ~SocketGuard() { sockets_.Close(s_); }
    // Not copyable, so each guard closes its handle exactly once.
    SocketGuard(const SocketGuard&) = delete;
    SocketGuard& operator=(const SocketGuard&) = delete;

private:
    Sockets& sockets_;
    SocketHandle s_;
};

std::string_view WithoutPrefixes(std::string_view address)
{
    if (StartsWithIgnoreCase(address, "HTTP://"))
        address.remove_prefix(7);
    if (address.substr(0, 2) == "//")
        address.remove_prefix(2);
    return address;
}

// The image path of an address that names a GIF: from its first "/" on.
std::string DirectImagePath(std::string_view address)
{
    const std::string_view rest = WithoutPrefixes(address);
    const std::size_t slash = rest.find('/');
    return std::string(slash == std::string_view::npos ? rest : rest.substr(slash));
}

bool IsMalformedAddress(std::string_view address)
{
    return (!address.empty() && address.front() == '/') || address.find("//") != std::string_view::npos;
}

// The chunk the scanner sees: the received bytes up to the first zero byte.
std::string_view ChunkText(const char* buffer, std::size_t received)
{
    // With 10 bytes received and a zero at index 4, the scanner sees 4 bytes. The whole 10 are
    // still counted, since ReceiveResponse adds n before scanning.
    const void* zero = std::memchr(buffer, 0, received);
    return {buffer, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - buffer) : received};
}

}  // namespace

const char* FailureMessage(Failure failure)
{
    switch (failure) {
    case Failure::None:
        return "";
    case Failure::ImageNotWanted:
        return texts::kImageNotWanted;
    case Failure::BadAddress:
        return texts::kBadAddress;
    case Failure::SocketError:
        return texts::kSocketError;
    case Failure::CannotConnect:
        return texts::kCannotConnect;
    case Failure::CannotSend:
        return texts::kCannotSend;
    }
    // Reached for a value no case names; the caller gets an empty message.
    return "";
}

// Only the failure's message is returned; cause is not part of the text.
std::string OutcomeText(const RunOutcome& outcome)
{
    switch (outcome.end) {
    case RunEnd::Completed:
        return {};
    case RunEnd::Failed:
        return FailureMessage(outcome.failure);
    case RunEnd::TemplateFileError:
        return WithFullStop(outcome.fileError.Text());
    case RunEnd::OutOfMemory:
        return WithFullStop(texts::kCannotInsertLine);
    }
    return {};
}

// The default price text follows the user's separator, so a comma format reports "0,3".
std::string DefaultPriceText(const std::string& decimalSeparator) { return "0" + decimalSeparator + "3"; }

Measurement::Measurement(Sockets& sockets, MeasurementConfig config) : sockets_(sockets), config_(std::move(config)) {}

namespace {

// How a measurement stops before its last fetch is done.
struct Stop {
    RunEnd end = RunEnd::Failed;
    Failure failure = Failure::None;
    std::string cause;
    FileError fileError;
};

// A failed stop with no file error; cause is empty unless the system gave one.
Stop FailedWith(Failure failure, std::string cause = {}) { return Stop{RunEnd::Failed, failure, std::move(cause), {}}; }

// Holds references to the caller's settings and observer and to Measurement's state, so it lives
// for one Run only. fetches_ and buffer_ belong to that run alone.
class MeasurementSteps {
public:
    MeasurementSteps(Sockets& sockets, const MeasurementConfig& config, RunState& state, const Settings& settings,
                     SettingsObserver& observer)
        : sockets_(sockets), config_(config), state_(state), settings_(settings), observer_(observer)
    {
    }

    // The order matters. Reset clears the last run before anything is read. CheckRanges runs after
    // ReadPacketSettings, so it also checks values that parsed but lie out of range. The loop ends
    // on the first stop, or as Completed when TakeNextImage finds no next image.
    RunOutcome Execute()
    {
        Reset();
        ReadPacketSettings();
        CheckRanges();
        ReadPort();
        std::optional<Stop> stop = CheckDirectImage();
        while (!stop) {
            stop = Fetch();
            if (stop || !TakeNextImage(state_, settings_.loadImages, settings_.address))
                break;
        }
        return Finish(std::move(stop).value_or(Stop{RunEnd::Completed, Failure::None, {}, {}}));
    }

private:
    void Reset()
    {
        // ImageMode and GifCount start cleared; CheckDirectImage sets them again when the address
        // names a GIF.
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
        // The price is parsed only when the size parsed. A size of "abc" with a price of "0.5"
        // still resets both and reports two corrections.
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
        // Packet sizes must be 1..65535 and prices above 0 and below 65536; each setting out of
        // range is reset on its own.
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
        // A text that is not a number becomes 0 and so fails the range check. It is reported as
        // NotANumber, while a parsed 0 or 70000 is reported as OutOfRange. The beep comes before
        // the correction.
        port_ = value.value_or(0);
        if (port_ >= kPortLimit || port_ <= 0) {
            observer_.Beep();
            port_ = kDefaultPort;
            observer_.SettingCorrected(Setting::Port,
                                       value ? CorrectionReason::OutOfRange : CorrectionReason::NotANumber,
                                       std::to_string(kDefaultPort));
        }
    }

    std::optional<Stop> CheckDirectImage()
    {
        // The match is on ".GIF" anywhere in the address, in any case. GifCount starts at 1
        // because the image itself is counted.
        if (ContainsIgnoreCase(state_.TargetAddress, ".GIF")) {
            state_.ImageMode = true;
            state_.GifCount = 1;
            state_.ImagePath = DirectImagePath(state_.TargetAddress);
        }
        // Fails before any socket is made, so such a run has no fetch record.
        if (!settings_.loadImages && state_.ImageMode)
            return FailedWith(Failure::ImageNotWanted);
        return std::nullopt;
    }

    std::optional<Stop> Fetch()
    {
        // The prefixes are stripped again on every fetch, and the malformed check runs before a
        // socket exists.
        state_.TargetAddress = std::string(WithoutPrefixes(state_.TargetAddress));
        if (IsMalformedAddress(state_.TargetAddress))
            return FailedWith(Failure::BadAddress);
        const SocketHandle s = sockets_.Socket();
        if (s == kInvalidSocket)
            return FailedWith(Failure::SocketError, sockets_.FailureCause());
        // From here on, every return closes the socket, the failed ones included.
        SocketGuard closeOnExit(sockets_, s);

        // ResolveTarget reports failure through this flag, so it is cleared first.
        state_.ResolveFailed = false;
        const std::uint32_t address = ResolveTarget(state_.TargetAddress, state_, sockets_);
        if (state_.ResolveFailed)
            return FailedWith(Failure::CannotConnect, sockets_.FailureCause());
        // The record is added only after the host resolved. A template error leaves it with zero
        // bytes; a failed connect or send leaves it with the request's size sent.
        FetchRecord& record = fetches_.emplace_back(FetchRecord{state_.HostName, state_.RequestPath, 0, 0});

        std::string RequestText;
        FileError error;
        if (!ComposeRequest(config_.templatePath, port_, state_, RequestText, error))
            return Stop{RunEnd::TemplateFileError, Failure::None, {}, error};
        // The request's bytes count before connecting, so a run that cannot connect still reports
        // them as sent.
        state_.RunSent += static_cast<std::int64_t>(RequestText.size());
        record.sent = static_cast<std::int64_t>(RequestText.size());

        // ReadPort keeps port_ in 1..65535, so the cast loses nothing; htons puts it in network
        // order.
        if (!sockets_.Connect(s, address, htons(static_cast<std::uint16_t>(port_))))
            return FailedWith(Failure::CannotConnect, sockets_.FailureCause());
        if (sockets_.Send(s, RequestText.data(), RequestText.size()) < 0)
            return FailedWith(Failure::CannotSend, sockets_.FailureCause());
        return ReceiveResponse(s, record);
    }

    // Until the server closes; a failed receive ends the response the same way.
    std::optional<Stop> ReceiveResponse(SocketHandle s, FetchRecord& record)
    {
        // Pages are scanned only when images are wanted and the fetch is not an image.
        const bool scan = settings_.loadImages && !state_.ImageMode;
        for (;;) {
            const std::int64_t n = ReceiveNext(s, scan);
            // Zero or a negative count ends the response as complete, with no stop.
            if (n <= 0)
                return std::nullopt;
            // Bytes are counted before scanning, so a run stopped for memory still reports them.
            state_.RunReceived += n;
            record.received += n;
            if (scan && !Scan(ChunkText(buffer_.get(), static_cast<std::size_t>(n))))
                return Stop{RunEnd::OutOfMemory, Failure::None, {}, {}};
        }
    }

    // Bytes nobody reads are only counted, so they need not be copied out; the
    // scanner gets chunks of the receive buffer's size, which its results depend on.
    std::int64_t ReceiveNext(SocketHandle s, bool scan)
    {
        // Receive fills at most kReceiveBufferSize bytes, so ChunkText never reads past the
        // buffer.
        if (scan)
            return sockets_.Receive(s, buffer_.get(), kReceiveBufferSize);
        return sockets_.Discard(s, kDiscardAllArrived);
    }

    // False when the image queue cannot take another entry.
    bool Scan(std::string_view chunk)
    {
        try {
            ScanImageReferences(chunk, state_.imageQueue, state_.GifCount);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    RunOutcome Finish(Stop stop)
    {
        RunOutcome outcome;
        outcome.end = stop.end;
        outcome.failure = stop.failure;
        outcome.cause = std::move(stop.cause);
        outcome.fileError = stop.fileError;
        outcome.sent = state_.RunSent;
        outcome.received = state_.RunReceived;
        outcome.images = state_.GifCount;
        // The records move out of the steps object, so Finish runs once per run.
        outcome.fetches = std::move(fetches_);
        // The settings after correction, as the run used them.
        outcome.settings = UsedSettings{state_.PacketSize, state_.PacketPrice, port_, settings_.loadImages};
        return outcome;
    }

    Sockets& sockets_;
    const MeasurementConfig& config_;
    RunState& state_;
    const Settings& settings_;
    SettingsObserver& observer_;
    // Holds the default until ReadPort replaces it.
    int port_ = kDefaultPort;
    std::vector<FetchRecord> fetches_;
    std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kReceiveBufferSize);
};

}  // namespace

RunOutcome Measurement::Run(const Settings& settings, SettingsObserver& observer)
{
    // A new steps object for each call. state_ outlives it, so State() shows what the last run
    // left.
    return MeasurementSteps(sockets_, config_, state_, settings, observer).Execute();
}

}  // namespace kurvane

/*
 * Runs one measurement for Button1Click, with the results carried as shown text. Run resets
 * Unit1State, corrects the typed fields through the RunObserver and reads the port. It then
 * fetches the page and each image from ListBox1 in turn, one socket per fetch, and scans page
 * bytes for image references. A failure carries its RunEnd and the ready text. A completed run
 * ends with the report that BuildReport writes from the counters, and Finish copies those counters
 * and the fetch records into the RunResult.
 */
#include "measure/run.h"

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <new>

#include "charges/charges.h"
#include "measure/bytes.h"
#include "measure/images.h"
#include "measure/sockets.h"
#include "resources/texts.h"

namespace kurvane {

namespace {

// Ports and packet sizes must both fall in 1..65535.
constexpr std::int32_t kPortLimit = 65536;  // ports and packet sizes stay below this
constexpr double kPriceLimit = 65536;  // yen per packet stays below this

// Closes the fetch's socket on every way out of it.
class SocketGuard {
public:
    SocketGuard(Sockets& sockets, SocketHandle s) : sockets_(sockets), s_(s) {}
    ~SocketGuard() { sockets_.Close(s_); }
    // Copying is deleted, so the handle is closed once.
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
    // A leading slash or any "//" makes the address malformed.
    return (!address.empty() && address.front() == '/') || address.find("//") != std::string_view::npos;
}

// The chunk the scanner sees: the received bytes up to the first zero byte.
std::string_view ChunkText(const char* buffer, std::size_t received)
{
    const void* zero = std::memchr(buffer, 0, received);
    // Bytes after the first zero are not scanned but are still counted.
    return {buffer, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - buffer) : received};
}

}  // namespace

std::string DefaultPriceText(const std::string& decimalSeparator) { return "0" + decimalSeparator + "3"; }

MeasurementRun::MeasurementRun(Sockets& sockets, RunConfig config) : sockets_(sockets), config_(std::move(config)) {}

namespace {

// An early end: the RunEnd and the text the user is shown.
struct Failure {
    RunEnd end;
    std::string text;
};

class Run {
public:
    Run(Sockets& sockets, const RunConfig& config, Unit1State& state, const RunInput& input, RunObserver& observer)
        : sockets_(sockets), config_(config), state_(state), input_(input), observer_(observer)
    {
    }

    // Each step depends on the last: range checks see the parsed values, and the loop stops on the
    // first failure. When no failure occurred, the report is built from the state's final counters
    // and the corrected packet size and price.
    RunResult Execute()
    {
        Reset();
        ReadPacketSettings();
        CheckRanges();
        ReadPort();
        std::optional<Failure> failure = CheckDirectImage();
        while (!failure) {
            failure = Fetch();
            if (failure || !TakeNextImage(state_, input_.loadImages, input_.address))
                break;
        }
        if (failure)
            return Finish(failure->end, std::move(failure->text));
        return Finish(RunEnd::Report, BuildReport(state_.RunSent, state_.RunReceived, state_.GifCount,
                                                  state_.PacketSize, state_.PacketPrice, config_.decimalSeparator));
    }

private:
    void Reset()
    {
        state_.ImageMode = false;
        state_.GifCount = 0;
        state_.RunReceived = 0;
        state_.RunSent = 0;
        state_.ListBox1.Clear();
        state_.TargetAddress = Trim(input_.address);
    }

    // A packet setting that is not a number resets both, without a word.
    void ReadPacketSettings()
    {
        // The price is read only when the size is a number; otherwise both fields fall back and
        // two corrections are sent.
        const std::optional<std::int32_t> size = TextToInt(input_.packetSize);
        const std::optional<double> price =
            size ? TextToFloat(input_.packetPrice, config_.decimalSeparator) : std::nullopt;
        if (size && price) {
            state_.PacketSize = *size;
            state_.PacketPrice = *price;
            return;
        }
        state_.PacketSize = kDefaultPacketSize;
        state_.PacketPrice = kDefaultPacketPrice;
        observer_.FieldCorrected(RunField::PacketSize, CorrectionReason::NotANumber, "128");
        observer_.FieldCorrected(RunField::PacketPrice, CorrectionReason::NotANumber,
                                 DefaultPriceText(config_.decimalSeparator));
    }

    void CheckRanges()
    {
        // Size and price are checked separately, and each one out of range is reset alone.
        if (state_.PacketSize <= 0 || state_.PacketSize >= kPortLimit) {
            state_.PacketSize = kDefaultPacketSize;
            observer_.FieldCorrected(RunField::PacketSize, CorrectionReason::OutOfRange, "128");
        }
        if (state_.PacketPrice <= 0 || state_.PacketPrice >= kPriceLimit) {
            state_.PacketPrice = kDefaultPacketPrice;
            observer_.FieldCorrected(RunField::PacketPrice, CorrectionReason::OutOfRange,
                                     DefaultPriceText(config_.decimalSeparator));
        }
    }

    void ReadPort()
    {
        const std::optional<std::int32_t> value = TextToInt(input_.port);
        // A non-number becomes 0, fails the range, and is reported as NotANumber after the beep.
        port_ = value.value_or(0);
        if (port_ >= kPortLimit || port_ <= 0) {
            observer_.Beep();
            port_ = kDefaultPort;
            observer_.FieldCorrected(RunField::Port,
                                     value ? CorrectionReason::OutOfRange : CorrectionReason::NotANumber,
                                     std::to_string(kDefaultPort));
        }
    }

    std::optional<Failure> CheckDirectImage()
    {
        // Any ".GIF" in the address, in any case, makes the run fetch that image alone, counted as
        // one.
        if (ContainsIgnoreCase(state_.TargetAddress, ".GIF")) {
            state_.ImageMode = true;
            state_.GifCount = 1;
            state_.ImagePath = DirectImagePath(state_.TargetAddress);
        }
        // Images off with a GIF address ends the run before any fetch.
        if (!input_.loadImages && state_.ImageMode)
            return Failure{RunEnd::Message, texts::kImageNotWanted};
        return std::nullopt;
    }

    std::optional<Failure> Fetch()
    {
        state_.TargetAddress = std::string(WithoutPrefixes(state_.TargetAddress));
        if (IsMalformedAddress(state_.TargetAddress))
            return Failure{RunEnd::Message, texts::kBadAddress};
        const SocketHandle s = sockets_.Socket();
        if (s == kInvalidSocket)
            return Failure{RunEnd::Message, texts::kSocketError};
        SocketGuard closeOnExit(sockets_, s);

        // The flag is how ResolveTarget reports failure, so it is cleared first.
        state_.ResolveFailed = false;
        const std::uint32_t address = ResolveTarget(state_.TargetAddress, state_, sockets_);
        if (state_.ResolveFailed)
            return Failure{RunEnd::Message, texts::kCannotConnect};
        // Added once the host resolved, so later failures keep a record.
        FetchRecord& record = fetches_.emplace_back(FetchRecord{state_.HostName, state_.RequestPath, 0, 0});

        std::string RequestText;
        FileError error;
        // A template that cannot be read ends the run as an error box with a full stop.
        if (!ComposeRequest(config_.templatePath, port_, state_, RequestText, error))
            return Failure{RunEnd::ErrorBox, WithFullStop(error.Text())};
        // Counted before connecting, so unsent requests still add to RunSent.
        state_.RunSent += static_cast<std::int64_t>(RequestText.size());
        record.sent = static_cast<std::int64_t>(RequestText.size());

        // port_ is within 1..65535, so the 16-bit cast is lossless.
        if (!sockets_.Connect(s, address, htons(static_cast<std::uint16_t>(port_))))
            return Failure{RunEnd::Message, texts::kCannotConnect};
        if (sockets_.Send(s, RequestText.data(), RequestText.size()) < 0)
            return Failure{RunEnd::Message, texts::kCannotSend};
        return ReceiveResponse(s, record);
    }

    // Until the server closes; a failed receive ends the response the same way.
    std::optional<Failure> ReceiveResponse(SocketHandle s, FetchRecord& record)
    {
        // No scan for an image fetch or when images are off.
        const bool scan = input_.loadImages && !state_.ImageMode;
        for (;;) {
            const std::int64_t n = ReceiveNext(s, scan);
            if (n <= 0)
                return std::nullopt;
            state_.RunReceived += n;
            record.received += n;
            // A full ListBox1 ends the run as an error box.
            if (scan && !Scan(ChunkText(buffer_.get(), static_cast<std::size_t>(n))))
                return Failure{RunEnd::ErrorBox, WithFullStop(texts::kCannotInsertLine)};
        }
    }

    // Bytes nobody reads are only counted, so they need not be copied out; the
    // scanner gets chunks of the receive buffer's size, which its results depend on.
    std::int64_t ReceiveNext(SocketHandle s, bool scan)
    {
        // Scanned bytes land in buffer_, at most its size per call; other bytes are only counted.
        if (scan)
            return sockets_.Receive(s, buffer_.get(), kReceiveBufferSize);
        return sockets_.Discard(s, kDiscardAllArrived);
    }

    // False when the image queue cannot take another entry.
    bool Scan(std::string_view chunk)
    {
        try {
            // A std::bad_alloc from growing ListBox1 becomes false here.
            ScanImageReferences(chunk, state_.ListBox1, state_.GifCount);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    RunResult Finish(RunEnd end, std::string text)
    {
        RunResult result;
        result.end = end;
        result.text = std::move(text);
        result.RunSent = state_.RunSent;
        result.RunReceived = state_.RunReceived;
        result.GifCount = state_.GifCount;
        result.PacketSize = state_.PacketSize;
        result.PacketPrice = state_.PacketPrice;
        result.port = port_;
        // The records move into the result, so each Run finishes once.
        result.fetches = std::move(fetches_);
        return result;
    }

    Sockets& sockets_;
    const RunConfig& config_;
    Unit1State& state_;
    const RunInput& input_;
    RunObserver& observer_;
    int port_ = kDefaultPort;
    std::vector<FetchRecord> fetches_;
    // Allocated once for each Run object and reused for every fetch.
    std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kReceiveBufferSize);
};

}  // namespace

RunResult MeasurementRun::Button1Click(const RunInput& input, RunObserver& observer)
{
    // Each click runs a fresh Run over the same Unit1State.
    return Run(sockets_, config_, state_, input, observer).Execute();
}

}  // namespace kurvane

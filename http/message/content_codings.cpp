/*
 * Wraps zlib, brotli and zstd, each as a CodingStage whose Decode pushes input through its library
 * in a loop. Each filled output buffer goes to emit before the library's result is acted on. Every
 * stage keeps an ended flag: once its stream reports its end, later input is dropped, and Ended
 * lets the body decoder tell a finished stream from a cut one. A false from emit returns Stop and
 * leaves the stage mid-stream, while a library error returns Failed with a short reason. StageFor
 * maps a lower-case coding name to a new stage, or null for any other name.
 */
#include "http/message/content_codings.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kurvane {

namespace {

constexpr std::size_t kStageBufferSize = 16 * 1024;  // output of one decoder call
constexpr std::size_t kZlibSlice = 1024 * 1024;  // zlib counts its input in 32 bits

// gzip, x-gzip and deflate through zlib. Servers send "deflate" both with and
// without the zlib wrapper, so its first two bytes decide.
class InflateStage final : public CodingStage {
public:
    explicit InflateStage(bool gzip) : gzip_(gzip), buffer_(kStageBufferSize) {}
    ~InflateStage() override
    {
        // zlib state exists only after a successful inflateInit2. A deflate stage that never got
        // two bytes has none to free.
        if (initialised_)
            inflateEnd(&stream_);
    }

    StageStatus Decode(std::string_view coded, const Emit& emit, std::string& error) override
    {
        if (ended_)
            return StageStatus::Ok;  // bytes after the stream's end are ignored, as browsers do
        if (!initialised_) {
            if (!gzip_) {
                // The first two bytes are kept aside until both are here, then replayed.
                const std::size_t take = std::min(coded.size(), 2 - sniffed_.size());
                sniffed_.append(coded.substr(0, take));
                coded.remove_prefix(take);
                // With fewer than two bytes seen, raw and zlib-wrapped deflate cannot yet be told
                // apart, so zlib is not started.
                if (sniffed_.size() < 2)
                    return StageStatus::Ok;
            }
            if (!Initialise(error))
                return StageStatus::Failed;
            if (!gzip_) {
                // The two held-back bytes are inflated before the rest of this call's input, so
                // zlib sees the stream in its order.
                const std::string head = sniffed_;
                const StageStatus status = Inflate(head, emit, error);
                // A stop, a failure, or a stream that already ended ends the call before the
                // remaining input is used.
                if (status != StageStatus::Ok || ended_)
                    return status;
            }
        }
        while (!coded.empty()) {
            // Input goes to zlib at most a megabyte at a time, so avail_in, a 32-bit count, cannot
            // be truncated.
            const std::string_view slice = coded.substr(0, kZlibSlice);
            coded.remove_prefix(slice.size());
            const StageStatus status = Inflate(slice, emit, error);
            if (status != StageStatus::Ok || ended_)
                return status;
        }
        return StageStatus::Ok;
    }

    bool Ended() const override { return ended_; }

private:
    bool ZlibWrapped() const
    {
        const auto first = static_cast<unsigned char>(sniffed_[0]);
        const auto second = static_cast<unsigned char>(sniffed_[1]);
        // A zlib header has method 8 (Z_DEFLATED) in the first byte's low nibble, and its two
        // bytes read big-endian are divisible by 31. For example, 0x78 0x9c gives 30876, which is
        // 31 × 996, so it counts as wrapped.
        return (first & 0x0f) == Z_DEFLATED && (first * 256 + second) % 31 == 0;
    }

    bool Initialise(std::string& error)
    {
        // gzip also takes a zlib wrapper (32); deflate is zlib-wrapped (15) or raw (-15).
        const int windowBits = gzip_ ? 15 + 32 : (ZlibWrapped() ? 15 : -15);
        if (inflateInit2(&stream_, windowBits) != Z_OK) {
            error = "zlib could not start";
            return false;
        }
        initialised_ = true;
        return true;
    }

    StageStatus Inflate(std::string_view coded, const Emit& emit, std::string& error)
    {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
        stream_.avail_in = static_cast<uInt>(coded.size());
        // The loop repeats while the output buffer fills, since zlib may hold more output for the
        // same input.
        for (;;) {
            stream_.next_out = buffer_.data();
            stream_.avail_out = static_cast<uInt>(buffer_.size());
            const int result = inflate(&stream_, Z_NO_FLUSH);
            const std::size_t produced = buffer_.size() - stream_.avail_out;
            // What came out before a fault is handed on, however the input was split.
            if (produced > 0 && !emit({reinterpret_cast<const char*>(buffer_.data()), produced}))
                return StageStatus::Stop;
            // Z_BUF_ERROR is not treated as a fault: zlib returns it when no progress was
            // possible, which here only means more input is needed.
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
                error = gzip_ ? "corrupt gzip stream" : "corrupt deflate stream";
                return StageStatus::Failed;
            }
            if (result == Z_STREAM_END) {
                // Set before returning, so later Decode calls drop any trailing bytes.
                ended_ = true;
                return StageStatus::Ok;
            }
            // No progress possible, or all input taken with room to spare: wait for more.
            if (result == Z_BUF_ERROR || (stream_.avail_in == 0 && stream_.avail_out != 0))
                return StageStatus::Ok;
        }
    }

    bool gzip_;
    bool initialised_ = false;
    bool ended_ = false;
    std::string sniffed_;
    z_stream stream_{};
    std::vector<Bytef> buffer_;
};

class BrotliStage final : public CodingStage {
public:
    // A failed instance creation leaves state_ null. Decode reports that as a failure on first use
    // rather than in the constructor.
    BrotliStage() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)), buffer_(kStageBufferSize) {}
    ~BrotliStage() override { BrotliDecoderDestroyInstance(state_); }

    StageStatus Decode(std::string_view coded, const Emit& emit, std::string& error) override
    {
        if (ended_)
            return StageStatus::Ok;
        if (state_ == nullptr) {
            error = "brotli could not start";
            return StageStatus::Failed;
        }
        // Brotli itself advances availableIn and nextIn, so each pass of the loop resumes where
        // the last call stopped.
        std::size_t availableIn = coded.size();
        const auto* nextIn = reinterpret_cast<const std::uint8_t*>(coded.data());
        for (;;) {
            std::size_t availableOut = buffer_.size();
            std::uint8_t* nextOut = buffer_.data();
            const BrotliDecoderResult result =
                BrotliDecoderDecompressStream(state_, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
            const std::size_t produced = buffer_.size() - availableOut;
            if (produced > 0 && !emit({reinterpret_cast<const char*>(buffer_.data()), produced}))
                return StageStatus::Stop;
            if (result == BROTLI_DECODER_RESULT_ERROR) {
                error = "corrupt brotli stream";
                return StageStatus::Failed;
            }
            if (result == BROTLI_DECODER_RESULT_SUCCESS) {
                ended_ = true;
                return StageStatus::Ok;
            }
            // Needing more input means this call's input is used up. Needing more output falls
            // through and loops again with an emptied buffer.
            if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
                return StageStatus::Ok;
        }
    }

    bool Ended() const override { return ended_; }

private:
    BrotliDecoderState* state_;
    std::vector<std::uint8_t> buffer_;
    bool ended_ = false;
};

// Zstandard, as a streaming decompression.
class ZstdStage final : public CodingStage {
public:
    // The output buffer takes the size zstd recommends for streaming decompression.
    ZstdStage() : stream_(ZSTD_createDStream()), buffer_(ZSTD_DStreamOutSize()) {}
    ~ZstdStage() override { ZSTD_freeDStream(stream_); }

    StageStatus Decode(std::string_view coded, const Emit& emit, std::string& error) override
    {
        if (ended_)
            return StageStatus::Ok;
        if (stream_ == nullptr) {
            error = "zstd could not start";
            return StageStatus::Failed;
        }
        ZSTD_inBuffer in{coded.data(), coded.size(), 0};
        for (;;) {
            ZSTD_outBuffer out{buffer_.data(), buffer_.size(), 0};
            // in.pos advances as zstd consumes input, while out starts empty on each pass.
            const std::size_t result = ZSTD_decompressStream(stream_, &out, &in);
            if (out.pos > 0 && !emit({buffer_.data(), out.pos}))
                return StageStatus::Stop;
            if (ZSTD_isError(result)) {
                error = "corrupt zstd stream";
                return StageStatus::Failed;
            }
            if (result == 0) {
                // A frame ended; a body is one frame, as browsers take it.
                ended_ = true;
                return StageStatus::Ok;
            }
            // All input taken and the output buffer not filled means zstd has nothing more for
            // now. A full buffer loops to drain the rest.
            if (in.pos == in.size && out.pos < out.size)
                return StageStatus::Ok;
        }
    }

    bool Ended() const override { return ended_; }

private:
    ZSTD_DStream* stream_;
    std::vector<char> buffer_;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<CodingStage> StageFor(const std::string& coding)
{
    // Names are matched exactly, so callers pass them lower-cased, as CodingList makes them.
    // "identity" returns null, and BodyDecoder skips it before calling.
    if (coding == "gzip" || coding == "x-gzip")
        return std::make_unique<InflateStage>(true);
    if (coding == "deflate")
        return std::make_unique<InflateStage>(false);
    if (coding == "br")
        return std::make_unique<BrotliStage>();
    if (coding == "zstd")
        return std::make_unique<ZstdStage>();
    return nullptr;
}

}  // namespace kurvane

// A page's response handed to the image scanner as it arrives, one receive
// call at a time: the chunks are what the scanner's results depend on, so
// the fetch asks for kReceiveBufferSize bytes per call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gif/image_queue.h"
#include "http/fetch.h"

namespace kurvane {

inline constexpr std::size_t kReceiveBufferSize = 10241;  // bytes per receive call the scanner sees

class PageScan final : public ResponseReader {
public:
    PageScan(ImageQueue& queue, std::int32_t& GifCount) : queue_(queue), gifCount_(GifCount) {}

    bool Wants() const override { return true; }
    // Out of memory when the queue cannot take another entry.
    Error Take(std::string_view chunk) override;
    // A redirect's answer is not the page: its images are dropped.
    void Restart() override;

private:
    ImageQueue& queue_;
    std::int32_t& gifCount_;
};

}  // namespace kurvane

// Finding the GIF images a page shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gif/image_queue.h"

namespace kurvane {

// Scans one received chunk (bytes up to its first zero byte, at most one
// receive buffer) for the SRC of IMG tags and queues every new GIF reference,
// counting it in GifCount. Nothing carries over between chunks.
void ScanImageReferences(std::string_view chunk, ImageQueue& queue, std::int32_t& GifCount);

}  // namespace kurvane

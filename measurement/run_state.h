// The state one window measurement works on, shared by its steps: the address
// of each fetch, the image queue and the counts. The command's runs never
// touch it.
#pragma once

#include <cstdint>
#include <string>

#include "gif/image_queue.h"
#include "measurement/run_outcome.h"

namespace kurvane {

struct RunState {
    std::string TargetAddress;  // address of the current fetch
    std::string ImagePath;  // request path of an image fetch
    bool ImageMode = false;  // the current fetch is an image's
    std::int32_t GifCount = 0;  // distinct GIF references of the run
    std::string HostName;  // of the current fetch
    std::string RequestPath;
    std::int32_t PacketSize = kDefaultPacketSize;
    double PacketPrice = kDefaultPacketPrice;
    // Byte counts of the run. 64-bit so that pages beyond 2 GiB still count right.
    std::int64_t RunSent = 0;
    std::int64_t RunReceived = 0;
    ImageQueue imageQueue;  // images still to fetch
};

}  // namespace kurvane

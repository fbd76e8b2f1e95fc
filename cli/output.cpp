#include "cli/output.h"

#include <cerrno>
#include <cstring>

namespace kurvane {

void CheckedOutput::Write(std::string_view bytes)
{
    if (Failed() || bytes.empty())
        return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size())
        Fail();
}

void CheckedOutput::Flush()
{
    if (!Failed() && std::fflush(stream_) != 0)
        Fail();
}

void CheckedOutput::Fail()
{
    // A stream error without errno (it should not happen) still counts as a failure.
    error_ = errno != 0 ? errno : EIO;
}

std::string CheckedOutput::Cause() const { return Failed() ? std::strerror(error_) : ""; }

}  // namespace kurvane

#include "gif/page_scan.h"

#include <new>

#include "gif/scanner.h"

namespace kurvane {

Error PageScan::Take(std::string_view chunk)
{
    try {
        ScanImageReferences(chunk, queue_, gifCount_);
        return {};
    } catch (const std::bad_alloc&) {
        return Error{ErrorKind::OutOfMemory};
    }
}

void PageScan::Restart()
{
    queue_.Clear();
    gifCount_ = 0;
}

}  // namespace kurvane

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
        // The run ends here; what the queue holds is given back first, or
        // nothing after it could allocate even the words that report it.
        queue_.Clear();
        return Error{ErrorKind::OutOfMemory};
    }
}

void PageScan::Restart()
{
    queue_.Clear();
    gifCount_ = 0;
}

}  // namespace kurvane

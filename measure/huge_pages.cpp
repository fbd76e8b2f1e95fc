/*
 * Advises huge pages for the 2 MiB-aligned middle of a range.
 */
#include "measure/huge_pages.h"

#include <sys/mman.h>

namespace kurvane {

void AdviseHugePages(void* start, std::size_t size)
{
    const auto from = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t first = HugePageBoundaryFrom(from);
    // The end rounds down and the start rounds up. From 1 MiB with 4 MiB size, first is 2 MiB and
    // last is 4 MiB, so one page is advised. A range with no whole page advises nothing.
    const std::uintptr_t last = (from + size) / kHugePageSize * kHugePageSize;
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace kurvane

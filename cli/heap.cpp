#include "cli/heap.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "measure/huge_pages.h"

namespace kurvane {

namespace {

// The heap grows by at least this much at a time; only what is touched takes memory.
constexpr int kHeapStep = 64 << 20;
// The largest block the allocator will take from the heap instead of mapping it alone.
constexpr int kLargestHeapBlock = 32 << 20;
// More than the heap can hold yet, but still taken from it: it grows by a step now.
constexpr std::size_t kGrowNow = kLargestHeapBlock - (std::size_t{1} << 20);

}  // namespace

void PrepareHeapForLargePages()
{
    // The measuring threads allocate little; one arena keeps all their memory in the advised heap.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
    mallopt(M_TRIM_THRESHOLD, 2 * kHeapStep);
    mallopt(M_TOP_PAD, kHeapStep);
    const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
    void* volatile grow = std::malloc(kGrowNow);  // volatile: an unused block may otherwise never be asked for
    const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
    std::free(grow);
    if (before == static_cast<std::uintptr_t>(-1) || after <= before)
        return;  // the allocator does not grow the heap with brk
    AdviseHugePages(reinterpret_cast<void*>(before), after - before);
}

}  // namespace kurvane

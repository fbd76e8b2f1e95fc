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
// The allocator keeps each block's size in the 16 bytes before it.
constexpr std::uintptr_t kBlockHeader = 2 * sizeof(std::size_t);
constexpr std::uintptr_t kSmallestBlock = 2 * kBlockHeader;

// Held, not leaked: it only fills the gap up to a boundary. Volatile, so the
// compiler keeps a block that nothing reads.
void* volatile gapFiller = nullptr;

// The free space at the top of the heap starts where the next block from it would.
std::uintptr_t HeapTopStart()
{
    const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
    return end - mallinfo2().keepcost;
}

// Takes the heap's top up to just before a 2 MiB boundary for good. The blocks
// after it then start on the boundary, and the sizes the allocator writes in
// front of them fall in the ragged start, which is never a huge page. A write
// into a 2 MiB range before it is advised leaves that range in 4 KiB pages for
// good: without the skip, the first megabytes asked for (the page's text among
// them) were faulted in 4 KiB at a time. Returns the boundary.
std::uintptr_t SkipToHugePageBoundary()
{
    const std::uintptr_t top = HeapTopStart();
    std::uintptr_t boundary = HugePageBoundaryFrom(top);
    if (boundary - top < kBlockHeader + kSmallestBlock)
        boundary += kHugePageSize;
    gapFiller = std::malloc(boundary - kBlockHeader - top - kBlockHeader);
    return boundary;
}

}  // namespace

void PrepareHeapForLargePages()
{
    // The measuring threads allocate little; one arena keeps all their memory in the advised heap.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
    mallopt(M_TRIM_THRESHOLD, 2 * kHeapStep);
    mallopt(M_TOP_PAD, kHeapStep);
    const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
    if (before == static_cast<std::uintptr_t>(-1) || HeapTopStart() > before)
        return;  // the allocator does not keep its heap at the break
    const std::uintptr_t boundary = SkipToHugePageBoundary();
    void* volatile grow = std::malloc(kGrowNow);  // volatile: an unused block may otherwise never be asked for
    const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
    std::free(grow);
    if (after <= before || after <= boundary)
        return;  // the heap did not grow at the break: its top is elsewhere
    AdviseHugePages(reinterpret_cast<void*>(boundary), after - boundary);
}

}  // namespace kurvane

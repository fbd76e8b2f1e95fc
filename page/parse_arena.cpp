#include "page/parse_arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>


#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KURVANE_POISON(start, size) ASAN_POISON_MEMORY_REGION(start, size)
#define KURVANE_UNPOISON(start, size) ASAN_UNPOISON_MEMORY_REGION(start, size)
#else
#define KURVANE_POISON(start, size) ((void)(start), (void)(size))
#define KURVANE_UNPOISON(start, size) ((void)(start), (void)(size))
#endif

namespace kurvane {

namespace {

// Regions come in multiples of this; a small page's tree takes one.
constexpr std::size_t kRegionStep = std::size_t{64} << 10;
constexpr std::size_t kFirstRegionAtMost = std::size_t{64} << 20;
constexpr std::size_t kRegionAtMost = std::size_t{256} << 20;
// How far ahead of the blocks handed out the region's pages are made, at first;
// then as far again as made so far, so a tree of n megabytes takes about log n calls.
constexpr std::size_t kFirstPrefault = std::size_t{1} << 20;
// Blocks up to this size come in steps of kGrain; larger ones in powers of two.
constexpr std::size_t kGrain = 16;
constexpr std::size_t kFineClassLimit = 256;
constexpr std::size_t kFineClasses = kFineClassLimit / kGrain;  // classes 1 to 16
constexpr int kFirstCoarseLog = 9;  // 512 bytes, class 17

// Before every block: its size class, and the next free block of that class while it is free.
struct Header {
    std::size_t sizeClass;
    void* nextFree;
};
static_assert(sizeof(Header) == kGrain);

std::size_t RoundUp(std::size_t n, std::size_t step) { return (n + step - 1) / step * step; }

std::size_t ClassOf(std::size_t size)
{
    if (size <= kFineClassLimit)
        return std::max<std::size_t>(1, (size + kGrain - 1) / kGrain);
    return kFineClasses + 1 + static_cast<std::size_t>(std::bit_width(size - 1) - kFirstCoarseLog);
}

std::size_t PayloadOf(std::size_t sizeClass)
{
    if (sizeClass <= kFineClasses)
        return sizeClass * kGrain;
    return std::size_t{1} << (sizeClass - kFineClasses - 1 + kFirstCoarseLog);
}

Header* HeaderOf(void* block) { return static_cast<Header*>(block) - 1; }

[[noreturn]] void OutOfMemory() { std::abort(); }

char* PageDown(char* p)
{
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    return reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(p) / page * page);
}

}  // namespace

ParseArena::ParseArena(std::size_t expectedBytes)
    : nextRegionSize_(std::clamp(RoundUp(expectedBytes, kRegionStep), kRegionStep, kFirstRegionAtMost))
{
}

ParseArena::~ParseArena()
{
    for (const Region& region : regions_) {
        KURVANE_UNPOISON(region.start, region.size);
        std::free(region.start);
    }
}

// Regions come from the heap, so that what the tree held serves the rest of the
// run afterwards instead of being handed back to the system and asked for anew.
void ParseArena::AddRegion(std::size_t atLeast)
{
    const std::size_t size = std::max(nextRegionSize_, RoundUp(atLeast, kRegionStep));
    char* const start = static_cast<char*>(std::malloc(size));
    if (start == nullptr)
        OutOfMemory();
    KURVANE_POISON(start, size);
    regions_.push_back({start, size});
    reserved_ += size;
    next_ = start;
    end_ = start + size;
    prefaulted_ = start;
    nextRegionSize_ = std::min(size * 2, kRegionAtMost);
}

void* ParseArena::Allocate(std::size_t size)
{
    if (size > kRegionAtMost)
        OutOfMemory();
    const std::size_t sizeClass = ClassOf(size);
    const std::size_t payload = PayloadOf(sizeClass);
    if (void* block = freeBlocks_[sizeClass]) {
        freeBlocks_[sizeClass] = HeaderOf(block)->nextFree;
        KURVANE_UNPOISON(block, payload);
        return block;
    }
    const std::size_t whole = sizeof(Header) + payload;
    if (static_cast<std::size_t>(end_ - next_) < whole)
        AddRegion(whole);
    if (next_ + whole > prefaulted_)
        Prefault(next_ + whole);
    KURVANE_UNPOISON(next_, whole);
    auto* header = reinterpret_cast<Header*>(next_);
    header->sizeClass = sizeClass;
    header->nextFree = nullptr;
    next_ += whole;
    return header + 1;
}

// A tree touches every page of its regions. Made one fault at a time, each page
// costs a trap into the kernel (about 10 us in a virtual machine, more than the
// parse spends on it); asked for many at a time, the kernel makes them in one
// call. Only ahead of use and at most as much again as the tree has used, so
// little is made that the tree will not write. Kernels before 5.14 refuse the
// advice: the pages then come one fault at a time, as without it.
void ParseArena::Prefault(char* needed)
{
    char* const from = PageDown(prefaulted_);
    const std::size_t ahead = std::max(kFirstPrefault, prefaultedTotal_);
    char* const to = std::min(end_, std::max(needed, prefaulted_ + ahead));
    madvise(from, static_cast<std::size_t>(to - from), MADV_POPULATE_WRITE);
    prefaultedTotal_ += static_cast<std::size_t>(to - prefaulted_);
    prefaulted_ = to;
}

void ParseArena::Free(void* block)
{
    if (block == nullptr)
        return;
    Header* header = HeaderOf(block);
    header->nextFree = freeBlocks_[header->sizeClass];
    freeBlocks_[header->sizeClass] = block;
    KURVANE_POISON(block, PayloadOf(header->sizeClass));
}

void* ParseArena::AllocateFor(void* arena, std::size_t size) { return static_cast<ParseArena*>(arena)->Allocate(size); }

void ParseArena::FreeFor(void* arena, void* block) { static_cast<ParseArena*>(arena)->Free(block); }

}  // namespace kurvane

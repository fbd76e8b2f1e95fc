// Memory for one HTML parse tree. The parser allocates a small block for every
// node, attribute and string; on a large page that is hundreds of thousands of
// blocks over many megabytes, and both the allocator's bookkeeping and the
// first touch of each fresh 4 KiB page (a fault, dear in a virtual machine)
// cost more than the parse itself. The arena hands out blocks from a few large
// regions of the heap, recycles freed blocks by size, and returns everything
// at once when the tree is no longer needed.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace kurvane {

class ParseArena {
public:
    // expectedBytes: a guess at the whole tree's size, for the first region.
    explicit ParseArena(std::size_t expectedBytes = 0);
    ~ParseArena();
    ParseArena(const ParseArena&) = delete;
    ParseArena& operator=(const ParseArena&) = delete;

    // Aligned for any type, as malloc's; aborts when the system has no memory
    // left, as the parser does on a failed malloc.
    void* Allocate(std::size_t size);
    // A block from Allocate, kept for the next Allocate of its size; nullptr is ignored.
    void Free(void* block);

    std::size_t ReservedBytes() const { return reserved_; }

    // The shapes the HTML parser takes for its allocator and deallocator.
    static void* AllocateFor(void* arena, std::size_t size);
    static void FreeFor(void* arena, void* block);

private:
    struct Region {
        char* start;
        std::size_t size;
    };
    static constexpr std::size_t kClassCount = 64;

    void AddRegion(std::size_t atLeast);
    void Prefault(char* needed);

    std::vector<Region> regions_;
    char* next_ = nullptr;
    char* end_ = nullptr;
    char* prefaulted_ = nullptr;  // the current region's pages up to here are made
    std::size_t prefaultedTotal_ = 0;  // over all regions
    std::size_t reserved_ = 0;
    std::size_t nextRegionSize_;
    std::array<void*, kClassCount> freeBlocks_{};  // by size class, linked through the blocks
};

}  // namespace kurvane

// The arena behind the HTML parser's tree, and the command's heap set-up.
#include "measure/parse_arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/in_child.h"

namespace kurvane {
namespace {

bool Aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t) == 0; }

// Blocks of every size class, enough to span several regions, each filled with
// its own pattern: none may overlap another, and all keep what was written.
TEST(ParseArena, BlocksAreAlignedApartAndKeepTheirBytes)
{
    ParseArena arena(0);
    struct Block {
        unsigned char* data;
        std::size_t size;
    };
    std::vector<Block> blocks;
    const std::size_t sizes[] = {0, 1, 15, 16, 17, 100, 256, 257, 511, 512, 513, 4000, 70000, 3u << 20};
    for (int round = 0; round < 200; ++round) {
        for (std::size_t size : sizes) {
            if (size >= (1u << 20) && round % 50 != 0)
                continue;
            auto* data = static_cast<unsigned char*>(arena.Allocate(size));
            ASSERT_NE(data, nullptr);
            EXPECT_TRUE(Aligned(data)) << size;
            std::memset(data, static_cast<int>(blocks.size() % 251), size);
            blocks.push_back({data, size});
        }
    }
    EXPECT_GT(arena.ReservedBytes(), std::size_t{4} << 20) << "the blocks should have needed several regions";
    std::vector<Block> sorted = blocks;
    std::sort(sorted.begin(), sorted.end(), [](const Block& a, const Block& b) { return a.data < b.data; });
    for (std::size_t i = 1; i < sorted.size(); ++i)
        ASSERT_LE(sorted[i - 1].data + sorted[i - 1].size, sorted[i].data) << "blocks overlap";
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = blocks[i];
        ASSERT_TRUE(std::all_of(b.data, b.data + b.size, [&](unsigned char c) { return c == i % 251; }))
            << "block " << i << " of " << b.size << " bytes was overwritten";
    }
}

TEST(ParseArena, FreedBlocksServeLaterRequestsOfTheirClass)
{
    ParseArena arena(0);
    void* small = arena.Allocate(40);
    void* large = arena.Allocate(5000);
    arena.Free(small);
    arena.Free(large);
    arena.Free(nullptr);
    EXPECT_EQ(arena.Allocate(33), small) << "33 and 40 bytes share a class";
    EXPECT_EQ(arena.Allocate(8000), large) << "5000 and 8000 bytes share a class";
    EXPECT_NE(arena.Allocate(40), small) << "a block is handed out once";

    // A parser that grows a buffer by doubling, freeing the old one each time,
    // must not keep taking new memory for sizes it has had before.
    const auto growBuffer = [&arena] {
        void* previous = nullptr;
        for (std::size_t size = 16; size <= (std::size_t{1} << 16); size *= 2) {
            void* next = arena.Allocate(size);
            arena.Free(previous);
            previous = next;
        }
        arena.Free(previous);
    };
    growBuffer();
    const std::size_t afterFirst = arena.ReservedBytes();
    for (int round = 0; round < 1000; ++round)
        growBuffer();
    EXPECT_EQ(arena.ReservedBytes(), afterFirst);
}

// Whether the kernel hands out huge pages for memory that asks for them.
bool HugePagesOnRequest()
{
    std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(file, modes);
    return modes.find("[always]") != std::string::npos || modes.find("[madvise]") != std::string::npos;
}

// What the heap probe (tests/heap_probe.cpp) reports for a check: the set-up is
// for a whole process, and it matters at its start, before the heap has a past.
std::string HeapProbeReport(const std::string& check)
{
    const std::string command = std::string(KURVANE_HEAP_PROBE_PATH) + " " + check;
    FILE* probe = popen(command.c_str(), "r");
    if (probe == nullptr)
        return "the probe did not start";
    std::string report;
    char block[256];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, probe)) > 0;)
        report.append(block, n);
    const int status = pclose(probe);
    return status == 0 ? report : "the probe failed: " + report;
}

TEST(CommandHeap, GrowsAdvisedForHugePages)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' allocator does not use the heap";
#endif
    if (!HugePagesOnRequest())
        GTEST_SKIP() << "this kernel gives no huge pages on request";
    EXPECT_CHILD_OK(HeapProbeReport("advised"));
}

// The first block after the set-up is where the page's text goes: its first
// touch must take a huge page, not 256 faults of 4 KiB.
TEST(CommandHeap, TheFirstLargeBlockAfterwardsTakesAHugePage)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' allocator does not use the heap";
#endif
    if (!HugePagesOnRequest())
        GTEST_SKIP() << "this kernel gives no huge pages on request";
    EXPECT_CHILD_OK(HeapProbeReport("first-block"));
}

}  // namespace
}  // namespace kurvane

// The arena behind the HTML parser's tree, and the command's heap set-up.
#include "page/parse_arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>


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

}  // namespace
}  // namespace kurvane

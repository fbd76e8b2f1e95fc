// The arena behind the HTML parser's tree, and the command's heap set-up.
#include "measure/parse_arena.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cli/heap.h"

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

// A mapping's first line in smaps starts with its range, "start-end"; its fields follow.
bool StartsMapping(const std::string& line)
{
    const std::string range = line.substr(0, line.find(' '));
    return range.find('-') != std::string::npos &&
           std::all_of(range.begin(), range.end(), [](char c) { return c == '-' || std::isxdigit(c); });
}

// Whether a mapping of the heap (madvise splits it) is advised for huge pages.
bool HeapAdvisedForHugePages()
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inHeap = false;
    while (std::getline(smaps, line)) {
        if (StartsMapping(line))
            inHeap = line.find(" [heap]") != std::string::npos;
        else if (inHeap && line.rfind("VmFlags:", 0) == 0 && (line + " ").find(" hg ") != std::string::npos)
            return true;
    }
    return false;
}

// The huge pages that back the mapping holding address, in KiB.
long HugePagesKiBAround(const void* address)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool holds = false;
    while (std::getline(smaps, line)) {
        if (StartsMapping(line)) {
            const std::size_t dash = line.find('-');
            const std::uintptr_t start = std::stoull(line.substr(0, dash), nullptr, 16);
            const std::uintptr_t end = std::stoull(line.substr(dash + 1, line.find(' ') - dash - 1), nullptr, 16);
            holds = start <= at && at < end;
        } else if (holds && line.rfind("AnonHugePages:", 0) == 0) {
            return std::stol(line.substr(line.find(':') + 1));
        }
    }
    return 0;
}

// How often the kernel wanted a huge page at a fault and had none to give.
long HugePageFallbacks()
{
    std::ifstream vmstat("/proc/vmstat");
    std::string name;
    long count = 0;
    while (vmstat >> name >> count)
        if (name == "thp_fault_fallback")
            return count;
    return 0;
}

// Runs body in a child and answers its exit code, -1 when it did not exit: the
// heap's set-up is for the whole process, and this one runs the other tests.
template <typename Body>
int ExitCodeInChild(Body body)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(CommandHeap, GrowsAdvisedForHugePages)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' allocator does not use the heap";
#endif
    if (!HugePagesOnRequest())
        GTEST_SKIP() << "this kernel gives no huge pages on request";
    const int code = ExitCodeInChild([] {
        PrepareHeapForLargePages();
        const bool advised = HeapAdvisedForHugePages();
        // The heap still serves: a block far past a page, written and freed.
        void* volatile block = std::malloc(std::size_t{16} << 20);
        const bool served = block != nullptr;
        if (served)
            std::memset(block, 1, std::size_t{16} << 20);
        std::free(block);
        return advised && served ? 0 : advised ? 2 : 1;
    });
    EXPECT_NE(code, -1) << "the child did not exit";
    EXPECT_NE(code, 1) << "the heap's mapping was not advised for huge pages";
    EXPECT_NE(code, 2) << "the heap did not serve a large block afterwards";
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
    const long fallbacksBefore = HugePageFallbacks();
    const int code = ExitCodeInChild([] {
        PrepareHeapForLargePages();
        constexpr std::size_t kSize = std::size_t{1} << 20;
        char* volatile block = static_cast<char*>(std::malloc(kSize));
        if (block == nullptr)
            return 2;
        std::memset(block, 1, kSize);
        return HugePagesKiBAround(block) >= 2048 ? 0 : 1;
    });
    if (code == 1 && HugePageFallbacks() > fallbacksBefore)
        GTEST_SKIP() << "the kernel had no free huge page to give";
    EXPECT_EQ(code, 0) << "the block was faulted in 4 KiB pages (2: no block at all, -1: no exit)";
}

}  // namespace
}  // namespace kurvane

// A fresh process that sets its heap up as kurvane-measure does at its start
// and checks one thing about it; the CommandHeap tests run it. It prints
// nothing when all is well, "skip: ..." when the check cannot be made here,
// and what went wrong otherwise.
//   heap_probe advised | first-block
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "cli/heap.h"

namespace {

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

std::string Advised()
{
    if (!HeapAdvisedForHugePages())
        return "the heap's mapping was not advised for huge pages";
    // The heap still serves: a block far past a page, written and freed.
    void* volatile block = std::malloc(std::size_t{16} << 20);
    if (block == nullptr)
        return "the heap did not serve a large block afterwards";
    std::memset(block, 1, std::size_t{16} << 20);
    std::free(block);
    return "";
}

std::string FirstBlock()
{
    constexpr std::size_t kSize = std::size_t{1} << 20;
    const long fallbacksBefore = HugePageFallbacks();
    char* volatile block = static_cast<char*>(std::malloc(kSize));
    if (block == nullptr)
        return "no block at all";
    std::memset(block, 1, kSize);
    if (HugePagesKiBAround(block) >= 2048)
        return "";
    if (HugePageFallbacks() > fallbacksBefore)
        return "skip: the kernel had no free huge page to give";
    return "the block was faulted in 4 KiB pages";
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string check = argc > 1 ? argv[1] : "";
    if (check != "advised" && check != "first-block") {
        std::fprintf(stderr, "usage: heap_probe advised | first-block\n");
        return 2;
    }
    kurvane::PrepareHeapForLargePages();
    std::fputs((check == "advised" ? Advised() : FirstBlock()).c_str(), stdout);
    return 0;
}

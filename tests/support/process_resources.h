// What a test server could leave behind in the process: open file descriptors
// and threads, counted from /proc.
#pragma once

#include <filesystem>
#include <iterator>

namespace kurvane::test {

inline std::size_t CountEntries(const char* directory)
{
    const std::filesystem::directory_iterator entries(directory);
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// The directory iterator's own descriptor is open while it counts, the same each time.
inline std::size_t OpenFileDescriptors() { return CountEntries("/proc/self/fd"); }
inline std::size_t Threads() { return CountEntries("/proc/self/task"); }

}  // namespace kurvane::test

// Asking the kernel to back memory with 2 MiB pages: one fault then serves
// what would otherwise take 512, and a fault is dear in a virtual machine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kurvane {

inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

// The first 2 MiB boundary at or after address.
inline std::uintptr_t HugePageBoundaryFrom(std::uintptr_t address)
{
    return (address + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
}

// Advises the whole 2 MiB pages inside [start, start + size); the ragged ends
// stay as they are. Where the kernel has no huge pages, nothing changes.
void AdviseHugePages(void* start, std::size_t size);

}  // namespace kurvane

// How the command's heap grows. A page of tens of megabytes becomes a tree of
// hundreds of thousands of small blocks, and the first touch of every fresh
// 4 KiB page of memory costs a fault: in a virtual machine a fault costs
// microseconds, more in all than parsing the page. So the heap grows in large
// steps that the kernel may back with 2 MiB pages, keeps what is freed for
// reuse instead of handing it back, and serves every thread from one place.
#pragma once

namespace kurvane {

// Once, before the first measurement; where the kernel or the allocator has no
// such means, the heap stays as it was and nothing else changes.
void PrepareHeapForLargePages();

}  // namespace kurvane

// The image scanner with its queue, fed one or several chunks as the receive
// loop would, held against a plain model of the scanning rules; then the queue
// is drained by TakeNextImage as the follow-up fetches would drain it.
//
// Input: TYPED-ADDRESS 0xFF CHUNK 0xFF CHUNK ... (a chunk longer than one
// receive buffer is cut into receive-sized pieces).
#include <algorithm>
#include <optional>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "support/scanner_model.h"
#include "gif/scanner.h"
#include "gif/page_scan.h"
#include "measurement/run_state.h"
#include "measurement/window_measurement.h"

namespace {

using kurvane::fuzz::Escaped;

using namespace kurvane::test::model;

// ---- Checks on the real queue. ----

void CheckQueueShape(const kurvane::ImageQueue& queue, std::int32_t GifCount)
{
    const std::vector<std::string> entries = queue.Entries();
    FUZZ_CHECK(static_cast<std::size_t>(GifCount) == entries.size(),
               "GifCount " + std::to_string(GifCount) + ", entries " + std::to_string(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& key = entries[i];
        FUZZ_CHECK(!key.empty() && !IsTrimmed(key.front()) && !IsTrimmed(key.back()), "untrimmed key " + Escaped(key));
        FUZZ_CHECK(FindFolded(key, ".GIF") != 0, "key without .GIF " + Escaped(key));
        FUZZ_CHECK(i == 0 || CompareFolded(entries[i - 1], key) < 0,
                   "not ascending and unique ignoring case: " + Escaped(entries[i - 1]) + " then " + Escaped(key));
    }
}

void ScanChunk(std::string_view chunk, kurvane::ImageQueue& queue, std::int32_t& GifCount, ModelQueue& model)
{
    // Exactly the chunk's bytes in their own allocation: a read past them is caught.
    const auto copy = std::make_unique_for_overwrite<char[]>(chunk.size());
    std::memcpy(copy.get(), chunk.data(), chunk.size());
    kurvane::ScanImageReferences(std::string_view(copy.get(), chunk.size()), queue, GifCount);
    ModelScan(chunk, model);
    FUZZ_CHECK(GifCount == model.GifCount && queue.Count() == model.keys.size(),
               "chunk " + Escaped(chunk) + ": GifCount " + std::to_string(GifCount) + ", model " +
                   std::to_string(model.GifCount));
}

// Entries are only ever added, so comparing them once after the last chunk
// finds any difference an earlier chunk made.
void CheckQueue(const kurvane::ImageQueue& queue, std::int32_t GifCount, const std::vector<std::string>& expected)
{
    CheckQueueShape(queue, GifCount);
    const std::vector<std::string> entries = queue.Entries();
    for (std::size_t i = 0; i < expected.size(); ++i)
        FUZZ_CHECK(entries[i] == expected[i],
                   "entry " + std::to_string(i) + " is " + Escaped(entries[i]) + ", model " + Escaped(expected[i]));
}

std::string ModelTrimmed(std::string text)
{
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && static_cast<unsigned char>(text[start]) <= 32)
        ++start;
    return text.substr(start);
}

// Follow-up fetches take the queue from its first entry on: an absolute
// reference names host, path and perhaps a port; a relative one is fetched from
// the typed address without its blanks.
void Drain(kurvane::RunState& state, const std::string& typed, const std::vector<std::string>& expectedOrder)
{
    std::optional<int> port;
    FUZZ_CHECK(!kurvane::TakeNextImage(state, false, typed, port), "an image was taken with images off");
    for (const std::string& reference : expectedOrder) {
        FUZZ_CHECK(kurvane::TakeNextImage(state, true, typed, port), "queue ran dry before " + Escaped(reference));
        FUZZ_CHECK(state.ImageMode, "ImageMode not set for " + Escaped(reference));
        const std::size_t slashes = reference.find("//");
        std::string target = ModelTrimmed(typed);
        std::string path = reference;
        std::optional<int> expectedPort;
        if (slashes != std::string::npos) {
            target = reference.substr(slashes + 2);
            const std::size_t slash = target.find('/');
            path = slash == std::string::npos ? target : target.substr(slash);
            const std::string host = target.substr(0, slash);
            if ((expectedPort = kurvane::fuzz::ModelPortAfterHost(host)))
                target.erase(host.rfind(':'), host.size() - host.rfind(':'));
        }
        FUZZ_CHECK(state.TargetAddress == target && state.ImagePath == path && port == expectedPort,
                   "reference " + Escaped(reference) + " gave target " + Escaped(state.TargetAddress) + " and path " +
                       Escaped(state.ImagePath) + ", expected " + Escaped(target) + " and " + Escaped(path));
    }
    FUZZ_CHECK(!kurvane::TakeNextImage(state, true, typed, port), "queue holds more than was scanned");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::string_view> fields = kurvane::fuzz::SplitAllFields(kurvane::fuzz::AsText(data, size));
    const std::string typed(fields[0]);
    kurvane::RunState state;
    ModelQueue model;
    for (std::size_t i = 1; i < fields.size(); ++i) {
        std::string_view field = fields[i];
        do {
            ScanChunk(field.substr(0, kurvane::kReceiveBufferSize), state.imageQueue, state.GifCount, model);
            field.remove_prefix(std::min(field.size(), kurvane::kReceiveBufferSize));
        } while (!field.empty());
    }
    const std::vector<std::string> expected = model.Sorted();
    CheckQueue(state.imageQueue, state.GifCount, expected);
    Drain(state, typed, expected);
    return 0;
}

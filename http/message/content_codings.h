// The content codings a response body may carry (gzip, deflate, br, zstd),
// each undone by a stage as its bytes stream in, through the libraries made for them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kurvane {

enum class StageStatus { Ok, Stop, Failed };

// Takes decoded output; false stops the stage (the bound was reached downstream).
using Emit = std::function<bool(std::string_view)>;

// One content coding undone; the base class counts what went through.
class CodingStage {
public:
    virtual ~CodingStage() = default;
    virtual StageStatus Decode(std::string_view coded, const Emit& emit, std::string& error) = 0;
    virtual bool Ended() const = 0;

    bool Received() const { return received_; }
    // Running total of this stage's output.
    std::size_t CountOutput(std::size_t bytes) { return emitted_ += bytes; }
    StageStatus Run(std::string_view coded, const Emit& emit, std::string& error)
    {
        received_ = received_ || !coded.empty();
        return Decode(coded, emit, error);
    }

private:
    bool received_ = false;
    std::size_t emitted_ = 0;
};

// The stage for a coding named in lower case; null for one not known here.
std::unique_ptr<CodingStage> StageFor(const std::string& coding);

}  // namespace kurvane

// Standard output with every write checked: a full disk or a closed pipe must
// not pass for a measurement that was written.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kurvane {

class CheckedOutput {
public:
    explicit CheckedOutput(std::FILE* stream) : stream_(stream) {}

    // After the first failure nothing more is written.
    void Write(std::string_view bytes);
    // Hands what is buffered to the system: a report is out once its measurement ends.
    void Flush();

    bool Failed() const { return error_ != 0; }
    // The system's reason for the first failure ("No space left on device").
    std::string Cause() const;

private:
    void Fail();

    std::FILE* stream_;
    int error_ = 0;  // errno of the first failed write or flush
};

}  // namespace kurvane

// A port on 127.0.0.1 that refuses every connection for as long as the object
// lives. The port stays bound, so no other program or test can start listening
// on it meanwhile, as one freed and looked up again could.
#pragma once

#include <cstdint>
#include <string>

namespace kurvane::test {

class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string PortText() const { return std::to_string(port_); }

private:
    int socket_ = -1;  // bound, never listening: the kernel answers each connection request with a reset
    std::uint16_t port_ = 0;
};

}  // namespace kurvane::test

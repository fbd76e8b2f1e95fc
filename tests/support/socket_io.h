// Writing a whole buffer to a socket, for the servers the tests and the
// benchmarks run: a peer that has gone ends the write, never the process.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string_view>

namespace kurvane::test {

// Bytes written before the peer stopped taking them (all of them, normally).
inline std::int64_t SendAll(int connection, std::string_view bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = send(connection, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(written);
}

}  // namespace kurvane::test

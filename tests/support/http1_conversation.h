// One HTTP/1.1 connection kept alive: requests read one after another (each
// ends at its blank line, plus a Content-Length body), each answered before the
// next is read, over a plain socket or TLS alike.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "support/http_message.h"

namespace kurvane::test {

// The connection a conversation reads from and writes to.
class ByteStream {
public:
    static constexpr long kNothingYet = 0;  // Read: no bytes came within a poll period
    static constexpr long kEnded = -1;  // Read: the peer closed, or the connection failed

    virtual ~ByteStream() = default;
    // Waits up to one poll period; the count of bytes read, kNothingYet or kEnded.
    virtual long Read(char* buffer, std::size_t capacity) = 0;
    // Writes all of it, waiting while the peer does not read; false once that cannot be done.
    virtual bool Write(const char* bytes, std::size_t length) = 0;
};

struct Http1Reply {
    std::string head;  // status line and fields, through the blank line
    Body body;  // sent after the head, as it is (a HEAD request gets none)
    std::chrono::milliseconds delay{0};  // before the reply goes out
};

struct Http1Rules {
    // After this many answers the connection closes (0: never). announceClose puts
    // "Connection: close" in the last answer; without it the server reads one more
    // request and hangs up unanswered, as a server that drops a kept connection.
    std::size_t closeAfter = 0;
    bool announceClose = true;
    // A request for one of these paths is read and never answered.
    std::set<std::string> stallPaths;
};

struct Http1Conversation {
    struct Hooks {
        std::function<Http1Reply(const std::string& request)> answer;
        // Sees each request's bytes (head and body) as it is read, before it is answered.
        std::function<void(const std::string& request)> observe;
        std::function<void()> answered = [] {};  // after a reply's last byte was written
    };

    // Returns when the peer closes, a rule or a reply ends the connection, or stopping is set.
    static void Run(ByteStream& stream, const Http1Rules& rules, const Hooks& hooks, const std::atomic<bool>& stopping);
};

// A whole HTTP/1.x response in one string, cut into head and body.
Http1Reply SplitReply(const std::string& response);

}  // namespace kurvane::test

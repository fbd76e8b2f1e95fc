/*
 * Serves one kept-alive HTTP/1.1 connection over any ByteStream. NextRequest cuts whole requests
 * out of a buffer that carries leftover bytes from one request to the next. Run hands each request
 * to the hooks and sends the reply they return. EndsBeforeClose reads the head as it was sent to
 * decide whether another request may follow. Every wait checks stopping, so the end of a test
 * interrupts a conversation within about one poll period or delay step.
 */
#include "support/http1_conversation.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

namespace kurvane::test {

namespace {

constexpr std::size_t kReadBlock = 16 * 1024;  // bytes asked of the stream at once
constexpr std::size_t kBodyBlock = 64 * 1024;  // body bytes made and written at once
constexpr std::chrono::milliseconds kDelayStep{10};  // a delay is slept in steps, to stop in time

constexpr std::string_view kBlankLine = "\r\n\r\n";

// The next whole request from buffered and new bytes; nothing once the peer ends first.
std::optional<std::string> NextRequest(ByteStream& stream, std::string& buffered, const std::atomic<bool>& stopping)
{
    std::vector<char> block(kReadBlock);
    while (true) {
        const std::size_t headEnd = buffered.find(kBlankLine);
        if (headEnd != std::string::npos) {
            // A request is its head, the blank line and Content-Length more bytes. For example,
            // "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc" has headEnd 34 and length 34+4+3 =
            // 41. Any bytes past that stay buffered as the start of the next request.
            const std::size_t length = headEnd + kBlankLine.size() +
                                       static_cast<std::size_t>(ContentLengthOf(buffered.substr(0, headEnd + 2)));
            if (buffered.size() >= length) {
                std::string request = buffered.substr(0, length);
                buffered.erase(0, length);
                return request;
            }
        }
        const long n = stream.Read(block.data(), block.size());
        // A quiet poll period ends the wait only once stopping is set. Otherwise n is 0, nothing
        // is appended, and the loop polls again.
        if (n == ByteStream::kEnded || (n == ByteStream::kNothingYet && stopping))
            return std::nullopt;
        buffered.append(block.data(), static_cast<std::size_t>(n));
    }
}

// Reads and drops whatever comes until the peer goes or the test ends.
void HoldOpen(ByteStream& stream, const std::atomic<bool>& stopping)
{
    std::vector<char> block(kReadBlock);
    while (!stopping && stream.Read(block.data(), block.size()) != ByteStream::kEnded) {}
}

bool SleepUnlessStopping(std::chrono::milliseconds delay, const std::atomic<bool>& stopping)
{
    // A 25 ms delay sleeps 10, 10 and 5 ms, with stopping checked before each step. A false result
    // means stopping was set, and the reply is then never sent.
    for (auto left = delay; left.count() > 0 && !stopping; left -= kDelayStep)
        std::this_thread::sleep_for(std::min(left, kDelayStep));
    return !stopping;
}

std::string Lowered(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

int StatusOf(const std::string& head)
{
    const std::size_t space = head.find(' ');
    // "HTTP/1.1 204 No Content" gives 204. A head without a space gives 0, which matches none of
    // the bodiless statuses.
    return space == std::string::npos ? 0 : std::atoi(head.c_str() + space + 1);
}

// Whether the peer can tell where this reply ends without the connection closing.
bool EndsBeforeClose(const std::string& head, const std::string& method)
{
    const Fields fields = ParseRequestHead(head).fields;  // a status line parses as a request line would
    const int status = StatusOf(head);
    const std::string connection = Lowered(FieldValue(fields, "connection"));
    if (connection == "close" || (head.starts_with("HTTP/1.0") && connection != "keep-alive"))
        return false;
    // A body with none of these framings runs until close, so Run stops after sending it.
    return method == "HEAD" || (status >= 100 && status < 200) || status == 204 || status == 304 ||
           HasField(fields, "content-length") || Lowered(FieldValue(fields, "transfer-encoding")) == "chunked";
}

std::string WithConnectionClose(const std::string& head)
{
    const std::size_t end = head.rfind(kBlankLine);
    if (end == std::string::npos)
        return head;
    // Cuts after the last field's CRLF, so "...A: b\r\n\r\n" becomes "...A: b\r\nConnection:
    // close\r\n\r\n".
    return head.substr(0, end + 2) + "Connection: close\r\n" + head.substr(end + 2);
}

bool Send(ByteStream& stream, const Http1Reply& reply, bool withBody)
{
    if (!stream.Write(reply.head.data(), reply.head.size()))
        return false;
    std::vector<char> block(kBodyBlock);
    // Bodies are made one 64 KiB block at a time: 150000 bytes go out as 65536, 65536 and 18928,
    // never held whole.
    for (std::int64_t at = 0; withBody && at < reply.body.size;) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::int64_t>(kBodyBlock, reply.body.size - at));
        reply.body.fill(at, std::span<char>(block.data(), length));
        if (!stream.Write(block.data(), length))
            return false;
        at += static_cast<std::int64_t>(length);
    }
    return true;
}

}  // namespace

void Http1Conversation::Run(ByteStream& stream, const Http1Rules& rules, const Hooks& hooks,
                            const std::atomic<bool>& stopping)
{
    std::string buffered;
    for (std::size_t answered = 0;; ++answered) {
        const std::optional<std::string> request = NextRequest(stream, buffered, stopping);
        if (!request)
            return;
        // observe and answer are called unconditionally, so both must be set. observe also sees
        // requests that are later dropped or stalled.
        hooks.observe(*request);
        if (rules.closeAfter != 0 && answered == rules.closeAfter)
            return;  // only reached unannounced: the request was read, and is dropped
        const RequestHead head = ParseRequestHead(*request);
        if (rules.stallPaths.contains(head.path))
            return HoldOpen(stream, stopping);
        Http1Reply reply = hooks.answer(*request);
        // With closeAfter 2, the reply sent when answered is 1 is the last one.
        const bool last = rules.closeAfter != 0 && answered + 1 == rules.closeAfter && rules.announceClose;
        if (last)
            reply.head = WithConnectionClose(reply.head);
        // The delay passes before any byte of the reply is sent. A HEAD request gets only the
        // head, whatever body the reply carries.
        if (!SleepUnlessStopping(reply.delay, stopping) || !Send(stream, reply, head.method != "HEAD"))
            return;
        hooks.answered();
        if (last || !EndsBeforeClose(reply.head, head.method))
            return;
    }
}

Http1Reply SplitReply(const std::string& response)
{
    const std::size_t headEnd = response.find(kBlankLine);
    if (headEnd == std::string::npos)
        return Http1Reply{"", Body::Text(response)};
    const std::size_t bodyStart = headEnd + kBlankLine.size();
    return Http1Reply{response.substr(0, bodyStart), Body::Text(response.substr(bodyStart))};
}

}  // namespace kurvane::test

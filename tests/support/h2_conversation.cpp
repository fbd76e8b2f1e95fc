/*
 * Serves one HTTP/2 connection over a TLS byte stream, with nghttp2 as the server side, answering
 * test requests through the hooks and misbehaving as the options ask. Run loops: start delayed
 * answers that fell due, flush frames from nghttp2 into the socket, wait for readiness, then feed
 * received bytes back into nghttp2. Its callbacks keep one StreamState per request stream in
 * streams_, record each head through hooks_.record and, on END_STREAM, refuse, stall, reset, delay
 * or answer the request. Body bytes are pulled through ReadBody, which can queue a reset partway
 * through that Flush submits once nghttp2 has returned.
 */
#include "support/h2_conversation.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "support/loopback_listener.h"

namespace kurvane::test {

namespace {

using Clock = std::chrono::steady_clock;

// Refill stops taking frames once outgoing_ reaches this, so it holds at most the cap plus the
// last frame taken.
constexpr std::size_t kOutgoingCap = 64 * 1024;  // frames taken from nghttp2 before the socket must take them
constexpr std::size_t kReadBlock = 16 * 1024;  // one TLS record's plaintext at most

// One per request stream, created when the request's HEADERS begin and erased when nghttp2 closes
// the stream.
struct StreamState {
    std::int32_t id = 0;
    RequestHead head;
    // Set when the first HEADERS frame of the request has been received; fields arriving after it,
    // as trailers, are not recorded.
    bool headComplete = false;
    // Index returned by hooks_.record and handed back to hooks_.answered when the answer's last
    // frame is sent.
    std::size_t record = 0;  // the request's index in the connection's record
    H2Answer answer;
    std::optional<Clock::time_point> due;  // a delayed answer not started yet
    std::int64_t sent = 0;  // body bytes handed to nghttp2
    // -1 means no reset partway through; 0 resets before the first body byte.
    std::int64_t resetAt = -1;  // body bytes after which the stream is reset
    std::uint32_t resetCode = NGHTTP2_NO_ERROR;
};

// Holds references to the stream and hooks, which must outlive it; ServeH2 keeps it alive only for
// one Run.
class H2Conversation {
public:
    H2Conversation(TlsStream& stream, const H2Hooks& hooks) : stream_(stream), hooks_(hooks) {}
    ~H2Conversation() { nghttp2_session_del(session_); }
    H2Conversation(const H2Conversation&) = delete;
    H2Conversation& operator=(const H2Conversation&) = delete;

    void Run();

private:
    // user is the this pointer given to nghttp2_session_server_new in Start.
    static H2Conversation& Of(void* user) { return *static_cast<H2Conversation*>(user); }
    static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user);
    static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t nameLength,
                        const std::uint8_t* value, std::size_t valueLength, std::uint8_t, void* user);
    static int OnFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* user);
    static int OnFrameSent(nghttp2_session*, const nghttp2_frame* frame, void* user);
    static int OnStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t, void* user);
    static ssize_t ReadBody(nghttp2_session*, std::int32_t id, std::uint8_t* buffer, std::size_t length,
                            std::uint32_t* flags, nghttp2_data_source* source, void* user);

    void Start();
    void HeadComplete(StreamState& stream);
    void RequestComplete(StreamState& stream);
    void Respond(StreamState& stream);
    void StartDueAnswers();
    int Timeout() const;
    bool Flush();
    bool Refill();
    bool WriteOut();
    bool Receive();

    TlsStream& stream_;
    const H2Hooks& hooks_;
    nghttp2_session* session_ = nullptr;
    std::map<std::int32_t, StreamState> streams_;  // nodes stay put: nghttp2 holds pointers to them
    // ReadBody runs inside nghttp2's own sending, so it queues resets here and Flush submits them
    // afterwards.
    std::vector<std::pair<std::int32_t, std::uint32_t>> resets_;  // streams to reset once nghttp2 returns
    std::string outgoing_;  // bytes nghttp2 made, from written_ on not taken by the socket yet
    std::size_t written_ = 0;
    // Counts every request that ended, answered or not; answered_ counts streams whose final frame
    // was sent.
    std::size_t requests_ = 0;  // requests complete on this connection
    std::size_t answered_ = 0;
    std::int32_t lastStream_ = 0;  // the last stream GOAWAY let through; 0 before one
    bool failed_ = false;  // nghttp2 could not make frames
    bool closing_ = false;  // closeAfterRequests reached: close once the answers are out
};

// Only request heads open an entry, through operator[]; trailers arrive in another header category
// and open nothing.
int H2Conversation::OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user)
{
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
        Of(user).streams_[frame->hd.stream_id].id = frame->hd.stream_id;
    return 0;
}

// Pseudo-fields stay in fields in arrival order; a repeated :method or :path overwrites the
// earlier one, so the last wins.
int H2Conversation::OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                             std::size_t nameLength, const std::uint8_t* value, std::size_t valueLength, std::uint8_t,
                             void* user)
{
    const auto found = Of(user).streams_.find(frame->hd.stream_id);
    if (found == Of(user).streams_.end() || found->second.headComplete)
        return 0;  // trailers are not recorded
    RequestHead& head = found->second.head;
    head.fields.emplace_back(std::string(reinterpret_cast<const char*>(name), nameLength),
                             std::string(reinterpret_cast<const char*>(value), valueLength));
    if (head.fields.back().first == ":method")
        head.method = head.fields.back().second;
    if (head.fields.back().first == ":path")
        head.path = head.fields.back().second;
    return 0;
}

// A HEADERS frame carrying END_STREAM, as for a GET, runs HeadComplete and then RequestComplete in
// this one call; for a request with a body, END_STREAM comes later on DATA or on trailers.
int H2Conversation::OnFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* user)
{
    H2Conversation& self = Of(user);
    const auto found = self.streams_.find(frame->hd.stream_id);
    if (found == self.streams_.end() || (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA))
        return 0;
    if (frame->hd.type == NGHTTP2_HEADERS && !found->second.headComplete)
        self.HeadComplete(found->second);
    if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)
        self.RequestComplete(found->second);
    return 0;
}

// Counts an answer only when the frame ending the stream goes out: HEADERS with END_STREAM when
// there is no body, else the last DATA; RST_STREAM never counts. closing_ only ever turns on, and
// closeAfterRequests 0 disables it. With 2, Run returns once the second answer is sent and nothing
// remains to write.
int H2Conversation::OnFrameSent(nghttp2_session*, const nghttp2_frame* frame, void* user)
{
    H2Conversation& self = Of(user);
    const auto found = self.streams_.find(frame->hd.stream_id);
    if (found == self.streams_.end() || !(frame->hd.flags & NGHTTP2_FLAG_END_STREAM) ||
        (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA))
        return 0;
    self.hooks_.answered(found->second.record);
    ++self.answered_;
    const std::size_t closeAfter = self.hooks_.options.closeAfterRequests;
    self.closing_ = self.closing_ || (closeAfter != 0 && self.answered_ >= closeAfter);
    return 0;
}

// Once erased, StartDueAnswers and Timeout no longer see the stream, so a delayed answer for a
// stream already closed is dropped.
int H2Conversation::OnStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t, void* user)
{
    Of(user).streams_.erase(id);
    return 0;
}

// With a 1000-byte body, resetAt 300 and 16384 bytes offered, the first call copies 300; the next
// finds sent == resetAt < 1000, queues the reset and defers, so no further DATA follows. With
// resetAt >= size, end is size and the body finishes with EOF as usual.
ssize_t H2Conversation::ReadBody(nghttp2_session*, std::int32_t id, std::uint8_t* buffer, std::size_t length,
                                 std::uint32_t* flags, nghttp2_data_source* source, void* user)
{
    StreamState& stream = *static_cast<StreamState*>(source->ptr);
    const Body& body = stream.answer.body;
    const std::int64_t end = stream.resetAt >= 0 ? std::min(stream.resetAt, body.size) : body.size;
    // Deferring leaves the stream waiting, with no EOF, until Flush submits the queued RST_STREAM.
    if (stream.sent == stream.resetAt && stream.resetAt < body.size) {
        Of(user).resets_.emplace_back(id, stream.resetCode);
        return NGHTTP2_ERR_DEFERRED;
    }
    // nghttp2 offers no more than the client's window allows.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(length), end - stream.sent));
    // Fills the n bytes from offset sent, so successive calls continue where the last one stopped.
    body.fill(stream.sent, std::span<char>(reinterpret_cast<char*>(buffer), n));
    stream.sent += static_cast<std::int64_t>(n);
    if (stream.sent == body.size)
        *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
}

// The openStreams count includes this stream and every other one whose head ended and that nghttp2
// has not yet closed.
void H2Conversation::HeadComplete(StreamState& stream)
{
    stream.headComplete = true;
    ServedRequest request;
    request.streamId = stream.id;
    request.method = stream.head.method;
    request.path = stream.head.path;
    request.fields = stream.head.fields;
    stream.record = hooks_.record(std::move(request));
    hooks_.openStreams(static_cast<std::size_t>(
        std::count_if(streams_.begin(), streams_.end(), [](const auto& entry) { return entry.second.headComplete; })));
}

// requests_ rises before any check, so it is at least 1 when compared and goAway.afterStreams of 0
// never fires. With closeAfterRequests = 2, the third request to complete is not answered and its
// stream stays open.
void H2Conversation::RequestComplete(StreamState& stream)
{
    const H2Server::Options& options = hooks_.options;
    ++requests_;
    if ((options.closeAfterRequests != 0 && requests_ > options.closeAfterRequests) ||
        (lastStream_ != 0 && stream.id > lastStream_))
        return;  // the connection closes after the earlier answers, or the stream was refused by GOAWAY
    if (requests_ == options.goAway.afterStreams) {
        lastStream_ = stream.id;
        // A non-zero code ends the session through nghttp2_session_terminate_session2, naming this
        // stream as the last, and this stream gets no answer. With NO_ERROR the GOAWAY is only
        // queued, this stream is still answered, and later streams are refused by the check above.
        if (options.goAway.errorCode != NGHTTP2_NO_ERROR) {
            nghttp2_session_terminate_session2(session_, stream.id, options.goAway.errorCode);
            return;
        }
        nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_NO_ERROR, nullptr, 0);
    }
    // A stalled path never gets a response; its stream stays open until the client or the
    // connection ends it.
    if (options.stallPaths.contains(stream.head.path))
        return;
    if (const std::optional<H2Server::Reset> reset = hooks_.resetFor(stream.head.path)) {
        // A negative count resets before any response header; otherwise the headers go out and
        // ReadBody resets after that many body bytes.
        if (reset->afterBodyBytes < 0) {
            nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, reset->errorCode);
            return;
        }
        stream.resetAt = reset->afterBodyBytes;
        stream.resetCode = reset->errorCode;
    }
    stream.answer = hooks_.answer(stream.head);
    // A delayed answer waits in due for StartDueAnswers, and Timeout shortens the poll so it
    // starts close to its time.
    if (stream.answer.delay.count() > 0)
        stream.due = Clock::now() + stream.answer.delay;
    else
        Respond(stream);
}

// HEAD never gets a body; a planned reset keeps a data provider even for an empty body, so
// ReadBody can still emit it. Without a provider the response headers end the stream. The provider
// points at the map node, which stays put until OnStreamClose erases it.
void H2Conversation::Respond(StreamState& stream)
{
    const std::string status = std::to_string(stream.answer.status);
    std::vector<nghttp2_nv> fields;
    const auto add = [&fields](const std::string& name, const std::string& value) {
        fields.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                                    value.size(), NGHTTP2_NV_FLAG_NONE});
    };
    // status and statusName stay alive through nghttp2_submit_response, since fields points at
    // their characters.
    const std::string statusName = ":status";
    add(statusName, status);
    for (const auto& [name, value] : stream.answer.fields)
        add(name, value);
    const bool body = stream.head.method != "HEAD" && (stream.answer.body.size > 0 || stream.resetAt >= 0);
    nghttp2_data_provider provider{};
    provider.source.ptr = &stream;
    provider.read_callback = ReadBody;
    nghttp2_submit_response(session_, stream.id, fields.data(), fields.size(), body ? &provider : nullptr);
}

void H2Conversation::StartDueAnswers()
{
    const Clock::time_point now = Clock::now();
    for (auto& [id, stream] : streams_)
        if (stream.due && *stream.due <= now) {
            stream.due.reset();
            Respond(stream);
        }
}

// An answer due in 2.3 ms gives 3: ceil rounds up so poll does not wake before it is due, and one
// already overdue gives 0.
int H2Conversation::Timeout() const
{
    int timeout = kServerPollMilliseconds;
    const Clock::time_point now = Clock::now();
    for (const auto& [id, stream] : streams_)
        if (stream.due) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*stream.due - now).count();
            timeout = std::clamp(static_cast<int>(left), 0, timeout);
        }
    return timeout;
}

// Hands nghttp2's frames to the socket until either has no more; false once the connection failed.
bool H2Conversation::Flush()
{
    // Resets queued by ReadBody during a Refill go out on the next pass of this loop, or on the
    // next Flush when the socket filled or nghttp2 had nothing more.
    while (true) {
        for (const auto& [id, code] : resets_)
            nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, code);
        resets_.clear();
        // Refill runs only after every taken byte is written, which keeps frames in order and
        // bounds outgoing_.
        if (written_ == outgoing_.size() && !Refill())
            return !failed_;
        if (!WriteOut())
            return false;
        if (written_ < outgoing_.size())
            return true;  // the socket is full
    }
}

// Takes frames from nghttp2 once the last were written, so that it never holds more
// than the cap and a frame; false when it has none to give.
bool H2Conversation::Refill()
{
    // failed_ ends up true only when the call that stopped the loop returned an error; reaching
    // the cap leaves it false.
    outgoing_.clear();
    written_ = 0;
    while (outgoing_.size() < kOutgoingCap) {
        const std::uint8_t* data = nullptr;
        const ssize_t n = nghttp2_session_mem_send(session_, &data);
        failed_ = n < 0;
        if (n <= 0)
            break;
        outgoing_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    return !outgoing_.empty();
}

// Writes what the socket takes now; false once the connection failed.
bool H2Conversation::WriteOut()
{
    while (written_ < outgoing_.size()) {
        // WriteNow gives the bytes taken, 0 when the socket takes nothing now, or kEnded.
        const long n = stream_.WriteNow(outgoing_.data() + written_, outgoing_.size() - written_);
        if (n == ByteStream::kEnded)
            return false;
        if (n == 0)
            return true;
        written_ += static_cast<std::size_t>(n);
    }
    return true;
}

// Feeds nghttp2 what the client sent; false once the client is gone or broke the protocol.
bool H2Conversation::Receive()
{
    // Reads until nothing is left, so one wake-up drains all the client has sent; nghttp2's
    // callbacks, and so RequestComplete, run inside nghttp2_session_mem_recv.
    char block[kReadBlock];
    while (true) {
        const long n = stream_.ReadNow(block, sizeof block);
        if (n == ByteStream::kNothingYet)
            return true;
        if (n == ByteStream::kEnded)
            return false;
        if (nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(block),
                                     static_cast<std::size_t>(n)) < 0)
            return false;
    }
}

// SETTINGS with the options' stream limit is only queued here; the first Flush sends it as the
// server's opening frame.
void H2Conversation::Start()
{
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, OnBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, OnHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, OnFrameReceived);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, OnFrameSent);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, OnStreamClose);
    nghttp2_session_server_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, hooks_.options.maxConcurrentStreams}};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
}

void H2Conversation::Run()
{
    Start();
    while (!hooks_.stopping) {
        // Due answers start before the flush, so their frames go out in this pass.
        StartDueAnswers();
        if (!Flush())
            return;
        const bool sending = written_ < outgoing_.size();
        // Ends when closeAfterRequests was reached and everything nghttp2 had is written, or when
        // nothing is pending and nghttp2 wants neither to read nor to write.
        if ((closing_ && !sending) ||
            (!sending && !nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)))
            return;
        // Write readiness is asked only while bytes wait; Receive runs even after a timeout, when
        // ReadNow just reports nothing yet.
        WaitFor(stream_.Fd(), static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), Timeout());
        if (!Receive())
            return;
    }
}

}  // namespace

// Runs on the caller's thread until the conversation ends; the session is deleted with the
// temporary.
void ServeH2(TlsStream& stream, const H2Hooks& hooks) { H2Conversation(stream, hooks).Run(); }

}  // namespace kurvane::test

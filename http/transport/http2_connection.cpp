/*
 * Runs one HTTP/2 client session through nghttp2 over a connection that many exchanges share. A
 * pump thread owns the socket. Under the mutex it flushes whatever the session has queued, then
 * waits for bytes or an eventfd wake, feeds received bytes to the session and wakes waiters. The
 * session's callbacks run inside those calls, still under the mutex. They build each stream's
 * buffer: the response head written out as HTTP/1 text, then its DATA. Exchanges submit requests,
 * block on the condition variable until their HEADERS went out or bytes arrive, and release their
 * stream at the end. Each such call wakes the pump so that queued frames and window updates go
 * out.
 */
#include "http/transport/http2_connection.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <nghttp2/nghttp2.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kurvane {

namespace {

constexpr std::size_t kPumpBufferSize = 64 * 1024;  // bytes read off the connection at a time
// HTTP/2 frame type numbers, used to tell head frames from the others when bytes are counted per
// stream.
constexpr int kHeadersFrame = 0x1;
constexpr int kContinuationFrame = 0x9;

}  // namespace

// pending only grows at its end, apart from the head inserted at readFrom. headLeft marks how much
// of the unread part is head text; those bytes never count against flow control, so they are kept
// out of consume calls.
struct Http2Connection::Stream {
    std::string pending;  // the written-out head, then DATA, not yet read
    std::size_t readFrom = 0;  // what of pending was read already
    std::size_t headLeft = 0;  // bytes at the start of the unread part that are the head, not DATA
    std::vector<HeaderField> fields;  // of the HEADERS being received
    bool headDone = false;
    bool closed = false;
    std::uint32_t closeCode = 0;
    bool delivered = false;  // some of the response was read
    bool released = false;
    bool requestSent = false;  // its HEADERS went out
    int weight = 0;  // of its PRIORITY, 0 for none
    WireCounts bytes;  // of its frames
    std::int64_t headBytesSent = 0;
    std::int64_t headBytesReceived = 0;

    std::size_t Unread() const { return pending.size() - readFrom; }
};

namespace {

// The user pointer is the Http2Connection given to nghttp2_session_client_new2 in NewSession.
Http2Connection& Of(void* user) { return *static_cast<Http2Connection*>(user); }

// Each new HEADERS block starts with empty fields, so a final head after an interim 1xx, or
// trailers, never mixes with earlier fields.
int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user)
{
    if (frame->hd.type == NGHTTP2_HEADERS)
        if (Http2Connection::Stream* stream = Of(user).Find(frame->hd.stream_id))
            stream->fields.clear();
    return 0;
}

int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t nameLength,
             const std::uint8_t* value, std::size_t valueLength, std::uint8_t, void* user)
{
    // Fields of other frames, such as a PUSH_PROMISE's, are ignored.
    if (frame->hd.type != NGHTTP2_HEADERS)
        return 0;
    if (Http2Connection::Stream* stream = Of(user).Find(frame->hd.stream_id))
        stream->fields.emplace_back(std::string(reinterpret_cast<const char*>(name), nameLength),
                                    std::string(reinterpret_cast<const char*>(value), valueLength));
    return 0;
}

// The response head as the HTTP/1 text the fetch steps read: "HTTP/2 200", the fields, a blank line.
std::string WrittenOut(const std::vector<HeaderField>& fields, const std::string& status)
{
    // Pseudo-fields are left out. For example, ":status" "200" and "content-type" "text/html" give
    // "HTTP/2 200\r\ncontent-type: text/html\r\n\r\n".
    std::string head = "HTTP/2 " + status + "\r\n";
    for (const auto& [name, value] : fields) {
        if (!name.empty() && name.front() == ':')
            continue;
        head += name + ": " + value + "\r\n";
    }
    return head + "\r\n";
}

// Called once a whole frame has been received. Only the first final HEADERS of a stream becomes
// its head; GOAWAY is noted for Submit and Read.
int OnFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* user)
{
    Http2Connection& connection = Of(user);
    if (frame->hd.type == NGHTTP2_GOAWAY) {
        connection.NoteGoaway(frame->goaway.last_stream_id, frame->goaway.error_code);
        return 0;
    }
    if (frame->hd.type != NGHTTP2_HEADERS)
        return 0;
    Http2Connection::Stream* stream = connection.Find(frame->hd.stream_id);
    if (stream == nullptr || stream->headDone)
        return 0;  // trailers, or a stream nobody reads
    std::string status;
    for (const auto& [name, value] : stream->fields)
        if (name == ":status")
            status = value;
    // For example, a 103 leaves headDone false, so the next HEADERS is still taken as the head.
    if (status.empty() || status.front() == '1')
        return 0;  // an interim answer: the final head follows
    const std::string head = WrittenOut(stream->fields, status);
    // The head goes at the start of the unread part, which is where headLeft counts from.
    stream->pending.insert(stream->readFrom, head);
    stream->headLeft = head.size();
    stream->headDone = true;
    connection.Notify();
    return 0;
}

int OnData(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t length, void* user)
{
    if (Http2Connection::Stream* stream = Of(user).Find(id)) {
        // The bytes are not consumed for flow control here. Automatic window updates are off, so
        // the server can send only as far as Read has consumed.
        stream->pending.append(reinterpret_cast<const char*>(data), length);
        Of(user).Notify();
    }
    return 0;
}

int OnFrameSent(nghttp2_session*, const nghttp2_frame* frame, void* user)
{
    if (frame->hd.type == NGHTTP2_HEADERS)
        if (Http2Connection::Stream* stream = Of(user).Find(frame->hd.stream_id)) {
            // Set when mem_send actually hands the HEADERS out, not when the request is queued;
            // AwaitSent waits on this.
            stream->requestSent = true;
            Of(user).Notify();
        }
    return 0;
}

int OnStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t code, void* user)
{
    if (Http2Connection::Stream* stream = Of(user).Find(id)) {
        stream->closed = true;
        // The code is kept so Read can tell a refused stream, a reset one and a finished one
        // apart.
        stream->closeCode = code;
        Of(user).Notify();
    }
    return 0;
}

nghttp2_session* NewSession(Http2Connection* connection, const Http2Settings& settings)
{
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, OnBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, OnHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, OnFrameReceived);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, OnData);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, OnStreamClose);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, OnFrameSent);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    // Windows open again only as fetches read what came: memory stays bounded however large a body.
    nghttp2_option_set_no_auto_window_update(option, 1);
    // The stream limit the session assumes until the server's own SETTINGS arrive.
    nghttp2_option_set_peer_max_concurrent_streams(option, settings.assumedMaxStreams);
    nghttp2_session* session = nullptr;
    nghttp2_session_client_new2(&session, callbacks, connection, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    const nghttp2_settings_entry entries[] = {
        {NGHTTP2_SETTINGS_HEADER_TABLE_SIZE, settings.headerTableSize},
        {NGHTTP2_SETTINGS_ENABLE_PUSH, settings.enablePush ? 1u : 0u},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, settings.initialWindowSize},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, settings.maxHeaderListSize},
    };
    // Only queued here; the pump's first flush sends it after the connection preface.
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, entries, sizeof entries / sizeof entries[0]);
    // Stream 0 means the connection-level window, raised here to connectionWindow; stream windows
    // start at initialWindowSize.
    nghttp2_session_set_local_window_size(session, NGHTTP2_FLAG_NONE, 0,
                                          static_cast<std::int32_t>(settings.connectionWindow));
    return session;
}

Error ProtocolError(int code)
{
    // The library's error text becomes the subject; the kind is ConnectionLost, with
    // PROTOCOL_ERROR as the HTTP/2 code.
    Error error{ErrorKind::ConnectionLost};
    error.h2 = NGHTTP2_PROTOCOL_ERROR;
    error.subject = nghttp2_strerror(code);
    return error;
}

}  // namespace

Http2Connection::Http2Connection(std::unique_ptr<Connection> connection, int id, const Http2Settings& settings,
                                 std::chrono::milliseconds idleTimeout, Closed closed)
    : connection_(std::move(connection)), id_(id), tls_(connection_->Tls()), idleTimeout_(idleTimeout),
      closed_(std::move(closed)), session_(NewSession(this, settings)), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // The pump starts last, after the session and the eventfd exist, because it uses both at once.
    pump_ = std::thread([this] { Pump(); });
}

Http2Connection::~Http2Connection()
{
    {
        // stopping_ is set under the lock and then the pump is woken. The pump must have exited
        // before the session is deleted, and the closed callback receives the connection's total
        // wire counts.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    Wake();
    pump_.join();
    nghttp2_session_del(session_);
    close(wakeFd_);
    if (closed_)
        closed_(connection_->Wire());
}

// The caller holds mutex_. The callbacks and frame counters run inside session calls made under
// it.
Http2Connection::Stream* Http2Connection::Find(std::int32_t stream)
{
    const auto found = streams_.find(stream);
    return found == streams_.end() ? nullptr : found->second.get();
}

void Http2Connection::NoteGoaway(std::int32_t lastStream, std::uint32_t code)
{
    // Called from OnFrameReceived with the mutex held. Readers waiting on a stream also wake up on
    // this.
    goaway_ = true;
    goawayLast_ = lastStream;
    goawayCode_ = code;
    changed_.notify_all();
}

bool Http2Connection::Accepting() const
{
    const std::lock_guard lock(mutex_);
    return !goaway_ && !failure_;
}

int Http2Connection::Started() const
{
    const std::lock_guard lock(mutex_);
    return started_;
}

void Http2Connection::Wake()
{
    const std::uint64_t one = 1;
    // Each write adds 1 to the eventfd counter, which makes the pump's wait return Woken so that
    // it flushes. The eventfd is non-blocking, and a failed write is ignored.
    const ssize_t ignored = write(wakeFd_, &one, sizeof one);
    static_cast<void>(ignored);
}

std::int32_t Http2Connection::Submit(const OutgoingRequest& request, Error& error)
{
    std::vector<nghttp2_nv> fields;
    for (const auto& [name, value] : request.fields) {
        fields.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                          NGHTTP2_NV_FLAG_NONE});
    }
    const std::lock_guard lock(mutex_);
    // After a GOAWAY or a failure, nothing is queued and 0 is returned, an id no client stream
    // has. Send treats that as retryable elsewhere.
    if (failure_ || goaway_) {
        error = failure_ ? failure_ : Error{ErrorKind::StreamRefused};
        return 0;
    }
    const std::int32_t stream =
        nghttp2_submit_request(session_, nullptr, fields.data(), fields.size(), nullptr, nullptr);
    if (stream < 0) {
        error = Error{ErrorKind::StreamRefused};
        error.subject = nghttp2_strerror(stream);
        return 0;
    }
    // The entry is made under the same lock as the submit, so it already exists when the pump's
    // callbacks first look the stream up.
    streams_[stream] = std::make_unique<Stream>();
    streams_[stream]->weight = request.priority ? request.priority->weight : 0;
    ++started_;
    Wake();
    return stream;
}

Error Http2Connection::AwaitSent(std::int32_t id)
{
    std::unique_lock lock(mutex_);
    Stream& stream = *streams_.at(id);
    changed_.wait(lock, [&] { return stream.requestSent || stream.closed || failure_; });
    // An empty Error means the HEADERS went out. A stream that closed first counts as refused,
    // unless the connection failed.
    return stream.requestSent ? Error{} : failure_ ? failure_ : Error{ErrorKind::StreamRefused};
}

StreamRead Http2Connection::Read(std::int32_t id, char* buffer, std::size_t capacity)
{
    std::unique_lock lock(mutex_);
    Stream& stream = *streams_.at(id);
    // Blocks until bytes are held, the stream closed, or the connection failed; a GOAWAY alone
    // does not end the wait.
    changed_.wait(lock, [&] { return stream.Unread() > 0 || stream.closed || failure_; });
    if (stream.Unread() > 0) {
        const std::size_t n = std::min(capacity, stream.Unread());
        if (buffer != nullptr)
            std::memcpy(buffer, stream.pending.data() + stream.readFrom, n);
        stream.readFrom += n;
        // Only DATA reopens flow-control windows. For example, with a 120-byte head, reading 4096
        // bytes gives fromHead 120 and consumes 3976.
        const std::size_t fromHead = std::min(n, stream.headLeft);
        stream.headLeft -= fromHead;
        if (n > fromHead) {
            nghttp2_session_consume(session_, id, n - fromHead);
            // Woken so that the pump sends the WINDOW_UPDATE this consume queued.
            Wake();
        }
        // Read bytes are dropped once they are most of what is held.
        if (stream.readFrom > stream.pending.size() / 2) {
            // For example, with pending at 10000 bytes and readFrom at 6000, which is over half,
            // the first 6000 bytes are erased.
            stream.pending.erase(0, stream.readFrom);
            stream.readFrom = 0;
        }
        stream.delivered = true;
        return {IoResult::Of(static_cast<std::int64_t>(n)), false};
    }
    // Retryable only while nothing was read: the stream id is above the GOAWAY's last stream id,
    // or the server answered REFUSED_STREAM.
    const bool refused = !stream.delivered && ((goaway_ && id > goawayLast_) ||
                                               (stream.closed && stream.closeCode == NGHTTP2_REFUSED_STREAM));
    if (refused) {
        Error error{ErrorKind::StreamRefused};
        error.h2 = NGHTTP2_REFUSED_STREAM;
        return {IoResult::Fail(error), true};
    }
    // A clean end needs both NO_ERROR and a head. A stream closed with no error before its head
    // falls through to a reset with code 0.
    if (stream.closed && stream.closeCode == NGHTTP2_NO_ERROR && stream.headDone)
        return {IoResult::Of(0), false};
    if (stream.closed) {
        Error error{ErrorKind::StreamReset};
        error.h2 = stream.closeCode;
        return {IoResult::Fail(error), false};
    }
    // Reached only when the connection failed while the stream was still open.
    return {IoResult::Fail(failure_), false};
}

WireCounts Http2Connection::StreamBytes(std::int32_t stream) const
{
    const std::lock_guard lock(mutex_);
    const auto found = streams_.find(stream);
    // An unknown id, such as 0 after a failed Submit, counts as no bytes.
    return found == streams_.end() ? WireCounts{} : found->second->bytes;
}

std::pair<std::int64_t, std::int64_t> Http2Connection::HeadBytes(std::int32_t stream) const
{
    const std::lock_guard lock(mutex_);
    const auto found = streams_.find(stream);
    if (found == streams_.end())
        return {0, 0};
    return {found->second->headBytesSent, found->second->headBytesReceived};
}

// The stream stays in the map, marked released, so its counts remain readable for the record.
void Http2Connection::Release(std::int32_t id)
{
    const std::lock_guard lock(mutex_);
    Stream* stream = Find(id);
    if (stream == nullptr)
        return;
    stream->released = true;
    // DATA nobody will read still counts against the connection's window.
    const std::size_t unreadData = stream->Unread() - std::min(stream->Unread(), stream->headLeft);
    if (unreadData > 0)
        nghttp2_session_consume_connection(session_, unreadData);
    if (!stream->closed)
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    stream->pending.clear();
    stream->readFrom = stream->headLeft = 0;
    Wake();
}

// Writes whatever the session has to send; false when the connection broke.
bool Http2Connection::FlushLocked()
{
    // Loops until mem_send has nothing more; each chunk is counted frame by frame before it goes
    // out.
    for (;;) {
        const std::uint8_t* data = nullptr;
        const ssize_t length = nghttp2_session_mem_send(session_, &data);
        if (length < 0) {
            Fail(ProtocolError(static_cast<int>(length)));
            return false;
        }
        if (length == 0)
            return true;
        const std::string_view bytes(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        // Frames on stream 0, such as SETTINGS, PING and connection WINDOW_UPDATE, match no stream
        // and stay in the connection's overhead.
        sentFrames_.Feed(bytes, [this](std::int32_t id, int type, std::size_t n) {
            if (Stream* stream = Find(id)) {
                stream->bytes.sent += static_cast<std::int64_t>(n);
                if (type == kHeadersFrame || type == kContinuationFrame)
                    stream->headBytesSent += static_cast<std::int64_t>(n);
            }
        });
        const IoResult sent = connection_->Send(bytes.data(), bytes.size());
        if (sent.Failed()) {
            Fail(sent.error);
            return false;
        }
    }
}

void Http2Connection::Fail(Error error)
{
    // The first failure is kept; later ones are dropped, so every reader sees the cause.
    if (!failure_)
        failure_ = std::move(error);
    changed_.notify_all();
}

bool Http2Connection::HasOpenStreams() const
{
    // The caller holds the mutex. Released streams count as closed, since nobody waits on them.
    for (const auto& [id, stream] : streams_)
        if (!stream->closed && !stream->released)
            return true;
    return false;
}

void Http2Connection::Pump()
{
    std::vector<char> buffer(kPumpBufferSize);
    for (;;) {
        {
            const std::lock_guard lock(mutex_);
            // Flushing comes first in each turn, so submitted requests, window updates and resets
            // go out before the pump waits.
            if (stopping_ || failure_ || !FlushLocked())
                return;
        }
        // Waits on the socket and the eventfd together, for at most idleTimeout_.
        const Readiness ready = connection_->WaitReadable(wakeFd_, idleTimeout_);
        if (ready == Readiness::Woken) {
            std::uint64_t count = 0;
            // Reading drains the counter, so the next wait blocks again.
            const ssize_t ignored = read(wakeFd_, &count, sizeof count);
            static_cast<void>(ignored);
            continue;
        }
        if (ready == Readiness::TimedOut) {
            const std::lock_guard lock(mutex_);
            // Idle with nothing asked: the connection waits to be used or closed.
            if (HasOpenStreams()) {
                Error error{ErrorKind::ReceiveFailed};
                error.system = ETIMEDOUT;
                Fail(error);
            }
            continue;
        }
        const IoResult received = ready == Readiness::Failed ? IoResult::Fail(SystemError(ErrorKind::ReceiveFailed))
                                                             : connection_->Receive(buffer.data(), buffer.size());
        const std::lock_guard lock(mutex_);
        // Zero bytes means the peer closed. The error then carries the code of any GOAWAY
        // received.
        if (received.Failed() || received.bytes == 0) {
            Error error = received.Failed() ? received.error : Error{ErrorKind::ConnectionLost};
            if (!received.Failed())
                error.h2 = goawayCode_;
            Fail(error);
            return;
        }
        const std::string_view bytes(buffer.data(), static_cast<std::size_t>(received.bytes));
        // Bytes are counted per frame from the raw input, apart from what the session itself
        // parses.
        receivedFrames_.Feed(bytes, [this](std::int32_t id, int type, std::size_t n) {
            if (Stream* stream = Find(id)) {
                stream->bytes.received += static_cast<std::int64_t>(n);
                if (type == kHeadersFrame || type == kContinuationFrame)
                    stream->headBytesReceived += static_cast<std::int64_t>(n);
            }
        });
        const ssize_t used =
            nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (used < 0) {
            Fail(ProtocolError(static_cast<int>(used)));
            return;
        }
        // Readers are woken after every batch, since callbacks only notify for some of the changes
        // they make.
        changed_.notify_all();
    }
}

Http2Exchange::~Http2Exchange()
{
    // Only a stream that was actually submitted is released.
    if (stream_ != 0)
        connection_->Release(stream_);
}

IoResult Http2Exchange::Send(const OutgoingRequest& request)
{
    Error error;
    stream_ = connection_->Submit(request, error);
    if (stream_ == 0) {
        // Nothing of it went out (the session took a GOAWAY or ended since it was taken): it may go elsewhere.
        retryable_ = true;
        return IoResult::Fail(error);
    }
    // The request is sent once its HEADERS went out, not when it was queued for them;
    // a stream refused before that shows when its answer is read.
    connection_->AwaitSent(stream_);
    return IoResult::Of(0);
}

IoResult Http2Exchange::Read(char* buffer, std::size_t capacity)
{
    const StreamRead read = connection_->Read(stream_, buffer, capacity);
    // Each read replaces the flag, so only the latest outcome decides whether the request may go
    // again.
    retryable_ = read.retryable;
    return read.result;
}

IoResult Http2Exchange::Receive(char* buffer, std::size_t capacity) { return Read(buffer, capacity); }

// A null buffer makes Read advance and consume without copying.
IoResult Http2Exchange::Discard(std::size_t capacity) { return Read(nullptr, capacity); }

std::vector<ConnectionShare> Http2Exchange::Shares() const
{
    // A single share on this connection: the stream's own frame bytes, with TLS framing and
    // connection frames left out.
    return {{connection_->Id(), connection_->StreamBytes(stream_)}};
}

std::optional<std::pair<std::int64_t, std::int64_t>> Http2Exchange::FramedHeadBytes() const
{
    return connection_->HeadBytes(stream_);
}

}  // namespace kurvane

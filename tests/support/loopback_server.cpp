/*
 * Runs a loopback HTTP test server. A serving thread, started with all signals blocked, polls the
 * listening socket, accepts, and hands each connection to Handle, either inline or on a thread of
 * its own when concurrent. Handle may read the request head, asks the responder for a Reply,
 * writes its chunks with pauses, and records an Exchange under mutex_. It then closes, resets or
 * holds the connection as the reply's ending says. The destructor joins the serving thread before
 * the handler threads, since only the serving thread appends to handlers_. TemplateDir keeps a
 * header.cfg in a fresh temporary directory.
 */
#include "support/loopback_server.h"

#include <pthread.h>
#include <signal.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/socket_io.h"

namespace kurvane::test {

namespace {

constexpr int kIdleMilliseconds = 1000;  // a request has ended when nothing more comes for this long
constexpr int kPollMilliseconds = 20;  // how often the server looks at its stop flag

bool WaitReadable(int fd, int milliseconds)
{
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, milliseconds) > 0;
}

// Reads until a blank line ends the request, the client stops writing, or it goes quiet.
std::string ReadRequest(int connection)
{
    std::string request;
    char block[64 * 1024];
    // The loop stops once the blank line is buffered. Bytes after it that came in the same read
    // are kept, but a body sent later is not awaited. A client silent for a second, a close, or an
    // error also ends it.
    while (request.find("\r\n\r\n") == std::string::npos && WaitReadable(connection, kIdleMilliseconds)) {
        const ssize_t n = recv(connection, block, sizeof block, 0);
        if (n <= 0)
            break;
        request.append(block, static_cast<std::size_t>(n));
    }
    return request;
}

void ResetConnection(int connection)
{
    // SO_LINGER on with a zero timeout makes close send a reset instead of a FIN.
    linger abort{1, 0};
    setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(connection);
}

}  // namespace

int BindLoopback(std::uint16_t& port)
{
    // An address with port 0 lets the kernel choose the port, which getsockname reads back into
    // port.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no port on the loopback");
    port = ntohs(address.sin_port);
    return s;
}

int ConnectLoopback(std::uint16_t port)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // connect blocks until the kernel answers. When it fails, the socket is closed and -1
    // returned.
    if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return s;
    if (s >= 0)
        close(s);
    return -1;
}

LoopbackServer::LoopbackServer(Reply fixed)
    : LoopbackServer([fixed](const std::string&) { return fixed; }, fixed.readRequest, false)
{
}

LoopbackServer::LoopbackServer(Responder responder) : LoopbackServer(std::move(responder), true, false) {}

std::thread StartWithSignalsBlocked(std::function<void()> body)
{
    // A thread inherits the mask of the one that starts it: block everything around
    // the start, so that a test's signals can only reach the thread under test.
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

// Throws when there is no port or listen fails. The serving thread starts last, once the members
// it uses are set.
LoopbackServer::LoopbackServer(Responder responder, bool readRequests, bool concurrent)
    : responder_(std::move(responder)), readRequests_(readRequests), concurrent_(concurrent)
{
    listener_ = BindLoopback(port_);
    if (listen(listener_, 16) != 0)
        throw std::runtime_error("loopback server cannot listen");
    thread_ = StartWithSignalsBlocked([this] { Serve(); });
}

LoopbackServer::LoopbackServer(Responder responder, Concurrently) : LoopbackServer(std::move(responder), true, true) {}

LoopbackServer::~LoopbackServer()
{
    stopping_ = true;
    // Serve returns within one poll period of stopping_. Handler threads may still sit in
    // ReadRequest for up to kIdleMilliseconds, or in HoldOpen until its next poll.
    thread_.join();
    for (std::thread& handler : handlers_)
        handler.join();
    close(listener_);
}

void LoopbackServer::Serve()
{
    while (!stopping_) {
        if (!WaitReadable(listener_, kPollMilliseconds))
            continue;
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // Without concurrency the next accept waits for Handle to return, so connections are
        // answered one at a time in accept order.
        if (concurrent_)
            handlers_.emplace_back([this, connection] { Handle(connection); });
        else
            Handle(connection);
    }
}

void LoopbackServer::Handle(int connection)
{
    Exchange exchange;
    if (readRequests_)
        exchange.request = ReadRequest(connection);
    // When requests are not read, the responder gets an empty string.
    const Reply reply = responder_(exchange.request);
    for (std::size_t i = 0; i < reply.chunks.size(); ++i) {
        // Pauses fall only between chunks. For example, three chunks with a 50 ms pause give two
        // pauses, 100 ms in all.
        if (i > 0 && reply.pause.count() > 0)
            std::this_thread::sleep_for(reply.pause);
        // replied sums what SendAll reports for each chunk.
        exchange.replied += SendAll(connection, reply.chunks[i]);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the socket closes or resets, so a client that has seen the connection
        // end finds its exchange. A Silent exchange is recorded while the socket is still held.
        exchanges_.push_back(exchange);
    }
    // A Silent ending holds the socket until the client closes or the server stops, then falls
    // through to the plain close.
    if (reply.ending == Reply::Ending::Silent)
        HoldOpen(connection);
    if (reply.ending == Reply::Ending::Reset)
        ResetConnection(connection);
    else
        close(connection);
}

// Keeps a silent connection until the client gives up or the test ends; a
// server that never reads leaves the client's bytes unread all the while.
void LoopbackServer::HoldOpen(int connection)
{
    char sink[4096];
    while (!stopping_) {
        // Only with reading on does it notice the client closing. Bytes that come are read and
        // dropped, and recv giving 0 or an error returns. Without reading it sleeps a poll period
        // at a time and never touches the socket.
        if (readRequests_ && WaitReadable(connection, kPollMilliseconds) && recv(connection, sink, sizeof sink, 0) <= 0)
            return;
        if (!readRequests_)
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMilliseconds));
    }
}

std::vector<Exchange> LoopbackServer::Exchanges() const
{
    // Copied under the lock, so callers get a snapshot while handler threads may still append.
    std::lock_guard<std::mutex> lock(mutex_);
    return exchanges_;
}

std::vector<std::string> LoopbackServer::RequestPaths() const
{
    std::vector<std::string> paths;
    for (const Exchange& exchange : Exchanges())
        paths.push_back(PathOf(exchange.request));
    return paths;
}

// Returns the text between the first space and the next " HTTP/", or everything after that space
// when there is no such marker. For example, "GET /a b HTTP/1.1" gives "/a b", and a request with
// no space gives an empty string.
std::string LoopbackServer::PathOf(const std::string& request)
{
    const std::size_t start = request.find(' ');
    if (start == std::string::npos)
        return "";
    const std::size_t end = request.find(" HTTP/", start + 1);
    return request.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

TemplateDir::TemplateDir(const std::string& contents)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kurvane-test-XXXXXX").string();
    // mkdtemp replaces XXXXXX in the string itself and creates the directory under that unique
    // name.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary directory");
    dir_ = pattern;
    Write(contents);
}

TemplateDir::~TemplateDir()
{
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ignored);
}

void TemplateDir::Write(const std::string& contents) const
{
    // trunc replaces any earlier contents of the file.
    std::ofstream(TemplatePath(), std::ios::binary | std::ios::trunc) << contents;
}

// Removes only header.cfg. The directory stays until the destructor.
void TemplateDir::Remove() const { std::filesystem::remove(TemplatePath()); }

}  // namespace kurvane::test

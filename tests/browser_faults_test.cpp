// A browser's transport when kept connections fail it: a kept HTTP/1.1
// connection the server closed, HTTP/2 GOAWAY and RST_STREAM, a server that
// hangs up, one stream at a time, an answer without a length, a stalled
// answer, a body of a quarter gigabyte. Each fault is counted, the request
// goes again where a browser would send it again, and the run ends with its
// report. The servers count every byte of their connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/file_handle.h"
#include "http/browser_requests.h"
#include "measurement/command_measurement.h"
#include "net/error.h"
#include "support/fake_sockets.h"
#include "support/h2_server.h"
#include "support/json_run.h"
#include "support/keep_alive_server.h"
#include "support/loopback_server.h"
#include "support/measure_command.h"

namespace kurvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::H2Answer;
using test::H2Server;

constexpr int kImages = 8;

std::string ImagePath(int n) { return "/img/" + std::to_string(n) + ".png"; }

// A page of kImages images; with the icon a browser asks for, ten requests.
std::string PageHtml()
{
    std::string html = "<!doctype html><html><head><title>faults</title></head><body>";
    for (int n = 1; n <= kImages; ++n)
        html += "<img src=\"" + ImagePath(n) + "\">";
    return html + "</body></html>";
}

// Every path of the site and its body; each body has a size of its own.
const std::map<std::string, std::string>& Site()
{
    static const std::map<std::string, std::string> site = [] {
        std::map<std::string, std::string> bodies = {{"/index.html", PageHtml()},
                                                     {"/favicon.ico", std::string(333, 'i')}};
        for (int n = 1; n <= kImages; ++n)
            bodies[ImagePath(n)] = std::string(1000 * n + 17, static_cast<char>('a' + n));
        return bodies;
    }();
    return site;
}

std::set<std::string> SitePaths()
{
    std::set<std::string> paths;
    for (const auto& [path, body] : Site())
        paths.insert(path);
    return paths;
}

std::string TypeOf(const std::string& path) { return path.ends_with(".html") ? "text/html" : "image/png"; }

H2Answer H2Site(const test::RequestHead& request)
{
    const auto found = Site().find(request.path);
    return found == Site().end() ? H2Answer::Text("no", "text/plain", 404)
                                 : H2Answer::Text(found->second, TypeOf(request.path));
}

std::string Http11Answer(const std::string& path, bool withLength = true)
{
    const auto found = Site().find(path);
    if (found == Site().end())
        return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + TypeOf(path) + "\r\n";
    if (withLength)
        head += "Content-Length: " + std::to_string(found->second.size()) + "\r\n";
    return head + "\r\n" + found->second;
}

std::string Http11Site(const std::string& request) { return Http11Answer(test::LoopbackServer::PathOf(request)); }

const BrowserRequestTable& Table()
{
    static const BrowserRequestTable table = [] {
        std::string text;
        FileError failure;
        std::string problem;
        if (!ReadWholeFile(std::string(KURVANE_SOURCE_DIR) + "/resources/browser-requests.txt", text, failure))
            throw std::runtime_error("the browser's table cannot be read");
        std::optional<BrowserRequestTable> parsed = ParseBrowserRequests(text, problem);
        if (!parsed)
            throw std::runtime_error(problem);
        return *parsed;
    }();
    return table;
}

std::string PageUrl(const test::KeepAliveServer& server)
{
    return "http://127.0.0.1:" + server.PortText() + "/index.html";
}
std::string PageUrl(const H2Server& server) { return "https://127.0.0.1:" + server.PortText() + "/index.html"; }

// A measurement over the browser's transport in this process, on the real loopback.
struct InProcess {
    explicit InProcess(SocketTimeouts timeouts = {2000ms, 2000ms, 5000ms}) : sockets(timeouts)
    {
        config.resources = Resources::All;
        config.transport = Transport::Browser;
        config.browserRequests = &Table();
        // The faults are those of connections that carry requests; the spare a browser
        // starts beside the page's first is held to in browser_transport_test.cpp.
        config.spare = false;
    }

    RunOutcome Measure(const std::string& url) { return CommandMeasurement(sockets, config).Measure(url); }
    RunOutcome Measure(const H2Server& server)
    {
        config.tls.caFile = server.CaFile();
        return Measure(PageUrl(server));
    }

    test::FakeSockets sockets;
    CommandConfig config;
};

// One connection as the server counted it: its bytes, and its requests' paths.
struct Served {
    std::vector<std::string> paths;
    std::vector<bool> answered;
    std::int64_t received = 0;
    std::int64_t sent = 0;  // before the client closed (see H2Server's ServedConnection)
    bool resumed = false;
};

std::vector<Served> ServedBy(const H2Server& server, std::size_t connections)
{
    std::vector<Served> served;
    for (const test::ServedConnection& connection : server.WaitForClosed(connections)) {
        Served& one = served.emplace_back();
        for (const test::ServedRequest& request : connection.requests) {
            one.paths.push_back(request.path);
            one.answered.push_back(request.answered);
        }
        one.received = connection.wireReceived;
        one.sent = connection.wireSent - connection.wireSentAfterClientClosed;
        one.resumed = connection.resumed;
    }
    return served;
}

std::vector<Served> ServedBy(const test::KeepAliveServer& server, std::size_t connections)
{
    std::vector<Served> served;
    for (const test::KeptConnection& connection : server.WaitForClosed(connections)) {
        Served& one = served.emplace_back();
        for (const std::string& request : connection.requests)
            one.paths.push_back(test::LoopbackServer::PathOf(request));
        one.received = connection.received;
        one.sent = connection.sent;
    }
    return served;
}

// What the server read and wrote, every connection together.
std::pair<std::int64_t, std::int64_t> ServedBytes(const std::vector<Served>& served)
{
    std::int64_t read = 0;
    std::int64_t written = 0;
    for (const Served& one : served) {
        read += one.received;
        written += one.sent;
    }
    return {read, written};
}

// The run's bytes are the server's; each fetch's shares make its bytes (a
// request that went again is billed both attempts), and each connection's
// shares plus its overhead its bytes on the wire.
void ExpectEveryByteAccountedFor(const RunOutcome& outcome, const std::vector<Served>& served)
{
    ASSERT_EQ(outcome.connections.size(), served.size());
    std::int64_t read = 0;
    std::int64_t written = 0;
    for (const Served& connection : served) {
        read += connection.received;
        written += connection.sent;
    }
    EXPECT_EQ(outcome.sent, read);
    EXPECT_EQ(outcome.received, written);

    std::map<int, WireCounts> shared;
    for (const FetchRecord& fetch : outcome.fetches) {
        WireCounts sum;
        for (const ConnectionShare& share : fetch.shares) {
            sum += share.bytes;
            shared[share.connection] += share.bytes;
        }
        EXPECT_EQ(fetch.sent, sum.sent) << fetch.url;
        EXPECT_EQ(fetch.received, sum.received) << fetch.url;
    }
    std::int64_t sent = 0;
    std::int64_t received = 0;
    for (std::size_t i = 0; i < outcome.connections.size(); ++i) {
        const ConnectionRecord& connection = outcome.connections[i];
        SCOPED_TRACE("connection " + std::to_string(connection.id));
        EXPECT_EQ(connection.wire.sent, shared[connection.id].sent + connection.overhead.sent);
        EXPECT_EQ(connection.wire.received, shared[connection.id].received + connection.overhead.received);
        sent += connection.wire.sent;
        received += connection.wire.received;
    }
    EXPECT_EQ(outcome.sent, sent);
    EXPECT_EQ(outcome.received, received);
}

// Connections opened one after another are the server's in the order accepted;
// each carried the requests the server read on it, and its bytes are the server's.
void ExpectConnectionsCarriedWhatTheServerRead(const RunOutcome& outcome, const std::vector<Served>& served)
{
    ASSERT_EQ(outcome.connections.size(), served.size());
    for (std::size_t i = 0; i < served.size(); ++i) {
        EXPECT_EQ(outcome.connections[i].fetches, static_cast<int>(served[i].paths.size())) << "connection " << i;
        EXPECT_EQ(outcome.connections[i].wire.sent, served[i].received) << "connection " << i;
        EXPECT_EQ(outcome.connections[i].wire.received, served[i].sent) << "connection " << i;
    }
}

std::map<std::string, int> FetchedPaths(const RunOutcome& outcome)
{
    std::map<std::string, int> times;
    for (const FetchRecord& fetch : outcome.fetches)
        ++times[fetch.path];
    return times;
}

bool Fine(const FetchRecord& fetch) { return fetch.status == 200 && !fetch.error && !fetch.cut && fetch.Complete(); }

void ExpectEverythingFetched(const RunOutcome& outcome)
{
    EXPECT_TRUE(outcome.Completed()) << CauseText(outcome.error);
    EXPECT_TRUE(outcome.Whole());
    EXPECT_EQ(FetchedPaths(outcome), test::EachOnce(SitePaths()));
    for (const FetchRecord& fetch : outcome.fetches) {
        EXPECT_TRUE(Fine(fetch)) << fetch.url << ": " << CauseText(fetch.error) << CauseText(fetch.cut);
        EXPECT_EQ(fetch.bodyReceived, static_cast<std::int64_t>(Site().at(fetch.path).size())) << fetch.url;
    }
}

// Plain, the server reads the next request on a kept connection and hangs up
// without answering; over TLS it closes (close_notify, FIN) right after an
// answer, and the next request finds the connection ended.
TEST(BrowserFaults, AKeptConnectionClosedBeforeAnsweringSendsTheRequestOnceMoreOnANewOneBillingBoth)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "HTTPS" : "HTTP");
        std::unique_ptr<test::KeepAliveServer> plain;
        std::unique_ptr<H2Server> secure;
        InProcess run;
        run.config.parallel = 1;
        run.config.parallelGiven = true;
        RunOutcome outcome;
        if (tls) {
            H2Server::Options options;
            options.alpn = H2Server::Alpn::Http11Only;
            options.closeAfterRequests = 1;
            secure = std::make_unique<H2Server>(options, H2Site);
            outcome = run.Measure(*secure);
        } else {
            test::Http1Rules rules;
            rules.closeAfter = 1;
            rules.announceClose = false;
            plain = std::make_unique<test::KeepAliveServer>(Http11Site, rules);
            outcome = run.Measure(PageUrl(*plain));
        }
        ExpectEverythingFetched(outcome);

        const std::size_t fetches = outcome.fetches.size();
        ASSERT_EQ(fetches, SitePaths().size());
        const std::vector<Served> served = tls ? ServedBy(*secure, fetches) : ServedBy(*plain, fetches);
        ASSERT_EQ(served.size(), fetches);
        EXPECT_EQ(outcome.fetches[0].shares.size(), 1u);
        for (std::size_t i = 1; i < fetches; ++i) {
            const FetchRecord& fetch = outcome.fetches[i];
            SCOPED_TRACE(fetch.url);
            // The first attempt went on the kept connection of the fetch before, the second on a new one.
            ASSERT_EQ(fetch.shares.size(), 2u);
            EXPECT_EQ(fetch.shares[0].connection, static_cast<int>(i));
            EXPECT_EQ(fetch.shares[1].connection, static_cast<int>(i) + 1);
            EXPECT_EQ(fetch.shares[0].bytes.sent, fetch.shares[1].bytes.sent);
            EXPECT_EQ(fetch.shares[0].bytes.received, 0);
            EXPECT_EQ(served[i].paths.front(), fetch.path);
            if (!tls) {
                EXPECT_EQ(served[i - 1].paths.back(), fetch.path);  // read, and left unanswered
            }
        }
        for (std::size_t i = 0; i < fetches; ++i)
            EXPECT_EQ(outcome.connections[i].fetches, i + 1 < fetches ? 2 : 1) << "connection " << i;
        ExpectEveryByteAccountedFor(outcome, served);
    }
}

TEST(BrowserFaults, AnAnswerWithoutALengthOnAKeptConnectionIsReadToTheCloseAndTheNextGoesOnANewOne)
{
    const std::string unframed = ImagePath(3);
    test::KeepAliveServer server([&unframed](const std::string& request) {
        const std::string path = test::LoopbackServer::PathOf(request);
        return Http11Answer(path, path != unframed);
    });
    InProcess run;
    run.config.parallel = 1;
    run.config.parallelGiven = true;
    const RunOutcome outcome = run.Measure(PageUrl(server));
    ExpectEverythingFetched(outcome);
    const std::vector<Served> served = ServedBy(server, 2);
    ASSERT_EQ(served.size(), 2u);
    EXPECT_EQ(served[0].paths.back(), unframed);
    for (const FetchRecord& fetch : outcome.fetches) {
        SCOPED_TRACE(fetch.url);
        ASSERT_EQ(fetch.shares.size(), 1u);  // nothing went again
        const bool later = std::ranges::find(served[1].paths, fetch.path) != served[1].paths.end();
        EXPECT_EQ(fetch.shares[0].connection, later ? 2 : 1);
    }
    ExpectConnectionsCarriedWhatTheServerRead(outcome, served);
    ExpectEveryByteAccountedFor(outcome, served);
}

TEST(BrowserFaults, StreamsAboveAGracefulGoawaysLastGoAgainOnANewConnectionAndAllAreFetched)
{
    constexpr std::size_t kAccepted = 6;  // of the ten requests
    H2Server::Options options;
    options.goAway = {kAccepted, NGHTTP2_NO_ERROR};
    H2Server server(options, H2Site);
    InProcess run;
    const RunOutcome outcome = run.Measure(server);
    ExpectEverythingFetched(outcome);

    const std::vector<Served> served = ServedBy(server, 2);
    ASSERT_EQ(served.size(), 2u);
    // The first connection answered what it accepted and nothing more; the second, resumed, the rest.
    EXPECT_EQ(std::ranges::count(served[0].answered, true), static_cast<long>(kAccepted));
    EXPECT_TRUE(served[1].resumed);
    EXPECT_EQ(std::ranges::count(served[1].answered, true), static_cast<long>(SitePaths().size() - kAccepted));
    std::size_t retried = 0;
    std::size_t triedOnFirst = 0;
    for (const FetchRecord& fetch : outcome.fetches) {
        SCOPED_TRACE(fetch.url);
        ASSERT_FALSE(fetch.shares.empty());
        const bool onFirst = std::ranges::find(served[0].paths, fetch.path) != served[0].paths.end();
        const bool answeredOnFirst =
            onFirst && served[0].answered[std::ranges::find(served[0].paths, fetch.path) - served[0].paths.begin()];
        EXPECT_EQ(fetch.shares.back().connection, answeredOnFirst ? 1 : 2);
        if (fetch.shares.size() == 2) {
            // Refused before any answer: nothing came back for it (its HEADERS went out, unless the
            // GOAWAY came between taking the session and starting the stream).
            EXPECT_EQ(fetch.shares[0].connection, 1);
            EXPECT_EQ(fetch.shares[0].bytes.received, 0);
            retried += fetch.shares[0].bytes.sent > 0 ? 1 : 0;
            ++triedOnFirst;
        }
    }
    // Requests sent before the GOAWAY came went again; those made after it went to the new connection at once:
    // which of them were sent in time is the threads' race, what each is billed is not.
    EXPECT_EQ(served[1].paths.size(), SitePaths().size() - kAccepted);
    // A stream started just before the GOAWAY came may never have left: it counts as started, not as sent.
    EXPECT_GE(outcome.connections[0].fetches, static_cast<int>(kAccepted + retried));
    EXPECT_LE(outcome.connections[0].fetches, static_cast<int>(kAccepted + triedOnFirst));
    EXPECT_EQ(outcome.connections[1].fetches, static_cast<int>(SitePaths().size() - kAccepted));
    ExpectEveryByteAccountedFor(outcome, served);
    RecordProperty("retried", static_cast<int>(retried));
}

TEST(BrowserFaults, ARefusedStreamGoesAgainOnANewConnectionBilledOnBoth)
{
    const std::string refused = ImagePath(3);
    H2Server::Options options;
    options.resets = {{refused, NGHTTP2_REFUSED_STREAM, true, -1}};
    H2Server server(options, H2Site);
    InProcess run;
    const RunOutcome outcome = run.Measure(server);
    ExpectEverythingFetched(outcome);

    const std::vector<Served> served = ServedBy(server, 2);
    ASSERT_EQ(served.size(), 2u);
    EXPECT_TRUE(served[1].resumed);
    for (const FetchRecord& fetch : outcome.fetches) {
        SCOPED_TRACE(fetch.url);
        if (fetch.path != refused) {
            EXPECT_EQ(fetch.shares.size(), 1u);
            continue;
        }
        ASSERT_EQ(fetch.shares.size(), 2u);
        EXPECT_EQ(fetch.shares[0].connection, 1);
        EXPECT_EQ(fetch.shares[1].connection, 2);
        EXPECT_GT(fetch.shares[0].bytes.sent, 0);
        EXPECT_EQ(fetch.shares[0].bytes.received, 9 + 4);  // the RST_STREAM frame
        EXPECT_NE(std::ranges::find(served[1].paths, refused), served[1].paths.end());
    }
    ExpectConnectionsCarriedWhatTheServerRead(outcome, served);
    ExpectEveryByteAccountedFor(outcome, served);
}

// The command's run when one stream is reset with INTERNAL_ERROR: that fetch is cut
// short and says why, the others are whole, the report is printed, exit 1.
TEST(BrowserFaults, AStreamResetWithAnotherCodeCutsThatFetchShortAndTheRunGoesOn)
{
    const std::string reset = ImagePath(5);
    struct Case {
        const char* name;
        std::int64_t afterBodyBytes;
        json status;
    };
    const Case cases[] = {{"before the answer", -1, nullptr}, {"in the body", 1000, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        H2Server::Options options;
        options.resets = {{reset, NGHTTP2_INTERNAL_ERROR, false, c.afterBodyBytes}};
        H2Server server(options, H2Site);
        test::TemplateDir dir;
        const test::CommandOutcome command = test::RunMeasureCommand(
            dir.Path(), {"--json", "--resources", "all", "--cacert", server.CaFile(), PageUrl(server)});
        EXPECT_EQ(command.status, 1) << command.err;
        const json run = json::parse(command.out);
        EXPECT_EQ(run["ok"], true);
        EXPECT_EQ(run["complete"], false);
        EXPECT_EQ(test::FetchedPaths(run), test::EachOnce(SitePaths()));
        for (const json& fetch : run["fetches"]) {
            SCOPED_TRACE(fetch["path"].get<std::string>());
            if (fetch["path"] != reset) {
                EXPECT_EQ(fetch["complete"], true);
                EXPECT_EQ(fetch["status"], 200);
                continue;
            }
            EXPECT_EQ(fetch["complete"], false);
            EXPECT_EQ(fetch["status"], c.status);
            EXPECT_EQ(fetch["cut_short"], "the server reset the stream (INTERNAL_ERROR)");
        }
        test::ExpectFetchesAndOverheadsMakeTheTotals(run);
        // The page's connection, and the spare a browser starts beside it.
        const auto [read, written] = ServedBytes(ServedBy(server, run["connections"].size()));
        EXPECT_EQ(run["sent"], read);
        EXPECT_EQ(run["received"], written);
    }
}

// A connection that ends with its streams in flight: those a GOAWAY with an
// error did not accept go again (and fail as refused if the next connection
// refuses them too); those it accepted, or all of a connection that closed
// without a word, fail with the cause. The run ends with its report.
TEST(BrowserFaults, AConnectionThatEndsUnderItsStreamsFailsTheirFetchesWithTheCauseAndTheRunGoesOn)
{
    struct Case {
        const char* name;
        H2Server::GoAway goAway;  // on every connection
        std::size_t closeAfterRequests;
        const char* cause;  // of a fetch whose connection ended under it
    };
    const Case cases[] = {
        {"GOAWAY with PROTOCOL_ERROR",
         {4, NGHTTP2_PROTOCOL_ERROR},
         0,
         "the server ended the connection (PROTOCOL_ERROR)"},
        {"closed without GOAWAY", {}, 4, "the server ended the connection (NO_ERROR)"},
    };
    const std::string refused = "the server refused the stream";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        H2Server::Options options;
        options.goAway = c.goAway;
        options.closeAfterRequests = c.closeAfterRequests;
        H2Server server(options, H2Site);
        InProcess run;
        const RunOutcome outcome = run.Measure(server);
        EXPECT_TRUE(outcome.Completed()) << CauseText(outcome.error);
        EXPECT_EQ(FetchedPaths(outcome), test::EachOnce(SitePaths()));
        std::size_t fine = 0;
        for (const FetchRecord& fetch : outcome.fetches) {
            SCOPED_TRACE(fetch.url);
            if (Fine(fetch)) {
                ++fine;
                continue;
            }
            // Refused, it went again once, and the next connection refused it too or ended under it.
            const std::string cause = CauseText(fetch.error ? fetch.error : fetch.cut);
            ASSERT_LE(fetch.shares.size(), 2u);
            if (fetch.shares.size() == 2) {
                EXPECT_EQ(fetch.shares[0].bytes.received, 0);
                if (cause == refused)
                    continue;
            }
            EXPECT_EQ(cause, c.cause);
        }
        EXPECT_TRUE(Fine(outcome.fetches.front()));  // the page, alone on its connection at first
        EXPECT_EQ(outcome.Whole(), fine == outcome.fetches.size());
        const std::size_t connections = outcome.connections.size();
        EXPECT_GE(connections, fine == outcome.fetches.size() ? 2u : 1u);
        ExpectEveryByteAccountedFor(outcome, ServedBy(server, connections));
        RecordProperty(std::string(c.name) + ": failed", static_cast<int>(outcome.fetches.size() - fine));
    }
}

TEST(BrowserFaults, OneStreamAtATimeStillFetchesEverythingOnOneConnection)
{
    H2Server::Options options;
    options.maxConcurrentStreams = 1;
    H2Server server(options, H2Site);
    InProcess run;
    const RunOutcome outcome = run.Measure(server);
    ExpectEverythingFetched(outcome);
    const std::vector<test::ServedConnection> connections = server.WaitForClosed(1);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].mostOpenStreams, 1u);
    EXPECT_EQ(connections[0].requests.size(), SitePaths().size());
    ExpectEveryByteAccountedFor(outcome, ServedBy(server, 1));
}

// An answer that never comes ends when nothing arrived for the idle time: that
// fetch fails, the others are whole, and the run ends with its report.
TEST(BrowserFaults, AStalledAnswerFailsItsFetchAloneAfterTheIdleTime)
{
    const std::string stalled = ImagePath(4);
    constexpr auto kIdle = 300ms;
    for (const bool http2 : {true, false}) {
        SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1 kept alive");
        H2Server::Options options;
        options.stallPaths = {stalled};
        test::Http1Rules rules;
        rules.stallPaths = {stalled};
        std::unique_ptr<H2Server> h2;
        std::unique_ptr<test::KeepAliveServer> kept;
        InProcess run(SocketTimeouts{2000ms, 2000ms, http2 ? 5000ms : std::chrono::milliseconds(kIdle)});
        run.config.idleTimeout = kIdle;
        std::string url;
        if (http2) {
            h2 = std::make_unique<H2Server>(options, H2Site);
            run.config.tls.caFile = h2->CaFile();
            url = PageUrl(*h2);
        } else {
            kept = std::make_unique<test::KeepAliveServer>(Http11Site, rules);
            url = PageUrl(*kept);
        }
        const auto started = std::chrono::steady_clock::now();
        const RunOutcome outcome = run.Measure(url);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(outcome.Completed()) << CauseText(outcome.error);
        EXPECT_FALSE(outcome.Whole());
        EXPECT_EQ(FetchedPaths(outcome), test::EachOnce(SitePaths()));
        for (const FetchRecord& fetch : outcome.fetches) {
            SCOPED_TRACE(fetch.url);
            if (fetch.path != stalled) {
                EXPECT_TRUE(Fine(fetch)) << CauseText(fetch.error) << CauseText(fetch.cut);
                continue;
            }
            EXPECT_EQ(fetch.status, 0);
            EXPECT_FALSE(fetch.Complete());
            EXPECT_EQ((fetch.error ? fetch.error : fetch.cut).system, ETIMEDOUT) << CauseText(fetch.error);
        }
        EXPECT_GE(took, kIdle);
        EXPECT_LT(took, kIdle + 2s);
        const std::size_t connections = outcome.connections.size();
        ExpectEveryByteAccountedFor(outcome, http2 ? ServedBy(*h2, connections) : ServedBy(*kept, connections));
    }
}

// A body of 256 MiB over HTTP/2: every byte of it counted, the run's bytes the
// server's, and the command's memory flat (its peak far below the body).
TEST(BrowserFaults, AQuarterGigabyteOverHttp2IsCountedExactlyWithMemoryFlat)
{
    constexpr std::int64_t kBody = 256 << 20;
    [[maybe_unused]] constexpr std::int64_t kPeakKib = 64 << 10;
    constexpr std::int64_t kDataFrameCap = 16384;  // the frame size the client allows
    const std::string page = "<html><body><img src=\"/big.png\"><link rel=icon href=\"/i.png\"></body></html>";
    H2Server server({}, [&page](const test::RequestHead& request) {
        if (request.path != "/big.png")
            return H2Answer::Text(request.path == "/i.png" ? "i" : page,
                                  request.path == "/i.png" ? "image/png" : "text/html");
        H2Answer answer;
        answer.fields = {{"content-type", "image/png"}, {"content-length", std::to_string(kBody)}};
        answer.body = test::Body::Pattern(kBody);
        return answer;
    });
    test::TemplateDir dir;
    test::CommandRun run(
        {"--json", "--resources", "all", "--cacert", server.CaFile(), "https://127.0.0.1:" + server.PortText() + "/"});
    const std::string peakFile = dir.Path() + "/peak";
    run.environment = "/usr/bin/time -f %M -o " + test::ShellQuoted(peakFile);
    const test::CommandOutcome command = test::RunMeasureCommand(dir.Path(), run);
    ASSERT_EQ(command.status, 0) << command.err;
    const json measured = json::parse(command.out);
    const std::int64_t peak = std::stoll(test::FileBytes(peakFile));
    RecordProperty("peak_kib", static_cast<int>(peak));
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizers' allocator keeps freed memory aside
    EXPECT_LT(peak, kPeakKib) << "peak resident memory in KiB";
#endif

    const json* big = nullptr;
    for (const json& fetch : measured["fetches"])
        if (fetch["path"] == "/big.png")
            big = &fetch;
    ASSERT_NE(big, nullptr);
    EXPECT_EQ((*big)["complete"], true);
    // Its DATA frames, each with a 9-byte header, and its HEADERS frame.
    const std::int64_t received = (*big)["received"].get<std::int64_t>();
    EXPECT_GE(received, kBody + 9 * (kBody / kDataFrameCap) + 9);
    EXPECT_LT(received, kBody + 9 * (kBody / kDataFrameCap) * 2);
    test::ExpectFetchesAndOverheadsMakeTheTotals(measured);
    const auto [read, written] = ServedBytes(ServedBy(server, measured["connections"].size()));
    EXPECT_EQ(measured["sent"], read);
    EXPECT_EQ(measured["received"], written);
}

}  // namespace
}  // namespace kurvane

// kurvane-measure --resources all end to end: the fixture site served plain and
// over TLS, held against what the server was asked for and the bytes it read
// and wrote; the per-kind lines of the report; failed requisites; the bounds.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/fixture_site.h"
#include "support/loopback_server.h"
#include "support/measure_command.h"
#include "support/refusing_port.h"
#include "support/tls_server.h"

namespace kurvane {
namespace {

using nlohmann::json;
using test::CommandOutcome;
using test::LoopbackServer;
using test::Reply;
using test::RunMeasureCommand;
namespace site = test::fixture_site;

// Three plain HTTP framings and TLS. In the TLS case the site answers in chunked, compressed form.
enum class Transport { Http10Length, Http10Close, Http11Chunked, Https };

// What the server saw of one connection.
struct Connection {
    // The request path, or empty when the connection carried no request.
    std::string path;
    // Bytes the server read from the client on this connection.
    std::int64_t read = 0;
    // Bytes the server wrote to the client on this connection.
    std::int64_t written = 0;
};

// The fixture site on a loopback server, plain in one framing or over TLS
// (chunked and compressed), serving connections as they come.
class SiteServer {
public:
    // Exactly one of plain_ and tls_ is set; the other members test tls_ to choose between them.
    // Any transport other than the two HTTP/1.0 ones gets chunked framing.
    explicit SiteServer(Transport transport)
    {
        if (transport == Transport::Https) {
            tls_ = std::make_unique<test::TlsServer>(
                test::TlsServer::Options{test::SharedCertificates().GoodCert(), test::SharedCertificates().GoodKey()},
                [](const std::string& request) { return site::Answer(request, site::Framing::Http11Chunked); });
            return;
        }
        const site::Framing framing = transport == Transport::Http10Length  ? site::Framing::Http10Length
                                      : transport == Transport::Http10Close ? site::Framing::Http10Close
                                                                            : site::Framing::Http11Chunked;
        plain_ = std::make_unique<LoopbackServer>(
            [framing](const std::string& request) { return site::ReplyTo(request, framing); },
            LoopbackServer::Concurrently{});
    }

    // Uses https with the TLS server's port when there is one, and otherwise http with the plain
    // server's port.
    std::string Origin() const
    {
        return tls_ ? "https://127.0.0.1:" + tls_->PortText() : "http://127.0.0.1:" + plain_->PortText();
    }
    std::string PageUrl() const { return Origin() + std::string(site::kPagePath); }

    // Puts the caller's options first, then the CA file when TLS is used, and the page URL last.
    std::vector<std::string> Args(const std::vector<std::string>& options) const
    {
        std::vector<std::string> args = options;
        if (tls_)
            args.insert(args.end(), {"--cacert", test::SharedCertificates().CaFile()});
        args.push_back(PageUrl());
        return args;
    }

    // Every connection so far; over TLS, waits until there are `count` of them.
    std::vector<Connection> Connections(std::size_t count) const
    {
        // For TLS the byte counts are the server's wire counts. For plain servers they are the
        // request's size and the bytes replied, and `count` is not waited on, so Connections(0)
        // simply returns what has been recorded.
        std::vector<Connection> connections;
        if (tls_) {
            for (const test::TlsExchange& exchange : tls_->WaitForExchanges(count))
                connections.push_back(
                    {LoopbackServer::PathOf(exchange.request), exchange.wireReceived, exchange.wireSent});
        } else {
            for (const test::Exchange& exchange : plain_->Exchanges())
                connections.push_back({LoopbackServer::PathOf(exchange.request),
                                       static_cast<std::int64_t>(exchange.request.size()), exchange.replied});
        }
        return connections;
    }

private:
    std::unique_ptr<LoopbackServer> plain_;
    std::unique_ptr<test::TlsServer> tls_;
};

// "url kind referrer status sent received" of each fetch, to compare whole lists.
std::vector<std::string> Described(const json& fetches, bool withReceived)
{
    std::vector<std::string> lines;
    for (const json& fetch : fetches) {
        // dump() keeps the JSON form, so strings keep their quotes and null reads as null. Two
        // lists compare equal only if every fetch matches in the same order.
        std::string line = fetch["url"].dump() + " " + fetch["kind"].dump() + " " + fetch["referrer"].dump() +
                           " status " + fetch["status"].dump() + " sent " + fetch["sent"].dump();
        if (withReceived)
            line += " received " + fetch["received"].dump();
        lines.push_back(line);
    }
    return lines;
}

// Maps each path to the number of connections that asked for it.
std::map<std::string, int> Counted(const std::vector<Connection>& connections)
{
    std::map<std::string, int> times;
    for (const Connection& connection : connections)
        ++times[connection.path];
    return times;
}

// Maps each path to 1. Comparing this with Counted means every expected path was asked for exactly
// once and no other path was asked for.
std::map<std::string, int> EachOnce(const std::set<std::string>& paths)
{
    std::map<std::string, int> times;
    for (const std::string& path : paths)
        times[path] = 1;
    return times;
}

// The fetch of that path; fails the test when there is not exactly one.
const json& FetchOf(const json& run, const std::string& path)
{
    // If a path occurs twice the test is marked failed and the last match is returned. If it never
    // occurs, the thrown exception fails the test, since googletest catches it.
    const json* found = nullptr;
    for (const json& fetch : run["fetches"]) {
        if (fetch["path"] == path) {
            EXPECT_EQ(found, nullptr) << path << " fetched twice";
            found = &fetch;
        }
    }
    if (!found)
        throw std::runtime_error("not fetched: " + path);
    return *found;
}

// The connection a fetch went over, from the run's list.
const json& ConnectionOf(const json& run, const json& fetch)
{
    // Finds the run's connection entry whose id equals the fetch's "connection" field, and throws
    // when there is none.
    for (const json& connection : run["connections"])
        if (connection["id"] == fetch["connection"])
            return connection;
    throw std::runtime_error("no connection " + fetch["connection"].dump());
}

// Holds one run against the server's side of its connections: each path asked
// for once, nothing else, and every byte of each fetch as the server counted it.
// Where a fetch is billed its HTTP bytes alone (a browser's transport over TLS),
// the server's count is its connection's.
void ExpectServerSawExactlyTheFetches(const json& run, const std::vector<Connection>& all,
                                      bool billedItsHttpBytes = false)
{
    // A browser's spare connection beside the page's first carries no request, but its bytes count.
    std::vector<Connection> connections;
    // A connection without a request is set aside only when billedItsHttpBytes is true. Otherwise
    // its empty path stays in the list and fails the Counted check.
    std::int64_t spareRead = 0;
    std::int64_t spareWritten = 0;
    for (const Connection& connection : all) {
        if (connection.path.empty() && billedItsHttpBytes) {
            spareRead += connection.read;
            spareWritten += connection.written;
        } else {
            connections.push_back(connection);
        }
    }
    EXPECT_EQ(Counted(connections), EachOnce(site::ExpectedPaths()));
    for (const Connection& connection : connections)
        EXPECT_EQ(site::TrapPaths().count(connection.path), 0u) << "trap requested: " << connection.path;

    // The totals start from the spare connection's bytes, because the run's totals must include
    // them.
    std::int64_t read = spareRead;
    std::int64_t written = spareWritten;
    for (const Connection& connection : connections) {
        SCOPED_TRACE(connection.path);
        read += connection.read;
        written += connection.written;
        const json& fetch = FetchOf(run, connection.path);
        // With a browser's transport over TLS, a fetch's own sent/received counts hold its HTTP
        // bytes only. The server's wire counts are then compared with the connection entry, which
        // matches one-to-one because each connection carries one answer.
        const json& counted = billedItsHttpBytes ? ConnectionOf(run, fetch) : fetch;
        EXPECT_EQ(counted["sent"], connection.read);
        EXPECT_EQ(counted["received"], connection.written);
        EXPECT_EQ(fetch["complete"], true);
        EXPECT_EQ(fetch["error"], nullptr);
        EXPECT_EQ(fetch["decoded_bound_reached"], false);
        EXPECT_EQ(fetch["decoding_problem"], nullptr);
    }
    // The run's totals must equal everything the server read and wrote across these connections.
    EXPECT_EQ(run["sent"], read);
    EXPECT_EQ(run["received"], written);
    // One fetch per connection that carried a request.
    EXPECT_EQ(run["fetches"].size(), connections.size());
}

// Both the URL and the referrer are built from the origin plus a path, so a fetch made from the
// wrong page or origin fails.
void ExpectKindAndReferrer(const json& run, const std::string& origin, const std::string& path, const char* kind,
                           const std::string& referrerPath)
{
    SCOPED_TRACE(path);
    const json& fetch = FetchOf(run, path);
    EXPECT_EQ(fetch["kind"], kind);
    EXPECT_EQ(fetch["referrer"], origin + referrerPath);
    EXPECT_EQ(fetch["url"], origin + path);
}

// Each fetch on a connection of its own with the template's request, or a browser's transport.
enum class Way { OneConnectionPerFetch, Browser };

// Runs for every pair of Transport and Way, each with a fresh template directory.
class FixtureSiteCommand : public ::testing::TestWithParam<std::tuple<Transport, Way>> {
protected:
    test::TemplateDir dir;
};

TEST_P(FixtureSiteCommand, FetchesWhatABrowserDoesCountingEveryByteWhateverTheNumberAtOnce)
{
    const auto [transport, way] = GetParam();
    SiteServer server(transport);
    const std::string origin = server.Origin();
    const std::string page = server.PageUrl();
    std::vector<json> runs;
    std::size_t before = 0;
    // The same command runs twice against the same server, one fetch at a time and then six at
    // once, and both runs must agree.
    for (const char* parallel : {"1", "6"}) {
        SCOPED_TRACE(std::string("--parallel ") + parallel);
        std::vector<std::string> options = {"--json", "--resources", "all", "--parallel", parallel};
        if (way == Way::OneConnectionPerFetch)
            options.push_back("--one-connection-per-fetch");
        const CommandOutcome outcome = RunMeasureCommand(dir.Path(), server.Args(options));
        // The missing stylesheet's 404 is an answer, not a failure.
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        const json run = json::parse(outcome.out);
        // Over TLS a browser's transport may open a spare connection beside the page's first.
        const std::size_t made = way == Way::Browser && transport == Transport::Https ? run["connections"].size()
                                                                                      : site::ExpectedPaths().size();
        // Over TLS this waits until this run's connections have all arrived. Slicing from `before`
        // drops the earlier run's connections, since the server's records accumulate.
        const std::vector<Connection> all = server.Connections(before + made);
        const std::vector<Connection> connections(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        before = all.size();
        // These servers close each connection after one answer: a browser's transport opens one per fetch too.
        ExpectServerSawExactlyTheFetches(run, connections, way == Way::Browser && transport == Transport::Https);

        EXPECT_EQ(run["resources"], "all");
        EXPECT_EQ(run["requisite_bound_reached"], false);
        EXPECT_EQ(run["fetches_not_made"], 0);
        ASSERT_FALSE(run["fetches"].empty());
        // The page is always the first fetch, and it has no referrer.
        EXPECT_EQ(run["fetches"][0]["url"], page);
        EXPECT_EQ(run["fetches"][0]["kind"], "document");
        EXPECT_EQ(run["fetches"][0]["referrer"], nullptr);
        // A 404 is still a completed fetch; it is neither an error nor a missing fetch.
        EXPECT_EQ(FetchOf(run, "/site/a/css/missing.css")["status"], 404);

        ExpectKindAndReferrer(run, origin, "/site/a/css/main.css", "stylesheet", std::string(site::kPagePath));
        ExpectKindAndReferrer(run, origin, "/site/a/css/from-style.css", "stylesheet", std::string(site::kPagePath));
        ExpectKindAndReferrer(run, origin, "/site/a/css/deep.css", "stylesheet", "/site/a/css/base.css");
        ExpectKindAndReferrer(run, origin, "/site/a/fonts/sans.woff2", "font", std::string(site::kPagePath));
        ExpectKindAndReferrer(run, origin, "/site/a/fonts/display.ttf", "font", "/site/a/css/main.css");
        ExpectKindAndReferrer(run, origin, "/site/a/frame/inner.html", "document", std::string(site::kPagePath));
        ExpectKindAndReferrer(run, origin, "/site/a/frame/inner.png", "image", "/site/a/frame/inner.html");
        ExpectKindAndReferrer(run, origin, "/site/a/frame/inner-bg.png", "image", "/site/a/frame/inner.css");
        runs.push_back(run);
    }
    ASSERT_EQ(runs.size(), 2u);
    // Over TLS what the server writes differs by a few bytes from one handshake to
    // the next (its ECDSA signature's length, for one), so what each fetch received
    // is held against the server above instead.
    const bool sameReceived = transport != Transport::Https;
    // The fetch lists of both runs must match entry by entry in the same order, so the order
    // cannot depend on how many fetches run at once.
    EXPECT_EQ(Described(runs[1]["fetches"], sameReceived), Described(runs[0]["fetches"], sameReceived));
}

// Builds the first part of each test instance's name. "Unknown" is returned only for a value
// outside the enumeration.
std::string TransportName(Transport transport)
{
    switch (transport) {
    case Transport::Http10Length:
        return "Http10ContentLength";
    case Transport::Http10Close:
        return "Http10CloseDelimited";
    case Transport::Http11Chunked:
        return "Http11ChunkedCompressed";
    case Transport::Https:
        return "HttpsChunkedCompressed";
    }
    return "Unknown";
}

// Four transports times two ways gives eight instances, named for example
// "Http11ChunkedCompressedBrowser".
INSTANTIATE_TEST_SUITE_P(Transports, FixtureSiteCommand,
                         ::testing::Combine(::testing::Values(Transport::Http10Length, Transport::Http10Close,
                                                              Transport::Http11Chunked, Transport::Https),
                                            ::testing::Values(Way::OneConnectionPerFetch, Way::Browser)),
                         [](const ::testing::TestParamInfo<std::tuple<Transport, Way>>& row) {
                             return TransportName(std::get<0>(row.param)) +
                                    (std::get<1>(row.param) == Way::Browser ? "Browser" : "OneConnectionPerFetch");
                         });

// The closing note of the text report, including its line break. The per-kind lines are looked for
// only after it.
const char* const kNote = "正確さを求めるのではなく、あくまでも目安としてお使いく\nださい。\n";

// Splits on '\n'. A final line without a newline is kept, and a trailing newline adds no empty
// line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The figure between a label and its unit: "総送受信バイト数：1234 Bytes" gives 1234.
std::int64_t FigureAfter(const std::string& text, const std::string& label)
{
    // std::stoll skips leading spaces and stops at the first non-digit. It throws
    // std::invalid_argument when no digits follow the label.
    const std::size_t at = text.find(label);
    if (at == std::string::npos)
        throw std::runtime_error("no " + label + " in " + text);
    return std::stoll(text.substr(at + label.size()));
}

TEST(MeasureCommandResources, ReportEndsWithALinePerKindWhoseBytesMakeTheTotal)
{
    test::TemplateDir dir;
    SiteServer server(Transport::Http11Chunked);
    const CommandOutcome outcome =
        RunMeasureCommand(dir.Path(), server.Args({"--resources", "all", "--parallel", "6"}));
    ASSERT_EQ(outcome.status, 0) << outcome.err;

    const std::string note = kNote;
    const std::size_t noteAt = outcome.out.find(note);
    ASSERT_NE(noteAt, std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("\n接続：http/1.1 "), std::string::npos) << outcome.out;
    std::vector<std::string> kindLines;
    // Only the text after the note is scanned, so a line beginning with "種類 " anywhere earlier is
    // not counted.
    for (const std::string& line : Lines(outcome.out.substr(noteAt + note.size()))) {
        if (line.starts_with("種類 "))
            kindLines.push_back(line);
    }
    // All six kind lines must be present, in this order.
    const char* const kinds[] = {"文書", "スタイルシート", "スクリプト", "フォント", "画像", "その他"};
    ASSERT_EQ(kindLines.size(), std::size(kinds)) << outcome.out;
    std::int64_t fetches = 0;
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        // In "種類 画像：取得 3 件、1234 Bytes" the label gives 3 fetches, and the figure after " 件、" gives
        // 1234 bytes.
        const std::string label = std::string("種類 ") + kinds[i] + "：取得 ";
        ASSERT_EQ(kindLines[i].rfind(label, 0), 0u) << kindLines[i];
        fetches += FigureAfter(kindLines[i], label);
        bytes += FigureAfter(kindLines[i], " 件、");
        EXPECT_TRUE(kindLines[i].ends_with(" Bytes")) << kindLines[i];
    }
    EXPECT_EQ(fetches, static_cast<std::int64_t>(site::ExpectedPaths().size()));
    // The per-kind bytes must add up exactly to the report's total line.
    EXPECT_EQ(bytes, FigureAfter(outcome.out, "総送受信バイト数："));
    std::int64_t served = 0;
    for (const Connection& connection : server.Connections(0))
        served += connection.read + connection.written;
    // That total must also equal every byte the server read and wrote.
    EXPECT_EQ(bytes, served);
}

// Builds an HTTP/1.0 200 response with the body's exact Content-Length. `fields` is inserted as it
// stands, so each header in it must end with "\r\n".
std::string Ok(const std::string& type, const std::string& body, const std::string& fields = {})
{
    return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\n" + fields +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A 404 with an empty body, used for every path a test does not serve.
const std::string kNotFound = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";

TEST(MeasureCommandResources, ExplicitGifPrintsExactlyWhatTheDefaultPrints)
{
    test::TemplateDir dir;
    // The page names a style sheet, a.gif twice, b.png, c.gif and a script. Only GIFs are served,
    // with a size that depends on the path's length; everything else gets 404.
    LoopbackServer server([](const std::string& request) {
        const std::string path = LoopbackServer::PathOf(request);
        if (path == "/p")
            return Reply::Body(Ok("text/html", "<link rel=stylesheet href=s.css><img src=a.gif><img src=b.png>"
                                               "<img src=c.gif><img src=a.gif><script src=x.js></script>"));
        if (path.ends_with(".gif"))
            return Reply::Body(Ok("image/gif", "GIF89a" + std::string(path.size() * 100, 'g')));
        return Reply::Body(kNotFound);
    });
    const std::string address = "127.0.0.1:" + server.PortText() + "/p";
    const CommandOutcome byDefault = RunMeasureCommand(dir.Path(), {address});
    // RequestPaths accumulates over both runs, so the second run's paths are the part after the
    // first run's.
    const std::vector<std::string> defaultPaths = server.RequestPaths();
    const CommandOutcome gif = RunMeasureCommand(dir.Path(), {"--resources", "gif", address});
    const std::vector<std::string> allPaths = server.RequestPaths();

    EXPECT_EQ(byDefault.status, 0) << byDefault.err;
    EXPECT_NE(byDefault.out.find("GIF画像数：2\n"), std::string::npos) << byDefault.out;
    EXPECT_EQ(byDefault.out.find("種類 "), std::string::npos) << byDefault.out;
    EXPECT_EQ(gif.out, byDefault.out);
    EXPECT_EQ(gif.err, byDefault.err);
    EXPECT_EQ(gif.status, byDefault.status);
    // By default only the page and the two distinct GIFs are fetched, with a.gif fetched once and
    // no icon.
    EXPECT_EQ(defaultPaths, (std::vector<std::string>{"/p", "/a.gif", "/c.gif"}));
    EXPECT_EQ(
        std::vector<std::string>(allPaths.begin() + static_cast<std::ptrdiff_t>(defaultPaths.size()), allPaths.end()),
        defaultPaths);
}

TEST(MeasureCommandResources, FailedRequisitesAreListedAndSaidButTheReportIsPrinted)
{
    test::TemplateDir dir;
    // Requests to this port are refused, which gives the script a "Connection refused" error.
    const test::RefusingPort refusing;
    const std::string refused = "http://127.0.0.1:" + refusing.PortText() + "/refused.js";
    LoopbackServer server(
        [&refused](const std::string& request) {
            const std::string path = LoopbackServer::PathOf(request);
            if (path == "/p")
                return Reply::Body(Ok("text/html", "<link rel=stylesheet href=missing.css><script src='" + refused +
                                                       "'></script><img src=reset.png>"));
            // Headers and part of a body are sent, then the connection is reset, so the image is
            // cut short.
            if (path == "/reset.png")
                return Reply{{"HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\npng"}, {}, Reply::Ending::Reset};
            return Reply::Body(kNotFound);
        },
        LoopbackServer::Concurrently{});
    const std::string address = "127.0.0.1:" + server.PortText() + "/p";
    const std::string reset = "http://" + address.substr(0, address.size() - 2) + "/reset.png";

    // A failed requisite makes the exit status 1, but the report is still printed in full.
    const CommandOutcome text = RunMeasureCommand(dir.Path(), {"--resources", "all", "--parallel", "3", address});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("総送受信バイト数："), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("種類 画像：取得 2 件、"), std::string::npos) << text.out;  // the reset one and the icon
    const std::vector<std::string> errors = Lines(text.err);
    // The 404 style sheet produces no message. There are exactly two: the refused script first,
    // then the image that was cut short.
    ASSERT_EQ(errors.size(), 2u) << text.err;
    EXPECT_EQ(errors[0], "kurvane-measure: " + address + ": " + refused + " could not be fetched: Connection refused");
    EXPECT_EQ(errors[1].rfind("kurvane-measure: " + address + ": " + reset + " was cut short: ", 0), 0u) << errors[1];

    const CommandOutcome structured = RunMeasureCommand(dir.Path(), {"--json", "--resources", "all", address});
    EXPECT_EQ(structured.status, 1);
    EXPECT_EQ(structured.err, text.err);
    const json run = json::parse(structured.out);
    // The page itself succeeded, so "ok" is true while "complete" is false.
    EXPECT_EQ(run["ok"], true);
    EXPECT_EQ(run["complete"], false);
    EXPECT_EQ(FetchOf(run, "/missing.css")["status"], 404);
    EXPECT_EQ(FetchOf(run, "/missing.css")["error"], nullptr);
    EXPECT_EQ(FetchOf(run, "/missing.css")["complete"], true);
    EXPECT_EQ(FetchOf(run, "/favicon.ico")["status"], 404);
    const json& refusedFetch = FetchOf(run, "/refused.js");
    EXPECT_EQ(refusedFetch["error"], "Connection refused");
    EXPECT_EQ(refusedFetch["status"], nullptr);
    EXPECT_EQ(refusedFetch["kind"], "script");
    // A refused connection carried no bytes in either direction.
    EXPECT_EQ(refusedFetch["sent"], 0);
    EXPECT_EQ(refusedFetch["received"], 0);
    const json& resetFetch = FetchOf(run, "/reset.png");
    EXPECT_EQ(resetFetch["complete"], false);
    EXPECT_TRUE(resetFetch["cut_short"].is_string()) << resetFetch;
    // The request was sent before the reset arrived.
    EXPECT_GT(resetFetch["sent"], 0);
}

TEST(MeasureCommandResources, ANotFoundRequisiteAloneIsNoFailure)
{
    test::TemplateDir dir;
    LoopbackServer server([](const std::string& request) {
        return Reply::Body(LoopbackServer::PathOf(request) == "/p"
                               ? Ok("text/html", "<link rel=stylesheet href=missing.css><body>text</body>")
                               : kNotFound);
    });
    const CommandOutcome outcome =
        RunMeasureCommand(dir.Path(), {"--resources", "all", "127.0.0.1:" + server.PortText() + "/p"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_NE(outcome.out.find("種類 スタイルシート：取得 1 件、"), std::string::npos) << outcome.out;
    // The page, then its two requisites on connections of their own, in whichever order they arrive.
    std::vector<std::string> paths = server.RequestPaths();
    ASSERT_FALSE(paths.empty());
    // The page stays first; only the requisites after it are sorted.
    std::sort(paths.begin() + 1, paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/p", "/favicon.ico", "/missing.css"}));
}

TEST(MeasureCommandResources, TextPastTheDecodedBoundIsCountedButNotParsed)
{
    test::TemplateDir dir;
    // 15 + 16 asks zlib for a gzip wrapper. The 33 MiB of spaces push the img tag past the decoded
    // bound.
    const std::string page =
        test::fixture_site::Zlib(std::string(33 * 1024 * 1024, ' ') + "<img src=after.png>", 15 + 16, true);
    LoopbackServer server([&page](const std::string& request) {
        return Reply::Body(LoopbackServer::PathOf(request) == "/big.html"
                               ? Ok("text/html", page, "Content-Encoding: gzip\r\n")
                               : kNotFound);
    });
    const std::string address = "127.0.0.1:" + server.PortText() + "/big.html";
    const CommandOutcome outcome = RunMeasureCommand(dir.Path(), {"--json", "--resources", "all", address});
    EXPECT_EQ(outcome.status, 0);
    // The bound is 33554432 bytes, or 32 MiB. The text after it is counted but not parsed, so
    // after.png is never requested.
    EXPECT_EQ(outcome.err, "kurvane-measure: " + address + ": http://" + address +
                               ": only its first 33554432 bytes of text were parsed; the rest was counted\n");
    // Only the page and the icon are requested, because the image named past the bound is never
    // seen.
    EXPECT_EQ(server.RequestPaths(), (std::vector<std::string>{"/big.html", "/favicon.ico"}));
    const json run = json::parse(outcome.out);
    const json& big = FetchOf(run, "/big.html");
    EXPECT_EQ(big["decoded_bound_reached"], true);
    EXPECT_EQ(big["decoding_problem"], nullptr);
    EXPECT_EQ(FetchOf(run, "/favicon.ico")["decoded_bound_reached"], false);
    const std::vector<test::Exchange> exchanges = server.Exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    // The reply is larger than the compressed body because the status line and headers count too.
    EXPECT_GT(exchanges[0].replied, static_cast<std::int64_t>(page.size()));
    EXPECT_EQ(big["received"], exchanges[0].replied);
    // The run's total received equals both replies added together.
    EXPECT_EQ(run["received"], exchanges[0].replied + exchanges[1].replied);
}

TEST(MeasureCommandResources, AtMostTwoThousandRequisitesAreFetchedAndTheRestSaid)
{
    test::TemplateDir dir;
    std::string html;
    // The loop is inclusive, so it names 2001 images, one more than the bound.
    for (int i = 0; i <= 2000; ++i)
        html += "<img src=i" + std::to_string(i) + ".png>";
    LoopbackServer server(
        [&html](const std::string& request) {
            return Reply::Body(LoopbackServer::PathOf(request) == "/many.html" ? Ok("text/html", html)
                                                                               : Ok("image/png", "png"));
        },
        LoopbackServer::Concurrently{});
    const std::string address = "127.0.0.1:" + server.PortText() + "/many.html";
    const CommandOutcome outcome =
        RunMeasureCommand(dir.Path(), {"--json", "--resources", "all", "--parallel", "6", address});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "kurvane-measure: " + address +
                               ": the page names more than 2000 requisites; the rest were not fetched\n");
    const json run = json::parse(outcome.out);
    EXPECT_EQ(run["requisite_bound_reached"], true);
    // The page plus 2000 images make 2001 fetches.
    ASSERT_EQ(run["fetches"].size(), 2001u);
    // The first 2000 in the order named; neither the last nor the icon, which
    // would only be named after the page's own elements.
    std::multiset<std::string> expected{"/many.html"};
    for (int i = 0; i < 2000; ++i)
        expected.insert("/i" + std::to_string(i) + ".png");
    const std::vector<std::string> paths = server.RequestPaths();
    EXPECT_EQ(std::multiset<std::string>(paths.begin(), paths.end()), expected);
    // Fetch i is image i - 1, so the images are fetched in the order the page names them.
    for (std::size_t i = 1; i < run["fetches"].size(); ++i)
        ASSERT_EQ(run["fetches"][i]["path"], "/i" + std::to_string(i - 1) + ".png");
    // The image count stops at the bound, 2000.
    EXPECT_EQ(run["kinds"]["image"]["fetches"], 2000);
}

}  // namespace
}  // namespace kurvane

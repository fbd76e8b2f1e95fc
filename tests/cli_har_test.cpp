// kurvane-measure --har: the run as HAR 1.2, held against the same run's JSON
// (every fetch, in order, with its bytes) and against what crossed the wire;
// times with the local offset; UTF-8 whatever the locale; failed fetches;
// several addresses; and, where Node.js is installed, read by real HAR tools.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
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
using test::CommandRun;
using test::FileBytes;
using test::LoopbackServer;
using test::Reply;
using test::RunMeasureCommand;
namespace site = test::fixture_site;

// The fixture site in one framing, each connection served on its own thread.
class Site {
public:
    // The reply depends only on the request and the framing. Concurrently lets the command's
    // parallel connections be answered at the same time.
    explicit Site(site::Framing framing)
        : server_([framing](const std::string& request) { return site::ReplyTo(request, framing); },
                  LoopbackServer::Concurrently{})
    {
    }
    // The address carries this server's own port, so each Site is a separate origin.
    std::string Page() const { return "http://127.0.0.1:" + server_.PortText() + std::string(site::kPagePath); }
    const LoopbackServer& Server() const { return server_; }

private:
    LoopbackServer server_;
};

// Ten-thousandths of a yen, from a JSON number written with at most four decimals.
long long TenThousandths(const json& yen) { return std::llround(yen.get<double>() * 10000); }

// A phase written as -1 did not happen and is left out. ssl is not in the list because the TLS
// test shows it counted inside connect, so adding it would count the handshake twice.
double PhasesAddedUp(const json& timings)
{
    double sum = 0;
    for (const char* phase : {"blocked", "dns", "connect", "send", "wait", "receive"}) {
        if (timings[phase].get<double>() >= 0)
            sum += timings[phase].get<double>();
    }
    return sum;
}

// Returns the first header with exactly this name. A missing header yields the text (none), which
// reads plainly in a failure message.
std::string HeaderValue(const json& headers, const std::string& name)
{
    for (const json& header : headers) {
        if (header["name"] == name)
            return header["value"];
    }
    return "(none)";
}

// Milliseconds and a written numeric offset are required, so even UTC must appear as +00:00 rather
// than Z.
const std::regex kIsoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");

// One run writes the JSON to standard output and the HAR to run.har, so both describe the same
// fetches. Every resource is fetched, up to six at a time, and the caller's arguments come last.
// The outcome goes back through the reference for its status and JSON text.
json RunBoth(const test::TemplateDir& dir, const std::vector<std::string>& args, CommandOutcome& outcome)
{
    std::vector<std::string> all = {"--json", "--har", "run.har", "--resources", "all", "--parallel", "6"};
    all.insert(all.end(), args.begin(), args.end());
    outcome = RunMeasureCommand(dir.Path(), all);
    return json::parse(FileBytes(dir.Path() + "/run.har"));
}

// Each framing changes what the sizes are: a body with a length is its own
// decoded size; a chunked or compressed one's decoded size is not known.
class HarOfTheFixtureSite : public ::testing::TestWithParam<site::Framing> {};

TEST_P(HarOfTheFixtureSite, HoldsEveryFetchOfTheJsonWithItsHeadsBytesTimesAndShareOfTheCharge)
{
    test::TemplateDir dir;
    Site fixture(GetParam());
    CommandOutcome outcome;
    const json har = RunBoth(dir, {fixture.Page()}, outcome);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const json run = json::parse(outcome.out);
    const json& log = har["log"];
    EXPECT_EQ(log["version"], "1.2");
    EXPECT_EQ(log["creator"]["name"], "kurvane-measure");

    ASSERT_EQ(log["pages"].size(), 1u);
    const json& page = log["pages"][0];
    EXPECT_EQ(page["title"], fixture.Page());
    // Charges are compared as whole ten-thousandths, so two spellings of the same amount as a
    // double still match.
    EXPECT_EQ(TenThousandths(page["_charge"]), TenThousandths(run["charge"]));
    EXPECT_EQ(page["_packets"], run["packets"]);
    EXPECT_EQ(page["_sent"], run["sent"]);
    EXPECT_EQ(page["_received"], run["received"]);
    EXPECT_EQ(page["_tariffs"][0]["packetSize"], 128);
    EXPECT_TRUE(std::regex_match(page["startedDateTime"].get<std::string>(), kIsoTime)) << page["startedDateTime"];

    const json& entries = log["entries"];
    // Entries are paired with fetches by index, so the HAR must keep the JSON's fetch order
    // exactly.
    ASSERT_EQ(entries.size(), run["fetches"].size());
    long long charges = 0;
    int lookups = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const json& entry = entries[i];
        const json& fetch = run["fetches"][i];
        SCOPED_TRACE(fetch["url"].get<std::string>());
        EXPECT_EQ(entry["pageref"], page["id"]);
        EXPECT_EQ(entry["request"]["url"], fetch["url"]);
        EXPECT_EQ(entry["request"]["method"], "GET");
        EXPECT_EQ(entry["_kind"], fetch["kind"]);
        EXPECT_EQ(entry["_referrer"], fetch["referrer"]);
        EXPECT_EQ(entry["_sent"], fetch["sent"]);
        EXPECT_EQ(entry["_received"], fetch["received"]);
        EXPECT_EQ(entry["response"]["status"], fetch["status"]);
        // The HAR writes the connection number as a string where the JSON has a number.
        EXPECT_EQ(entry["connection"], std::to_string(fetch["connection"].get<int>()));
        EXPECT_EQ(entry["serverIPAddress"], "127.0.0.1");
        // The Host header must carry the port, since the server is not on the default one.
        EXPECT_EQ(HeaderValue(entry["request"]["headers"], "Host"), "127.0.0.1:" + fixture.Server().PortText());
        const json& response = entry["response"];
        // A fetch with no content type has a null type in the JSON but an empty mimeType in the
        // HAR.
        EXPECT_EQ(response["content"]["mimeType"], fetch["content_type"].is_null() ? json("") : fetch["content_type"]);
        if (!fetch["content_type"].is_null()) {
            EXPECT_EQ(HeaderValue(response["headers"], "Content-Type"), fetch["content_type"]);
        }
        // Plain HTTP, a connection per fetch: its bytes are its heads and body exactly.
        EXPECT_EQ(entry["request"]["headersSize"].get<long long>() + entry["request"]["bodySize"].get<long long>(),
                  fetch["sent"]);
        EXPECT_EQ(response["headersSize"].get<long long>() + response["bodySize"].get<long long>(), fetch["received"]);
        // The decoded size, whatever the body's coding and framing on the wire.
        if (const site::Resource* resource = site::Find(fetch["path"].get<std::string>())) {
            EXPECT_EQ(response["content"]["size"], resource->body.size());
        }

        const json& timings = entry["timings"];
        // The tolerance allows for rounding in each written phase.
        EXPECT_NEAR(entry["time"].get<double>(), PhasesAddedUp(timings), 0.0015);
        for (const char* phase : {"blocked", "send", "wait", "receive"})
            EXPECT_GE(timings[phase].get<double>(), 0) << phase;
        // A connect time appears exactly on the entries that opened their own connection; a reused
        // connection writes -1.
        EXPECT_EQ(timings["connect"].get<double>() >= 0, !entry["_connectionReused"].get<bool>());
        // Plain HTTP has no handshake, so ssl is -1 on every entry.
        EXPECT_EQ(timings["ssl"], -1);
        // Counts the entries with a name lookup, so the check below can require exactly one.
        lookups += timings["dns"].get<double>() >= 0 ? 1 : 0;
        EXPECT_TRUE(std::regex_match(entry["startedDateTime"].get<std::string>(), kIsoTime));
        // Comparing the texts orders the times, because both share one format and, within one run,
        // one offset.
        EXPECT_GE(entry["startedDateTime"].get<std::string>(), page["startedDateTime"].get<std::string>());
        charges += TenThousandths(entry["_charge"]);
    }
    // Each connection's overhead charge is added to the entries' shares. Only together do they
    // make up the page charge.
    for (const json& connection : page["_connections"])
        charges += TenThousandths(connection["overheadCharge"]);
    EXPECT_EQ(charges, TenThousandths(page["_charge"])) << "the shares add up to the charge";
    EXPECT_EQ(lookups, 1) << "the origin is looked up once";
    // The single lookup belongs to the first fetch, the page itself.
    EXPECT_GE(entries[0]["timings"]["dns"].get<double>(), 0);
    EXPECT_EQ(page["_connections"].size(), run["connections"].size());
}

// Runs the test once with lengths over HTTP/1.0 and once chunked and compressed over HTTP/1.1, and
// names each instance after its framing.
INSTANTIATE_TEST_SUITE_P(Framings, HarOfTheFixtureSite,
                         ::testing::Values(site::Framing::Http10Length, site::Framing::Http11Chunked),
                         [](const ::testing::TestParamInfo<site::Framing>& row) {
                             return row.param == site::Framing::Http10Length ? "ContentLength" : "ChunkedCompressed";
                         });

TEST(Har, OverTlsTheHandshakeIsInsideTheConnectPhaseAndTheConnectionSaysHowItWent)
{
    test::TemplateDir dir;
    test::TlsServer server(
        test::TlsServer::Options{test::SharedCertificates().GoodCert(), test::SharedCertificates().GoodKey()},
        [](const std::string& request) { return site::Answer(request, site::Framing::Http11Chunked); });
    const std::string page = "https://127.0.0.1:" + server.PortText() + std::string(site::kPagePath);
    CommandOutcome outcome;
    // --cacert makes the command trust the test certificate authority, so the handshake succeeds.
    const json har = RunBoth(dir, {"--cacert", test::SharedCertificates().CaFile(), page}, outcome);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const json& first = har["log"]["entries"][0];
    EXPECT_EQ(first["request"]["url"], page);
    const double ssl = first["timings"]["ssl"];
    EXPECT_GT(ssl, 0);
    // The handshake is counted within connect, so connect can be no shorter than ssl.
    EXPECT_GE(first["timings"]["connect"].get<double>(), ssl);
    const json& connection = har["log"]["pages"][0]["_connections"][0];
    EXPECT_EQ(connection["id"], 1);
    EXPECT_EQ(connection["tls"]["version"], "TLSv1.3");
    EXPECT_GT(connection["tls"]["handshakeReceived"].get<long long>(), 0);
    EXPECT_GT(connection["overheadReceived"].get<long long>(), 0) << "the handshake is the connection's own";
    EXPECT_EQ(connection["origin"], "https://127.0.0.1:" + server.PortText());
    EXPECT_GT(TenThousandths(connection["overheadCharge"]), 0);
}

// Bound and never listening: refused, and no other test can take it meanwhile.
std::uint16_t ClosedPort()
{
    // Static, so every test in this file shares one refusing port for as long as the process runs.
    static const test::RefusingPort refusing;
    return refusing.Port();
}

// An HTTP/1.0 answer with a Content-Length and one cookie, so an entry's cookies, status text and
// version can all be checked.
std::string Ok(const std::string& type, const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nSet-Cookie: id=7; Path=/; HttpOnly\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(Har, AFetchThatReachedNoServerIsAnEntryWithoutAnAnswerOrConnection)
{
    test::TemplateDir dir;
    const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/refused.js";
    // Only the exact page path with its query gets the page. Anything else, such as an icon, gets
    // an empty 404.
    LoopbackServer server([&refused](const std::string& request) {
        if (LoopbackServer::PathOf(request) == "/p?a=1&b=x%20y")
            return Reply::Body(Ok("text/html", "<script src='" + refused + "'></script>"));
        return Reply::Body("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    });
    CommandOutcome outcome;
    const json har = RunBoth(dir, {"127.0.0.1:" + server.PortText() + "/p?a=1&b=x%20y"}, outcome);
    // One failed fetch makes the exit status 1, yet the HAR is still written.
    EXPECT_EQ(outcome.status, 1);

    const json& entries = har["log"]["entries"];
    ASSERT_GE(entries.size(), 2u);
    const json& page = entries[0];
    // The query is split on & and =, and the percent escapes are kept as typed: x%20y is not
    // decoded.
    EXPECT_EQ(page["request"]["queryString"],
              json::parse(R"([{"name":"a","value":"1"},{"name":"b","value":"x%20y"}])"));
    EXPECT_EQ(page["response"]["cookies"], json::parse(R"([{"name":"id","value":"7","path":"/","httpOnly":true}])"));
    EXPECT_EQ(page["response"]["statusText"], "OK");
    EXPECT_EQ(page["response"]["httpVersion"], "HTTP/1.0");

    // The failed entry is found by its URL rather than by its position.
    const json* failed = nullptr;
    for (const json& entry : entries) {
        if (entry["request"]["url"] == refused)
            failed = &entry;
    }
    ASSERT_NE(failed, nullptr) << har.dump();
    EXPECT_EQ((*failed)["_error"], "Connection refused");
    EXPECT_EQ((*failed)["_kind"], "script");
    EXPECT_EQ((*failed)["_sent"], 0);
    EXPECT_EQ((*failed)["_charge"], 0);
    EXPECT_EQ((*failed)["response"]["status"], 0);
    // -1 marks both sizes as unknown, since no answer arrived.
    EXPECT_EQ((*failed)["response"]["headersSize"], -1);
    EXPECT_EQ((*failed)["response"]["bodySize"], -1);
    EXPECT_FALSE(failed->contains("serverIPAddress"));
    EXPECT_FALSE(failed->contains("connection"));
    for (const char* phase : {"send", "wait", "receive", "ssl"})
        EXPECT_EQ((*failed)["timings"][phase], -1) << phase;
    // The connect phase is still timed, because the refusal happened while connecting.
    EXPECT_GE((*failed)["timings"]["connect"].get<double>(), 0) << "it tried to connect";
    EXPECT_NEAR((*failed)["time"].get<double>(), PhasesAddedUp((*failed)["timings"]), 0.0015);
}

TEST(Har, ToStandardOutputItIsTheWholeOutputWithAPagePerAddress)
{
    test::TemplateDir dir;
    Site fixture(site::Framing::Http10Length);
    const std::string missing = "127.0.0.1:" + fixture.Server().PortText() + "/none";
    const CommandOutcome outcome =
        RunMeasureCommand(dir.Path(), {"--har", "-", "--resources", "all", fixture.Page(), missing});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const json har = json::parse(outcome.out);  // nothing else on standard output
    const json& pages = har["log"]["pages"];
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0]["title"], fixture.Page());
    EXPECT_EQ(pages[1]["title"], missing);
    EXPECT_EQ(pages[0]["id"], "page_1");
    EXPECT_EQ(pages[1]["id"], "page_2");
    std::size_t second = 0;
    for (const json& entry : har["log"]["entries"])
        second += entry["pageref"] == "page_2" ? 1 : 0;
    EXPECT_EQ(second, 2u) << "the missing page and its icon";

    // Both outputs would go to standard output, so this is a usage error: exit status 2 with
    // nothing written there.
    const CommandOutcome both = RunMeasureCommand(dir.Path(), {"--har", "-", "--json", fixture.Page()});
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.out, "");
    EXPECT_EQ(both.err, "kurvane-measure: --har - cannot be combined with --json: both would go to standard output\n"
                        "Try 'kurvane-measure --help' for more information.\n");
}

// The offset is the local one, whatever the time zone; text is UTF-8 even when
// the locale is Shift-JIS and the address was typed in it.
TEST(Har, DatesCarryTheLocalOffsetAndTextIsUtf8WhateverTheLocale)
{
    test::TemplateDir dir;
    LoopbackServer server([](const std::string&) { return Reply::Body(Ok("text/html", "<p>x</p>")); });
    const std::string shiftJisPath = "/\x83\x79\x81\x5B\x83\x57";  // "/ページ" in Shift-JIS
    const struct {
        const char* zone;
        const char* offset;
    } zones[] = {{"UTC0", "+00:00"}, {"JST-9", "+09:00"}, {"EST5", "-05:00"}, {"NPT-5:45", "+05:45"}};
    for (const auto& zone : zones) {
        SCOPED_TRACE(zone.zone);
        CommandRun run({"--har", "run.har", "--resources", "all", "127.0.0.1:" + server.PortText() + shiftJisPath},
                       "ja_JP.SJIS");
        // Only TZ changes between runs, so a different offset can come only from the time zone.
        run.environment = std::string("TZ=") + zone.zone;
        const CommandOutcome outcome = RunMeasureCommand(dir.Path(), run);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const json har = json::parse(FileBytes(dir.Path() + "/run.har"));  // refuses bytes that are not UTF-8
        const json& page = har["log"]["pages"][0];
        EXPECT_TRUE(page["startedDateTime"].get<std::string>().ends_with(zone.offset)) << page["startedDateTime"];
        EXPECT_TRUE(har["log"]["entries"][0]["startedDateTime"].get<std::string>().ends_with(zone.offset));
        // The title is the Shift-JIS path rewritten as UTF-8.
        EXPECT_EQ(page["title"], "127.0.0.1:" + server.PortText() + "/ページ");
    }
}

// What the HAR tools on the npm registry make of the files (Node.js from
// Debian; the tools installed into the build folder by tests/har/install.sh).
TEST(HarConsumers, ValidatorAndConverterReadTheFilesWithoutError)
{
    // The test is skipped where node is missing, rather than failed.
    if (std::system("command -v node >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "node is not installed (Debian: nodejs npm)";
    const std::string modules = std::string(KURVANE_HAR_TOOLS) + "/node_modules";
    // The tools must already be installed in the build folder; this test does not fetch them.
    ASSERT_EQ(std::system(("test -d " + test::ShellQuoted(modules + "/har-to-k6")).c_str()), 0)
        << "the HAR tools are not installed: run tests/har/install.sh " << KURVANE_HAR_TOOLS;

    test::TemplateDir dir;
    Site chunked(site::Framing::Http11Chunked);
    Site closing(site::Framing::Http10Close);
    const std::string refused = "127.0.0.1:" + std::to_string(ClosedPort()) + "/";
    // These exit statuses are not checked, since the list run includes a refused address. Only
    // what the tools make of the files counts.
    RunMeasureCommand(dir.Path(), {"--har", "one.har", "--resources", "all", chunked.Page()});
    RunMeasureCommand(dir.Path(),
                      {"--har", "list.har", "--resources", "all", "-L", chunked.Page(), closing.Page(), refused});
    RunMeasureCommand(dir.Path(), {"--har", "gif.har", closing.Page()});
    const std::string command = "node " + test::ShellQuoted(std::string(KURVANE_SOURCE_DIR) + "/tests/har/check.js") +
                                " " + test::ShellQuoted(modules) + " one.har list.har gif.har";
    const CommandOutcome checked = [&] {
        const std::string out = dir.Path() + "/checked";
        const int raw = std::system(
            ("cd " + test::ShellQuoted(dir.Path()) + " && " + command + " >" + test::ShellQuoted(out) + " 2>&1")
                .c_str());
        // The shell's status is decoded as waitpid's would be, and an end by a signal counts as
        // -1. Both output streams go to one file, which becomes out.
        return CommandOutcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, FileBytes(out), {}};
    }();
    EXPECT_EQ(checked.status, 0) << checked.out;
    // Three addresses give three pages, the refused one included.
    EXPECT_NE(checked.out.find("list.har: 3 pages"), std::string::npos) << checked.out;
}

}  // namespace
}  // namespace kurvane

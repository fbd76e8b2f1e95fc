/*
 * Runs WindowMeasurement::Run end to end against a LoopbackServer, or against FakeSockets
 * callbacks, and checks the RunOutcome it returns. Each RunTest owns one template directory, one
 * FakeSockets with short time-outs, one WindowMeasurement built on them and a RecordingObserver,
 * and Measure feeds them a Settings row. The checks compare the sent and received counts with what
 * the server saw, the settings after correction, the corrections and beeps recorded, and the error
 * kind and text. A parameterised suite injects one fault per row through FaultSetup before the
 * run. Other tests use time-outs, resets, an interval timer and an address-space limit to reach
 * the harder paths.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <thread>

#include "measurement/window_measurement.h"
#include "resources/texts.h"
#include "support/fake_sockets.h"
#include "support/loopback_server.h"
#include "support/recording_observer.h"
#include "support/refusing_port.h"

namespace kurvane {
namespace {

using namespace std::chrono_literals;
using test::Correction;
using test::FakeSockets;
using test::LoopbackServer;
using test::RecordingObserver;
using test::Reply;

// The response is the header, 30000 filler bytes and the html tags. Its exact length is what the
// first test expects received to equal after the response arrives in three separate writes.
const std::string kResponse =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>" + std::string(30000, 'x') + "</html>";

class RunTest : public ::testing::Test {
protected:
    // The last value is the receive time-out: the silent-server test expects its wait to be at
    // least these 300ms and well under 5s.
    static SocketTimeouts ShortTimeouts() { return {2000ms, 300ms, 300ms}; }

    // Size "128" and price "0.3" are valid, so these runs make no corrections. Images are off
    // unless asked for. The fixture's run and observer are reused on every call, so a test that
    // calls this twice relies on Run starting its counts afresh.
    RunOutcome Measure(const std::string& address, const std::string& port, bool images = false)
    {
        Settings input{address, "128", "0.3", port, images};
        return run.Run(input, observer);
    }

    // These members are initialised in declaration order: dir and sockets must come before run,
    // which is built from both. Moving run above them would hand it objects that are not yet
    // constructed.
    test::TemplateDir dir;
    FakeSockets sockets{ShortTimeouts()};
    WindowMeasurement run{sockets, WindowConfig{dir.TemplatePath(), "."}};
    RecordingObserver observer;
};

TEST_F(RunTest, ReportCountsExactlyTheBytesOnTheWire)
{
    // The cut at 7 falls inside the status line, and the pieces go out 5ms apart, so the run must
    // keep counting across several receives. The total must still be 7 + 10000 + the remainder =
    // kResponse.size().
    LoopbackServer server(Reply{{kResponse.substr(0, 7), kResponse.substr(7, 10000), kResponse.substr(10007)}, 5ms});
    // The blanks around the address are trimmed before the host and path are split. The server's
    // request below shows both came out whole.
    const RunOutcome result = Measure("  127.0.0.1/docs/index.html ", server.PortText());

    ASSERT_TRUE(result.Completed()) << OutcomeText(result);
    const auto exchanges = server.Exchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    // The Host line carries ":port" because the loopback port is not 80. Compare the in-memory
    // test, whose request to port 80 has no port.
    EXPECT_EQ(exchanges[0].request,
              "GET /docs/index.html HTTP/1.0\r\nHost: 127.0.0.1:" + server.PortText() + "\r\n\r\n");
    EXPECT_EQ(result.sent, static_cast<std::int64_t>(exchanges[0].request.size()));
    EXPECT_EQ(result.received, exchanges[0].replied);
    EXPECT_EQ(result.received, static_cast<std::int64_t>(kResponse.size()));
    EXPECT_EQ(result.images, 0);
    EXPECT_EQ(result.settings.packetSize, 128);
    EXPECT_EQ(result.settings.packetPrice, 0.3);
    EXPECT_TRUE(observer.corrections.empty());
    // One fetch opens exactly one socket, and it is closed again before Run returns.
    EXPECT_EQ(sockets.Opened(), 1);
    EXPECT_EQ(sockets.Closed(), 1);
    ASSERT_EQ(result.fetches.size(), 1u);
    EXPECT_EQ(result.fetches[0].host, "127.0.0.1");
    EXPECT_EQ(result.fetches[0].path, "/docs/index.html");
}

TEST_F(RunTest, NamedHostAndPrefixesAreRemovedOnce)
{
    // Each row pairs an address with the path the server must receive. The scheme matches in any
    // case, and an address with no path asks for "/".
    LoopbackServer server(Reply::Body("ok"));
    const std::pair<const char*, const char*> cases[] = {
        {"http://localhost/a", "/a"},
        {"HtTp://localhost", "/"},
        {"//localhost/b", "/b"},
        {"http:////localhost/c", "/c"},
    };
    for (const auto& [address, path] : cases) {
        SCOPED_TRACE(address);
        const RunOutcome result = Measure(address, server.PortText());
        ASSERT_TRUE(result.Completed()) << OutcomeText(result);
        EXPECT_EQ(LoopbackServer::PathOf(server.Exchanges().back().request), path);
        // State() still holds the parsed host after Run returns. Each row must leave exactly
        // "localhost", with no scheme or slashes attached.
        EXPECT_EQ(run.State().HostName, "localhost");
        EXPECT_EQ(sockets.NamesLookedUp().back(), "localhost");
    }
}

TEST_F(RunTest, ServerClosingWithoutDataStillGivesAReport)
{
    // An empty Reply makes the server close without writing. The run still completes, having
    // counted the request it wrote and zero bytes received.
    LoopbackServer server(Reply{});
    const RunOutcome result = Measure("127.0.0.1/", server.PortText());
    ASSERT_TRUE(result.Completed());
    EXPECT_EQ(result.received, 0);
    EXPECT_GT(result.sent, 0);
}

// One row: the texts typed, the size and price expected after correction, the corrections expected
// in that order, and the beeps expected.
struct SettingsCase {
    const char* name;
    const char* size;
    const char* price;
    const char* port;
    std::int32_t usedSize;
    double usedPrice;
    std::vector<Correction> corrections;
    int beeps;
};

// The rows show the rules. A size or price that is not a number resets both to 128 and 0.3 and
// records two corrections. An out-of-range value resets only its own field. Size runs from 1 to
// 65535, and "$80" reads as 128 with no correction. The price accepts an exponent. Any bad port
// records one correction to "80" and one beep.
TEST_F(RunTest, SettingsAreCorrectedAsTheRunReadsThem)
{
    const Correction size128{Setting::PacketSize, CorrectionReason::NotANumber, "128"};
    const Correction price03{Setting::PacketPrice, CorrectionReason::NotANumber, "0.3"};
    const Correction sizeRange{Setting::PacketSize, CorrectionReason::OutOfRange, "128"};
    const Correction priceRange{Setting::PacketPrice, CorrectionReason::OutOfRange, "0.3"};
    const Correction portRange{Setting::Port, CorrectionReason::OutOfRange, "80"};
    const Correction portText{Setting::Port, CorrectionReason::NotANumber, "80"};
    const SettingsCase cases[] = {
        {"valid", "256", "0.5", "8080", 256, 0.5, {}, 0},
        {"size not a number resets both", "abc", "0.5", "80", 128, 0.3, {size128, price03}, 0},
        {"price not a number resets both", "256", "abc", "80", 128, 0.3, {size128, price03}, 0},
        {"trailing blank is not a number", "128 ", "0.5", "80", 128, 0.3, {size128, price03}, 0},
        {"size zero", "0", "0.5", "80", 128, 0.5, {sizeRange}, 0},
        {"size negative", "-1", "0.5", "80", 128, 0.5, {sizeRange}, 0},
        {"size too large", "65536", "0.5", "80", 128, 0.5, {sizeRange}, 0},
        {"largest size", "65535", "0.5", "80", 65535, 0.5, {}, 0},
        {"hex size", "$80", "0.5", "80", 128, 0.5, {}, 0},
        {"price zero", "256", "0", "80", 256, 0.3, {priceRange}, 0},
        {"price too large", "256", "65536", "80", 256, 0.3, {priceRange}, 0},
        {"price exponent", "256", "1e2", "80", 256, 100, {}, 0},
        {"both out of range", "0", "-1", "80", 128, 0.3, {sizeRange, priceRange}, 0},
        {"port empty", "128", "0.3", "", 128, 0.3, {portText}, 1},
        {"port zero", "128", "0.3", "0", 128, 0.3, {portRange}, 1},
        {"port negative", "128", "0.3", "-5", 128, 0.3, {portRange}, 1},
        {"port too large", "128", "0.3", "65536", 128, 0.3, {portRange}, 1},
        {"largest port", "128", "0.3", "65535", 128, 0.3, {}, 0},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The observer is cleared so that each row's corrections and beeps are counted alone. The
        // run object is shared across rows.
        observer = {};
        // A GIF address with images off ends before any fetch: the corrections are made all the same.
        Settings input{"http://host/a.gif", c.size, c.price, c.port, false};
        const RunOutcome result = run.Run(input, observer);
        EXPECT_EQ(result.error.kind, ErrorKind::ImageNotWanted);
        EXPECT_EQ(OutcomeText(result), texts::kImageNotWanted);
        EXPECT_EQ(result.settings.packetSize, c.usedSize);
        EXPECT_EQ(result.settings.packetPrice, c.usedPrice);
        EXPECT_EQ(observer.corrections, c.corrections);
        EXPECT_EQ(observer.beeps, c.beeps);
    }
    // Every row ends at ImageNotWanted, before any socket is made.
    EXPECT_EQ(sockets.Opened(), 0);
}

// Port 70000 is outside the range, so the run uses 80 and beeps once. keepTraffic makes the fake
// record each connection's peer and bytes.
TEST_F(RunTest, PortOutsideTheRangeFetchesFromPort80)
{
    // In memory: nothing on this machine's port 80 is ever asked.
    FakeSockets memory([](const std::string&, std::size_t) { return std::string("HTTP/1.0 200 OK\r\n\r\nok"); },
                       1 << 16);
    memory.keepTraffic = true;
    WindowMeasurement window(memory, WindowConfig{dir.TemplatePath(), "."});
    const RunOutcome result = window.Run(Settings{"127.0.0.1/", "128", "0.3", "70000", false}, observer);

    ASSERT_TRUE(result.Completed()) << OutcomeText(result);
    EXPECT_EQ(result.settings.port, 80);
    EXPECT_EQ(observer.beeps, 1);
    const std::vector<FakeSockets::Traffic> connections = memory.Connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].peer, Endpoint::V4(test::Loopback(), 80));
    EXPECT_EQ(connections[0].sent, "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");  // port 80 is not written
}

TEST_F(RunTest, MalformedAddressesEndBeforeASocketIsMade)
{
    struct Case {
        const char* address;
        ErrorKind kind;
        int sockets;  // made before the run ended
    };
    const Case cases[] = {
        {"https://host/", ErrorKind::BadAddress, 0},
        {"ftp://host/", ErrorKind::BadAddress, 0},
        {"/page", ErrorKind::BadAddress, 0},
        {"host//page", ErrorKind::BadAddress, 0},
        {"http:///page", ErrorKind::BadAddress, 0},
        // Blanks alone are no malformed address: their empty host is looked up, on a socket made first.
        {"   ", ErrorKind::NoSuchHost, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const int before = sockets.Opened();
        const RunOutcome result = Measure(c.address, "80");
        EXPECT_EQ(result.error.kind, c.kind);
        // BadAddress shows its own text. A host that cannot be found shows the cannot-connect
        // text.
        EXPECT_EQ(OutcomeText(result), c.kind == ErrorKind::BadAddress ? texts::kBadAddress : texts::kCannotConnect);
        EXPECT_EQ(sockets.Opened() - before, c.sockets);
        // The socket made for the blank address is closed again after its lookup fails.
        EXPECT_TRUE(sockets.AllClosed());
    }
}

// The extension matches in any case. The body holds an img reference, yet the server gets one
// request only: a directly addressed image is counted as one image, and its body is not scanned.
TEST_F(RunTest, DirectImageIsOneFetchCountedAsOneImage)
{
    LoopbackServer server(Reply::Body("GIF89a <img src=\"x.gif\">"));
    const RunOutcome result = Measure("HTTP://127.0.0.1/pics/a.GIF", server.PortText(), true);
    ASSERT_TRUE(result.Completed()) << OutcomeText(result);
    EXPECT_EQ(server.RequestPaths(), std::vector<std::string>{"/pics/a.GIF"});
    EXPECT_EQ(result.images, 1);
}

TEST_F(RunTest, DirectImageWithImagesOffSendsNothing)
{
    LoopbackServer server(Reply::Body("x"));
    const RunOutcome result = Measure("http://127.0.0.1/a.gif", server.PortText(), false);
    EXPECT_EQ(result.error.kind, ErrorKind::ImageNotWanted);
    EXPECT_EQ(OutcomeText(result), texts::kImageNotWanted);
    // Nothing is counted as sent, because the run ends before a request is composed.
    EXPECT_EQ(result.sent, 0);
    EXPECT_TRUE(server.Exchanges().empty());
}

// What a fault row may change before the run: the sockets' seams, the template
// file and the port typed.
struct FaultSetup {
    FakeSockets& sockets;
    test::TemplateDir& dir;
    std::string& port;
    const test::RefusingPort& refusing;
};

struct FaultCase {
    const char* name;
    const char* address;
    // Called just before Measure, to break one thing. An empty arrange leaves the address row
    // itself as the fault.
    std::function<void(FaultSetup&)> arrange;
    ErrorKind kind;
    const char* text;  // OutcomeText: the message area's, or the error box's
    int sockets;  // made, and closed again
    bool requestCounted;  // the request was composed, and counted, before the way to the server failed
};

// googletest uses this to print the parameter in failure messages, so a failing row shows its name
// rather than its raw bytes.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

// Inherits the RunTest fixture, so every row starts with a fresh FakeSockets, template directory
// and run.
class RunFaultTest : public RunTest, public ::testing::WithParamInterface<FaultCase> {};

// One fault at a time: the run ends with its error, no byte reaches the wire,
// and every socket made is closed.
TEST_P(RunFaultTest, EndsTheRunWithItsErrorAndSendsNothing)
{
    const FaultCase& c = GetParam();
    LoopbackServer server(Reply::Body("x"));
    const test::RefusingPort refusing;
    // A copy of the port, so that an arrange function can swap in the refusing port before the
    // run.
    std::string port = server.PortText();
    sockets.keepTraffic = true;
    FaultSetup setup{sockets, dir, port, refusing};
    c.arrange(setup);

    const RunOutcome result = Measure(c.address, port);

    EXPECT_EQ(result.error.kind, c.kind);
    EXPECT_EQ(OutcomeText(result), c.text);
    // The expected request is built from the final port, so ConnectionRefused is compared with the
    // request the run composed for the refusing port.
    const std::string request = "GET / HTTP/1.0\r\nHost: 127.0.0.1:" + port + "\r\n\r\n";
    EXPECT_EQ(result.sent, c.requestCounted ? static_cast<std::int64_t>(request.size()) : 0);
    EXPECT_EQ(result.received, 0);
    ASSERT_EQ(result.fetches.size(), 1u);  // the failed fetch has its record, with its error
    EXPECT_EQ(result.fetches[0].error.kind, c.kind);
    EXPECT_EQ(sockets.Opened(), c.sockets);
    EXPECT_TRUE(sockets.AllClosed());
    // keepTraffic keeps a record of every connection. Each record must show no bytes written, even
    // where the request was counted.
    for (const FakeSockets::Traffic& connection : sockets.Connections())
        EXPECT_EQ(connection.sent, "");
}

// The rows follow the order in which a fetch fails. NoSocket fails before any socket exists (0
// made). Host lookup, reverse lookup and the template fail after the socket is made but before a
// request is counted. Connect and send fail after the request is composed, so its length is
// counted in sent.
const FaultCase kFaults[] = {
    {"NoSocket", "127.0.0.1/", [](FaultSetup& f) { f.sockets.failSocket = true; }, ErrorKind::NoSocket,
     texts::kSocketError, 0, false},
    {"UnknownHost", "nowhere.test/", [](FaultSetup&) {}, ErrorKind::NoSuchHost, texts::kCannotConnect, 1, false},
    {"NoReverseEntry", "127.0.0.1/", [](FaultSetup& f) { f.sockets.failReverseLookup = true; }, ErrorKind::NoSuchHost,
     texts::kCannotConnect, 1, false},
    {"ConnectionRefused", "127.0.0.1/", [](FaultSetup& f) { f.port = f.refusing.PortText(); }, ErrorKind::ConnectFailed,
     texts::kCannotConnect, 1, true},
    {"SendFails", "127.0.0.1/", [](FaultSetup& f) { f.sockets.failSend = true; }, ErrorKind::SendFailed,
     texts::kCannotSend, 1, true},
    // Without a request nothing is sent; the error box speaks instead of the message area.
    {"TemplateGone", "127.0.0.1/", [](FaultSetup& f) { f.dir.Remove(); }, ErrorKind::TemplateFile,
     "ファイルが見つかりません.", 1, false},
};

// The name generator turns each row's name into the test name, for example
// Faults/RunFaultTest.EndsTheRunWithItsErrorAndSendsNothing/SendFails.
INSTANTIATE_TEST_SUITE_P(Faults, RunFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(RunTest, SilentServerEndsTheResponseAtTheReceiveTimeOut)
{
    // The server sends only the 17-byte status line ("HTTP/1.0 200 OK" is 15 bytes plus CRLF) and
    // keeps the connection open. The response ends when the receive time-out expires, and the run
    // still completes.
    LoopbackServer server(Reply{{"HTTP/1.0 200 OK\r\n"}, 0ms, Reply::Ending::Silent});
    const auto start = std::chrono::steady_clock::now();
    const RunOutcome result = Measure("127.0.0.1/", server.PortText());
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result.Completed());
    EXPECT_EQ(result.received, 17);
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 5s);
}

TEST_F(RunTest, ServerThatNeverReadsEndsAtTheSendTimeOut)
{
    Reply silent{{}, 0ms, Reply::Ending::Silent};
    silent.readRequest = false;
    LoopbackServer server(silent);
    // The 64 MiB header fills the socket buffers of a server that never reads, so the send blocks
    // until the send time-out expires.
    dir.Write("GET &resource& HTTP/1.0\r\nX-Fill: " + std::string(64 << 20, 'f') + "\r\n");
    const RunOutcome result = Measure("127.0.0.1/", server.PortText());
    EXPECT_EQ(result.error.kind, ErrorKind::SendFailed);
    EXPECT_EQ(OutcomeText(result), texts::kCannotSend);
    // The socket is closed even though the send failed.
    EXPECT_EQ(sockets.Closed(), 1);
}

TEST_F(RunTest, ResetEndsTheResponseAndTheBytesSoFarStand)
{
    // The reset follows the data after a pause, while the client waits for more. The
    // receive time-out is far beyond anything the reset path takes, so only the reset
    // can have ended the response within the bound below.
    FakeSockets patient{{2000ms, 2000ms, 20s}};
    WindowMeasurement measurement{patient, WindowConfig{dir.TemplatePath(), "."}};
    // 5000 bytes, then a second, empty chunk 100ms later, then a reset. The response ends with
    // received = 5000 and is not treated as a failure.
    LoopbackServer server(Reply{{kResponse.substr(0, 5000), ""}, 100ms, Reply::Ending::Reset});
    const auto start = std::chrono::steady_clock::now();
    const RunOutcome result = measurement.Run(Settings{"127.0.0.1/", "128", "0.3", server.PortText(), false}, observer);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result.Completed());
    EXPECT_EQ(result.received, 5000);
    EXPECT_LT(waited, 10s);
}

TEST_F(RunTest, SendToAPeerThatResetsDoesNotKillTheProcess)
{
    // The reset comes a moment after the connection, while the client is stuck in its send.
    Reply reset{{"", ""}, 200ms, Reply::Ending::Reset};
    reset.readRequest = false;
    LoopbackServer server(reset);
    // The large template keeps the client inside its send when the reset arrives. By default POSIX
    // ends a process that writes to a reset connection with SIGPIPE, so reaching the checks at all
    // is part of what this test proves.
    dir.Write("GET / HTTP/1.0\r\nX-Fill: " + std::string(64 << 20, 'f') + "\r\n");
    const RunOutcome result = Measure("127.0.0.1/", server.PortText());
    EXPECT_EQ(result.error.kind, ErrorKind::SendFailed);
    EXPECT_EQ(OutcomeText(result), texts::kCannotSend);
}

// A handler that does nothing. Installing it stops SIGALRM's default action, which ends the
// process, so the alarm only interrupts the blocking calls.
void IgnoreAlarm(int) {}

TEST_F(RunTest, SignalsDuringTheReceiveAreNotFailures)
{
    struct sigaction action {};
    action.sa_handler = IgnoreAlarm;  // no SA_RESTART: blocking calls return EINTR
    struct sigaction previous {};
    sigaction(SIGALRM, &action, &previous);
    itimerval every2ms{{0, 2000}, {0, 2000}};
    setitimer(ITIMER_REAL, &every2ms, nullptr);

    std::vector<std::string> chunks(20, std::string(1000, 'y'));
    // 20 chunks of 1000 bytes, 10ms apart, against an alarm every 2ms: each wait between chunks is
    // interrupted about five times. The total must still be 20000.
    LoopbackServer server(Reply{chunks, 10ms});
    const RunOutcome result = Measure("127.0.0.1/", server.PortText());

    itimerval off{};
    // The timer is stopped before the old handler comes back. In the other order a pending alarm
    // could reach the default action and end the process.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    ASSERT_TRUE(result.Completed());
    EXPECT_EQ(result.received, 20000);
}

TEST_F(RunTest, CountsBeyondFourGigabytesStayRight)
{
    LoopbackServer server(Reply{});
    std::int64_t left = (std::int64_t{5} << 30) + 7;
    // The server only has to accept the connection. This callback replaces the real receives and
    // returns full buffers until left reaches zero; the zero then ends the response.
    sockets.receive = [&left](char*, std::size_t capacity) {
        const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(capacity));
        left -= n;
        return IoResult::Of(n);
    };
    const RunOutcome result = Measure("127.0.0.1/", server.PortText(), false);
    ASSERT_TRUE(result.Completed());
    // 5 << 30 is 5368709120, beyond 32 bits. A 32-bit unsigned count would wrap to 5368709120 −
    // 4294967296 + 7 = 1073741831.
    EXPECT_EQ(result.received, (std::int64_t{5} << 30) + 7);
}

#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory does not fit an address-space limit

std::size_t AddressSpaceInUse()
{
    std::size_t pages = 0;
    // The first field of statm is the whole program size in pages. Multiplied by the page size it
    // gives bytes. If the file cannot be read the result is 0, and the limit below becomes a flat
    // 256 MiB.
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%zu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// qemu-user accepts an address-space limit but does not apply it (it would bind the
// emulator's own memory too), and reads back the old value. Probes with a soft
// limit that binds nothing, then restores the old one.
bool AddressSpaceLimitTakesEffect()
{
    rlimit old{};
    if (getrlimit(RLIMIT_AS, &old) != 0)
        return false;
    rlimit probe = old;
    probe.rlim_cur = old.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 60 : old.rlim_cur - 1;
    rlimit seen{};
    const bool applied =
        setrlimit(RLIMIT_AS, &probe) == 0 && getrlimit(RLIMIT_AS, &seen) == 0 && seen.rlim_cur == probe.rlim_cur;
    // The old limit is restored whether or not the probe applied.
    setrlimit(RLIMIT_AS, &old);
    return applied;
}

TEST_F(RunTest, ImageQueueOutOfMemoryEndsTheRunWithTheErrorBox)
{
    // Without the limit the queue would take all the machine's memory.
    if (!AddressSpaceLimitTakesEffect())
        GTEST_SKIP() << "an address-space limit does not take effect here (an emulator?)";
    // The threadsafe style runs the child as a fresh run of the test binary rather than a plain
    // fork of the threaded parent. The memory limit is set inside the child, so it binds only the
    // child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LoopbackServer server(Reply{});
    // Endless chunks of new references, written in place so that only the queue allocates.
    sockets.receive = [counter = 0](char* buffer, std::size_t capacity) mutable {
        std::size_t used = 0;
        while (used + 1100 < capacity)
            used += static_cast<std::size_t>(
                std::snprintf(buffer + used, capacity - used, "<img src=\"%01000d.gif\">", counter++));
        return IoResult::Of(static_cast<std::int64_t>(used));
    };
    const auto measureWithBoundedMemory = [&] {
        const rlim_t limit = AddressSpaceInUse() + (256u << 20);
        const rlimit bounded{limit, limit};
        setrlimit(RLIMIT_AS, &bounded);
        const RunOutcome result = Measure("127.0.0.1/", server.PortText(), true);
        // Exit code 0 only when the run reports OutOfMemory, through the error box, with exactly
        // that text. EXPECT_EXIT checks for that code.
        std::exit(result.error.kind == ErrorKind::OutOfMemory && ShownInErrorBox(result.error) &&
                          OutcomeText(result) == "行を挿入できません."
                      ? 0
                      : 1);
    };
    EXPECT_EXIT(measureWithBoundedMemory(), ::testing::ExitedWithCode(0), "");
}

#endif

TEST_F(RunTest, EachRunStartsFromZero)
{
    LoopbackServer server(Reply::Body("12345"));
    const RunOutcome first = Measure("127.0.0.1/", server.PortText());
    const RunOutcome second = Measure("127.0.0.1/", server.PortText());
    // Reply::Body sends exactly these five bytes. Both runs counting 5, and sending the same
    // amount, shows that the second run did not add to the first run's totals.
    EXPECT_EQ(first.received, 5);
    EXPECT_EQ(second.received, 5);
    EXPECT_EQ(first.sent, second.sent);
}

}  // namespace
}  // namespace kurvane

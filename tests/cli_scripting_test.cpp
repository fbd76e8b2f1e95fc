// kurvane-measure as scripts use it: strict option values, JSON that does not
// depend on the locale, lists of addresses, parallel jobs, budgets and tariffs.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "support/loopback_server.h"
#include "support/measure_command.h"

namespace kurvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::CommandRun;
using test::LoopbackServer;
using test::Reply;
using test::RunMeasureCommand;
using Outcome = test::CommandOutcome;

// The bodies used below are sized against this request, 237 and 365 bytes, so that totals land on
// 256 and 384, which are whole 128-byte packets.
constexpr const char* kTemplate = "GET &resource& HTTP/1.0\r\n";  // 19 bytes of request for "/x"

// Splits the command's output at each newline and parses every piece as one JSON document, one per
// address in the order printed. A trailing newline ends the loop without an empty last piece. A
// last line with no newline is still parsed, because find gives npos and substr then takes the
// rest. An empty line between two others would reach json::parse as empty text and throw.
std::vector<json> JsonLines(const std::string& out)
{
    std::vector<json> lines;
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = out.find('\n', at);
        lines.push_back(json::parse(out.substr(at, end - at)));
        // Once no newline is left, jumping to the end stops the loop; otherwise the next piece
        // starts just past the newline.
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
}

// One command line that must be refused, with the first stderr line it must produce. The locale
// field lets a case run under another locale, though every case here keeps C.
struct RefusedCase {
    std::vector<std::string> args;
    const char* line;  // the one line that names the option and the value
    const char* locale = "C";
};

// Each bad value must end the run with status 2, an empty stdout and a one-line reason. The
// server's record of exchanges must stay empty at the end, so nothing was fetched.
TEST(StrictOptions, BadValuesAreRefusedBeforeAnyConnection)
{
    test::TemplateDir dir(kTemplate);
    LoopbackServer server(Reply::Body("page"));
    // Ports and sizes refuse anything but plain decimal digits, so hex, a leading space or a plus
    // sign fail. Prices refuse exponents, signs, trailing spaces, non-ASCII bytes and, under the C
    // locale, a comma. 65535.99999999999999999 rounds to the double 65536, which is out of range.
    // --max-charge allows at most four decimals, so 0.00001 fails there while the price test below
    // accepts it.
    const RefusedCase cases[] = {
        {{"--port", "abc"}, "--port: \"abc\" is not a port (1-65535)"},
        {{"--port=0"}, "--port: \"0\" is not a port (1-65535)"},
        {{"--port", "65536"}, "--port: \"65536\" is not a port (1-65535)"},
        {{"--port", "0x50"}, "--port: \"0x50\" is not a port (1-65535)"},
        {{"--port", " 80"}, "--port: \" 80\" is not a port (1-65535)"},
        {{"--port", "+80"}, "--port: \"+80\" is not a port (1-65535)"},
        {{"--packet-size", "$80"}, "--packet-size: \"$80\" is not a packet size (1-65535 bytes)"},
        {{"--packet-size", "0"}, "--packet-size: \"0\" is not a packet size (1-65535 bytes)"},
        {{"--price", "0"}, "--price: \"0\" is not a price (yen above 0 and below 65536, such as 0.3)"},
        {{"--price", "65536"}, "--price: \"65536\" is not a price (yen above 0 and below 65536, such as 0.3)"},
        {{"--price", "1e2"}, "--price: \"1e2\" is not a price (yen above 0 and below 65536, such as 0.3)"},
        {{"--price", "-0.3"}, "--price: \"-0.3\" is not a price (yen above 0 and below 65536, such as 0.3)"},
        {{"--price", "0.3 "}, "--price: \"0.3 \" is not a price (yen above 0 and below 65536, such as 0.3)"},
        {{"--price", "\xC2\xA5"
                     "1"},
         "--price: \"\xC2\xA5"
         "1\" is not a price (yen above 0 and below 65536, such as 0.3)"},
        {{"--price", "0,5"}, "--price: \"0,5\" is not a price (yen above 0 and below 65536, such as 0.3)"},
        {{"--price", "65535.99999999999999999"},
         "--price: \"65535.99999999999999999\" is not a price (yen above 0 and below 65536, such as 0.3)"},
        {{"--jobs", "0"}, "--jobs: \"0\" is not a number of jobs (1-64)"},
        {{"-j", "65"}, "--jobs: \"65\" is not a number of jobs (1-64)"},
        {{"--max-charge", "0.00001"}, "--max-charge: \"0.00001\" is not an amount of yen (at most four decimals)"},
        {{"--max-bytes", "-1"}, "--max-bytes: \"-1\" is not a number of bytes"},
        {{"--tariff", "128"}, "--tariff: \"128\" is not a tariff (SIZE:PRICE, such as 128:0.3)"},
        {{"--idle-timeout", "0"}, "--idle-timeout: \"0\" is not a time in seconds (above 0)"},
        {{"--tariff", "1:1", "--price", "0.5"}, "--tariff cannot be combined with --packet-size or --price"},
        {{"--resources", "css"}, "--resources: \"css\" is not gif or all"},
        {{"--resources=ALL"}, "--resources: \"ALL\" is not gif or all"},
        {{"--parallel", "0"}, "--parallel: \"0\" is not a number of fetches at once (1-16)"},
        {{"--parallel", "17"}, "--parallel: \"17\" is not a number of fetches at once (1-16)"},
        {{"--resources", "all", "--no-images"}, "--no-images cannot be combined with --resources all"},
    };
    for (const RefusedCase& c : cases) {
        std::vector<std::string> args = c.args;
        // The address is appended first so that args[1] exists for the trace even in one-word
        // cases such as --port=0.
        args.insert(args.end(), {"127.0.0.1/x"});
        SCOPED_TRACE(args.front() + " " + args[1]);
        const Outcome outcome = RunMeasureCommand(dir.Path(), CommandRun{args, c.locale});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        // Only the first stderr line is compared, and any later lines are left free; with no
        // newline, find gives npos and the whole text is used.
        EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n')), std::string("kurvane-measure: ") + c.line);
    }
    EXPECT_TRUE(server.Exchanges().empty());
}

// Both the point and the locale's comma are accepted in prices and tariffs under de_DE.UTF-8, and
// each way must yield the same price in the JSON.
TEST(StrictOptions, GoodValuesAreTakenAsWrittenWithEitherSeparator)
{
    test::TemplateDir dir(kTemplate);
    LoopbackServer server(Reply::Body(std::string(237, 'b')));  // 256 bytes with the request: 2 packets
    // The price 0.5 over the two packets gives a charge of 1 in every case.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"C", {"--price", "0.5"}},      {"de_DE.UTF-8", {"--price", "0.5"}},      {"de_DE.UTF-8", {"--price=0,5"}},
        {"C", {"--tariff", "128:0.5"}}, {"de_DE.UTF-8", {"--tariff", "128:0,5"}},
    };
    for (const auto& [locale, given] : cases) {
        // given.back() is the value, or the whole --price=0,5 word in the one-word case.
        SCOPED_TRACE(std::string(locale) + " " + given.back());
        std::vector<std::string> args = given;
        args.insert(args.end(), {"--json", "--port", server.PortText(), "127.0.0.1/x"});
        const Outcome outcome = RunMeasureCommand(dir.Path(), CommandRun{args, locale});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        const json run = json::parse(outcome.out);
        EXPECT_EQ(run["settings"]["price"].dump(), "0.5");
        // A parsed 1.0 would dump as "1.0", so "1" also shows that the charge is written without a
        // fraction.
        EXPECT_EQ(run["charge"].dump(), "1");
    }
}

// Runs the same measurement under three locales and requires identical JSON, so no figure may be
// formatted with a locale's separator.
TEST(JsonOutput, FiguresAreExactNumbersWhateverTheLocale)
{
    test::TemplateDir dir(kTemplate);
    LoopbackServer server(Reply::Body(std::string(365, 'b')));  // 384 bytes: 3 packets, 0.38 KB
    std::string first;
    for (const char* locale : {"C", "de_DE.UTF-8", "ja_JP.SJIS"}) {
        SCOPED_TRACE(locale);
        const Outcome outcome = RunMeasureCommand(
            dir.Path(), CommandRun{{"--json", "--price", "0.1", "--port", server.PortText(), "127.0.0.1/x"}, locale});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const json run = json::parse(outcome.out);
        EXPECT_EQ(run["schema"], 1);
        EXPECT_EQ(run["complete"], true);
        EXPECT_EQ(run["total"], 384);
        EXPECT_EQ(run["packets"], 3);
        EXPECT_EQ(run["kilobytes"].dump(), "0.38");
        // In doubles, 3 * 0.1 is 0.30000000000000004, whose dump would not read 0.3.
        EXPECT_EQ(run["charge"].dump(), "0.3");  // three times 0.1, exactly
        EXPECT_EQ(run["settings"]["packet_size"], 128);
        // Figures must be JSON numbers, not strings, and sent must be an integer.
        EXPECT_TRUE(run["kilobytes"].is_number() && run["charge"].is_number() && run["sent"].is_number_integer());
        // The first locale's output becomes the reference the later runs are compared to.
        if (first.empty())
            first = outcome.out;
        EXPECT_EQ(outcome.out, first);  // byte for byte
    }
}

// One price as typed, the double it must parse to, and the texts expected for it in the output.
struct PriceCase {
    const char* locale;
    const char* given;
    double value;
    const char* written;  // the double's shortest form
    const char* charge;  // for 2 packets
    const char* chargeAtOneByte;  // for 256 packets
};

// The same price goes into a 128-byte and a 1-byte tariff, so the 256-byte exchange costs it over
// 2 and over 256 packets. Charges come out rounded to four decimals of the full double, while the
// price is written as the double itself. For example, 0.00001 is written 1e-05, and its charges
// 0.00002 and 0.00256 become 0 and 0.0026.
TEST(JsonOutput, PriceIsTheDoubleTheChargesUseNotAFourDecimalAmount)
{
    test::TemplateDir dir(kTemplate);
    LoopbackServer server(Reply::Body(std::string(237, 'b')));  // 256 bytes with the request
    const PriceCase cases[] = {
        {"C", "0.3", 0.3, "0.3", "0.6", "76.8"},
        {"C", "0.123456", 0.123456, "0.123456", "0.2469", "31.6047"},  // 0.1235 would make 0.247 and 31.616
        {"de_DE.UTF-8", "0,123456", 0.123456, "0.123456", "0.2469", "31.6047"},
        {"C", "0.03125", 0.03125, "0.03125", "0.0625", "8"},
        {"C", "0.1000", 0.1, "0.1", "0.2", "25.6"},
        {"C", "0.30000000000000004", 0.30000000000000004, "0.30000000000000004", "0.6", "76.8"},
        {"C", "0.00001", 0.00001, "1e-05", "0", "0.0026"},
        {"C", "65535.9999", 65535.9999, "65535.9999", "131071.9998", "16777215.9744"},
    };
    for (const PriceCase& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.given);
        const std::string price = c.given;
        // Only tariffs are passed, no --price; the settings still report a price, and it must
        // match the one given to the tariffs.
        const Outcome outcome =
            RunMeasureCommand(dir.Path(), CommandRun{{"--json", "--tariff", "128:" + price, "--tariff", "1:" + price,
                                                      "--port", server.PortText(), "127.0.0.1/x"},
                                                     c.locale});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const json run = json::parse(outcome.out);
        // The exact comparison of doubles requires the parse to land on the same double as the
        // literal in the case.
        for (const json& written : {run["settings"]["price"], run["tariffs"][0]["price"], run["tariffs"][1]["price"]})
            EXPECT_EQ(written.get<double>(), c.value);
        // As written on the line, not as the parser would write it again.
        const std::string field = std::string("\"price\":") + c.written + ",";
        std::size_t found = 0;
        // Searching again from at + 1 finds each occurrence once.
        for (std::size_t at = outcome.out.find(field); at != std::string::npos; at = outcome.out.find(field, at + 1))
            ++found;
        EXPECT_EQ(found, 3u) << outcome.out;
        // The main charge is the first tariff's; the second tariff's, at one byte a packet, comes
        // from 256 packets.
        EXPECT_EQ(run["charge"].dump(), c.charge);
        EXPECT_EQ(run["tariffs"][0]["charge"].dump(), c.charge);
        EXPECT_EQ(run["tariffs"][1]["charge"].dump(), c.chargeAtOneByte);
    }
}

// A path in Shift-JIS bytes must be sent as those bytes yet shown as UTF-8 in the JSON, whatever
// the locale of the run.
TEST(JsonOutput, ShiftJisBytesBecomeUtf8AndNothingIsDropped)
{
    test::TemplateDir dir(kTemplate);
    LoopbackServer server(Reply::Body("page"));
    const std::string shiftJisPath = "/\x83\x65\x83\x58\x83\x67";  // テスト in Shift-JIS
    for (const char* locale : {"ja_JP.SJIS", "C", "de_DE.UTF-8"}) {
        SCOPED_TRACE(locale);
        const Outcome outcome = RunMeasureCommand(
            dir.Path(), CommandRun{{"--json", "--port", server.PortText(), "127.0.0.1" + shiftJisPath}, locale});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const json run = json::parse(outcome.out);
        EXPECT_EQ(run["address"], "127.0.0.1/テスト");
        EXPECT_EQ(run["fetches"][0]["path"], "/テスト");
    }
    // The last exchange is from the final run, under de_DE.UTF-8; its request path must be the
    // original bytes, not their UTF-8 form.
    EXPECT_EQ(LoopbackServer::PathOf(server.Exchanges().back().request), shiftJisPath);  // sent byte for byte

    // Bytes that are neither UTF-8 nor Shift-JIS are kept as escapes.
    const Outcome odd = RunMeasureCommand(dir.Path(), {"--json", "--port", server.PortText(), "127.0.0.1/\xff"});
    // This is checked in the raw text, since nlohmann's parser refuses a low surrogate escape that
    // follows no high one.
    EXPECT_NE(odd.out.find("\"127.0.0.1/\\udcff\""), std::string::npos) << odd.out;
}

// Addresses from the command line come first, then those of the list file in order. Comment lines
// and empty or blank lines are skipped, and a CR before the newline is dropped, so /b is requested
// without it.
TEST(AddressLists, FromFilesAndStandardInput)
{
    test::TemplateDir dir(kTemplate);
    LoopbackServer server(Reply::Body("page"));
    {
        // Binary mode keeps the \r\n in the file as written on any platform.
        std::ofstream list(dir.Path() + "/pages.txt", std::ios::binary);
        list << "# pages to price\n127.0.0.1/a\n\n   \n127.0.0.1/b\r\n#127.0.0.1/skipped\n";
    }
    Outcome outcome =
        RunMeasureCommand(dir.Path(), {"--port", server.PortText(), "127.0.0.1/first", "-i", "pages.txt"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The server has seen only this run so far, so the paths show both the order and that the
    // skipped lines made no request.
    EXPECT_EQ(server.RequestPaths(), (std::vector<std::string>{"/first", "/a", "/b"}));
    EXPECT_NE(outcome.out.find("==> 127.0.0.1/a <==\n"), std::string::npos);

    // With "-", the list is read from standard input, given here after the locale. --json prints
    // one document per address, so two lines.
    outcome = RunMeasureCommand(
        dir.Path(),
        CommandRun{{"--json", "--port", server.PortText(), "--input", "-"}, "C", "127.0.0.1/c\n127.0.0.1/d\n"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(JsonLines(outcome.out).size(), 2u);

    // A list file that cannot be opened is a usage failure, status 2, with the system's reason
    // after the file name.
    outcome = RunMeasureCommand(dir.Path(), {"-i", "missing.txt"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n')), "kurvane-measure: missing.txt: No such file or directory");
}

// Later addresses answer sooner, so parallel jobs finish out of input order.
LoopbackServer::Responder SlowFirst(int count)
{
    // The path is "/" followed by the address's index. The body is 100 + index bytes, and the
    // pause is 10 ms per later address, so with 12 addresses index 0 waits 120 ms and index 11
    // waits 10 ms. A path that is not a number makes stoi throw, so only numbered addresses may
    // reach this server.
    return [count](const std::string& request) {
        const std::string path = LoopbackServer::PathOf(request);
        const int index = std::stoi(path.substr(1));
        Reply reply{{"HTTP/1.0 200 OK\r\n\r\n", std::string(static_cast<std::size_t>(100 + index), 'p')}};
        reply.pause = std::chrono::milliseconds(10 * (count - index));
        return reply;
    };
}

// Runs the same list with one job and with six, and requires identical status, stdout and stderr.
// Results must therefore be printed in input order even though they finish out of order.
TEST(ParallelJobs, OutputIsTheSameAsOneJobAtATime)
{
    constexpr int kCount = 12;
    test::TemplateDir dir(kTemplate);
    LoopbackServer server(SlowFirst(kCount), LoopbackServer::Concurrently{});
    std::vector<std::string> addresses;
    for (int i = 0; i < kCount; ++i)
        addresses.push_back("127.0.0.1/" + std::to_string(i));
    // Inserted before index 5, so the failure sits among the good addresses; host//bad never
    // reaches the server.
    addresses.insert(addresses.begin() + 5, "host//bad");  // a failure in the middle
    for (const char* format : {"--json", "--no-images"}) {
        SCOPED_TRACE(format);
        // --max-bytes 145 puts some addresses over budget. For /8, a 19-byte request, a 19-byte
        // status line and blank line, and a 108-byte body come to 146 bytes, one over; higher
        // indexes cost more.
        std::vector<std::string> args = {format, "--port", server.PortText(), "--max-bytes", "145"};
        args.insert(args.end(), addresses.begin(), addresses.end());
        const Outcome one = RunMeasureCommand(dir.Path(), args);
        args.insert(args.begin(), {"--jobs", "6"});
        const Outcome six = RunMeasureCommand(dir.Path(), args);
        // The failed address makes the status 1 even though other addresses are over budget.
        EXPECT_EQ(one.status, 1);
        EXPECT_EQ(six.status, one.status);
        EXPECT_EQ(six.out, one.out);
        EXPECT_EQ(six.err, one.err);
        EXPECT_NE(one.err.find("over budget by"), std::string::npos);
    }
}

// A budget option, with the exit status and budget message it must produce.
struct BudgetCase {
    const char* name;
    std::vector<std::string> budget;
    int status;
    const char* line;  // on stderr, or "" for none
};

// Budgets are compared exactly, so a limit equal to the figure passes and one a last digit below
// fails with status 3. The report is printed either way, and the JSON carries over_budget.
TEST(Budgets, ComparedExactlyAtUnderAndOverTheEdge)
{
    test::TemplateDir dir(kTemplate);
    LoopbackServer server(Reply::Body(std::string(365, 'b')));  // 384 bytes: 3 packets at 0.1 yen = 0.3 yen
    const BudgetCase cases[] = {
        {"charge at the edge", {"--max-charge", "0.3"}, 0, ""},
        {"charge under", {"--max-charge", "0.3001"}, 0, ""},
        {"charge over", {"--max-charge", "0.2999"}, 3, "over budget by 0.0001 yen"},
        {"bytes at the edge", {"--max-bytes", "384"}, 0, ""},
        {"bytes over", {"--max-bytes", "383"}, 3, "over budget by 1 bytes"},
    };
    for (const BudgetCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.budget;
        args.insert(args.end(), {"--price", "0.1", "--port", server.PortText(), "127.0.0.1/x"});
        const Outcome text = RunMeasureCommand(dir.Path(), args);
        EXPECT_EQ(text.status, c.status);
        EXPECT_NE(text.out.find("利用料金：0.3円"), std::string::npos);  // the report comes all the same
        // An empty line field means nothing may appear on stderr.
        EXPECT_EQ(text.err, *c.line ? std::string("kurvane-measure: 127.0.0.1/x: ") + c.line + "\n" : "");
        args.insert(args.begin(), "--json");
        const Outcome structured = RunMeasureCommand(dir.Path(), args);
        EXPECT_EQ(structured.status, c.status);
        EXPECT_EQ(json::parse(structured.out)["over_budget"], c.status == 3);
    }
    // A failed address gives 1, even when another is over budget.
    const Outcome both =
        RunMeasureCommand(dir.Path(), {"--max-bytes", "1", "--port", server.PortText(), "127.0.0.1/x", "/bad"});
    EXPECT_EQ(both.status, 1);
}

// Each --tariff adds a line after the closing note, in the order given, and a tariffs entry in the
// JSON. The main packet count and charge come from the first tariff. At 256 bytes, the 1-byte
// tariff counts 256 packets, and 256 × 0.01 = 2.56 yen.
TEST(Tariffs, EachAddsALineAndAJsonEntry)
{
    test::TemplateDir dir(kTemplate);
    LoopbackServer server(Reply::Body(std::string(237, 'b')));  // 256 bytes
    const std::vector<std::string> args = {"--tariff", "128:0.3",         "--tariff",   "1:0.01",
                                           "--port",   server.PortText(), "127.0.0.1/x"};
    const Outcome text = RunMeasureCommand(dir.Path(), args);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("パケット数：2\n利用料金：0.6円\n"), std::string::npos);  // the first tariff's main lines
    EXPECT_NE(text.out.find("ださい。\n料金プラン 128 Bytes / 0.3円：パケット数 2、利用料金 0.6円\n"
                            "料金プラン 1 Bytes / 0.01円：パケット数 256、利用料金 2.56円\n"),
              std::string::npos)
        << text.out;

    std::vector<std::string> jsonArgs = args;
    jsonArgs.insert(jsonArgs.begin(), "--json");
    const json run = json::parse(RunMeasureCommand(dir.Path(), jsonArgs).out);
    ASSERT_EQ(run["tariffs"].size(), 2u);
    EXPECT_EQ(run["tariffs"][1]["packet_size"], 1);
    EXPECT_EQ(run["tariffs"][1]["packets"], 256);
    EXPECT_EQ(run["tariffs"][1]["charge"].dump(), "2.56");
    EXPECT_EQ(run["charge"].dump(), "0.6");
}

}  // namespace
}  // namespace kurvane

namespace kurvane {
namespace {

// A server answer that ends early, the options that make the command give up on it, and the reason
// the command must name.
struct CutCase {
    const char* name;
    Reply reply;
    std::vector<std::string> options;
    const char* reason;  // after "was cut short: "
};

// Each cut-short answer still produces a report of what arrived, but the status is 1 and stderr
// names the full URL and the reason. In JSON the run is ok yet not complete, and the fetch carries
// the same reason.
TEST(CutShortRuns, AreReportedButNeverPassedAsComplete)
{
    test::TemplateDir dir(kTemplate);
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n";
    // Nothing more arrives after 40 of the 100 declared bytes, so only the 0.3 s idle time-out
    // ends the fetch.
    Reply stalling{{head, std::string(40, 's')}};
    stalling.ending = Reply::Ending::Silent;
    Reply resetting{{std::string(5000, 'r'), ""}, 50ms, Reply::Ending::Reset};
    // 200 one-byte parts sent 20 ms apart would take about 4 s, longer than the 3 s bound below,
    // so --max-time 0.5 must end the fetch.
    Reply dripping{std::vector<std::string>(200, "d"), 20ms};
    const CutCase cases[] = {
        {"short of its declared length", Reply{{head + std::string(40, 'x')}}, {}, "40 of 100 declared bytes arrived"},
        {"stalled past the idle time-out", stalling, {"--idle-timeout", "0.3"}, "Connection timed out"},
        {"reset", resetting, {}, "Connection reset by peer"},
        {"dripping past the time limit", dripping, {"--max-time", "0.5"}, "--max-time ran out"},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.reply);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--port", server.PortText(), "127.0.0.1/x"});
        const auto start = std::chrono::steady_clock::now();
        const Outcome text = RunMeasureCommand(dir.Path(), args);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);  // never waits out the dripping server
        EXPECT_EQ(text.status, 1);
        EXPECT_NE(text.out.find("総受信バイト数："), std::string::npos);  // what arrived is reported
        EXPECT_EQ(text.err, "kurvane-measure: 127.0.0.1/x: http://127.0.0.1:" + server.PortText() +
                                "/x was cut short: " + c.reason + "\n");
        args.insert(args.begin(), "--json");
        const Outcome structured = RunMeasureCommand(dir.Path(), args);
        EXPECT_EQ(structured.status, 1);
        const json run = json::parse(structured.out);
        // ok stays true while complete turns false, which keeps a cut-short fetch apart from a
        // failed one.
        EXPECT_EQ(run["ok"], true);
        EXPECT_EQ(run["complete"], false);
        EXPECT_EQ(run["fetches"][0]["complete"], false);
        EXPECT_EQ(run["fetches"][0]["cut_short"], c.reason);
        // The run's received total must equal the single fetch's, so bytes that did arrive are
        // counted.
        EXPECT_EQ(run["received"], run["fetches"][0]["received"]);
    }
}

// An answer whose body matches Content-Length is complete, with status 0; after a HEAD template, a
// declared length with no body is complete too.
TEST(CutShortRuns, WholeAnswersAreComplete)
{
    test::TemplateDir dir(kTemplate);
    LoopbackServer server(Reply::Body("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"));
    EXPECT_EQ(RunMeasureCommand(dir.Path(), {"--port", server.PortText(), "127.0.0.1/x"}).status, 0);
    // A HEAD request's answer announces a length but carries no body.
    dir.Write("HEAD &resource& HTTP/1.0\r\n");
    LoopbackServer headOnly(Reply::Body("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n"));
    const Outcome outcome = RunMeasureCommand(dir.Path(), {"--json", "--port", headOnly.PortText(), "127.0.0.1/x"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(json::parse(outcome.out)["complete"], true);
}

}  // namespace
}  // namespace kurvane

/*
 * Runs the measuring command against a loopback server or a refusing port and checks its text
 * report, its failures, its usage and version output, and that its documentation lists every
 * option. Each test goes through RunMeasureCommand with a temporary template directory and checks
 * exit status, stdout and stderr. The help output is parsed by OptionsOfTheHelp into a set of long
 * options. That set is the list the bash completion script and the man page are checked against.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "support/loopback_server.h"
#include "support/measure_command.h"
#include "support/refusing_port.h"

namespace kurvane {
namespace {

using test::LoopbackServer;
using test::Reply;

using Outcome = test::CommandOutcome;
using test::RunMeasureCommand;

// The closing note every text report ends with. Tests compare it against the output's tail and use
// its last line, ださい。, to find where one report ends.
const char* const kNote = "※ここではひとつのホームページごとにパケット数を計算し\n"
                          "　ていますが、実際には月ごとに計算されます。\n"
                          "　したがって、実際より高く表示されることがあります。\n"
                          "\n"
                          "正確さを求めるのではなく、あくまでも目安としてお使いく\n"
                          "ださい。\n";

// The sent count is read from the server, since the host line carries the port's digits and its
// length varies. 1416 received plus any request up to 120 bytes lies between 11 × 128 = 1408 and
// 12 × 128 = 1536, so the packet count is 12, and 12 packets at 0.3 yen give 3.6.
TEST(MeasureCommand, PrintsTheReportWithLineFeeds)
{
    test::TemplateDir dir;
    LoopbackServer server(Reply::Body(std::string(1416, 'b')));
    // 47 bytes of request for "127.0.0.1/" with the port written into the host line.
    dir.Write("GET &resource& HTTP/1.0\r\nHost: &hostandport&\r\n");
    const Outcome outcome = RunMeasureCommand(dir.Path(), {"--port", server.PortText(), "127.0.0.1/"});
    const std::string sent = std::to_string(server.Exchanges().at(0).request.size());
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    // Everything before the GIF line must be exactly the three byte lines.
    EXPECT_EQ(outcome.out.substr(0, outcome.out.find("GIF")),
              "総送信バイト数：" + sent + " Bytes\n総受信バイト数：1416 Bytes\n総送受信バイト数：" +
                  std::to_string(std::stoi(sent) + 1416) + " Bytes (1.42 KBytes)\n");
    EXPECT_NE(outcome.out.find("GIF画像数：0\n\nパケット数：12\n利用料金：3.6円\n"), std::string::npos);
    EXPECT_EQ(outcome.out.substr(outcome.out.size() - std::string(kNote).size()), kNote);
}

// With stdout on /dev/full, every kind of output, including help and version, must fail with
// status 1 and the system's reason.
TEST(MeasureCommand, OutputThatCannotBeWrittenIsAFailure)
{
    test::TemplateDir dir;
    LoopbackServer server(Reply::Body("page"));
    const std::vector<std::string> cases[] = {
        {"--port", server.PortText(), "127.0.0.1/"},
        {"--json", "--port", server.PortText(), "127.0.0.1/"},
        {"--port", server.PortText(), "127.0.0.1/a", "127.0.0.1/b"},
        {"--help"},
        {"--version"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args.front());
        const Outcome outcome = RunMeasureCommand(dir.Path(), args, "/dev/full");
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "kurvane-measure: cannot write the output: No space left on device\n");
    }
}

// A bad address in the middle is reported on stderr and the rest still run. Each good one is 19
// bytes sent and 100 received, one packet at 0.3, giving totals of 38, 200 and 0.6.
TEST(MeasureCommand, SeveralAddressesGoOnAfterAFailureAndEndWithTheTotals)
{
    test::TemplateDir dir("GET &resource& HTTP/1.0\r\n");
    LoopbackServer server(Reply::Body(std::string(100, 'b')));
    const Outcome outcome =
        RunMeasureCommand(dir.Path(), {"--port", server.PortText(), "127.0.0.1/a", "host//bad", "127.0.0.1/b"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "kurvane-measure: host//bad: "
              "入力されたアドレスか、ページ上に間違ったアドレスの形式ありました。確認してみてください。\n");
    // Each report under a heading naming its address, blocks set apart by an empty line, then the three panels.
    EXPECT_EQ(outcome.out.rfind("==> 127.0.0.1/a <==\n総送信バイト数：19 Bytes\n", 0), 0u);
    EXPECT_NE(outcome.out.find("ださい。\n\n==> 127.0.0.1/b <==\n総送信バイト数：19 Bytes\n"), std::string::npos);
    const std::string totals = "ださい。\n\n送信： 38Bytes\n受信： 200Bytes\n利用料金： 0.6円\n";
    ASSERT_GE(outcome.out.size(), totals.size());
    EXPECT_EQ(outcome.out.substr(outcome.out.size() - totals.size()), totals);
    EXPECT_EQ(server.RequestPaths(), (std::vector<std::string>{"/a", "/b"}));
}

// A refused connection gives status 1, no report, and the system's reason in parentheses on
// stderr. The JSON run records the reason both as cause and on its single fetch, with a null
// status and zero bytes received.
TEST(MeasureCommand, FailuresNameTheAddressAndTheSystemsCause)
{
    test::TemplateDir dir;
    const test::RefusingPort refusing;
    const Outcome outcome = RunMeasureCommand(dir.Path(), {"--port", refusing.PortText(), "127.0.0.1/x"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "kurvane-measure: 127.0.0.1/x: ネットワークに接続できません。 (Connection refused)\n");

    // The page's own fetch carries what kept it from being made.
    const Outcome structured = RunMeasureCommand(dir.Path(), {"--json", "--port", refusing.PortText(), "127.0.0.1/x"});
    EXPECT_EQ(structured.status, 1);
    const nlohmann::json run = nlohmann::json::parse(structured.out);
    EXPECT_EQ(run["ok"], false);
    EXPECT_EQ(run["cause"], "Connection refused");
    ASSERT_EQ(run["fetches"].size(), 1u);
    const nlohmann::json& page = run["fetches"][0];
    EXPECT_EQ(page["url"], "http://127.0.0.1:" + refusing.PortText() + "/x");
    EXPECT_EQ(page["error"], "Connection refused");
    EXPECT_EQ(page["complete"], false);
    EXPECT_EQ(page["status"], nullptr);
    EXPECT_EQ(page["received"], 0);
}

// A template that cannot be read, or that is a directory, gives status 2. Usage errors give 2 and
// point to --help. --help and -h print the same usage text with status 0, and --version and -V
// print the version line.
TEST(MeasureCommand, MissingTemplateAndBadUsage)
{
    test::TemplateDir dir;
    dir.Remove();
    Outcome outcome = RunMeasureCommand(dir.Path(), {"127.0.0.1/"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "header.cfg が読み込めません。\n");

    std::filesystem::create_directory(dir.TemplatePath());  // a directory of that name does not count
    EXPECT_EQ(RunMeasureCommand(dir.Path(), {"127.0.0.1/"}).status, 2);

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--frobnicate", "x"}, {"--port"}, {"-x", "127.0.0.1/"}}) {
        outcome = RunMeasureCommand(dir.Path(), args);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_NE(outcome.err.find("--help"), std::string::npos);
    }
    outcome = RunMeasureCommand(dir.Path(), {"--help"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out.rfind("Usage: kurvane-measure", 0), 0u);
    EXPECT_EQ(RunMeasureCommand(dir.Path(), {"--version"}).out, "kurvane-measure " KURVANE_VERSION "\n");
    EXPECT_EQ(RunMeasureCommand(dir.Path(), {"-V"}).out, "kurvane-measure " KURVANE_VERSION "\n");
    EXPECT_EQ(RunMeasureCommand(dir.Path(), {"-h"}).out, outcome.out);
}

// Every long option the help lists.
std::set<std::string> OptionsOfTheHelp()
{
    // Each option runs from its "--" up to a space, comma, equals sign, newline or quote. A bare
    // "--" is dropped, and the set merges options the help names more than once. An option at the
    // very end of the text is taken whole, since find_first_of then gives npos.
    test::TemplateDir dir;
    const std::string help = RunMeasureCommand(dir.Path(), {"--help"}).out;
    std::set<std::string> options;
    // Searching on from at + 2 skips the dashes just found.
    for (std::size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
        const std::size_t end = help.find_first_of(" ,=\n'", at);
        const std::string option = help.substr(at, end - at);
        if (option.size() > 2)
            options.insert(option);
    }
    return options;
}

// Asks the completion function for the words after "--" and requires exactly the set of options
// the help lists, no more and no fewer.
TEST(MeasureCommandDocumentation, BashCompletionOffersEveryOption)
{
    const std::string script = std::string(KURVANE_SOURCE_DIR) + "/completion/kurvane-measure";
    const Outcome completion = test::RunShellCommand(
        "bash -c 'source " + script +
        "; COMP_WORDS=(kurvane-measure --); COMP_CWORD=1; _kurvane_measure; printf \"%s\\n\" \"${COMPREPLY[@]}\"'");
    EXPECT_EQ(completion.status, 0) << completion.err;
    std::set<std::string> completed;
    std::istringstream lines(completion.out);
    for (std::string option; std::getline(lines, option);)
        completed.insert(option);
    const std::set<std::string> listed = OptionsOfTheHelp();
    // Guards against a help that yields too few options, where an empty completion could match it.
    ASSERT_GT(listed.size(), 10u);
    EXPECT_EQ(completed, listed);
}

// Each man page must render under C.UTF-8 at 80 columns with status 0 and no warnings on stderr.
// The kurvane-measure page must also contain every option of the help.
TEST(MeasureCommandDocumentation, ManPagesRenderWithoutWarningsAndDocumentEveryOption)
{
    for (const char* page : {"kurvane.1", "kurvane-measure.1"}) {
        SCOPED_TRACE(page);
        const std::string path = std::string(KURVANE_SOURCE_DIR) + "/docs/man/" + page;
        const Outcome rendered = test::RunShellCommand("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l " +
                                                       test::ShellQuoted(path) + " >/dev/null");
        EXPECT_EQ(rendered.status, 0);
        EXPECT_EQ(rendered.err, "");
    }
    const std::string page = test::FileBytes(std::string(KURVANE_SOURCE_DIR) + "/docs/man/kurvane-measure.1");
    for (const std::string& option : OptionsOfTheHelp()) {
        std::string escaped;  // as roff writes it: each "-" as "\-"
        for (char c : option)
            escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(page.find(escaped), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace kurvane

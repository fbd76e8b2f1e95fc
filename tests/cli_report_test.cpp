// kurvane-measure --report: one HTML file that asks for nothing, whose policy
// allows exactly its own style sheet and script, with every text from a page
// or server escaped; read in Debian's headless Chromium at two widths, where
// it must draw its parts, fit, log no error and run no script but its own.
// Also how --har and --report files are written: whole or not at all.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/fixture_site.h"
#include "support/in_child.h"
#include "support/loopback_server.h"
#include "support/measure_command.h"

namespace kurvane {
namespace {

namespace fs = std::filesystem;
using test::CommandOutcome;
using test::FileBytes;
using test::LoopbackServer;
using test::RunMeasureCommand;
using test::ShellQuoted;
namespace site = test::fixture_site;

// What a page could slip into a report: it closes an attribute, an element and the style sheet.
const std::string kHostile = "\"><script>window.kurvanePwned=1</script></style><img src=x>";

// Serves the fixture site on a loopback port for as long as the object lives, so every address
// built from it stays valid for the whole test.
class Site {
public:
    // Every request is answered by site::ReplyTo in chunked HTTP/1.1 framing, and the Concurrently
    // tag is passed so the server takes connections as they come.
    Site()
        : server_([](const std::string& request) { return site::ReplyTo(request, site::Framing::Http11Chunked); },
                  LoopbackServer::Concurrently{})
    {
    }
    // Gives the scheme, host and port with no trailing slash, so a path from the fixture site can
    // be appended to it directly.
    std::string Origin() const { return "http://127.0.0.1:" + server_.PortText(); }
    std::string Page() const { return Origin() + std::string(site::kPagePath); }
    // The page again, with the hostile text in its query: the address is shown as typed.
    std::string HostilePage() const { return Page() + "?q=" + kHostile; }

private:
    LoopbackServer server_;
};

// Returns the text after the first `open` and before the next `close` that follows it, or an empty
// string when either is missing; Between("a<b>c</b>", "<b>", "</b>") gives "c". Nothing is
// trimmed, and that matters for HashSource, which must hash the exact bytes.
std::string Between(const std::string& text, const std::string& open, const std::string& close)
{
    const std::size_t start = text.find(open);
    if (start == std::string::npos)
        return {};
    const std::size_t end = text.find(close, start + open.size());
    return end == std::string::npos ? std::string() : text.substr(start + open.size(), end - start - open.size());
}

// Builds a Content-Security-Policy hash source. It takes the SHA-256 of the exact bytes,
// base64-encodes them with EVP_EncodeBlock and wraps the result as 'sha256-…'. A 32-byte digest
// becomes 44 characters plus a terminating NUL, which fits in the 2 * EVP_MAX_MD_SIZE buffer.
std::string HashSource(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    unsigned char encoded[2 * EVP_MAX_MD_SIZE];
    const int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written)) + "'";
}

// Counts occurrences, moving on by one character after each hit, so overlapping matches are all
// counted: "aa" occurs 3 times in "aaaa".
std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Measures the page whose query holds kHostile, then checks the report's policy against hashes of
// its own style and script and checks that the hostile text shows up only escaped.
TEST(HtmlReport, OneFileWhosePolicyAllowsOnlyItsOwnStyleAndScriptAndEscapesThePage)
{
    test::TemplateDir dir;
    Site fixture;
    const CommandOutcome outcome =
        RunMeasureCommand(dir.Path(), {"--report", "r.html", "--resources", "all", fixture.HostilePage()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::string html = FileBytes(dir.Path() + "/r.html");

    // Reads the policy from the meta tag up to the next double quote; this works because CSP
    // sources are quoted with single quotes.
    const std::string policy = Between(html, "http-equiv=\"Content-Security-Policy\" content=\"", "\"");
    const std::string style = Between(html, "<style>", "</style>");
    const std::string script = Between(html, "<script>", "</script>");
    ASSERT_FALSE(style.empty());
    ASSERT_FALSE(script.empty());
    // The policy must be exactly this string, so an added source, a reordered directive or a hash
    // of different bytes all fail.
    EXPECT_EQ(policy, "default-src 'none'; style-src " + HashSource(style) + "; script-src " + HashSource(script) +
                          "; base-uri 'none'; form-action 'none'");
    EXPECT_LT(html.find("Content-Security-Policy"), html.find("<style>")) << "the policy comes before what it governs";
    // An unescaped hostile query would add a second "<script", a second "<style" or "</style>",
    // and an "<img", so these counts also catch an escaping failure.
    EXPECT_EQ(Count(html, "<script"), 1u);
    EXPECT_EQ(Count(html, "<style"), 1u);
    EXPECT_EQ(Count(html, "</style>"), 1u);
    EXPECT_EQ(Count(html, "<img"), 0u);
    // The leading space matches the attribute only, never the "<style>" element.
    EXPECT_EQ(Count(html, " style="), 0u) << "the policy allows no style attributes";
    // Nothing to fetch: the only links are to the report's own sections.
    EXPECT_EQ(Count(html, " src=\""), 0u);
    // Every href must be an in-page link to a section whose id begins with page-.
    EXPECT_EQ(Count(html, " href=\""), Count(html, " href=\"#page-"));
    // The query must appear with its quote and angle brackets turned into entities, since the
    // address is shown as typed.
    EXPECT_NE(html.find("&quot;&gt;&lt;script&gt;window.kurvanePwned=1&lt;/script&gt;&lt;/style&gt;&lt;img src=x&gt;"),
              std::string::npos);
    EXPECT_NE(html.find("<html lang=\"ja\">"), std::string::npos);
}

// Three addresses are given in this order: the style sheet, the page, and a malformed one. Section
// ids follow that order (page-1, page-2, page-3), while the comparison list orders them by cost.
TEST(HtmlReport, AListComparesTheAddressesMostYenFirstAndLinksEachSection)
{
    test::TemplateDir dir;
    Site fixture;
    const std::string small = fixture.Origin() + "/site/a/css/main.css";
    const CommandOutcome outcome = RunMeasureCommand(
        dir.Path(), {"--report", "r.html", "--resources", "all", small, fixture.Page(), "127.0.0.1:0/"});
    // Exit status 2 comes from the malformed address, yet the report file is still written and
    // read below.
    EXPECT_EQ(outcome.status, 2) << outcome.err;  // the last address is malformed
    const std::string html = FileBytes(dir.Path() + "/r.html");
    const std::string comparison = Between(html, "<section class=\"comparison\">", "</section>");
    ASSERT_FALSE(comparison.empty()) << html.substr(0, 2000);
    // The positions of the links inside the comparison section give the order of its rows.
    const std::size_t page = comparison.find("href=\"#page-2\"");
    const std::size_t stylesheet = comparison.find("href=\"#page-1\"");
    const std::size_t malformed = comparison.find("href=\"#page-3\"");
    EXPECT_LT(page, stylesheet) << "the page costs more than its style sheet alone";
    EXPECT_LT(stylesheet, malformed) << "an address without a report comes last";
    // The comparison must carry this phrase for the address that produced no report.
    EXPECT_NE(comparison.find("計測できませんでした"), std::string::npos);
    // Each section id must appear exactly once, so every link in the comparison leads to one
    // place.
    for (const char* id : {"id=\"page-1\"", "id=\"page-2\"", "id=\"page-3\""})
        EXPECT_EQ(Count(html, id), 1u) << id;
}

// The report of a real run in Chromium, with screenshots kept in the build
// folder (KURVANE_REPORT_SHOTS) for a look.
TEST(HtmlReportInChromium, DrawsEveryPartAtBothWidthsWithoutErrorsAndRunsNoScriptOfThePage)
{
    // `command -v` finds chromium on PATH; without it the test is skipped rather than failed.
    if (std::system("command -v chromium >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "chromium is not installed (Debian: chromium)";
    test::TemplateDir dir;
    Site fixture;
    // The lambda's server is destroyed before the command runs, so this address names a port whose
    // server is gone.
    const std::string refused = "127.0.0.1:" + [] {
        LoopbackServer gone(test::Reply::Body(""));
        return gone.PortText();
    }() + "/";
    // The exit status is ignored here because the gone server makes the run fail on purpose; only
    // the report file it writes is checked.
    RunMeasureCommand(dir.Path(),
                      {"--report", "r.html", "--resources", "all", fixture.HostilePage(), fixture.Page(), refused});
    fs::create_directories(KURVANE_REPORT_SHOTS);
    // The script gets the report, the screenshot folder and the texts that must be visible,
    // followed after "--" by the headless browser command line it should run.
    const std::string command = ShellQuoted(KURVANE_PYTHON) + " " +
                                ShellQuoted(std::string(KURVANE_SOURCE_DIR) + "/tests/report_browser_check.py") + " " +
                                ShellQuoted(dir.Path() + "/r.html") + " " + ShellQuoted(KURVANE_REPORT_SHOTS) +
                                " --expect-text " + ShellQuoted(fixture.HostilePage()) +
                                " --expect-text 利用料金 --expect-text 料金の内訳 --expect-text " +
                                ShellQuoted("ウォーターフォール") +
                                " -- chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
                                " --disable-background-networking --disable-component-update --disable-sync";
    const std::string out = dir.Path() + "/checked";
    // The script's standard output goes to `out` and its standard error is discarded; a pass needs
    // both exit status 0 and exactly "ok\n" on standard output.
    const int raw = std::system((command + " >" + ShellQuoted(out) + " 2>/dev/null").c_str());
    // std::system returns a wait status. A run ended by a signal is mapped to -1 so it can never
    // read as 0.
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << FileBytes(out);
    EXPECT_EQ(FileBytes(out), "ok\n");
    // Each screenshot must exist and be larger than 10000 bytes.
    for (const char* shot : {"/report-1280.png", "/report-400.png"})
        EXPECT_GT(fs::file_size(std::string(KURVANE_REPORT_SHOTS) + shot), 10000u) << shot;
}

// What a run writes to files it cannot write: the report and messages as
// always, then a line per file naming it and the cause, and exit status 1.
std::string ExpectFilesRefused(const std::string& dir, const std::string& page, const std::string& har,
                               const std::string& report, const std::string& cause)
{
    // Collects every mismatch into one string and returns it. An empty string means all held,
    // which lets the result pass back from a child process.
    const CommandOutcome outcome =
        RunMeasureCommand(dir, {"--resources", "all", "--har", har, "--report", report, page});
    std::string problems;
    if (outcome.status != 1)
        problems += "exit status " + std::to_string(outcome.status) + "; ";
    if (outcome.out.find("利用料金：") == std::string::npos)
        problems += "no report on standard output; ";
    // Standard error must be exactly these two lines, the HAR file first, with no other message.
    const std::string expected = "kurvane-measure: cannot write " + har + ": " + cause +
                                 "\nkurvane-measure: cannot write " + report + ": " + cause + "\n";
    if (outcome.err != expected)
        problems += "stderr was [" + outcome.err + "], expected [" + expected + "]";
    return problems;
}

// Counts the entries of a directory, not including "." and "..". std::filesystem throws if the
// directory cannot be opened.
std::size_t EntriesIn(const std::string& dir)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// The run writes both files into a folder with no write permission. The parent then checks that
// the folder stayed empty.
TEST(RunFiles, AFolderThatCannotBeWrittenToEndsWithExitOneNamingEachFile)
{
    test::TemplateDir dir;
    Site fixture;
    const std::string locked = dir.Path() + "/locked";
    fs::create_directory(locked);
    // 0555 allows reading and entering the folder but not creating files in it.
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);  // the command's own output goes there
    // Checked in the parent before the lambda runs. The lambda, passed to InChild, is where the
    // user is changed.
    const bool root = geteuid() == 0;
    EXPECT_CHILD_OK(test::InChild([&]() -> std::string {
        // Root may write anywhere: the test runs as nobody then.
        if (root && !test::BecomeNobody())
            return std::string(test::kSkipPrefix) + "cannot become nobody";
        // After becoming nobody, the temporary folder may be unreachable through its parents, so
        // that case is a skip rather than a failure.
        if (access(dir.Path().c_str(), W_OK | X_OK) != 0)
            return std::string(test::kSkipPrefix) + "the temporary folder cannot be reached";
        return ExpectFilesRefused(dir.Path(), fixture.Page(), locked + "/run.har", locked + "/r.html",
                                  "Permission denied");
    }));
    // Not even a temporary file may remain in the locked folder.
    EXPECT_EQ(EntriesIn(locked), 0u);
}

// Old files of known content are overwritten under a file size limit. They must survive unchanged,
// and no dot-file may be left.
TEST(RunFiles, TooLittleRoomLeavesTheOldFilesAndNoTemporaryOnes)
{
    test::TemplateDir dir;
    Site fixture;
    std::ofstream(dir.Path() + "/run.har") << "old har";
    std::ofstream(dir.Path() + "/r.html") << "old report";
    EXPECT_CHILD_OK(test::InChild([&] {
        // Writing past this limit fails with EFBIG, whose message is the "File too large" expected
        // below.
        test::LimitFileSize(16 * 1024);  // room for the text report, not for the files
        return ExpectFilesRefused(dir.Path(), fixture.Page(), "run.har", "r.html", "File too large");
    }));
    EXPECT_EQ(FileBytes(dir.Path() + "/run.har"), "old har");
    EXPECT_EQ(FileBytes(dir.Path() + "/r.html"), "old report");
    // Temporary files are named with a leading dot, so any dot-file found here is one that was
    // left behind.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << "a temporary file is left: " << entry.path();
}

// Checks three ways an output path is handled: replacing a longer file keeps its mode, a symbolic
// link is written through, and a directory is refused.
TEST(RunFiles, AnExistingFileIsReplacedWholeKeepingItsModeAndALinkIsFollowed)
{
    test::TemplateDir dir;
    Site fixture;
    const std::string har = dir.Path() + "/run.har";
    // 1 MiB of 'x' is longer than the new HAR. If the file were overwritten in place without
    // truncation, its tail would remain and the last byte would not be '\n'.
    std::ofstream(har) << std::string(1 << 20, 'x');  // longer than the new file
    ASSERT_EQ(chmod(har.c_str(), 0640), 0);
    // The relative link points at a file that does not exist yet. Afterwards it must still be a
    // link, and its target must hold the report.
    fs::create_symlink("r-target.html", dir.Path() + "/r.html");
    const CommandOutcome outcome =
        RunMeasureCommand(dir.Path(), {"--resources", "all", "--har", "run.har", "--report", "r.html", fixture.Page()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::string written = FileBytes(har);
    // rfind(prefix, 0) == 0 is a starts-with test.
    EXPECT_EQ(written.rfind("{\"log\":", 0), 0u);
    EXPECT_EQ(written.back(), '\n');
    EXPECT_EQ(fs::status(har).permissions(), fs::perms(0640));
    EXPECT_TRUE(fs::is_symlink(dir.Path() + "/r.html"));
    EXPECT_EQ(FileBytes(dir.Path() + "/r-target.html").rfind("<!DOCTYPE html>", 0), 0u);

    // Passing the folder itself as the HAR path must fail with EISDIR's message and exit status 1.
    const CommandOutcome toFolder = RunMeasureCommand(dir.Path(), {"--har", dir.Path(), fixture.Page()});
    EXPECT_EQ(toFolder.status, 1);
    EXPECT_NE(toFolder.err.find("kurvane-measure: cannot write " + dir.Path() + ": Is a directory"), std::string::npos)
        << toFolder.err;
}

}  // namespace
}  // namespace kurvane

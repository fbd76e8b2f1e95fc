// kurvane-measure's status line for lists: on a terminal (a pseudo-terminal
// here) one line rewritten in place and taken away before every message and at
// the end; never in a pipe unless --progress asks; never with --no-progress.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/loopback_server.h"
#include "support/measure_command.h"
#include "support/refusing_port.h"

namespace kurvane {
namespace {

using test::CommandOutcome;
using test::FileBytes;
using test::LoopbackServer;
using test::Reply;
using test::RunMeasureCommand;

constexpr const char* kErase = "\r\033[K";

struct TerminalRun {
    int status = -1;
    std::string terminal;  // what the command wrote to standard error, a terminal
    std::string out;  // standard output, a file
};

// Runs the command with standard error on a pseudo-terminal 200 columns wide.
TerminalRun RunOnTerminal(const std::string& dir, const std::vector<std::string>& args)
{
    int master = -1;
    int slave = -1;
    winsize size{24, 200, 0, 0};
    TerminalRun run;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
        return run;
    const std::string outPath = dir + "/out";
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(slave, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(127);
        close(master);
        setenv("LC_ALL", "C", 1);
        std::vector<char*> argv = {const_cast<char*>(KURVANE_MEASURE_PATH)};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(KURVANE_MEASURE_PATH, argv.data());
        _exit(127);
    }
    close(slave);
    char block[4096];
    for (;;) {
        const ssize_t n = read(master, block, sizeof block);
        if (n > 0)
            run.terminal.append(block, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;  // EIO once the command has gone and the terminal's last writer with it
    }
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = FileBytes(outPath);
    return run;
}

// A server whose /slow answer takes a moment, so the line is seen between addresses.
class Pages {
public:
    Pages()
        : server_(
              [](const std::string& request) {
                  const std::string body = "<p>page</p>";
                  const std::string response =
                      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body;
                  if (LoopbackServer::PathOf(request) != "/slow")
                      return Reply::Body(response);
                  return Reply{{response.substr(0, 10), response.substr(10)}, std::chrono::milliseconds(300)};
              },
              LoopbackServer::Concurrently{})
    {
    }
    // Two pages and, between them, one that cannot be reached.
    std::vector<std::string> List(std::uint16_t closedPort) const
    {
        const std::string origin = "127.0.0.1:" + server_.PortText();
        return {origin + "/fast", "127.0.0.1:" + std::to_string(closedPort) + "/", origin + "/slow"};
    }

private:
    LoopbackServer server_;
};

// Bound and never listening: refused, and no other test can take it meanwhile.
std::uint16_t ClosedPort()
{
    static const test::RefusingPort refusing;
    return refusing.Port();
}

TEST(ProgressLine, OnATerminalIsRewrittenInPlaceAndTakenAwayBeforeEachMessageAndAtTheEnd)
{
    test::TemplateDir dir;
    Pages pages;
    const std::vector<std::string> list = pages.List(ClosedPort());
    std::vector<std::string> args = list;
    const TerminalRun run = RunOnTerminal(dir.Path(), args);
    EXPECT_EQ(run.status, 1);  // one address could not be reached
    const std::string& shown = run.terminal;
    EXPECT_NE(shown.find(std::string(kErase) + "0/3 done, 0 bytes, 0 yen, 0:00 elapsed"), std::string::npos) << shown;
    EXPECT_NE(shown.find("2/3 done, 1 failed, "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" left"), std::string::npos) << "an estimate once an address is done: " << shown;
    const std::size_t message = shown.find("kurvane-measure: " + list[1] + ": ");
    ASSERT_NE(message, std::string::npos) << shown;
    ASSERT_GE(message, 4u) << "the line is drawn before anything else: " << shown;
    EXPECT_EQ(shown.substr(message - 4, 4), kErase) << "the line is gone before the message";
    EXPECT_TRUE(shown.ends_with(kErase)) << "the line is gone at the end: " << shown;
    EXPECT_EQ(run.out.find_first_of("\r\033"), std::string::npos) << "nothing of it on standard output";
    EXPECT_NE(run.out.find("==> " + list[2] + " <=="), std::string::npos) << run.out;
}

TEST(ProgressLine, ShownOnlyWhereAndWhenItIsWanted)
{
    test::TemplateDir dir;
    Pages pages;
    const std::vector<std::string> list = pages.List(ClosedPort());

    const CommandOutcome piped = RunMeasureCommand(dir.Path(), list);
    EXPECT_EQ(piped.err.find_first_of("\r\033"), std::string::npos) << piped.err;
    EXPECT_EQ(piped.err.find(" done"), std::string::npos) << piped.err;

    std::vector<std::string> forced = list;
    forced.insert(forced.begin(), "--progress");
    EXPECT_NE(RunMeasureCommand(dir.Path(), forced).err.find(std::string(kErase) + "0/3 done"), std::string::npos);

    std::vector<std::string> off = list;
    off.insert(off.begin(), "--no-progress");
    EXPECT_EQ(RunOnTerminal(dir.Path(), off).terminal.find(" done"), std::string::npos);
    EXPECT_EQ(RunOnTerminal(dir.Path(), {list[0]}).terminal.find(" done"), std::string::npos)
        << "one address needs no status line";

    // A list read from a file is a list, whatever its length.
    std::ofstream(dir.Path() + "/list.txt") << list[0] << "\n";
    EXPECT_NE(RunOnTerminal(dir.Path(), {"-i", "list.txt"}).terminal.find("0/1 done"), std::string::npos);
}

}  // namespace
}  // namespace kurvane

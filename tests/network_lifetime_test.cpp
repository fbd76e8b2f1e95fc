// Starting the network keeps a write to a reader that has gone from ending the
// program; stopping it puts the previous handling back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "net/sockets.h"

namespace kurvane {
namespace {

// Writes to a pipe whose reader has closed, in a child: its exit code tells
// what the write gave, a signal that the write ended the process.
int WriteToClosedPipeInChild(bool startNetwork, bool stopAgain)
{
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGPIPE, SIG_DFL);
        if (startNetwork)
            StartNetwork();
        if (stopAgain)
            StopNetwork();
        int ends[2];
        if (pipe(ends) != 0)
            _exit(10);
        close(ends[0]);
        const ssize_t n = write(ends[1], "x", 1);
        _exit(n < 0 && errno == EPIPE ? 0 : 11);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

TEST(NetworkLifetime, StartedNetworkTurnsSigpipeIntoAFailedWrite)
{
    EXPECT_EQ(WriteToClosedPipeInChild(false, false), -SIGPIPE);
    EXPECT_EQ(WriteToClosedPipeInChild(true, false), 0);
    EXPECT_EQ(WriteToClosedPipeInChild(true, true), -SIGPIPE);
}

}  // namespace
}  // namespace kurvane

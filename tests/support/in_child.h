// Runs part of a test in a forked child, so that what it changes for the whole
// process (dropped privileges, limits, mounts, the allocator's set-up, the peak
// memory) stays there, and gives back what the child reported.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace kurvane::test {

// A report that starts with this skips the test, with the report as the reason.
inline constexpr const char* kSkipPrefix = "skip: ";

// body's report: empty when all went well, else what went wrong.
inline std::string InChild(const std::function<std::string()>& body)
{
    int channel[2];
    if (pipe(channel) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const std::string report = body();
        const ssize_t ignored = write(channel[1], report.data(), report.size());
        static_cast<void>(ignored);
        _exit(0);
    }
    close(channel[1]);
    std::string report;
    char block[256];
    for (ssize_t n; (n = read(channel[0], block, sizeof block)) > 0;)
        report.append(block, static_cast<std::size_t>(n));
    close(channel[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child did not finish: " + report;
    return report;
}

inline struct passwd* Nobody() { return getpwnam("nobody"); }

// Gives up root for good: groups, group and user of "nobody". For a child only.
inline bool BecomeNobody()
{
    const struct passwd* nobody = Nobody();
    return nobody != nullptr && setgroups(0, nullptr) == 0 && setgid(nobody->pw_gid) == 0 &&
           setuid(nobody->pw_uid) == 0 && geteuid() == nobody->pw_uid;
}

// Files grow to at most bytes; a write past that fails with EFBIG instead of a
// killing signal. For a child only; programs it starts inherit both.
inline void LimitFileSize(rlim_t bytes)
{
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace kurvane::test

#define EXPECT_CHILD_OK(report)                                                                                        \
    do {                                                                                                               \
        const std::string childReport = (report);                                                                      \
        if (childReport.rfind(::kurvane::test::kSkipPrefix, 0) == 0)                                                   \
            GTEST_SKIP() << childReport;                                                                               \
        EXPECT_EQ(childReport, "");                                                                                    \
    } while (false)

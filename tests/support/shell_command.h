// Runs a command line through the shell, as a user or a script would, and
// gives back its exit status and what it wrote to standard output and error.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kurvane::test {

struct CommandOutcome {
    int status = -1;  // the exit status; -1 when the command did not exit by itself
    std::string out;
    std::string err;
};

inline std::string ShellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// input goes to standard input. The command line may redirect its own streams
// ("2>&1 >/dev/null"): they are set up inside the group it runs in.
inline CommandOutcome RunShellCommand(const std::string& commandLine, const std::string& input = {})
{
    std::string dir = (std::filesystem::temp_directory_path() / "kurvane-command-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr)
        return {};
    std::ofstream(dir + "/in", std::ios::binary) << input;
    // The line break ends a comment the command line may end with.
    const std::string line = "{ " + commandLine + "\n} <" + ShellQuoted(dir + "/in") + " >" +
                             ShellQuoted(dir + "/out") + " 2>" + ShellQuoted(dir + "/err");
    const int raw = std::system(line.c_str());
    CommandOutcome outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, FileBytes(dir + "/out"), FileBytes(dir + "/err")};
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return outcome;
}

}  // namespace kurvane::test

// Runs the real kurvane-measure in a folder, under the C locale, as a script would.
#pragma once

#include <string>
#include <vector>

#include "support/shell_command.h"

namespace kurvane::test {

// How to run the command: its arguments, the locale it runs under (C, or one of
// the locales the build generates under KURVANE_TEST_LOCALES: de_DE.UTF-8 and
// ja_JP.SJIS), what it reads on standard input, and where standard output goes
// (read back when empty, or a path such as /dev/full, in which case out is empty),
// and variables set for it alone ("NAME=value ...").
struct CommandRun {
    CommandRun(std::vector<std::string> args_, std::string locale_ = "C", std::string input_ = {},
               std::string stdoutPath_ = {})
        : args(std::move(args_)), locale(std::move(locale_)), input(std::move(input_)),
          stdoutPath(std::move(stdoutPath_))
    {
    }

    std::vector<std::string> args;
    std::string locale;
    std::string input;
    std::string stdoutPath;
    std::string environment;
};

inline CommandOutcome RunMeasureCommand(const std::string& dir, const CommandRun& run)
{
    std::string command = "cd " + ShellQuoted(dir) + " && LOCPATH=" + ShellQuoted(KURVANE_TEST_LOCALES) +
                          " LC_ALL=" + ShellQuoted(run.locale) + " " + run.environment + " " +
                          ShellQuoted(KURVANE_MEASURE_PATH);
    for (const std::string& arg : run.args)
        command.append(" ").append(ShellQuoted(arg));
    if (!run.stdoutPath.empty())
        command += " >" + ShellQuoted(run.stdoutPath);
    return RunShellCommand(command, run.input);
}

inline CommandOutcome RunMeasureCommand(const std::string& dir, const std::vector<std::string>& args,
                                        const std::string& stdoutPath = {})
{
    return RunMeasureCommand(dir, CommandRun{args, "C", {}, stdoutPath});
}

}  // namespace kurvane::test

/*
 * Finds the program's data files relative to its own executable and picks the request template.
 * ChooseTemplate tries four places in order and stops at the first that exists: a named path, the
 * working folder, the user's configuration folder and the installed data folder.
 */
#include "cli/data_files.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "http/message/template_file.h"

namespace kurvane {

namespace {

// The folder the running program was started from.
std::string ProgramFolder()
{
    std::vector<char> path(4096);
    // readlink does not add a terminator, so the string is built from the returned length; if the
    // link cannot be read, "." (the working folder) stands in.
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0)
        return ".";
    const std::string program(path.data(), static_cast<std::size_t>(length));
    return program.substr(0, program.rfind('/'));
}

std::string UserTemplate()
{
    // XDG_CONFIG_HOME counts only when it is an absolute path; otherwise HOME/.config is used, and
    // the empty result means neither is usable.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        return std::string(config) + "/kurvane/" + kTemplateFileName;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return std::string(home) + "/.config/kurvane/" + kTemplateFileName;
    return {};
}

}  // namespace

std::string InstalledDataFile(const std::string& name) { return ProgramFolder() + "/../share/kurvane/" + name; }

std::optional<TemplateChoice> ChooseTemplate(const std::string& named)
{
    if (!named.empty())
        return TemplateChoice{named, false};
    if (TemplateFilePresent(kTemplateFileName))
        return TemplateChoice{kTemplateFileName, false};
    // An empty candidate (no configuration folder known) is skipped; whichever of the two is found
    // is marked as a fall-back.
    for (const std::string& candidate : {UserTemplate(), InstalledDataFile(kTemplateFileName)}) {
        if (!candidate.empty() && TemplateFilePresent(candidate))
            return TemplateChoice{candidate, true};
    }
    return std::nullopt;
}

}  // namespace kurvane

// Where kurvane-measure finds the files it reads besides its addresses: the
// request template and the browser's requests table, installed beside it in
// share/kurvane (in a build folder, build/share/kurvane).
#pragma once

#include <optional>
#include <string>

namespace kurvane {

// NAME in the installed data folder, whether or not it is there.
std::string InstalledDataFile(const std::string& name);

// The request template to use, and whether it is one the user did not point
// at (so the command says which): --template FILE; header.cfg in the working
// folder; the user's ($XDG_CONFIG_HOME/kurvane/header.cfg, where the menu
// launcher keeps it); the installed example. Nullopt when there is none.
struct TemplateChoice {
    std::string path;
    bool fellBack = false;  // not the working folder's and not named with --template
};
std::optional<TemplateChoice> ChooseTemplate(const std::string& named);

}  // namespace kurvane

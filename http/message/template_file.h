// header.cfg, the request template: where it is looked for, how its bytes split
// into lines, how it is read and saved, and the text a failed read or write shows.
// The measurement, the window's start-up check and the editor all use these.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kurvane {

// Looked for in the working directory, by this relative name.
inline constexpr const char* kTemplateFileName = "header.cfg";

// A failed read or write of a file, with the text the error box shows.
struct FileError {
    int code = 0;  // errno
    std::string Text() const;  // the cause's text, without the full stop
};

// The error box's text: a full stop follows unless the last byte already sorts at or below one.
std::string WithFullStop(std::string text);

// A file of that name is there; a directory of that name does not count.
bool TemplateFilePresent(const std::string& path);

// Reads a whole file into bytes; false with error set when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& bytes, FileError& error);

// The template file's lines: LF or CR LF ends a line, a lone CR is dropped, no
// empty line after a final line end, a Ctrl-Z at a line's start ends the file.
std::vector<std::string> SplitTemplateLines(std::string_view fileBytes);

// Removes every byte of value 32 or less (blanks, tabs, CR, LF, other control
// bytes) from the end; the start and inner line ends stay as they are.
std::string TrimTrailingBlanks(std::string_view text);

// The editor's text of a file's bytes: each line followed by CR LF, then the
// trailing blanks of the whole removed. The line rules are the request's own,
// so the editor shows what will be sent.
std::string EditorTextFromTemplate(std::string_view fileBytes);

bool LoadTemplateText(const std::string& path, std::string& text, FileError& error);

// Makes text the whole file, trimmed first when asked; no line end is added.
// The file is overwritten in place, so it keeps its inode, owner, mode and hard
// links; a symbolic link is written through. The new length is reserved before
// the first byte changes, so a full disk leaves the previous contents in place.
// A missing file is created with mode 0666 less the umask.
bool SaveTemplateText(const std::string& path, std::string_view text, bool trimTrailingBlanks, FileError& error);

}  // namespace kurvane

/*
 * Reads, normalizes and atomically saves a template file's text. Loading reads the whole file and
 * splits it into lines that end at LF, at CRLF, or where a Ctrl-Z starts a line. It then rejoins
 * the lines with CRLF and trims trailing blanks. Saving resolves a symbolic link to its file,
 * checks that the target could be opened for writing and which permission bits to keep, writes a
 * temporary file beside it and renames that over the target. Failures carry an errno in FileError,
 * which Text turns into a message.
 */
#include "measure/template_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "measure/file_handle.h"
#include "resources/texts.h"

namespace kurvane {

namespace {

constexpr char kCtrlZ = 26;  // ends a template file at the start of a line

// Read one line from the template; false once the file ends.
bool NextLine(std::string_view bytes, std::size_t& at, std::string& line)
{
    // Ctrl-Z is tested only where a line starts, so one in the middle of a line stays part of its
    // text.
    if (at >= bytes.size() || bytes[at] == kCtrlZ)
        return false;
    line.clear();
    while (at < bytes.size()) {
        const char c = bytes[at++];
        if (c == '\n')
            return true;
        // CRLF ends a line as LF does; a CR not followed by LF is dropped, so "b\rc\n" gives the
        // line "bc".
        if (c == '\r') {
            if (at < bytes.size() && bytes[at] == '\n') {
                ++at;
                return true;
            }
            continue;  // a lone CR is dropped
        }
        line += c;
    }
    // The last line may lack an end and is still returned. A final LF leaves at equal to the size,
    // so no empty line follows it.
    return true;
}

constexpr mode_t kNewFileMode = 0666;  // before the umask, as a plain create gives

// Every control byte and the space count as blank; the cast keeps bytes of 128 and above, negative
// as plain char, from counting.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// A symbolic link is saved through: the file it names is replaced, the link stays.
std::string FileToReplace(const std::string& path)
{
    struct stat st {};
    // lstat does not follow the link, so a path that is not a link, or cannot be inspected, is
    // used as given.
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    // realpath allocates its result with malloc, hence the free; a link that cannot be resolved,
    // such as a dangling one, falls back to the path itself.
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return path;
    std::string result(real);
    std::free(real);
    return result;
}

mode_t CurrentUmask()
{
    // The umask can only be read by setting it, so it is set to 0 and put straight back.
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Fails as opening the file for writing would (a directory, no write permission),
// without touching it; gives the mode the new contents should keep.
bool CheckWritable(const std::string& path, mode_t& mode, FileError& error)
{
    // Without O_CREAT or O_TRUNC an existing file stays as it is and a missing one is not made;
    // O_NONBLOCK keeps the open from waiting, as on a FIFO with no reader.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            error.code = errno;
            return false;
        }
        // A missing file is not an error: the new file gets 0666 less the umask, so 0644 under a
        // umask of 022.
        mode = kNewFileMode & ~CurrentUmask();
        return true;
    }
    struct stat st {};
    const bool known = fstat(fd, &st) == 0;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
    mode = known ? (st.st_mode & 07777) : (kNewFileMode & ~CurrentUmask());
    close(fd);
    return true;
}

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // write may take fewer bytes than offered, so the rest is written again; a call
        // interrupted by a signal before taking any byte is retried.
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool WriteTemporary(int fd, std::string_view bytes, mode_t mode, int& code)
{
    // The mode is set on the temporary because mkostemp creates it with owner-only access; fsync
    // puts the bytes on disk before the rename makes them the file.
    const bool ok = WriteAll(fd, bytes) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    // The first failing call's errno is kept; a close failure counts only when everything before
    // it succeeded, and the descriptor is closed either way.
    code = ok ? 0 : errno;
    if (close(fd) != 0 && ok)
        code = errno;
    return code == 0;
}

}  // namespace

std::vector<std::string> SplitTemplateLines(std::string_view fileBytes)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    std::string line;
    while (NextLine(fileBytes, at, line))
        lines.push_back(line);
    return lines;
}

std::string FileError::Text() const
{
    // Each errno with its own message is mapped here; any other code is shown as a number through
    // the format text.
    switch (code) {
    case ENOENT:
        return texts::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
        return texts::kBadFileName;
    case EMFILE:
    case ENFILE:
        return texts::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
        return texts::kAccessDenied;
    default: {
        char text[64];
        std::snprintf(text, sizeof text, texts::kIoErrorFormat, code);
        return text;
    }
    }
}

std::string WithFullStop(std::string text)
{
    // A full stop is added only when the last byte sorts after '.', so "Denied" or "error 5" gain
    // one while "Done." and texts ending in '!' or ')' stay as they are.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.')
        text += '.';
    return text;
}

bool TemplateFilePresent(const std::string& path)
{
    struct stat info {};
    // stat follows links; a path that is missing, cannot be stat'ed, or is a directory counts as
    // absent.
    return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool ReadWholeFile(const std::string& path, std::string& bytes, FileError& error)
{
    error = FileError{};
    const FileHandle file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        error.code = errno;
        return false;
    }
    bytes.clear();
    char block[64 * 1024];
    for (;;) {
        // Reads 64 KiB blocks until read returns 0 at end of file; EINTR is retried, and on
        // another error the bytes read so far stay in bytes.
        const ssize_t n = read(file.Get(), block, sizeof block);
        if (n > 0) {
            bytes.append(block, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error.code = errno;
        break;
    }
    return error.code == 0;
}

std::string TrimTrailingBlanks(std::string_view text)
{
    std::size_t end = text.size();
    // Walks back to the last byte that is not blank, so "ab \r\n" becomes "ab" and an all-blank
    // text becomes empty.
    while (end > 0 && IsBlank(text[end - 1]))
        --end;
    return std::string(text.substr(0, end));
}

std::string EditorTextFromTemplate(std::string_view fileBytes)
{
    std::string text;
    // Every line gets CRLF whatever the file used, and the trim then drops the final line end:
    // "x\ny\n" gives "x\r\ny".
    for (const std::string& line : SplitTemplateLines(fileBytes)) {
        text += line;
        text += "\r\n";
    }
    return TrimTrailingBlanks(text);
}

bool LoadTemplateText(const std::string& path, std::string& text, FileError& error)
{
    std::string bytes;
    if (!ReadWholeFile(path, bytes, error))
        return false;
    text = EditorTextFromTemplate(bytes);
    return true;
}

bool SaveTemplateText(const std::string& path, std::string_view text, bool trimTrailingBlanks, FileError& error)
{
    error = FileError{};
    const std::string bytes = trimTrailingBlanks ? TrimTrailingBlanks(text) : std::string(text);
    // The link is resolved first so that the rename replaces the file it names and leaves the link
    // in place.
    const std::string target = FileToReplace(path);
    mode_t mode = kNewFileMode;
    // Stops before creating anything when the target could not be written.
    if (!CheckWritable(target, mode, error))
        return false;

    // The temporary sits beside the target so the rename stays within one file system; mkostemp
    // replaces the six X characters in place, which is why the string's own buffer is passed.
    std::string temporary = target + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error.code = errno;
        return false;
    }
    int code = 0;
    // rename runs only after a complete write and replaces the target in one step, so readers see
    // either the old or the new contents.
    if (WriteTemporary(fd, bytes, mode, code) && rename(temporary.c_str(), target.c_str()) != 0)
        code = errno;
    if (code != 0) {
        // On any failure the temporary is removed and the target keeps its old contents.
        unlink(temporary.c_str());
        error.code = code;
        return false;
    }
    return true;
}

}  // namespace kurvane

#include "http/message/template_file.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_handle.h"
#include "resources/texts.h"

namespace kurvane {

namespace {

constexpr char kCtrlZ = 26;  // ends a template file at the start of a line

// Read one line from the template; false once the file ends.
bool NextLine(std::string_view bytes, std::size_t& at, std::string& line)
{
    if (at >= bytes.size() || bytes[at] == kCtrlZ)
        return false;
    line.clear();
    while (at < bytes.size()) {
        const char c = bytes[at++];
        if (c == '\n')
            return true;
        if (c == '\r') {
            if (at < bytes.size() && bytes[at] == '\n') {
                ++at;
                return true;
            }
            continue;  // a lone CR is dropped
        }
        line += c;
    }
    return true;
}

constexpr mode_t kNewFileMode = 0666;  // before the umask, which the kernel applies

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// The file to overwrite, opened without emptying it. A symbolic link is followed, so the
// file it names is written and the link stays. A missing file is created; created says so,
// so that a failed first save can take it away again. O_NONBLOCK keeps a FIFO of that name
// from hanging the window.
FileHandle OpenForOverwrite(const std::string& path, bool& created)
{
    constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_CLOEXEC;
    created = false;
    FileHandle file(open(path.c_str(), kFlags));
    if (file || errno != ENOENT)
        return file;
    file = FileHandle(open(path.c_str(), kFlags | O_CREAT | O_EXCL, kNewFileMode));
    if (file) {
        created = true;
        return file;
    }
    // Made meanwhile, or a link to a file not there yet: create through it.
    if (errno == EEXIST)
        file = FileHandle(open(path.c_str(), kFlags | O_CREAT, kNewFileMode));
    return file;
}

// Only a regular file can be sized and overwritten in place.
int CheckRegularFile(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return errno;
    return 0;
}

// Claims the blocks for the new length before a byte changes, so that a full disk or a
// file size limit fails with the old contents intact. Filesystems without the call are
// written all the same, without that guarantee.
int ReserveLength(int fd, std::size_t length)
{
    if (length == 0)
        return 0;
    int result = 0;
    do {
        result = posix_fallocate(fd, 0, static_cast<off_t>(length));
    } while (result == EINTR);
    if (result == EOPNOTSUPP || result == EINVAL)
        return 0;
    return result;
}

int WriteFromStart(int fd, std::string_view bytes)
{
    off_t at = 0;
    while (!bytes.empty()) {
        const ssize_t n = pwrite(fd, bytes.data(), bytes.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;  // no progress: stop rather than spin
        bytes.remove_prefix(static_cast<std::size_t>(n));
        at += n;
    }
    return 0;
}

// The whole overwrite: reserve, write, cut off the old tail, and make it durable.
int Overwrite(int fd, std::string_view bytes)
{
    int code = CheckRegularFile(fd);
    if (code == 0)
        code = ReserveLength(fd, bytes.size());
    if (code == 0)
        code = WriteFromStart(fd, bytes);
    if (code == 0 && ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
        code = errno;
    if (code == 0 && fsync(fd) != 0)
        code = errno;
    return code;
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
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.')
        text += '.';
    return text;
}

bool TemplateFilePresent(const std::string& path)
{
    struct stat info {};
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
    while (end > 0 && IsBlank(text[end - 1]))
        --end;
    return std::string(text.substr(0, end));
}

std::string EditorTextFromTemplate(std::string_view fileBytes)
{
    std::string text;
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
    bool created = false;
    FileHandle file = OpenForOverwrite(path, created);
    if (!file) {
        error.code = errno;
        return false;
    }
    int code = Overwrite(file.Get(), bytes);
    const int closeCode = file.Close();
    if (code == 0)
        code = closeCode;
    if (code != 0) {
        // A file that was not there before the save is not left behind half made.
        if (created)
            unlink(path.c_str());
        error.code = code;
        return false;
    }
    return true;
}

}  // namespace kurvane

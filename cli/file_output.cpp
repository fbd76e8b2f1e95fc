/*
 * Replaces a file whole: ReplaceFile resolves a symbolic link to the file it leads to and writes
 * the content to a uniquely named hidden temporary file in that file's folder. It then gives the
 * temporary file the target's permissions, syncs it and renames it over the target. Any failure
 * removes the temporary file and returns the strerror text of the first error met.
 */
#include "cli/file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kurvane {

namespace {

constexpr mode_t kNewFileMode = 0666;  // before the umask, as any new file

std::string Folder(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // A path like "/x" has its slash at 0, so its folder is the root rather than the empty string.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Name(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a symbolic link leads to is the one replaced, not the link, also
// when it does not exist yet.
std::string Target(const std::string& path)
{
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return path;
    char resolved[PATH_MAX];
    // realpath fails when the link leads to a file that does not exist yet; then the link's own
    // text is read, and a relative one is taken from the link's folder: "out/r.har" leading to
    // "data/r.har" gives "out/data/r.har".
    if (realpath(path.c_str(), resolved))
        return resolved;
    const ssize_t length = readlink(path.c_str(), resolved, sizeof resolved - 1);
    if (length <= 0)
        return path;
    const std::string leadsTo(resolved, static_cast<std::size_t>(length));
    return leadsTo.front() == '/' ? leadsTo : Folder(path) + "/" + leadsTo;
}

// An existing file keeps its permissions; a new one gets the usual ones.
mode_t ModeFor(const std::string& path)
{
    struct stat existing {};
    if (stat(path.c_str(), &existing) == 0)
        return existing.st_mode & 07777;
    // The umask can only be read by setting it, so it is set to 0 and put back at once; with a
    // umask of 022 a new file gets 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return kNewFileMode & ~mask;
}

bool WriteAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t n = write(fd, content.data(), content.size());
        // A write interrupted by a signal is retried, and a short write goes on with what is left.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string Cause(int error) { return std::strerror(error != 0 ? error : EIO); }

}  // namespace

std::optional<std::string> ReplaceFile(const std::string& path, std::string_view content)
{
    const std::string target = Target(path);
    // The temporary file sits in the target's own folder so the rename stays within one file
    // system; mkstemp replaces the six X's in place, hence the writable copy.
    std::string temporary = Folder(target) + "/." + Name(target) + ".XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return Cause(errno);
    temporary = name.data();
    const bool written = WriteAll(fd, content) && fchmod(fd, ModeFor(target)) == 0 && fsync(fd) == 0;
    // errno is taken before close can overwrite it, so the first failure is the one reported.
    int error = written ? 0 : (errno != 0 ? errno : EIO);
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(temporary.c_str(), target.c_str()) != 0)
        error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return Cause(error);
    }
    return std::nullopt;
}

}  // namespace kurvane

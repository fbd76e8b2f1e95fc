// Saving header.cfg: the file is overwritten in place, so everything that names it
// (hard links, its owner and mode) stays; a save that cannot finish leaves the old
// contents, and no temporary file is ever made.
#include "http/message/template_file.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "support/in_child.h"
#include "support/loopback_server.h"

namespace kurvane {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a missing file gives an empty string.
std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts entries of every kind, so a leftover temporary file or anything else made beside the
// template shows up.
std::size_t EntriesIn(const std::string& dir)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// A failed stat is recorded as a test failure naming the path and returns a zeroed struct, so the
// test goes on.
struct stat StatOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

using test::InChild;
using test::kSkipPrefix;
using test::BecomeNobody;
using test::LimitFileSize;
using test::Nobody;

// Returns an empty string when the save succeeded, or failed with exactly the expected errno;
// otherwise it returns a message. Reports from one child are concatenated, so an empty result
// means every save matched.
std::string SaveReport(const std::string& path, std::string_view text, int expectedCode)
{
    FileError error;
    const bool saved = SaveTemplateText(path, text, false, error);
    if (saved != (expectedCode == 0) || error.code != expectedCode)
        return "save gave errno " + std::to_string(error.code) + ", expected " + std::to_string(expectedCode);
    return "";
}

// One overwrite: the old contents, the text to save, whether to trim, and the exact bytes expected
// afterwards.
struct OverwriteCase {
    const char* name;
    const char* old;
    const char* text;
    bool trim;
    const char* saved;
};

// The first case shows trimming drops trailing line breaks and a blank line made of a space and a
// tab. The last shows that text of only whitespace trims to an empty file.
constexpr OverwriteCase kOverwrites[] = {
    {"shorter text cuts off the old tail", "GET /a/long/old/path HTTP/1.0\r\nHost: x\r\n", "GET / HTTP/1.0\r\n \t\r\n",
     true, "GET / HTTP/1.0"},
    {"longer text grows the file", "old", "GET &Resource& HTTP/1.0\r\nHost: &HostandPort&", true,
     "GET &Resource& HTTP/1.0\r\nHost: &HostandPort&"},
    {"untrimmed text keeps its trailing line breaks", "old", "GET / HTTP/1.0\r\n\r\n", false, "GET / HTTP/1.0\r\n\r\n"},
    {"empty text empties the file", "old", " \r\n", true, ""},
};

TEST(SaveTemplateText, OverwritesTheSameFileSoEveryHardLinkSeesTheNewBytes)
{
    for (const OverwriteCase& c : kOverwrites) {
        SCOPED_TRACE(c.name);
        test::TemplateDir dir(c.old);
        const std::string link = dir.Path() + "/link.cfg";
        // A second hard link to the template. A save that wrote a new file and renamed it over the
        // old name would leave this link on the old inode, with the old bytes.
        ASSERT_EQ(::link(dir.TemplatePath().c_str(), link.c_str()), 0);
        const ino_t inode = StatOf(dir.TemplatePath()).st_ino;

        FileError error;
        ASSERT_TRUE(SaveTemplateText(dir.TemplatePath(), c.text, c.trim, error));
        EXPECT_EQ(error.code, 0);

        // What the next run reads is what was saved.
        std::string read;
        ASSERT_TRUE(ReadWholeFile(dir.TemplatePath(), read, error));
        EXPECT_EQ(read, c.saved);
        EXPECT_EQ(Contents(link), c.saved);
        // The same inode and still two links prove the file was rewritten in place.
        EXPECT_EQ(StatOf(dir.TemplatePath()).st_ino, inode);
        EXPECT_EQ(StatOf(dir.TemplatePath()).st_nlink, 2u);
        // Only header.cfg and link.cfg.
        EXPECT_EQ(EntriesIn(dir.Path()), 2u) << "no temporary file left";
    }
}

TEST(SaveTemplateText, KeepsTheModeAndCreatesAMissingFileUnderTheUmask)
{
    test::TemplateDir dir;
    // A save that recreated the file instead of rewriting it could lose this 0640.
    ASSERT_EQ(chmod(dir.TemplatePath().c_str(), 0640), 0);
    FileError error;
    ASSERT_TRUE(SaveTemplateText(dir.TemplatePath(), "A", true, error));
    EXPECT_EQ(StatOf(dir.TemplatePath()).st_mode & 07777, 0640u);

    // The umask is set in a child, so that this process's own stays as it was.
    dir.Remove();
    // Umask 027 takes write from the group and everything from others, and the check below expects
    // 0640 of the created file.
    EXPECT_CHILD_OK(InChild([&] {
        umask(027);
        return SaveReport(dir.TemplatePath(), "B", 0);
    }));
    EXPECT_EQ(StatOf(dir.TemplatePath()).st_mode & 07777, 0640u);
    EXPECT_EQ(Contents(dir.TemplatePath()), "B");
}

TEST(SaveTemplateText, AsRootKeepsTheOwnerModeInodeAndLinksOfAnotherUsersFile)
{
    if (geteuid() != 0 || Nobody() == nullptr)
        GTEST_SKIP() << "needs root and a user nobody";
    const struct passwd nobody = *Nobody();
    test::TemplateDir dir("old");
    const std::string link = dir.Path() + "/link.cfg";
    // Owner, mode 0604 and a second link, all of which a save by root must leave as they were.
    ASSERT_EQ(chown(dir.TemplatePath().c_str(), nobody.pw_uid, nobody.pw_gid), 0);
    ASSERT_EQ(chmod(dir.TemplatePath().c_str(), 0604), 0);
    ASSERT_EQ(::link(dir.TemplatePath().c_str(), link.c_str()), 0);
    const struct stat before = StatOf(dir.TemplatePath());

    FileError error;
    ASSERT_TRUE(SaveTemplateText(dir.TemplatePath(), "new", true, error));

    const struct stat after = StatOf(dir.TemplatePath());
    EXPECT_EQ(after.st_uid, nobody.pw_uid);
    EXPECT_EQ(after.st_gid, nobody.pw_gid);
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(Contents(link), "new");
}

// As an ordinary user, only the file's own permission counts: a folder the user may
// not write is no obstacle, since nothing is made beside the file.
TEST(SaveTemplateText, AnOrdinaryUserSavesWhatTheFileAllowsWhateverTheFolderAllows)
{
    if (geteuid() != 0 || Nobody() == nullptr)
        GTEST_SKIP() << "needs root to become nobody";
    const struct passwd nobody = *Nobody();
    test::TemplateDir dir("old");
    // 0755 lets nobody enter the folder but not create anything in it.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);  // root's folder: nobody may enter, not write
    const std::string own = dir.Path() + "/own.cfg";
    std::ofstream(own) << "old";
    ASSERT_EQ(chown(own.c_str(), nobody.pw_uid, nobody.pw_gid), 0);
    ASSERT_EQ(chmod(own.c_str(), 0644), 0);
    // Both files now let only their owner write; nobody owns own.cfg but not header.cfg.
    ASSERT_EQ(chmod(dir.TemplatePath().c_str(), 0644), 0);  // root's file: nobody may only read

    EXPECT_CHILD_OK(InChild([&] {
        // Only the child changes identity, so the test process stays root.
        if (!BecomeNobody())
            return std::string(kSkipPrefix) + "cannot become nobody";
        if (access(dir.Path().c_str(), X_OK) != 0)
            return std::string(kSkipPrefix) + "nobody cannot reach the temporary folder";
        // Two saves in one child: the file nobody owns must succeed, and root's file must fail
        // with EACCES. Both reports must be empty.
        return SaveReport(own, "new", 0) + SaveReport(dir.TemplatePath(), "new", EACCES);
    }));
    EXPECT_EQ(Contents(own), "new");
    EXPECT_EQ(Contents(dir.TemplatePath()), "old");
    EXPECT_EQ(WithFullStop(FileError{EACCES}.Text()), "ファイルへのアクセスが拒否されました.");
    // Still two entries: nothing was created in the folder.
    EXPECT_EQ(EntriesIn(dir.Path()), 2u);
}

TEST(SaveTemplateText, TooLittleRoomLeavesTheOldContentsAndNoNewFile)
{
    test::TemplateDir dir("GET / HTTP/1.0\r\n");
    const std::string missing = dir.Path() + "/missing.cfg";
    const std::string big(4096, 'x');
    EXPECT_CHILD_OK(InChild([&] {
        // A 64-byte file size limit makes writing 4096 bytes fail with EFBIG, both for the
        // existing file and for a new one.
        LimitFileSize(64);
        return SaveReport(dir.TemplatePath(), big, EFBIG) + SaveReport(missing, big, EFBIG);
    }));
    EXPECT_EQ(Contents(dir.TemplatePath()), "GET / HTTP/1.0\r\n");
    EXPECT_FALSE(fs::exists(missing)) << "a file the failed save made is taken away again";
    // Only header.cfg remains, so missing.cfg was not left behind after its failed save.
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

// A real full disk: a small tmpfs in a mount namespace of the child's own.
TEST(SaveTemplateText, AFullDiskLeavesTheOldContents)
{
    test::TemplateDir dir;
    const std::string mountPoint = dir.Path() + "/small";
    fs::create_directory(mountPoint);
    EXPECT_CHILD_OK(InChild([&]() -> std::string {
        // A private mount namespace with recursive private propagation keeps the tmpfs out of the
        // parent's view. When any of the three steps fails, the child reports a skip instead of a
        // failure.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
            return std::string(kSkipPrefix) + "cannot mount a tmpfs here";
        const std::string path = mountPoint + "/header.cfg";
        std::ofstream(path) << "old";
        // Fill what is left.
        const int filler = open((mountPoint + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string block(4096, 'f');
        // Writes until the filesystem refuses, so no block is free. The 12000-byte save then needs
        // far more room than the three bytes of "old".
        while (write(filler, block.data(), block.size()) > 0) {}
        close(filler);
        std::string report = SaveReport(path, std::string(12000, 'x'), ENOSPC);
        if (Contents(path) != "old")
            report += " contents changed to " + std::to_string(Contents(path).size()) + " bytes";
        return report;
    }));
}

TEST(SaveTemplateText, SavesThroughASymbolicLinkAndKeepsTheLink)
{
    test::TemplateDir dir("old");
    const std::string shared = dir.Path() + "/shared.cfg";
    // header.cfg becomes a relative symbolic link to shared.cfg.
    fs::rename(dir.TemplatePath(), shared);
    fs::create_symlink("shared.cfg", dir.TemplatePath());
    FileError error;
    ASSERT_TRUE(SaveTemplateText(dir.TemplatePath(), "new", true, error));
    // The name is still a link, so the save wrote through it and did not replace it.
    EXPECT_TRUE(fs::is_symlink(dir.TemplatePath()));
    EXPECT_EQ(Contents(shared), "new");
}

TEST(SaveTemplateText, FailuresReportTheCauseAndChangeNothing)
{
    test::TemplateDir dir("old");
    FileError error;

    // A directory of that name cannot be written as a file.
    const std::string directory = dir.Path() + "/sub";
    fs::create_directory(directory);
    // Opening a directory for writing gives EISDIR.
    EXPECT_FALSE(SaveTemplateText(directory, "new", true, error));
    EXPECT_EQ(error.code, EISDIR);
    EXPECT_TRUE(fs::is_directory(directory));

    // A pipe nobody reads fails at once instead of hanging the window.
    const std::string fifo = dir.Path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // ENXIO is what a non-blocking write-only open of a FIFO with no reader returns.
    EXPECT_FALSE(SaveTemplateText(fifo, "new", true, error));
    EXPECT_EQ(error.code, ENXIO);

    // The parent folder does not exist: ENOENT.
    EXPECT_FALSE(SaveTemplateText(dir.Path() + "/missing/header.cfg", "new", true, error));
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_EQ(WithFullStop(error.Text()), "ファイルが見つかりません.");

    EXPECT_EQ(Contents(dir.TemplatePath()), "old");
    EXPECT_EQ(EntriesIn(dir.Path()), 3u);  // header.cfg, sub and fifo
}

// Checks three states of one path: a present file, nothing at all, and a directory of the same
// name. The directory is removed at the end.
TEST(TemplateFilePresent, CountsFilesButNotDirectories)
{
    test::TemplateDir dir;
    EXPECT_TRUE(TemplateFilePresent(dir.TemplatePath()));
    dir.Remove();
    EXPECT_FALSE(TemplateFilePresent(dir.TemplatePath()));
    fs::create_directory(dir.TemplatePath());
    EXPECT_FALSE(TemplateFilePresent(dir.TemplatePath()));
    fs::remove(dir.TemplatePath());
}

}  // namespace
}  // namespace kurvane

/*
 * Tests how a request is put together from an address. SplitTarget cuts the address into a host
 * and a request path, joining an image's path onto the page's directory, and ResolveTarget turns
 * that host into an address through a Sockets object. A template file is split into lines, its
 * &resource& and &hostandport& placeholders are filled and each line is ended with CR LF.
 * ComposeRequest reads the file on every call and reports a failure through FileError, whose text
 * WithFullStop finishes. FakeSockets records every name looked up, so the tests can tell a name
 * lookup from the reverse lookup that a dotted address gets.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "address/window_address.h"
#include "http/message/request_template.h"
#include "http/transport/window_connections.h"
#include "support/fake_sockets.h"
#include "support/loopback_server.h"

namespace kurvane {
namespace {

using test::FakeSockets;

// One SplitTarget row: the address as given, an optional image path, and the host and request path
// expected.
struct SplitCase {
    const char* name;
    const char* address;
    const char* imagePath;  // nullptr: the page's own fetch
    const char* host;
    const char* path;
};

TEST(SplitTarget, HostAndPathAndImagesAgainstThePageDirectory)
{
    // An image path is joined after the last slash of the page's path, a slash in the query
    // included, with dot segments left as written; a leading slash makes it absolute, and bytes
    // such as spaces pass unencoded.
    const SplitCase cases[] = {
        {"no slash", "server", nullptr, "server", "/"},
        {"root", "server/", nullptr, "server", "/"},
        {"page", "server/docs/index.html", nullptr, "server", "/docs/index.html"},
        {"host case and port kept", "Server:8080/a", nullptr, "Server:8080", "/a"},
        {"image beside the page", "server/docs/index.html", "img/a.gif", "server", "/docs/img/a.gif"},
        {"image up a level", "server/docs/index.html", "../img/a.gif", "server", "/docs/../img/a.gif"},
        {"absolute image path", "server/docs/index.html", "/img/a.gif", "server", "/img/a.gif"},
        {"image of a host-only page", "server", "img/a.gif", "server", "/img/a.gif"},
        {"last segment is a file", "server/dir", "a.gif", "server", "/a.gif"},
        {"slash in the query counts", "server/cgi/q?u=/x/y", "a.gif", "server", "/cgi/q?u=/x/a.gif"},
        {"spaces and bytes unchanged", "server/a b/\xe3\x81\x82", nullptr, "server", "/a b/\xe3\x81\x82"},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The string lives for the whole iteration, so the pointer given to SplitTarget stays
        // valid during the call.
        const std::string imagePath = c.imagePath != nullptr ? c.imagePath : "";
        const TargetSplit split = SplitTarget(c.address, c.imagePath != nullptr ? &imagePath : nullptr);
        EXPECT_EQ(split.HostName, c.host);
        EXPECT_EQ(split.RequestPath, c.path);
    }
}

TEST(ResolveTarget, NamesAreLookedUpWholePortAndAll)
{
    FakeSockets sockets;
    // Any name looked up returns this one fixed value, which the loop expects back unchanged.
    sockets.names = [](const std::string&) { return std::optional<std::uint32_t>(0x0100000a); };
    // The host text is looked up whole, port suffix and space included, as NamesLookedUp().back()
    // shows.
    for (const char* host : {"server", "Server:8080", "a b"}) {
        Error error;
        EXPECT_EQ(ResolveTarget(host, sockets, error), 0x0100000au);
        EXPECT_FALSE(error);
        EXPECT_EQ(sockets.NamesLookedUp().back(), host);
    }
}

TEST(ResolveTarget, DottedAddressesTakeAReverseLookup)
{
    FakeSockets sockets;
    Error error;
    // A dotted address goes to FakeSockets' reverse lookup instead of a name lookup.
    EXPECT_EQ(ResolveTarget("127.0.0.1", sockets, error), test::Loopback());
    EXPECT_FALSE(error);
    EXPECT_EQ(ResolveTarget("127.1", sockets, error), test::Loopback());  // any form inet_addr takes
    EXPECT_TRUE(sockets.NamesLookedUp().empty());

    // A failed reverse lookup fails the whole resolution with NoSuchHost, and no name lookup is
    // tried instead.
    sockets.failReverseLookup = true;
    EXPECT_EQ(ResolveTarget("127.0.0.1", sockets, error), std::nullopt);
    EXPECT_EQ(error.kind, ErrorKind::NoSuchHost);
    EXPECT_TRUE(sockets.NamesLookedUp().empty());
}

TEST(ResolveTarget, LocalhostResolvesThroughTheSystem)
{
    // Real sockets: this needs the system resolver to map localhost to the loopback address.
    const std::unique_ptr<Sockets> system = MakePosixSockets();
    Error error;
    EXPECT_EQ(ResolveTarget("localhost", *system, error), test::Loopback());
    EXPECT_FALSE(error) << CauseText(error);
}

TEST(ResolveTarget, UnknownNameFails)
{
    FakeSockets sockets;
    Error error;
    // No names are given to FakeSockets here, so the single lookup fails.
    EXPECT_EQ(ResolveTarget("nowhere", sockets, error), std::nullopt);
    EXPECT_EQ(error.kind, ErrorKind::NoSuchHost);
    EXPECT_EQ(sockets.NamesLookedUp(), std::vector<std::string>{"nowhere"});
}

struct LinesCase {
    const char* name;
    std::string file;
    std::vector<std::string> lines;
};

TEST(Template, LineRules)
{
    // Line ends are LF or CR LF, a lone CR is removed, a final line end adds no empty line, and
    // Ctrl-Z ends the file only at a line's start. Literals are split after "\x1a" so that the
    // next letter is not read into the hex escape.
    const LinesCase cases[] = {
        {"empty file", "", {}},
        {"one line without end", "A", {"A"}},
        {"final line end opens no line", "A\r\n", {"A"}},
        {"two line ends give one empty line", "A\r\n\r\n", {"A", ""}},
        {"LF ends a line", "A\nB\n", {"A", "B"}},
        {"lone CR is dropped", "A\rB\r\nC\r", {"AB", "C"}},
        {"CR CR LF", "A\r\r\nB", {"A", "B"}},
        {"Ctrl-Z at a line start ends the file",
         "A\nB\n\x1a"
         "C\nD",
         {"A", "B"}},
        {"Ctrl-Z inside a line is a byte",
         "A\x1a"
         "B\n",
         {"A\x1a"
          "B"}},
        {"Ctrl-Z first", "\x1a", {}},
        {"blank lines and spaces kept", "  \n\t x \n\n", {"  ", "\t x ", ""}},
    };
    for (const LinesCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SplitTemplateLines(c.file), c.lines);
    }
}

TEST(Template, ExpandsTheWorkedExample)
{
    const std::string file = "GET &Resource& HTTP/1.0\r\nHost: &HostandPort&\r\n";
    // Each template line ends in CR LF and one more CR LF closes the request; port 80 is left out
    // of the host.
    const std::string at80 = ExpandTemplate(file, "/docs/index.html", HostAndPort("server", 80));
    EXPECT_EQ(at80, "GET /docs/index.html HTTP/1.0\r\nHost: server\r\n\r\n");
    // 29 + 2 bytes for the request line, 12 + 2 for the host line and 2 for the blank line make
    // 47.
    EXPECT_EQ(at80.size(), 47u);
    const std::string at8080 = ExpandTemplate(file, "/docs/index.html", HostAndPort("server", 8080));
    EXPECT_EQ(at8080, "GET /docs/index.html HTTP/1.0\r\nHost: server:8080\r\n\r\n");
    // ":8080" adds 5 bytes, giving 52.
    EXPECT_EQ(at8080.size(), 52u);
}

struct ExpandCase {
    const char* name;
    std::string file;
    const char* path;
    std::string request;
};

TEST(Template, PlaceholdersAndLineEnds)
{
    // Placeholders match in any letter case but only within one line. A path holding &resource&
    // keeps it, while &hostandport& inside a path is replaced, so substituted text is scanned
    // again only for the host placeholder.
    const ExpandCase cases[] = {
        {"empty template is one CR LF", "", "/", "\r\n"},
        {"one trailing line end changes nothing", "X\r\n", "/", "X\r\n\r\n"},
        {"two trailing line ends", "X\r\n\r\n", "/", "X\r\n\r\n\r\n"},
        {"LF file", "X\nY", "/", "X\r\nY\r\n\r\n"},
        {"any letter case", "&RESOURCE& &resource& &ReSoUrCe&", "/p", "/p /p /p\r\n\r\n"},
        {"unclosed placeholder stays", "&resource", "/p", "&resource\r\n\r\n"},
        {"placeholder split over lines", "&reso\nurce&", "/p", "&reso\r\nurce&\r\n\r\n"},
        {"path holding the path placeholder keeps it", "&resource&", "/&resource&", "/&resource&\r\n\r\n"},
        {"path holding the host placeholder gets the host", "&resource&", "/&HOSTANDPORT&", "/h\r\n\r\n"},
        {"two placeholders in a line", "&resource&&hostandport&", "/p", "/ph\r\n\r\n"},
        {"Ctrl-Z limits the request",
         "A\nB\n\x1a"
         "C",
         "/", "A\r\nB\r\n\r\n"},
    };
    for (const ExpandCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExpandTemplate(c.file, c.path, "h"), c.request);
    }
}

TEST(Template, HostAndPortWritesOnlyPortsOtherThan80)
{
    // Only port 80 is left out, and the host keeps its letter case.
    EXPECT_EQ(HostAndPort("Server", 80), "Server");
    EXPECT_EQ(HostAndPort("server", 8080), "server:8080");
    EXPECT_EQ(HostAndPort("server", 1), "server:1");
}

TEST(Template, ComposeReadsTheFileAfresh)
{
    // The template has LF line ends, and the request gets CR LF.
    test::TemplateDir dir("GET &resource& HTTP/1.0\n");
    std::string request;
    FileError error;
    ASSERT_TRUE(ComposeRequest(dir.TemplatePath(), "/a", "h", request, error));
    EXPECT_EQ(request, "GET /a HTTP/1.0\r\n\r\n");
    // The file is rewritten between calls; the second request shows that the first file's text was
    // not kept.
    dir.Write("HEAD &resource& HTTP/1.0\n");
    ASSERT_TRUE(ComposeRequest(dir.TemplatePath(), "/a", "h", request, error));
    EXPECT_EQ(request, "HEAD /a HTTP/1.0\r\n\r\n");
}

TEST(Template, FileErrorsByCause)
{
    test::TemplateDir dir;
    // Starts non-empty to show that a failure clears the request.
    std::string request = "stale";
    FileError error;
    EXPECT_FALSE(ComposeRequest(dir.Path() + "/missing.cfg", "/", "h", request, error));
    EXPECT_EQ(WithFullStop(error.Text()), "ファイルが見つかりません.");
    EXPECT_TRUE(request.empty());
    // A path below a regular file fails with ENOTDIR, which shares its text with a name that is
    // too long.
    EXPECT_FALSE(ComposeRequest(dir.TemplatePath() + "/below-a-file", "/", "h", request, error));
    EXPECT_EQ(WithFullStop(error.Text()), "不正なファイル名です.");
    // EISDIR, 21 on Linux, has no text of its own, so the code is shown in parentheses.
    EXPECT_FALSE(ComposeRequest(dir.Path(), "/", "h", request, error));  // a directory cannot be read
    EXPECT_EQ(WithFullStop(error.Text()), "I/O エラー (21)");
}

TEST(Template, ErrorTextsAndTheFullStopRule)
{
    const std::pair<int, const char*> cases[] = {
        {ENOENT, "ファイルが見つかりません."},
        {ENOTDIR, "不正なファイル名です."},
        {ENAMETOOLONG, "不正なファイル名です."},
        {EMFILE, "オープンしたファイルが多すぎます."},
        {ENFILE, "オープンしたファイルが多すぎます."},
        {EACCES, "ファイルへのアクセスが拒否されました."},
        {EPERM, "ファイルへのアクセスが拒否されました."},
        {EIO, "I/O エラー (5)"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(WithFullStop(FileError{code}.Text()), text);
    // A text already ending in "." gets no second one, and an empty text stays empty.
    EXPECT_EQ(WithFullStop("done."), "done.");
    EXPECT_EQ(WithFullStop("x!"), "x!");  // '!' sorts below '.'
    EXPECT_EQ(WithFullStop(""), "");
}

}  // namespace
}  // namespace kurvane

// kurvane-measure --resources all over a browser's transport, end to end: the
// fixture site served kept alive over plain HTTP/1.1, over HTTPS with HTTP/2,
// and over HTTPS with HTTP/1.1 alone, held against what the server saw of
// every connection: the requests (each path once), the bytes each way, the
// connections open at once, the resumed sessions, and every request's header
// fields against the browser's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/fixture_site.h"
#include "support/h2_server.h"
#include "support/json_run.h"
#include "support/keep_alive_server.h"
#include "support/loopback_server.h"
#include "support/measure_command.h"
#include "support/tls_server.h"

namespace kurvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::CommandOutcome;
using test::Fields;
using test::H2Answer;
using test::H2Server;
using test::RunMeasureCommand;
namespace site = test::fixture_site;

// How the site is served.
enum class Way {
    Http11,  // plain http://, connections kept alive
    H2,  // https:// with h2 agreed by ALPN
    HttpsHttp11,  // https:// where the server offers http/1.1 alone
    HttpsHttp11Asked,  // https:// where the server offers h2, and --http1.1
};

const char* WayName(Way way)
{
    switch (way) {
    case Way::Http11:
        return "Http11KeptAlive";
    case Way::H2:
        return "HttpsH2";
    case Way::HttpsHttp11:
        return "HttpsHttp11Only";
    case Way::HttpsHttp11Asked:
        return "HttpsHttp11Asked";
    }
    return "?";
}

// One request as the server received it.
struct SeenRequest {
    std::string path;
    std::string raw;  // HTTP/1.1: the request's bytes
    Fields fields;  // HTTP/2: the HEADERS fields in order, pseudo-fields included
};

// One connection as the server saw it, once it closed.
struct SeenConnection {
    std::vector<SeenRequest> requests;
    std::int64_t received = 0;
    std::int64_t sent = 0;
    // Of sent, what the server wrote after the client had closed: OpenSSL's alert
    // for a close without close_notify. It crosses the wire, but a client that has
    // closed its socket does not read it, so no client's count can hold it.
    std::int64_t sentAfterClientClosed = 0;
    std::string alpn;
    bool resumed = false;
};

// TLS 1.3: a record header, the alert's two bytes, the inner content type and the AEAD tag.
constexpr std::int64_t kAlertRecord = 5 + 2 + 1 + 16;

struct ServeOptions {
    bool tickets = true;
    // Every answer but the page's waits this long, so that a client that fetches
    // several at once has several requests out at once.
    std::chrono::milliseconds requisiteDelay{5};
};

// The fixture site on the server a way needs.
class SiteServer {
public:
    explicit SiteServer(Way way, ServeOptions options = {}) : way_(way)
    {
        const std::chrono::milliseconds delay = options.requisiteDelay;
        if (way == Way::Http11) {
            plain_ = std::make_unique<test::KeepAliveServer>([delay](const std::string& request) {
                const std::string path = test::LoopbackServer::PathOf(request);
                if (path != site::kPagePath)
                    std::this_thread::sleep_for(delay);
                return site::Response(path, site::Framing::Http11KeptAlive);
            });
            return;
        }
        H2Server::Options serving;
        serving.alpn = way == Way::HttpsHttp11 ? H2Server::Alpn::Http11Only : H2Server::Alpn::H2AndHttp11;
        serving.sessionTickets = options.tickets;
        tls_ = std::make_unique<H2Server>(serving, [delay](const test::RequestHead& request) {
            const site::CodedAnswer coded = site::Coded(request.path);
            H2Answer answer = H2Answer::Text(coded.body, coded.contentType, coded.status);
            if (!coded.contentEncoding.empty())
                answer.fields.emplace_back("content-encoding", coded.contentEncoding);
            if (request.path != site::kPagePath)
                answer.delay = delay;
            return answer;
        });
    }

    std::string Origin() const
    {
        return plain_ ? "http://127.0.0.1:" + plain_->PortText() : "https://127.0.0.1:" + tls_->PortText();
    }
    std::string PageUrl() const { return Origin() + std::string(site::kPagePath); }
    bool Tls() const { return tls_ != nullptr; }

    std::vector<std::string> Args(std::vector<std::string> options) const
    {
        if (tls_)
            options.insert(options.end(), {"--cacert", tls_->CaFile()});
        if (way_ == Way::HttpsHttp11Asked)
            options.push_back("--http1.1");
        options.push_back(PageUrl());
        return options;
    }

    // Every connection, once count of them have closed.
    std::vector<SeenConnection> Closed(std::size_t count) const
    {
        std::vector<SeenConnection> seen;
        if (plain_) {
            for (const test::KeptConnection& kept : plain_->WaitForClosed(count)) {
                SeenConnection& connection = seen.emplace_back();
                for (const std::string& request : kept.requests)
                    connection.requests.push_back({test::LoopbackServer::PathOf(request), request, {}});
                connection.received = kept.received;
                connection.sent = kept.sent;
            }
            return seen;
        }
        for (const test::ServedConnection& served : tls_->WaitForClosed(count)) {
            SeenConnection& connection = seen.emplace_back();
            for (const test::ServedRequest& request : served.requests)
                connection.requests.push_back({request.path, request.raw, request.fields});
            connection.received = served.wireReceived;
            connection.sent = served.wireSent;
            connection.sentAfterClientClosed = served.wireSentAfterClientClosed;
            connection.alpn = served.alpn;
            connection.resumed = served.resumed;
        }
        return seen;
    }

    std::size_t MostConnectionsAtOnce() const
    {
        return plain_ ? plain_->MostConnectionsAtOnce() : tls_->MostConnectionsAtOnce();
    }

private:
    Way way_;
    std::unique_ptr<test::KeepAliveServer> plain_;
    std::unique_ptr<H2Server> tls_;
};

// A working folder without header.cfg, and a configuration folder without one:
// the browser's transport needs no template.
class EmptyFolders {
public:
    EmptyFolders() { work_.Remove(); }

    test::CommandRun Run(std::vector<std::string> args) const
    {
        test::CommandRun run(std::move(args));
        run.environment = "XDG_CONFIG_HOME=" + test::ShellQuoted(config_.Path());
        return run;
    }
    const std::string& Path() const { return work_.Path(); }

private:
    test::TemplateDir work_;
    test::TemplateDir config_;  // its header.cfg is not where the command looks (kurvane/header.cfg)
};

json MeasuredRun(const CommandOutcome& outcome)
{
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    return json::parse(outcome.out);
}

std::map<std::string, int> RequestedPaths(const std::vector<SeenConnection>& connections)
{
    std::map<std::string, int> times;
    for (const SeenConnection& connection : connections)
        for (const SeenRequest& request : connection.requests)
            ++times[request.path];
    return times;
}

std::set<std::string> PathsOn(const SeenConnection& connection)
{
    std::set<std::string> paths;
    for (const SeenRequest& request : connection.requests)
        paths.insert(request.path);
    return paths;
}

// The run's connection that carried exactly these paths (each path is fetched once).
const json* ClientConnectionWith(const json& run, const std::set<std::string>& paths)
{
    std::map<std::int64_t, std::set<std::string>> carried;
    for (const json& fetch : run["fetches"])
        carried[fetch["connection"].get<std::int64_t>()].insert(fetch["path"].get<std::string>());
    for (const json& connection : run["connections"])
        if (carried[connection["id"].get<std::int64_t>()] == paths)
            return &connection;
    return nullptr;
}

// Each connection's bytes as the server counted them, and the run's totals their
// sums; of what the server sent, all that came before the client closed.
void ExpectTheServersBytes(const json& run, const std::vector<SeenConnection>& connections)
{
    std::int64_t read = 0;
    std::int64_t written = 0;
    for (std::size_t i = 0; i < connections.size(); ++i) {
        SCOPED_TRACE("server connection " + std::to_string(i));
        const SeenConnection& seen = connections[i];
        EXPECT_LE(seen.sentAfterClientClosed, kAlertRecord);
        read += seen.received;
        written += seen.sent - seen.sentAfterClientClosed;
        const json* connection = ClientConnectionWith(run, PathsOn(seen));
        ASSERT_NE(connection, nullptr) << "no connection of the run carried what this one did";
        EXPECT_EQ((*connection)["sent"], seen.received);
        EXPECT_EQ((*connection)["received"], seen.sent - seen.sentAfterClientClosed);
        EXPECT_EQ((*connection)["fetches"], seen.requests.size());
        if ((*connection)["tls"].is_object()) {
            EXPECT_EQ((*connection)["tls"]["alpn"], seen.alpn);
            EXPECT_EQ((*connection)["tls"]["resumed"], seen.resumed);
        }
    }
    EXPECT_EQ(run["sent"], read);
    EXPECT_EQ(run["received"], written);
}

class FixtureSiteBrowser : public ::testing::TestWithParam<std::tuple<Way, bool>> {};

TEST_P(FixtureSiteBrowser, FetchesTheFindersSetOnceOnKeptConnectionsCountingEveryByte)
{
    const auto [way, oneAtATime] = GetParam();
    SiteServer server(way);
    EmptyFolders folders;
    std::vector<std::string> options = {"--json", "--resources", "all"};
    if (oneAtATime)
        options.insert(options.end(), {"--parallel", "1"});
    const json run = MeasuredRun(RunMeasureCommand(folders.Path(), folders.Run(server.Args(options))));
    ASSERT_TRUE(run.is_object());
    const std::vector<SeenConnection> connections = server.Closed(run["connections"].size());
    ASSERT_EQ(connections.size(), run["connections"].size());

    EXPECT_EQ(RequestedPaths(connections), test::EachOnce(site::ExpectedPaths()));
    EXPECT_EQ(test::FetchedPaths(run), test::EachOnce(site::ExpectedPaths()));
    for (const json& fetch : run["fetches"]) {
        SCOPED_TRACE(fetch["path"].get<std::string>());
        EXPECT_EQ(fetch["complete"], true);
        EXPECT_EQ(fetch["error"], nullptr);
        EXPECT_EQ(fetch["decoding_problem"], nullptr);
        EXPECT_EQ(fetch["protocol"], way == Way::H2 ? "h2" : "http/1.1");
        EXPECT_EQ(fetch["status"], fetch["path"] == "/site/a/css/missing.css" ? 404 : 200);
    }
    ExpectTheServersBytes(run, connections);
    test::ExpectFetchesAndOverheadsMakeTheTotals(run);

    // The manifest goes without credentials: on a connection of its own, with a TLS session of its own.
    const std::string kManifest = "/site/a/app.webmanifest";
    const SeenConnection* manifest = nullptr;
    std::vector<const SeenConnection*> credentialed;  // those that carried any other request
    std::size_t unused = 0;
    for (const SeenConnection& connection : connections) {
        const std::set<std::string> paths = PathsOn(connection);
        if (paths.count(kManifest) > 0)
            manifest = &connection;
        else if (!paths.empty())
            credentialed.push_back(&connection);
        else
            ++unused;
    }
    ASSERT_NE(manifest, nullptr);
    EXPECT_EQ(PathsOn(*manifest), std::set<std::string>{kManifest});
    EXPECT_FALSE(manifest->resumed);
    // Over TLS a spare connection is started beside the page's first, as a browser starts it:
    // over HTTP/2 it carries nothing and is closed, over HTTP/1.1 it serves as any other.
    EXPECT_EQ(unused, way == Way::H2 ? 1u : 0u);
    const std::size_t spare = server.Tls() && way != Way::H2 ? 1 : 0;
    if (way == Way::H2 || oneAtATime) {
        // One connection carries everything else: streams side by side, or one request after another.
        EXPECT_GE(credentialed.size(), 1u);
        EXPECT_LE(credentialed.size(), 1u + spare);
    } else {
        // Requisites waiting for a connection: as many as a browser opens, and never more.
        EXPECT_LE(credentialed.size(), 6u);
        EXPECT_GE(server.MostConnectionsAtOnce(), 6u);
        EXPECT_LE(server.MostConnectionsAtOnce(), 6u + 1u);  // and the manifest's
    }
    const bool reused = std::ranges::any_of(connections, [](const SeenConnection& c) { return c.requests.size() > 1; });
    EXPECT_TRUE(reused);
    for (const json& connection : run["connections"]) {
        EXPECT_EQ(connection["protocol"], way == Way::H2 ? "h2" : "http/1.1");
        EXPECT_EQ(connection["origin"], server.Origin());
    }
    // The first connections start together with no session to offer; those opened once
    // tickets came resume them.
    if (server.Tls() && way != Way::H2 && !oneAtATime) {
        EXPECT_FALSE(connections.front().resumed);
        EXPECT_TRUE(std::ranges::any_of(credentialed, [](const SeenConnection* c) { return c->resumed; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, FixtureSiteBrowser,
                         ::testing::Combine(::testing::Values(Way::Http11, Way::H2, Way::HttpsHttp11,
                                                              Way::HttpsHttp11Asked),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Way, bool>>& row) {
                             return std::string(WayName(std::get<0>(row.param))) +
                                    (std::get<1>(row.param) ? "OneAtATime" : "AsManyAsABrowser");
                         });

TEST(BrowserTransport, WithoutTicketsNoConnectionResumes)
{
    SiteServer server(Way::HttpsHttp11, ServeOptions{.tickets = false});
    EmptyFolders folders;
    const json run =
        MeasuredRun(RunMeasureCommand(folders.Path(), folders.Run(server.Args({"--json", "--resources", "all"}))));
    const std::vector<SeenConnection> connections = server.Closed(run["connections"].size());
    ASSERT_GT(connections.size(), 1u);
    for (const SeenConnection& connection : connections)
        EXPECT_FALSE(connection.resumed);
    for (const json& connection : run["connections"])
        EXPECT_EQ(connection["tls"]["resumed"], false);
    ExpectTheServersBytes(run, connections);
}

// The browser's table as a reader of it takes it: per kind of fetch, the
// HTTP/1.1 request line and fields ("h1" lines) and the HTTP/2 fields ("h2").
struct TableForm {
    std::string requestLine;
    Fields http1;
    Fields http2;
};

std::pair<std::string, std::string> FieldOfLine(const std::string& line)
{
    const std::size_t colon = line.find(": ", 1);  // after a pseudo-field's own colon
    return {line.substr(0, colon), line.substr(colon + 2)};
}

std::map<std::string, TableForm> BrowserTable()
{
    std::ifstream in(std::string(KURVANE_SOURCE_DIR) + "/resources/browser-requests.txt");
    std::map<std::string, TableForm> table;
    TableForm* form = nullptr;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("[")) {
            form = &table[line.substr(1, line.find(']') - 1)];
        } else if (form && line.starts_with("h1 ")) {
            if (form->requestLine.empty())
                form->requestLine = line.substr(3);
            else
                form->http1.push_back(FieldOfLine(line.substr(3)));
        } else if (form && line.starts_with("h2 ")) {
            form->http2.push_back(FieldOfLine(line.substr(3)));
        }
    }
    return table;
}

struct Placeholders {
    std::map<std::string, std::string> values;  // "{host}" -> "127.0.0.1:8080"
};

// The fields with their placeholders filled; one whose placeholder has no value is left out.
Fields Filled(const Fields& fields, const Placeholders& placeholders)
{
    Fields out;
    for (auto [name, value] : fields) {
        bool keep = true;
        for (const auto& [placeholder, text] : placeholders.values) {
            for (std::size_t at; (at = value.find(placeholder)) != std::string::npos;) {
                keep = keep && !text.empty();
                value.replace(at, placeholder.size(), text);
            }
        }
        if (keep)
            out.emplace_back(name, value);
    }
    return out;
}

bool SameName(const std::string& a, const std::string& b)
{
    return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// -H as curl has it: "Name: value" replaces the value of a field of that name (in
// any letter case) or adds the field at the end; "Name:" removes it.
struct Edit {
    std::string name;
    std::string value;  // empty: remove
};

Fields Edited(Fields fields, const std::vector<Edit>& edits, bool http2)
{
    for (const Edit& edit : edits) {
        const auto match = [&edit](const auto& field) { return SameName(field.first, edit.name); };
        if (edit.value.empty()) {
            std::erase_if(fields, match);
            continue;
        }
        bool found = false;
        for (auto& field : fields)
            if (match(field))
                field.second = edit.value, found = true;
        if (!found) {
            std::string name = edit.name;
            if (http2)
                std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
            fields.emplace_back(name, edit.value);
        }
    }
    return fields;
}

// What each of the fixture site's requests is, as a browser asks for it, and
// the document or stylesheet that named it ("" for the page, which nothing names).
struct Asked {
    const char* path;
    const char* form;
    const char* referrer;
};

constexpr const char* kPage = "/site/index.html";
constexpr const char* kMainCss = "/site/a/css/main.css";
constexpr const char* kFrame = "/site/a/frame/inner.html";

const Asked kAsked[] = {
    {kPage, "document", ""},
    {kMainCss, "stylesheet", kPage},
    {"/site/a/css/print.css", "stylesheet-other-media", kPage},
    {"/site/a/css/missing.css", "stylesheet", kPage},
    {"/site/a/css/base.css", "stylesheet-import", kMainCss},
    {"/site/a/css/deep.css", "stylesheet-import", "/site/a/css/base.css"},
    {"/site/a/css/from-style.css", "stylesheet-import", kPage},
    {"/site/a/icons/fav.png?v=2&s=32", "favicon", kPage},
    {"/site/a/app.webmanifest", "manifest", kPage},
    {"/site/a/fonts/preloaded.woff2", "preload-font", kPage},
    {"/site/a/js/module.js", "modulepreload", kPage},  // named again by <script type=module>, fetched once
    {"/site/a/js/app.js", "script", kPage},
    {"/root.js", "script-async", kPage},  // defer
    {"/site/a/fonts/sans.woff2", "font", kPage},  // @font-face in the page's <style>
    {"/site/a/fonts/display.ttf", "font", kMainCss},
    {"/site/a/img/narrow.jpg", "image-css", kMainCss},
    {"/site/a/img/tagline.gif", "image-css", "/site/a/css/from-style.css"},
    {"/site/a/img/important.png", "image-css", kMainCss},
    {"/site/a/img/inline.png", "image-css", kPage},  // a style attribute
    {"/site/a/img/deep-bullet.webp", "image-css", "/site/a/css/deep.css"},
    {"/site/a/img/esc.svg", "image-css", kMainCss},
    {"/site/a/img/panel.gif", "image-css", "/site/a/css/base.css"},
    // The first five <img> of the page (the repeated logo and the data: URL count) are urgent.
    {"/site/a/img/logo.png?v=3&w=120", "image", kPage},
    {"/site/a/img/dots.png", "image", kPage},
    {"/site/a/img/photo-1x.jpg", "image", kPage},
    {"/site/a/img/w640.jpg", "image-later", kPage},
    {"/site/a/img/pic.avif", "image-later", kPage},
    {"/site/a/img/poster.jpg", "image-later", kPage},
    {"/site/a/img/go.png", "image-later", kPage},
    {"/site/a/media/embed.svg", "embed", kPage},
    {"/site/a/media/object.svg", "object", kPage},
    {kFrame, "iframe", kPage},
    {"/site/a/frame/inner.css", "stylesheet", kFrame},
    {"/site/a/frame/inner.png", "image-later", kFrame},
    {"/site/a/frame/inner-bg.png", "image-css", "/site/a/frame/inner.css"},
};

const Asked* AskedFor(const std::string& path)
{
    for (const Asked& asked : kAsked)
        if (asked.path == path)
            return &asked;
    return nullptr;
}

// The request the server should have received for a path: the table's form
// filled for it (a same-origin Referer is the whole address), then the edits.
SeenRequest ExpectedRequest(const TableForm& form, const Asked& asked, const SiteServer& server,
                            const std::vector<Edit>& edits)
{
    const std::string origin = server.Origin();
    Placeholders placeholders;
    placeholders.values = {
        {"{host}", origin.substr(origin.find("//") + 2)},
        {"{path}", asked.path},
        {"{scheme}", server.Tls() ? "https" : "http"},
        {"{referer}", *asked.referrer ? origin + asked.referrer : ""},
        {"{origin}", origin},
        {"{site}", *asked.referrer ? "same-origin" : "none"},
    };
    SeenRequest expected;
    expected.path = asked.path;
    expected.raw = Filled({{"", form.requestLine}}, placeholders).front().second + "\r\n";
    for (const auto& [name, value] : Edited(Filled(form.http1, placeholders), edits, false))
        expected.raw += name + ": " + value + "\r\n";
    expected.raw += "\r\n";
    expected.fields = Edited(Filled(form.http2, placeholders), edits, true);
    return expected;
}

class BrowserRequestFields : public ::testing::TestWithParam<Way> {};

TEST_P(BrowserRequestFields, EveryRequestCarriesItsKindsFieldsFromTheTableInOrderAndCase)
{
    const std::map<std::string, TableForm> table = BrowserTable();
    ASSERT_TRUE(table.contains("document"));
    const std::vector<Edit> noEdits;
    const std::vector<Edit> edits = {
        {"Accept-Language", "ja"},  // replaced where it stands
        {"X-Kurvane-Test", "yes"},  // added at the end
        {"upgrade-insecure-requests", ""},  // removed, whatever its letter case
    };
    for (const std::vector<Edit>* asked : {&noEdits, &edits}) {
        SCOPED_TRACE(asked->empty() ? "without -H" : "with -H");
        const SiteServer server(GetParam(), ServeOptions{.requisiteDelay = 0ms});
        std::vector<std::string> options = {"--json", "--resources", "all"};
        for (const Edit& edit : *asked)
            options.insert(options.end(), {"-H", edit.name + ":" + (edit.value.empty() ? "" : " " + edit.value)});
        EmptyFolders folders;
        const json run = MeasuredRun(RunMeasureCommand(folders.Path(), folders.Run(server.Args(options))));
        const std::vector<SeenConnection> connections = server.Closed(run["connections"].size());
        std::set<std::string> forms;
        std::size_t requests = 0;
        for (const SeenConnection& connection : connections) {
            for (const SeenRequest& request : connection.requests) {
                SCOPED_TRACE(request.path);
                ++requests;
                const Asked* how = AskedFor(request.path);
                ASSERT_NE(how, nullptr) << "not a request of the fixture site";
                ASSERT_TRUE(table.contains(how->form)) << how->form;
                forms.insert(how->form);
                const SeenRequest expected = ExpectedRequest(table.at(how->form), *how, server, *asked);
                if (GetParam() == Way::H2)
                    EXPECT_EQ(request.fields, expected.fields);
                else
                    EXPECT_EQ(request.raw, expected.raw);
            }
        }
        EXPECT_EQ(requests, std::size(kAsked));
        EXPECT_EQ(forms.size(), 17u);  // every kind of fetch the site makes was seen
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, BrowserRequestFields,
                         ::testing::Values(Way::Http11, Way::H2, Way::HttpsHttp11, Way::HttpsHttp11Asked),
                         [](const ::testing::TestParamInfo<Way>& row) { return std::string(WayName(row.param)); });

std::string TemplateFrom(const std::string& where)
{
    return "GET &Resource& HTTP/1.0\r\nHost: &HostandPort&\r\nX-From: " + where + "\r\n";
}

// Where the request template comes from in the modes that use one, and that
// the browser's mode needs none: --template, header.cfg in the working folder,
// the user's ($XDG_CONFIG_HOME/kurvane/header.cfg, said on stderr), the
// installed example; with none of them the command refuses (exit 2).
TEST(TemplateChoice, TemplateModesTakeTheNamedTheLocalOrTheUsersTemplateAndTheBrowserNeedsNone)
{
    const std::string page = "<html><body>one</body></html>";
    const test::LoopbackServer server(test::Reply::Body(
        "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" +
        page));
    const std::string example =
        (std::filesystem::path(KURVANE_MEASURE_PATH).parent_path() / "../share/kurvane/header.cfg").string();
    const bool exampleInstalled = std::filesystem::exists(example);
    struct Case {
        const char* name;
        bool named;  // --template FILE
        bool local;  // header.cfg in the working folder
        bool user;  // $XDG_CONFIG_HOME/kurvane/header.cfg
        const char* from;  // whose request went out; "" for none
    };
    const Case cases[] = {
        {"named", true, true, true, "named"},
        {"local", false, true, true, "local"},
        {"user's", false, false, true, "user"},
        {"none", false, false, false, exampleInstalled ? "" : nullptr},
    };
    const std::vector<std::string> templateModes[] = {{}, {"--resources", "all", "--one-connection-per-fetch"}};
    std::size_t before = 0;
    for (const std::vector<std::string>& mode : templateModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (mode.empty() ? ", gif" : ", one connection per fetch"));
            test::TemplateDir work(TemplateFrom("local"));
            test::TemplateDir config;
            test::TemplateDir elsewhere(TemplateFrom("named"));
            if (!c.local)
                work.Remove();
            const std::string userTemplate = config.Path() + "/kurvane/header.cfg";
            if (c.user) {
                std::filesystem::create_directory(config.Path() + "/kurvane");
                std::ofstream(userTemplate, std::ios::binary) << TemplateFrom("user");
            }
            std::vector<std::string> args = mode;
            if (c.named)
                args.insert(args.end(), {"--template", elsewhere.TemplatePath()});
            args.push_back("http://127.0.0.1:" + server.PortText() + "/");
            test::CommandRun run(args);
            run.environment = "XDG_CONFIG_HOME=" + test::ShellQuoted(config.Path());
            const CommandOutcome outcome = RunMeasureCommand(work.Path(), run);
            const std::vector<test::Exchange> exchanges = server.Exchanges();
            const std::vector<test::Exchange> made(exchanges.begin() + static_cast<std::ptrdiff_t>(before),
                                                   exchanges.end());
            before = exchanges.size();
            if (c.from == nullptr) {
                EXPECT_EQ(outcome.status, 2);
                EXPECT_EQ(outcome.err, "header.cfg が読み込めません。\n");
                EXPECT_TRUE(made.empty());
                continue;
            }
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            const std::string fellBackTo = c.from == std::string("user") ? userTemplate : *c.from ? "" : example;
            if (fellBackTo.empty())
                EXPECT_EQ(outcome.err, "");
            else
                EXPECT_NE(outcome.err.find(fellBackTo), std::string::npos) << outcome.err;
            ASSERT_FALSE(made.empty());
            for (const test::Exchange& exchange : made)
                EXPECT_NE(exchange.request.find(*c.from ? "\r\nX-From: " + std::string(c.from) + "\r\n" : "\r\n"),
                          std::string::npos)
                    << exchange.request;
        }
    }

    // The browser's mode asks as the browser does, with no template anywhere.
    EmptyFolders folders;
    const CommandOutcome outcome = RunMeasureCommand(
        folders.Path(), folders.Run({"--resources", "all", "http://127.0.0.1:" + server.PortText() + "/"}));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    const std::vector<test::Exchange> exchanges = server.Exchanges();
    ASSERT_GT(exchanges.size(), before);
    EXPECT_NE(exchanges[before].request.find("\r\nSec-Fetch-Dest: document\r\n"), std::string::npos);
}

// --one-connection-per-fetch is the transport the command had before: every
// fetch on a connection of its own, which carries the template's request and
// nothing else, and is billed every byte of it.
TEST(OneConnectionPerFetch, EachFetchHasAConnectionOfItsOwnCarryingTheTemplatesRequest)
{
    const test::LoopbackServer server(
        [](const std::string& request) { return site::ReplyTo(request, site::Framing::Http10Length); },
        test::LoopbackServer::Concurrently{});
    test::TemplateDir dir;
    const std::string host = "127.0.0.1:" + server.PortText();
    const json run = MeasuredRun(RunMeasureCommand(
        dir.Path(), {"--json", "--resources", "all", "--one-connection-per-fetch", "http://" + host + kPage}));
    ASSERT_TRUE(run.is_object());
    const std::vector<test::Exchange> exchanges = server.Exchanges();
    EXPECT_EQ(test::FetchedPaths(run), test::EachOnce(site::ExpectedPaths()));
    ASSERT_EQ(exchanges.size(), run["fetches"].size());
    ASSERT_EQ(run["connections"].size(), run["fetches"].size());
    std::map<std::string, const test::Exchange*> byPath;
    for (const test::Exchange& exchange : exchanges) {
        const std::string path = test::LoopbackServer::PathOf(exchange.request);
        EXPECT_EQ(exchange.request, "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n");
        byPath[path] = &exchange;
    }
    std::set<std::int64_t> connections;
    for (const json& fetch : run["fetches"]) {
        const std::string path = fetch["path"].get<std::string>();
        SCOPED_TRACE(path);
        ASSERT_TRUE(byPath.contains(path));
        EXPECT_EQ(fetch["sent"], byPath[path]->request.size());
        EXPECT_EQ(fetch["received"], byPath[path]->replied);
        EXPECT_TRUE(connections.insert(fetch["connection"].get<std::int64_t>()).second) << "a connection carried two";
    }
    for (const json& connection : run["connections"]) {
        EXPECT_EQ(connection["fetches"], 1);
        EXPECT_EQ(connection["overhead_sent"], 0);
        EXPECT_EQ(connection["overhead_received"], 0);
    }
    test::ExpectFetchesAndOverheadsMakeTheTotals(run);
}

}  // namespace
}  // namespace kurvane

// The fixture site served by nginx as sites are served today (HTTPS with
// HTTP/2 by ALPN, TLS 1.3 with tickets, gzip for text) and measured by
// kurvane-measure --resources all end to end: everything on one HTTP/2
// connection, each path once, compressed text decoded and parsed, and the
// run's bytes adding up.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_site.h"
#include "support/json_run.h"
#include "support/loopback_server.h"
#include "support/measure_command.h"
#include "support/tls_server.h"

extern char** environ;

namespace kurvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
namespace site = test::fixture_site;

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr auto kStartPatience = 5s;

// A free port on 127.0.0.1 at the moment of asking.
std::uint16_t FreePort()
{
    std::uint16_t port = 0;
    const int s = test::BindLoopback(port);
    close(s);
    return port;
}

bool Accepts(std::uint16_t port)
{
    const int s = test::ConnectLoopback(port);
    if (s >= 0)
        close(s);
    return s >= 0;
}

// nginx in the foreground in a folder of its own, serving root over HTTPS
// with HTTP/2, TLS 1.3 with tickets, and gzip for text; its access log has
// per request nginx's connection number, the protocol, the status and the URI.
class Nginx {
public:
    Nginx(const std::string& dir, const std::string& root) : dir_(dir)
    {
        fs::create_directories(dir + "/tmp");
        for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt) {
            port_ = FreePort();
            WriteConfig(root);
            Start();
        }
    }
    ~Nginx()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    bool Running() const { return pid_ > 0; }
    std::uint16_t Port() const { return port_; }
    std::string ErrorLog() const { return test::FileBytes(dir_ + "/error.log"); }
    // Each request's line, once nginx has written as many.
    std::vector<std::string> Requests(std::size_t count) const
    {
        std::vector<std::string> lines;
        for (auto waited = 0ms; waited < kStartPatience; waited += 20ms) {
            lines.clear();
            std::istringstream log(test::FileBytes(dir_ + "/access.log"));
            for (std::string line; std::getline(log, line);)
                lines.push_back(line);
            if (lines.size() >= count)
                break;
            std::this_thread::sleep_for(20ms);
        }
        return lines;
    }

private:
    void WriteConfig(const std::string& root) const
    {
        std::string config = R"(worker_processes 1;
pid @DIR@/nginx.pid;
error_log @DIR@/error.log;
events { worker_connections 64; }
http {
    include /etc/nginx/mime.types;
    types { application/manifest+json webmanifest; font/ttf ttf; image/avif avif; }
    default_type application/octet-stream;
    log_format detail '$connection $server_protocol $status $request_uri';
    access_log @DIR@/access.log detail;
    client_body_temp_path @DIR@/tmp/body;
    proxy_temp_path @DIR@/tmp/proxy;
    fastcgi_temp_path @DIR@/tmp/fastcgi;
    uwsgi_temp_path @DIR@/tmp/uwsgi;
    scgi_temp_path @DIR@/tmp/scgi;
    gzip on;
    gzip_min_length 1;
    gzip_types text/css application/javascript text/javascript image/svg+xml application/manifest+json;
    server {
        listen 127.0.0.1:@PORT@ ssl http2;
        ssl_certificate @CERT@;
        ssl_certificate_key @KEY@;
        ssl_protocols TLSv1.3;
        ssl_session_tickets on;
        root @ROOT@;
    }
}
)";
        const test::TestCertificates& certificates = test::SharedCertificates();
        const std::pair<std::string, std::string> values[] = {{"@DIR@", dir_},
                                                              {"@PORT@", std::to_string(port_)},
                                                              {"@CERT@", certificates.GoodCert()},
                                                              {"@KEY@", certificates.GoodKey()},
                                                              {"@ROOT@", root}};
        for (const auto& [name, value] : values)
            for (std::size_t at; (at = config.find(name)) != std::string::npos;)
                config.replace(at, name.size(), value);
        std::ofstream(dir_ + "/nginx.conf") << config;
    }

    void Start()
    {
        const std::string prefix = dir_ + "/";
        const std::string config = dir_ + "/nginx.conf";
        std::vector<std::string> words = {kNginx, "-p", prefix, "-c", config, "-g", "daemon off;"};
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, kNginx, nullptr, nullptr, argv.data(), environ) != 0)
            return;
        for (auto waited = 0ms; waited < kStartPatience; waited += 20ms) {
            if (Accepts(port_)) {
                pid_ = pid;
                return;
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return;  // it gave up (the port was taken meanwhile, say)
            std::this_thread::sleep_for(20ms);
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }

    std::string dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// The site's files: each resource at its path without the query; the missing
// stylesheet stays missing.
void WriteSite(const std::string& root)
{
    for (const site::Resource& resource : site::Resources()) {
        if (resource.status != 200)
            continue;
        const fs::path file = root + resource.path.substr(0, resource.path.find('?'));
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << resource.body;
    }
}

const json& FetchOf(const json& run, const std::string& path)
{
    for (const json& fetch : run["fetches"])
        if (fetch["path"] == path)
            return fetch;
    throw std::runtime_error("not fetched: " + path);
}

TEST(NginxSite, OneHttp2ConnectionCarriesTheSiteWithGzipDecodedAndEveryByteAccountedFor)
{
    if (!fs::exists(kNginx))
        GTEST_SKIP() << "nginx is not installed (" << kNginx << ")";
    test::TemplateDir work;
    // nginx's workers may run as another user: they must reach the files.
    fs::permissions(work.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    const std::string root = work.Path() + "/root";
    WriteSite(root);
    Nginx nginx(work.Path() + "/nginx", root);
    ASSERT_TRUE(nginx.Running()) << nginx.ErrorLog();

    const std::string origin = "https://127.0.0.1:" + std::to_string(nginx.Port());
    const test::CommandOutcome outcome = test::RunMeasureCommand(
        work.Path(), {"--json", "--resources", "all", "--cacert", test::SharedCertificates().CaFile(),
                      origin + std::string(site::kPagePath)});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    const json run = json::parse(outcome.out);

    EXPECT_EQ(test::FetchedPaths(run), test::EachOnce(site::ExpectedPaths()));
    // The page's connection carries everything; beside it only the spare a browser
    // starts, closed without a request, and the manifest's, which goes without credentials.
    std::map<std::int64_t, std::set<std::string>> carried;
    for (const json& fetch : run["fetches"])
        carried[fetch["connection"].get<std::int64_t>()].insert(fetch["path"].get<std::string>());
    ASSERT_EQ(run["connections"].size(), 3u);
    ASSERT_EQ(carried.size(), 2u);
    const auto manifest = std::ranges::find_if(
        carried, [](const auto& entry) { return entry.second.count("/site/a/app.webmanifest") > 0; });
    ASSERT_NE(manifest, carried.end());
    EXPECT_EQ(manifest->second.size(), 1u);
    const std::int64_t main =
        carried.begin()->first == manifest->first ? carried.rbegin()->first : carried.begin()->first;
    const json* found = nullptr;
    for (const json& each : run["connections"])
        if (each["id"] == main)
            found = &each;
    ASSERT_NE(found, nullptr);
    const json& connection = *found;
    EXPECT_EQ(connection["protocol"], "h2");
    EXPECT_EQ(connection["tls"]["version"], "TLSv1.3");
    EXPECT_EQ(connection["tls"]["alpn"], "h2");
    EXPECT_EQ(connection["fetches"], run["fetches"].size() - 1);
    for (const json& fetch : run["fetches"]) {
        SCOPED_TRACE(fetch["path"].get<std::string>());
        EXPECT_EQ(fetch["status"], fetch["path"] == "/site/a/css/missing.css" ? 404 : 200);
        EXPECT_EQ(fetch["complete"], true);
        EXPECT_EQ(fetch["decoding_problem"], nullptr);
        EXPECT_EQ(fetch["connection"] == connection["id"], fetch["path"] != "/site/a/app.webmanifest");
        EXPECT_EQ(fetch["protocol"], "h2");
    }
    // Text came compressed (fewer bytes than the file, frames and head included) and was
    // decoded: the stylesheets' url()s and @imports were fetched above.
    for (const std::string& text :
         {std::string("/site/a/js/app.js"), std::string("/site/a/css/main.css"), std::string(site::kPagePath)}) {
        SCOPED_TRACE(text);
        EXPECT_LT(FetchOf(run, text)["received"].get<std::size_t>(), site::Find(text)->body.size());
    }
    test::ExpectFetchesAndOverheadsMakeTheTotals(run);

    // nginx saw each request once over HTTP/2, all but the manifest on one connection.
    std::set<std::string> connections;
    std::map<std::string, int> uris;
    for (const std::string& line : nginx.Requests(run["fetches"].size())) {
        std::istringstream fields(line);
        std::string number;
        std::string protocol;
        std::string status;
        std::string uri;
        fields >> number >> protocol >> status >> uri;
        connections.insert(number);
        ++uris[uri];
        EXPECT_EQ(protocol, "HTTP/2.0") << line;
    }
    EXPECT_EQ(connections.size(), 2u);
    EXPECT_EQ(uris, test::EachOnce(site::ExpectedPaths()));
}

}  // namespace
}  // namespace kurvane

// A TLS server on the loopback inside the test process (OpenSSL), with
// certificates made when the tests run: a CA, a leaf it signed for localhost,
// 127.0.0.1 and ::1, a leaf for another name, and a self-signed leaf. It counts
// the raw bytes of each TCP connection, so a client's counts can be held
// against them exactly, and it can misbehave in the handshake on purpose.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kurvane::test {

// The certificates of one test run, as PEM files in a temporary directory.
class TestCertificates {
public:
    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    std::string CaFile() const { return dir_ + "/ca.pem"; }
    // Certificate and key files of each leaf.
    std::string GoodCert() const { return dir_ + "/good.pem"; }
    std::string GoodKey() const { return dir_ + "/good.key"; }
    std::string OtherNameCert() const { return dir_ + "/other.pem"; }
    std::string OtherNameKey() const { return dir_ + "/other.key"; }
    std::string SelfSignedCert() const { return dir_ + "/self.pem"; }
    std::string SelfSignedKey() const { return dir_ + "/self.key"; }
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
};

// The certificates shared by every test of the process (made once, on first use).
const TestCertificates& SharedCertificates();

struct TlsExchange {
    std::string request;  // the decrypted request
    std::int64_t wireReceived = 0;  // every byte the server read from the TCP socket
    std::int64_t wireSent = 0;  // every byte it wrote to it
    std::string version;  // "TLSv1.3"; empty when the handshake did not complete
};

class TlsServer {
public:
    enum class Behaviour {
        Serve,  // handshake, read the request, answer, close_notify, close
        Alert,  // refuse the client's hello with a fatal handshake_failure alert
        Reset,  // read the client's hello, then reset the connection
        Stall,  // read the client's hello, then say nothing until the client goes
    };
    using Responder = std::function<std::string(const std::string& request)>;

    struct Options {
        std::string cert;  // PEM files of the leaf the server presents
        std::string key;
        Behaviour behaviour = Behaviour::Serve;
        bool ipv6 = false;  // listen on ::1 instead of 127.0.0.1
        std::size_t writeBlock = 64 * 1024;  // plaintext per SSL_write
    };

    TlsServer(Options options, Responder responder);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string PortText() const { return std::to_string(port_); }
    // A connection's exchange is there once the client has seen it closed;
    // after a client gives up first, wait for the server to finish with it.
    std::vector<TlsExchange> Exchanges() const;
    std::vector<TlsExchange> WaitForExchanges(std::size_t count) const;

private:
    void Serve();
    void Handle(int connection);
    TlsExchange Converse(int connection);
    void Record(const TlsExchange& exchange);

    Options options_;
    Responder responder_;
    void* context_ = nullptr;  // SSL_CTX
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;
    std::vector<TlsExchange> exchanges_;
    std::thread thread_;
    std::vector<std::thread> handlers_;  // one per connection, joined at the end
};

}  // namespace kurvane::test

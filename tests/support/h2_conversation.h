// One HTTP/2 connection served with nghttp2 over a TLS stream, with the
// misbehaviours H2Server's options ask for.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "support/h2_server.h"
#include "support/tls_stream.h"

namespace kurvane::test {

// What a conversation needs of its server and its connection's record.
struct H2Hooks {
    const H2Server::Options& options;
    std::function<H2Answer(const RequestHead& request)> answer;
    std::function<std::optional<H2Server::Reset>(const std::string& path)> resetFor;
    std::function<std::size_t(ServedRequest request)> record;  // gives the request's index in the connection
    std::function<void(std::size_t index)> answered;
    std::function<void(std::size_t open)> openStreams;
    const std::atomic<bool>& stopping;
};

// Returns when the client goes, the session ends (GOAWAY), a rule closes the connection, or stopping is set.
void ServeH2(TlsStream& stream, const H2Hooks& hooks);

}  // namespace kurvane::test

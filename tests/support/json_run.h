// What the tests of a browser's transport hold every run of kurvane-measure
// --json to: its bytes add up, fetch by fetch and connection by connection.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace kurvane::test {

// Each fetch's bytes plus each connection's overhead make the run's totals,
// exactly, each way; every fetch names a connection of the run, and every
// connection's bytes are its fetches' plus its overhead. For runs in which no
// request went again (JSON names only the connection that answered a fetch).
inline void ExpectFetchesAndOverheadsMakeTheTotals(const nlohmann::json& run)
{
    std::map<std::int64_t, std::int64_t> sentOn;
    std::map<std::int64_t, std::int64_t> receivedOn;
    std::int64_t sent = 0;
    std::int64_t received = 0;
    for (const nlohmann::json& fetch : run["fetches"]) {
        sent += fetch["sent"].get<std::int64_t>();
        received += fetch["received"].get<std::int64_t>();
        if (!fetch["connection"].is_null()) {
            sentOn[fetch["connection"].get<std::int64_t>()] += fetch["sent"].get<std::int64_t>();
            receivedOn[fetch["connection"].get<std::int64_t>()] += fetch["received"].get<std::int64_t>();
        }
    }
    std::set<std::int64_t> ids;
    for (const nlohmann::json& connection : run["connections"]) {
        const std::int64_t id = connection["id"].get<std::int64_t>();
        ids.insert(id);
        sent += connection["overhead_sent"].get<std::int64_t>();
        received += connection["overhead_received"].get<std::int64_t>();
        EXPECT_EQ(connection["sent"], sentOn[id] + connection["overhead_sent"].get<std::int64_t>())
            << "connection " << id;
        EXPECT_EQ(connection["received"], receivedOn[id] + connection["overhead_received"].get<std::int64_t>())
            << "connection " << id;
    }
    for (const auto& [id, bytes] : sentOn)
        EXPECT_TRUE(ids.contains(id)) << "a fetch names connection " << id << ", which the run does not list";
    EXPECT_EQ(run["sent"], sent);
    EXPECT_EQ(run["received"], received);
}

// The paths the run fetched, each with how often.
inline std::map<std::string, int> FetchedPaths(const nlohmann::json& run)
{
    std::map<std::string, int> times;
    for (const nlohmann::json& fetch : run["fetches"])
        ++times[fetch["path"].get<std::string>()];
    return times;
}

inline std::map<std::string, int> EachOnce(const std::set<std::string>& paths)
{
    std::map<std::string, int> times;
    for (const std::string& path : paths)
        times[path] = 1;
    return times;
}

}  // namespace kurvane::test

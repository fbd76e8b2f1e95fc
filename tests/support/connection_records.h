// What a test server keeps of its connections, shared between the connections'
// threads and the test's: one record a connection in the order accepted, each
// changed under a lock, and waits for the records to reach a state.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace kurvane::test {

// Record has `bool closed` and a `requests` vector.
template <typename Record>
class ConnectionRecords {
public:
    static constexpr std::chrono::seconds kPatience{5};  // the longest a test waits for a server

    // Makes the record of the connection accepted as number index.
    void Open(std::size_t index)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.resize(std::max(records_.size(), index + 1));
    }

    void Update(std::size_t index, const std::function<void(Record&)>& change)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        change(records_[index]);
        changed_.notify_all();
    }

    std::vector<Record> All() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

    std::vector<Record> WaitForClosed(std::size_t count) const
    {
        return WaitUntil([count](const std::vector<Record>& records) {
            return static_cast<std::size_t>(std::count_if(records.begin(), records.end(),
                                                          [](const Record& record) { return record.closed; })) >= count;
        });
    }

    std::vector<Record> WaitForRequests(std::size_t count) const
    {
        return WaitUntil([count](const std::vector<Record>& records) {
            std::size_t requests = 0;
            for (const Record& record : records)
                requests += record.requests.size();
            return requests >= count;
        });
    }

private:
    std::vector<Record> WaitUntil(const std::function<bool(const std::vector<Record>&)>& enough) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, kPatience, [this, &enough] { return enough(records_); });
        return records_;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Record> records_;
};

}  // namespace kurvane::test

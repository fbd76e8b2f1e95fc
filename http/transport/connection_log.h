// The connections a measurement opened, numbered in the order they were made,
// with what each carried by the time it closed. Safe to share between threads.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "http/transport/connection_record.h"

namespace kurvane {

class ConnectionLog {
public:
    // Keeps the record and answers its number.
    int Add(ConnectionRecord record);
    void Update(int id, const std::function<void(ConnectionRecord&)>& change);
    std::vector<ConnectionRecord> Records() const;

private:
    mutable std::mutex mutex_;
    std::vector<ConnectionRecord> records_;
};

}  // namespace kurvane

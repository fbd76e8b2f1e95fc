/*
 * Records are kept in one vector under a mutex, and a record's id is its position plus one.
 */
#include "http/transport/connection_log.h"

namespace kurvane {

int ConnectionLog::Add(ConnectionRecord record)
{
    const std::lock_guard lock(mutex_);
    record.id = static_cast<int>(records_.size()) + 1;
    records_.push_back(std::move(record));
    return records_.back().id;
}

void ConnectionLog::Update(int id, const std::function<void(ConnectionRecord&)>& change)
{
    const std::lock_guard lock(mutex_);
    // Ids outside 1 to size, such as 0, are ignored; change runs while the lock is held.
    if (id >= 1 && id <= static_cast<int>(records_.size()))
        change(records_[static_cast<std::size_t>(id - 1)]);
}

std::vector<ConnectionRecord> ConnectionLog::Records() const
{
    const std::lock_guard lock(mutex_);
    return records_;
}

}  // namespace kurvane

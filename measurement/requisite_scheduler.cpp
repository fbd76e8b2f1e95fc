#include "measurement/requisite_scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "page/page_text.h"

namespace kurvane {

namespace {

using Clock = std::chrono::steady_clock;

bool Past(const std::optional<Clock::time_point>& deadline) { return deadline && Clock::now() >= *deadline; }

// What a fetched requisite brings in: the stylesheet's or frame's own requisites.
std::vector<Requisite> Follow(RequisiteResult& result, RequisiteFinder& finder)
{
    std::vector<Requisite> more;
    if (IsParsed(result.requisite.kind) && !result.bodyUsable)
        more = finder.Failed(result.requisite.url);
    else if (result.requisite.kind == RequisiteKind::Document)
        more = finder.Fetched(result.requisite.url,
                              DocumentInUtf8(std::move(result.body), result.fetches.back().contentType));
    else if (result.requisite.kind == RequisiteKind::Stylesheet)
        more = finder.Fetched(result.requisite.url, result.body);
    std::string().swap(result.body);
    return more;
}

// Workers take requisites from one ordered ready queue; results reach the
// caller in discovery order, so the output does not depend on how many run at
// once. Stylesheets and frame documents are first in the queue and reach the
// finder as soon as those found before them have: what they bring in (an
// @import, the images the rules name) is then found while images are still
// arriving. The finder sees them in discovery order all the same, and images
// tell it nothing, so it finds the same list. Under a time limit the queue is
// in plain discovery order, so that what is left unfetched is the end of the list.
class Scheduler {
public:
    Scheduler(RequisiteFinder& finder, const RequisiteFetcher& fetch, const SchedulerSetup& setup)
        : finder_(finder), fetch_(fetch), setup_(setup), ready_(ReadyOrder{this, !setup.deadline})
    {
    }

    RequisiteRunEnd Run(std::vector<Requisite> first, const std::function<void(RequisiteResult&)>& taken)
    {
        {
            const std::lock_guard lock(mutex_);
            Append(std::move(first));
        }
        const RequisiteRunEnd end = TakeInOrder(taken);
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        workToDo_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
        return end;
    }

private:
    struct Slot {
        Requisite requisite;
        Clock::time_point found;  // when it was found: it waits from then on
        bool started = false;
        bool done = false;
        bool followed = false;  // what it brings in has gone to the finder
        RequisiteResult result{};
    };

    // Stylesheets and documents ahead of the rest (when ahead), else in discovery order.
    struct ReadyOrder {
        const Scheduler* scheduler;
        bool ahead;
        bool operator()(std::size_t a, std::size_t b) const
        {
            if (ahead && scheduler->Parsed(a) != scheduler->Parsed(b))
                return scheduler->Parsed(a);
            return a < b;
        }
    };

    bool Parsed(std::size_t index) const { return IsParsed(slots_[index].requisite.kind); }
    bool Ahead() const { return ready_.key_comp().ahead; }

    // Workers start as requisites wait for one, up to the number allowed at
    // once; the lock is held.
    void Append(std::vector<Requisite> more)
    {
        for (Requisite& requisite : more) {
            slots_.push_back(Slot{std::move(requisite), Clock::now()});
            ready_.insert(slots_.size() - 1);
            if (idle_ == 0 && static_cast<int>(workers_.size()) < std::max(setup_.parallel, 1))
                workers_.emplace_back([this] { Work(); });
            else
                workToDo_.notify_one();
        }
    }

    // The next requisite to start; none once the time limit has passed.
    std::optional<std::size_t> NextToStart()
    {
        if (ready_.empty() || Past(setup_.deadline))
            return std::nullopt;
        const std::size_t index = *ready_.begin();
        ready_.erase(ready_.begin());
        return index;
    }

    void Work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            std::optional<std::size_t> index;
            ++idle_;
            workToDo_.wait(lock, [&] { return stopping_ || (index = NextToStart()).has_value(); });
            --idle_;
            if (stopping_)
                return;
            Slot& slot = slots_[*index];
            slot.started = true;
            lock.unlock();
            RequisiteResult result = fetch_(slot.requisite, slot.found);
            lock.lock();
            slot.result = std::move(result);
            slot.done = true;
            // Only a result that lets the taker move on is worth waking it for.
            if (*index == nextToTake_ || (Ahead() && Parsed(*index)))
                resultReady_.notify_one();
        }
    }

    // Hands what the done stylesheets and documents bring in to the finder, in
    // discovery order, as far as they are done; the lock is held on entry and exit.
    void FollowAhead(std::unique_lock<std::mutex>& lock)
    {
        while (Followable())
            FollowSlot(nextToFollow_, lock);
    }

    // Whether the first stylesheet or document not yet followed is done; moves the cursor to it.
    bool Followable()
    {
        while (nextToFollow_ < slots_.size() && (slots_[nextToFollow_].followed || !Parsed(nextToFollow_)))
            ++nextToFollow_;
        return nextToFollow_ < slots_.size() && slots_[nextToFollow_].done;
    }

    void FollowSlot(std::size_t index, std::unique_lock<std::mutex>& lock)
    {
        RequisiteResult& result = slots_[index].result;
        lock.unlock();
        std::vector<Requisite> more = Follow(result, finder_);
        lock.lock();
        slots_[index].followed = true;
        Append(std::move(more));
    }

    RequisiteRunEnd TakeInOrder(const std::function<void(RequisiteResult&)>& taken)
    {
        std::unique_lock lock(mutex_);
        for (std::size_t& next = nextToTake_; next < slots_.size(); ++next) {
            // Done, or never to be started: the time limit has passed.
            const auto settled = [&] { return slots_[next].done || (!slots_[next].started && Past(setup_.deadline)); };
            const auto ready = [&] { return settled() || (Ahead() && Followable()); };
            do {
                if (setup_.deadline)
                    resultReady_.wait_until(lock, *setup_.deadline, ready);
                resultReady_.wait(lock, ready);
                if (Ahead())
                    FollowAhead(lock);
            } while (!settled());
            if (!slots_[next].done)
                return {true, slots_.size() - next};
            if (!slots_[next].followed)
                FollowSlot(next, lock);
            RequisiteResult result = std::move(slots_[next].result);
            lock.unlock();
            taken(result);
            lock.lock();
        }
        return {};
    }

    RequisiteFinder& finder_;
    const RequisiteFetcher& fetch_;
    const SchedulerSetup& setup_;
    std::mutex mutex_;
    std::condition_variable workToDo_;  // workers wait for requisites to fetch
    std::condition_variable resultReady_;  // the taker waits for the next result in order
    std::deque<Slot> slots_;  // references stay valid as it grows
    std::set<std::size_t, ReadyOrder> ready_;  // found and not yet started, in the order to start them
    std::size_t nextToFollow_ = 0;  // every stylesheet and document before it has been followed
    std::size_t nextToTake_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    int idle_ = 0;  // workers waiting for a requisite to start
};

}  // namespace

bool IsParsed(RequisiteKind kind) { return kind == RequisiteKind::Stylesheet || kind == RequisiteKind::Document; }

RequisiteRunEnd FetchAllRequisites(std::vector<Requisite> first, RequisiteFinder& finder, const RequisiteFetcher& fetch,
                                   const SchedulerSetup& setup, const std::function<void(RequisiteResult&)>& taken)
{
    return Scheduler(finder, fetch, setup).Run(std::move(first), taken);
}

}  // namespace kurvane

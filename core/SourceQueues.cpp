#include "SourceQueues.h"

#include <map>

#include "Errors.h"
#include "ItemSources.h"
#include "Log.h"

void (*GatheringThreadBeginHook)() = nullptr;
void (*GatheringThreadEndHook)() = nullptr;

namespace {

// Trivially destructible, so that a thread ending while the program ends still finds it.
std::atomic<int> runningThreads{0};

DWORD ComModelOf(TSourceApartment Apartment) {
    return Apartment == TSourceApartment::Multithreaded ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED;
}

}  // namespace

TGatheringThreadScope::TGatheringThreadScope(TSourceApartment Apartment) {
    // Background mode is refused on some systems (and under Wine); the lowest priority then
    // keeps the collection out of the window thread's way.
    if (!SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN))
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
    com_.emplace(ComModelOf(Apartment));
    if (void (*begin)() = GatheringThreadBeginHook; begin && com_->ok()) begin();
}

TGatheringThreadScope::~TGatheringThreadScope() {
    // What the routines keep per thread (COM objects among it) goes while COM still runs.
    if (void (*end)() = GatheringThreadEndHook; end && com_->ok()) end();
}

// ---- the source's thread --------------------------------------------------------------------

class TSourceQueue::TWorker : public TThread {
public:
    explicit TWorker(TSourceQueue& Queue) : queue_(Queue) { ++runningThreads; }

protected:
    void Execute() override {
        const TGatheringThreadScope scope(queue_.Source().Apartment);
        TSourceTask task;
        while (queue_.TakeNext(task)) {
            queue_.Run(task);
            // What the task holds goes here, not under the queue's lock.
            task = TSourceTask{};
        }
    }
    void DoTerminate() override { --runningThreads; }

private:
    TSourceQueue& queue_;
};

// ---- the queue --------------------------------------------------------------------------------

TSourceQueue::TSourceQueue(TItemSource Source)
    : source_(std::move(Source)), work_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    if (!work_.valid()) RaiseLastOSError(L"TSourceQueue");
}

TSourceQueue::~TSourceQueue() = default;

void TSourceQueue::Post(TSourceTask Task) {
    std::vector<TSourceTask> dropped;  // released outside the lock
    {
        const std::lock_guard<std::mutex> guard(lock_);
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (it->Collection->Closed()) {
                dropped.push_back(std::move(*it));
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
        queue_.push_back(std::move(Task));
        if (!worker_) {
            auto made = std::make_unique<TWorker>(*this);
            made->Start();
            made->Detach();  // it frees itself when it ends
            worker_ = made.release();
        }
    }
    SetEvent(work_.get());
}

bool TSourceQueue::TakeNext(TSourceTask& Task) {
    while (true) {
        std::vector<TSourceTask> dropped;
        {
            const std::lock_guard<std::mutex> guard(lock_);
            while (!queue_.empty() && queue_.front().Collection->Closed()) {
                dropped.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            if (!queue_.empty()) {
                Task = std::move(queue_.front());
                queue_.pop_front();
                running_ = true;
                since_ = Task.Collection->Now();
                return true;
            }
            if (users_ <= 0) {
                // From here a post starts a new thread; this one only ends.
                worker_ = nullptr;
                return false;
            }
        }
        dropped.clear();
        WaitForSingleObject(work_.get(), INFINITE);
    }
}

void TSourceQueue::Run(TSourceTask& Task) {
    const DWORD start = GetTickCount();
    {
        const TCurrentSource current(source_.Name);
        Task.Collection->Gather(Task.Index);
    }
    const bool inTime = GetTickCount() - start < Task.Collection->PatienceMs();
    {
        // Free before the collection hears of it: the item after this one finds the source
        // idle.
        const std::lock_guard<std::mutex> guard(lock_);
        running_ = false;
        if (inTime) late_ = false;
    }
    Task.Collection->Done(Task.Index);
}

bool TSourceQueue::TryRunHere(TSourceTask Task) {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        if (running_ || !queue_.empty()) return false;
        running_ = true;
        since_ = Task.Collection->Now();
    }
    Run(Task);
    return true;
}

bool TSourceQueue::Idle() const {
    const std::lock_guard<std::mutex> guard(lock_);
    if (running_) return false;
    for (const TSourceTask& task : queue_)
        if (!task.Collection->Closed()) return false;
    return true;
}

bool TSourceQueue::Late() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return late_;
}

void TSourceQueue::MarkLate() {
    const std::lock_guard<std::mutex> guard(lock_);
    late_ = true;
}

void TSourceQueue::KeepsUp() {
    const std::lock_guard<std::mutex> guard(lock_);
    late_ = false;
}

bool TSourceQueue::Busy(std::uint32_t& Since) const {
    const std::lock_guard<std::mutex> guard(lock_);
    Since = since_;
    return running_;
}

void TSourceQueue::AddUser() {
    const std::lock_guard<std::mutex> guard(lock_);
    ++users_;
}

void TSourceQueue::RemoveUser() {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        if (users_ > 0) --users_;
        if (users_ > 0) return;
    }
    // An idle thread ends now.
    SetEvent(work_.get());
}

// ---- the queues of the run ------------------------------------------------------------------------

namespace {

struct TQueues {
    std::mutex Lock;
    // Node-based: a queue keeps its address while others are added.
    std::map<std::wstring, std::unique_ptr<TSourceQueue>> ByName;
};

// Never freed, so that a routine left running finds its queue while the program ends.
TQueues& Queues() {
    static TQueues* const queues = new TQueues;
    return *queues;
}

}  // namespace

TSourceQueue& SourceQueue(const TItemSource& Source) {
    TQueues& queues = Queues();
    const std::lock_guard<std::mutex> guard(queues.Lock);
    std::unique_ptr<TSourceQueue>& queue = queues.ByName[Source.Name];
    if (!queue) queue = std::make_unique<TSourceQueue>(Source);
    return *queue;
}

int SourceThreadsRunning() { return runningThreads.load(); }

void ForgetLateSources() {
    TQueues& queues = Queues();
    const std::lock_guard<std::mutex> guard(queues.Lock);
    for (const auto& [name, queue] : queues.ByName) queue->KeepsUp();
}

#include "WriteBehind.h"

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "Errors.h"
#include "Threads.h"

namespace {

// Trivially destructible, so that a writer ending while the program ends still finds it.
std::atomic<int> runningWriters{0};

}  // namespace

class TWriteBehind::TWorker : public TThread {
public:
    explicit TWorker(TWriteBehind& Writer) : writer_(Writer) { ++runningWriters; }

protected:
    void Execute() override {
        TTask task;
        while (writer_.TakeNext(task)) {
            task();
            // What the task holds goes here, not under the writer's lock.
            task = nullptr;
        }
    }
    void DoTerminate() override { --runningWriters; }

private:
    TWriteBehind& writer_;
};

TWriteBehind::TWriteBehind(std::size_t MaxWaitingBytes)
    : maxWaitingBytes_(MaxWaitingBytes), idle_(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {
    if (!idle_.valid()) RaiseLastOSError(L"TWriteBehind");
}

TWriteBehind::~TWriteBehind() = default;

bool TWriteBehind::Post(TTask Task, std::size_t Bytes) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (!queue_.empty() && (Bytes > maxWaitingBytes_ || waitingBytes_ > maxWaitingBytes_ - Bytes)) return false;
    queue_.push_back(TWaiting{std::move(Task), Bytes});
    waitingBytes_ += Bytes;
    ResetEvent(idle_.get());
    if (!working_) {
        auto made = std::make_unique<TWorker>(*this);
        made->Start();
        made->Detach();  // it frees itself when it ends
        made.release();
        working_ = true;
    }
    return true;
}

bool TWriteBehind::TakeNext(TTask& Task) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (queue_.empty()) {
        // From here a post starts a new thread; this one only ends.
        working_ = false;
        SetEvent(idle_.get());
        return false;
    }
    Task = std::move(queue_.front().Task);
    waitingBytes_ -= queue_.front().Bytes;
    queue_.pop_front();
    return true;
}

bool TWriteBehind::Flush(DWORD TimeoutMs) { return WaitForSingleObject(idle_.get(), TimeoutMs) == WAIT_OBJECT_0; }

// ---- the writers of the run ----------------------------------------------------------------

namespace {

struct TWriters {
    std::mutex Lock;
    std::map<std::wstring, std::unique_ptr<TWriteBehind>> ByServer;
};

// Never freed, so that a task still running while the program ends finds its writer.
TWriters& Writers() {
    static TWriters* const writers = new TWriters;
    return *writers;
}

}  // namespace

TWriteBehind& ServerWriter(const std::wstring& Server) {
    TWriters& writers = Writers();
    const std::lock_guard<std::mutex> guard(writers.Lock);
    std::unique_ptr<TWriteBehind>& writer = writers.ByServer[Server];
    if (!writer) writer = std::make_unique<TWriteBehind>(kServerWriterBound);
    return *writer;
}

bool FlushServerWriters(DWORD TimeoutMs) {
    std::vector<TWriteBehind*> all;
    {
        TWriters& writers = Writers();
        const std::lock_guard<std::mutex> guard(writers.Lock);
        for (const auto& [server, writer] : writers.ByServer) all.push_back(writer.get());
    }
    const DWORD start = GetTickCount();
    for (TWriteBehind* writer : all) {
        const DWORD spent = GetTickCount() - start;
        if (!writer->Flush(spent >= TimeoutMs ? 0 : TimeoutMs - spent)) return false;
    }
    return true;
}

int WriterThreadsRunning() { return runningWriters.load(); }

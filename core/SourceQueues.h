// The queues of the sources items are gathered from (TItemSource, ItemTypes.h).
//
// The providers keep state between collections (samples, histories, connections) without
// locks of their own, and a source that does not answer keeps its routine waiting. So each
// source has one queue, for the whole run, and one thread that gathers the items posted to
// it one at a time, in the order they were posted, whichever collection posted them: no
// two routines of one source ever run at once, and a source that hangs holds its own queue
// and nothing else. The thread runs while the source has items to gather and a collection
// uses it, and ends when neither holds any more. The items that read this computer only
// (the source "") have no thread of their own: the collection thread gathers them itself
// (TryRunHere), one at a time across collection threads too.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "ComHandles.h"
#include "ItemTypes.h"
#include "Threads.h"

// What a collection hands the source threads: its items, by index.
class TCollectionItems {
public:
    virtual ~TCollectionItems() = default;
    // Gathers item Index, when it is still to be gathered, and keeps its result. Runs on
    // the source's thread; must not raise.
    virtual void Gather(std::int32_t Index) = 0;
    // Item Index is back from its source, which is free for the next task by now (also when
    // it was not gathered after all).
    virtual void Done(std::int32_t Index) = 0;
    // The collection has been stopped: its items are no longer gathered.
    virtual bool Closed() const = 0;
    // The collection's tick count (GetTickCount, or the tests' own).
    virtual std::uint32_t Now() const = 0;
    // How long the collection waits for an item of a source that keeps up.
    virtual DWORD PatienceMs() const = 0;
};

struct TSourceTask {
    std::shared_ptr<TCollectionItems> Collection;
    std::int32_t Index = 0;
};

class TSourceQueue {
public:
    explicit TSourceQueue(TItemSource Source);
    ~TSourceQueue();
    TSourceQueue(const TSourceQueue&) = delete;
    TSourceQueue& operator=(const TSourceQueue&) = delete;

    const TItemSource& Source() const { return source_; }
    // Queues Task behind the source's earlier tasks, and starts the source's thread when
    // none runs. Tasks of collections stopped meanwhile are dropped.
    void Post(TSourceTask Task);
    // Gathers Task on the calling thread, when nothing is queued and no routine is under
    // way; false, and nothing runs, while another thread runs a routine of the source.
    bool TryRunHere(TSourceTask Task);
    // Nothing queued and no routine under way.
    bool Idle() const;
    // Its last item came late: a collection went on without it. Only a routine that answers
    // within its collection's patience again makes the source one to wait for.
    bool Late() const;
    void MarkLate();
    void KeepsUp();
    // Whether a routine is under way, and since which tick of its collection's clock.
    bool Busy(std::uint32_t& Since) const;
    // A collection uses the source (it shows items of it), or no longer does. The thread
    // ends once no collection uses the source and its queue is empty.
    void AddUser();
    void RemoveUser();

private:
    class TWorker;
    // Runs on the source's thread: the tasks, one after another, until none is left and
    // the source has no user. False when the thread is to end.
    bool TakeNext(TSourceTask& Task);
    // Gathers a task taken, and hands it back to its collection once the source is free.
    void Run(TSourceTask& Task);

    const TItemSource source_;
    mutable std::mutex lock_;  // guards everything below
    std::deque<TSourceTask> queue_;
    int users_ = 0;
    bool running_ = false;
    bool late_ = false;
    std::uint32_t since_ = 0;
    TWorker* worker_ = nullptr;  // the thread while it takes tasks; it frees itself
    UniqueHandle work_;          // auto-reset: a task was posted, or the last user left
};

// The queue of Source, made on first use and kept for the whole run: a routine left
// running finds its queue while the program ends.
TSourceQueue& SourceQueue(const TItemSource& Source);

// Source threads whose thread has not ended yet.
int SourceThreadsRunning();
// Every source counts as one that keeps up again (tests that make sources late one after
// another).
void ForgetLateSources();

// Run on every thread that gathers items (the collection threads and the source threads)
// once it has initialised COM: the first before its first item, the second before it
// uninitialises COM, so that what the routines keep per thread (COM objects among it) goes
// while COM still runs there. None: nothing is run.
extern void (*GatheringThreadBeginHook)();
extern void (*GatheringThreadEndHook)();

// What a thread that gathers items has for its life: the lowest priority the system grants
// it, COM in the given apartment, and the providers' per-thread set-up (the hooks above).
class TGatheringThreadScope {
public:
    explicit TGatheringThreadScope(TSourceApartment Apartment);
    ~TGatheringThreadScope();
    TGatheringThreadScope(const TGatheringThreadScope&) = delete;
    TGatheringThreadScope& operator=(const TGatheringThreadScope&) = delete;

private:
    std::optional<ComInitialization> com_;
};

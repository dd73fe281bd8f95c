// The collection thread: decides which items of the shown page are due and has them
// gathered, in the order of their lines. It owns nothing of the configuration. The window
// thread hands it private copies of the items (through the count and fetch hooks) and
// stores its results (through the store hook) whenever it exchanges with the thread: at
// every tick, after a relayout or a page change, and when the thread asks for it. Between
// exchanges the thread works from its copies and its results wait in a tray, so a pass
// costs the window thread nothing.
//
// Each pass visits the due items in their order. The items that read this computer only
// are gathered by the thread itself; every other item is posted to the queue of its source
// (ItemSources.h, SourceQueues.h), where that source's thread gathers it. When the source
// is idle and keeps up, the pass waits for the item a short while (the patience): a source
// that answers in time keeps the order of the lines, and an item sees what the items
// before it set in this pass. A source that takes longer loses its place: the pass goes
// on, the item's result is kept when it comes, and the source is not waited for again
// until one of its items answers within the patience, so a slow source costs the other
// items the patience once. A line that reads a variable whose setter before it lost its
// place waits, still due, until that value has come (LineVariables.h). An item held back
// by a routine of its source that has run past the item time limit says so, once.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CollectorHooks.h"
#include "ItemCollection.h"
#include "ItemTypes.h"
#include "Threads.h"

class TCollector;
class TSourceQueue;

using TCollectorCountProc = void (*)(TCollector* Sender, std::int32_t& Count);
using TCollectorItemProc = void (*)(TCollector* Sender, std::int32_t Index, TConfigItem& Item);
// Copies item Index into Item; false when it left Item as it was.
using TCollectorFetchProc = bool (*)(TCollector* Sender, std::int32_t Index, TConfigItem& Item);
// Runs on the thread that collected the item, with the work copy just collected.
using TCollectorReportProc = void (*)(TCollector* Sender, const TConfigItem& Item, const std::wstring& Text);

// Runs on the collection thread after each pass, in place of the pause between passes.
using TPassSleep = std::function<void(TCollector& Sender)>;

constexpr DWORD kCollectorPassSleepMs = 700;
// How long a stop waits for a thread that is still collecting.
constexpr DWORD kCollectorStopWaitMs = 3000;
// How long a pass waits for an item of a source that was idle before it goes on without
// it: ordinary calls on this computer fit well within it.
constexpr DWORD kSourcePatienceMs = 1000;

// Timing of the threads that StartCollector makes and StopCollector ends. Tests replace
// the tick source and the pause to step passes one by one.
struct TCollectorSettings {
    TTickSource Tick = nullptr;     // none: GetTickCount
    TPassSleep PassSleep;           // none: sleep PassSleepMs, waking at a stop or a reset
    DWORD PassSleepMs = kCollectorPassSleepMs;
    DWORD StopWaitMs = kCollectorStopWaitMs;
    DWORD PatienceMs = kSourcePatienceMs;
};
extern TCollectorSettings CollectorSettings;

class TCollector : public TThread {
public:
    explicit TCollector(const TCollectorSettings& Settings = CollectorSettings);
    ~TCollector() override;

    // Set by the window thread. Count, fetch and store run on the window thread (inside
    // Exchange).
    std::atomic<TCollectorCountProc> OnCountProc{nullptr};
    std::atomic<TCollectorFetchProc> OnFetchProc{nullptr};
    std::atomic<TCollectorItemProc> OnStoreProc{nullptr};
    // Report runs on the thread that collected the item.
    void SetReportProc(TCollectorReportProc Proc);

    // Clears the hooks and closes the collection: nothing it gathers later is kept or
    // reported, and its items still queued at their sources are dropped.
    void ClearHooks();

    // Window thread. Hands the results waiting in the tray to the store hook, in the order
    // they were collected, then gives the thread fresh copies of all items through the
    // count and fetch hooks. A result whose copy was taken before the last ResetTimes is
    // stored as never collected, so a relayout makes every item due whatever was in
    // flight. Returns the number of results handed to the store hook.
    std::size_t Exchange();
    // Window thread, after every item's LastTick was reset to 0: as Exchange, with every
    // result collected from an earlier copy stored as never collected, and every variable
    // awaited anew from its setter. A thread that sleeps between passes wakes for a pass at
    // once, and the results of the pass that begins after the reset are announced to the
    // window thread (CollectorResultsHook) as a start's are.
    void ResetTimes();
    // Results collected and not yet exchanged.
    std::size_t ResultsWaiting() const;
    // Collection threads alive now, for tests that look for leaked threads.
    static int LiveCount() { return liveCount_.load(); }
    // Collection threads and source threads whose thread has not ended yet: each may still
    // run a gathering routine, or post one.
    static int RunningCount();

protected:
    void Execute() override;
    void DoTerminate() override;

private:
    // What the thread shares with the source threads, which may outlive it.
    class TShared;

    void RunPasses();
    void RunPass();
    // What the pass needs of a due item to have it collected.
    struct TDue {
        std::int32_t Index = 0;
        TItemSource Source;
        std::string Keyword;
    };
    // The first item from index From on that is collected now, due, not already posted and
    // not waiting for a variable. At is set to each index looked at, so that a failure
    // there is known.
    bool NextDueItem(std::int32_t From, std::int32_t& At, TDue& Due);
    // Posts the item to its source's queue; when the source keeps up, waits for its result
    // up to the patience. True when it was collected within that time.
    bool Collect(const TDue& Due);
    // The items waiting behind a routine of their source that has run past the item time
    // limit say so, once each until the source is free again.
    void ShowItemsHeld();
    void NoteHeld(std::int32_t Index, const TSourceQueue& Queue);
    // The sources of the items collected on the page shown: their queues keep a thread.
    void UseSources();
    void LeaveSources();
    void SyncExchange();

    TPassSleep passSleep_;
    std::shared_ptr<TShared> shared_;
    // Window thread: the copies the thread gave back at the last exchange, refilled at the
    // next one. Assignment into them keeps the memory of their strings, so the exchange at
    // every tick allocates next to nothing.
    std::vector<TConfigItem> spare_;
    // The results of the pass after the reset of this generation are announced.
    std::atomic<std::uint32_t> announce_{0};
    UniqueHandle reset_;                // signalled by ResetTimes, ends the pause between passes
    DWORD passSleepMs_ = kCollectorPassSleepMs;
    DWORD patienceMs_ = kSourcePatienceMs;
    // Collection thread only: the queues of the sources in use, by name, and the items
    // already said to be held back, by source.
    std::map<std::wstring, TSourceQueue*> used_;
    std::uint32_t usedRevision_ = 0;  // of the copies the sources in use were taken from
    std::int32_t usedPage_ = -1;
    std::map<std::wstring, std::set<std::int32_t>> heldShown_;
    std::set<std::wstring> heldNow_;  // the sources found held in this pass
    std::atomic<bool> counted_{false};  // counted among the running threads
    static std::atomic<int> liveCount_;
};

// The running collection thread, or none. Window thread only.
extern TCollector* CollectorThread;

// Runs on the window thread, posted by a new collection thread when its first pass left
// results: lets them be shown without waiting for the next tick. None: nothing is posted.
extern void (*CollectorResultsHook)();
// Runs on the window thread while a stop waits for a thread still collecting, whenever
// messages other than synchronised calls arrive: the window keeps painting (and taking
// input) through the wait. None: only the synchronised calls are served.
extern TServeStep CollectorStopServeHook;

// Stops a running thread, then starts a new one with the four hooks and its first copies
// of the items. A routine that a stopped thread left running keeps its source until it
// returns: the new thread's items of that source wait behind it (the providers' state has
// one user at a time), and all the others are gathered as usual.
void StartCollector();
// Clears the running thread's hooks and tells it to stop, then waits for it (serving its
// synchronised calls) up to CollectorSettings.StopWaitMs, which includes a routine of this
// computer's items that it runs; a thread still busy after that is left to end on its own
// and frees itself. Routines under way at the threads of other sources are not waited
// for. Nothing finished later is stored. True when the thread has ended (or none ran).
bool StopCollector();
// The stop at the program's end: stops the running thread as StopCollector does, then
// also waits for the collection threads that earlier stops left to end on their own and
// for the source threads, all within one CollectorSettings.StopWaitMs. True when no
// collection or source thread is left running.
bool StopAllCollectors();

// Window thread: the running thread's Exchange, or nothing without one.
void DeliverCollectedItems();
// Window thread, after a relayout reset every item's LastTick: the running thread's
// ResetTimes.
void CollectTimesReset();

#include "Collector.h"

#include <algorithm>
#include <limits>

#include "Checked.h"
#include "Errors.h"
#include "Includes.h"
#include "ItemSources.h"
#include "LineVariables.h"
#include "Log.h"
#include "SourceQueues.h"
#include "Templates.h"
#include "TimeLimits.h"
#include "Utils.h"
#include "WinHandles.h"
#include "WriteBehind.h"

TCollectorSettings CollectorSettings;
TCollector* CollectorThread = nullptr;
void (*CollectorResultsHook)() = nullptr;
TServeStep CollectorStopServeHook = nullptr;

std::atomic<int> TCollector::liveCount_{0};

namespace {

std::uint32_t SystemTick() { return GetTickCount(); }

// Collection threads whose thread has not ended. Trivially destructible, so that a thread
// left running that ends while the program ends still finds it.
std::atomic<int> runningThreads{0};

// The message of anything a pass step raised.
std::wstring CaughtText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return ExceptionText(e);
    } catch (...) {
        return L"Exception Unknown exception";
    }
}

// DATADUMP reads the live item array (through its "config" option): the results
// collected before it are stored first.
bool ReadsLiveItems(const std::string& Keyword) { return Keyword == "DATADUMP"; }

std::wstring LidOf(const TConfigItem& Item) { return GetItemOption(Item.Options, L"lid", Variant(L"")).ToText(); }

}  // namespace

// ---- what a collection shares with the source threads ------------------------------------

class TCollector::TShared : public TCollectionItems {
public:
    // A result in the tray: the work copy after its collection, and the generation of the
    // copies it was taken from.
    struct TCollected {
        std::int32_t Index = 0;
        std::uint32_t Generation = 0;
        std::uint64_t Sequence = 0;  // tells a result from the one that replaced it
        TConfigItem Item;
    };
    // What the store of a result taken from the tray writes, until the copies are fetched
    // again after it.
    struct TInTransit {
        std::int32_t Index = 0;
        std::uint32_t Generation = 0;
        std::uint32_t LastTick = 0;
        std::int32_t Hidden = 0;
        bool Collected = false;
    };
    // An item's state as the store of its latest result leaves it.
    struct TState {
        std::uint32_t LastTick = 0;
        std::int32_t Hidden = 0;
        bool Collected = false;
    };
    // An item posted to its source and not yet back.
    struct TPosted {
        TSourceQueue* Queue = nullptr;
        bool Started = false;  // its routine is under way
    };

    TShared(TTickSource Clock, std::shared_ptr<const TReloadedTexts> Texts, DWORD PatienceMs)
        : Clock(Clock), Texts(std::move(Texts)), Arrived(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          patienceMs_(PatienceMs) {
        if (!Arrived.valid()) RaiseLastOSError(L"TCollector");
        AwaitedSince = Clock();
    }

    // Guards everything below but Open.
    mutable std::mutex Lock;
    std::vector<TCollected> Tray;  // in the order collected
    std::uint64_t Sequence = 0;    // numbers the results put in the tray
    std::vector<TInTransit> InTransit;
    // The copies by index, without their result rows (a collection starts from none);
    // cleared where the fetch hook gave nothing. Beside them what each copy says of itself,
    // worked out when the copy changes: its source and the variables it sets and reads.
    std::vector<TConfigItem> Copies;
    std::vector<TItemSource> Sources;
    std::vector<TLineVariables> Variables;
    std::uint32_t Revision = 0;    // counts the exchanges that changed which items are collected where
    std::uint32_t Generation = 0;  // counts ResetTimes
    std::map<std::int32_t, TPosted> Posted;
    // The variables (lower case) whose setter has answered since the collection began or
    // its times were last reset, and when that was: until then, and for at most the item
    // time limit, the lines that read them wait.
    std::set<std::wstring> Delivered;
    std::uint32_t AwaitedSince = 0;
    TCollectorReportProc Report = nullptr;
    TCollector* Sender = nullptr;
    // Cleared when the collection is stopped: nothing is put in the tray or reported after,
    // and what is still queued is dropped.
    std::atomic<bool> Open{true};
    const TTickSource Clock;  // the tick count the intervals are measured in
    // The texts and user functions as they were when the collection was made: a reload
    // that runs while a routine of it still finishes rewrites the loader's, not these.
    const std::shared_ptr<const TReloadedTexts> Texts;
    UniqueHandle Arrived;  // auto-reset: an item posted has come back

    void Gather(std::int32_t Index) override {
        TConfigItem item;
        std::uint32_t generation = 0;
        std::wstring sets;
        {
            const std::lock_guard<std::mutex> guard(Lock);
            const auto posted = Posted.find(Index);
            if (posted == Posted.end()) return;
            // Taken now, from what the window thread shows now: an item of a page left
            // meanwhile, or one an IF item switched off, is not collected.
            if (!Open || !CurrentCopy(Index, item)) return;
            posted->second.Started = true;
            generation = Generation;
            sets = Variables[static_cast<std::size_t>(Index)].Sets;
        }
        bool collected = false;
        try {
            const TOwnReloadedTexts texts(Texts);
            collected = GetItemData(item, Clock, [this, &item](bool result) { ReportOn(item, BoolToText(result)); });
        } catch (...) {
            WriteLog(L"TCollector: " + ErrorText + CaughtText(std::current_exception()), llError);
        }
        const std::lock_guard<std::mutex> guard(Lock);
        if (!Open) return;
        // Its answer has come, a value or a failure: the lines that read it go on.
        if (!sets.empty()) Delivered.insert(sets);
        if (collected) PutLocked(Index, generation, std::move(item));
    }
    void Done(std::int32_t Index) override {
        {
            const std::lock_guard<std::mutex> guard(Lock);
            Posted.erase(Index);
        }
        SetEvent(Arrived.get());
    }
    bool Closed() const override { return !Open; }
    std::uint32_t Now() const override { return Clock(); }
    DWORD PatienceMs() const override { return patienceMs_; }

    // Under the lock: the copy of item Index when it is collected on the page shown.
    const TConfigItem* ShownCopy(std::int32_t Index) const {
        if (Index < 0 || static_cast<std::size_t>(Index) >= Copies.size()) return nullptr;
        const TConfigItem& copy = Copies[static_cast<std::size_t>(Index)];
        return CollectedOnPage(copy, CurrentPage.load()) ? &copy : nullptr;
    }
    // Under the lock: the state of item Index as its latest result leaves it: the result
    // that waits in the tray or is being stored stands for what the store writes, and one
    // collected from copies taken before the last ResetTimes counts as never collected.
    TState StateOf(std::int32_t Index, const TConfigItem& Copy) const {
        for (auto it = Tray.rbegin(); it != Tray.rend(); ++it)
            if (it->Index == Index)
                return {it->Generation == Generation ? it->Item.LastTick : 0, it->Item.Hidden, it->Item.Collected};
        for (auto it = InTransit.rbegin(); it != InTransit.rend(); ++it)
            if (it->Index == Index) return {it->Generation == Generation ? it->LastTick : 0, it->Hidden, it->Collected};
        return {Copy.LastTick, Copy.Hidden, Copy.Collected};
    }
    // Under the lock: the shown copy of item Index with its latest state, into Item.
    bool CurrentCopy(std::int32_t Index, TConfigItem& Item) const {
        const TConfigItem* copy = ShownCopy(Index);
        if (!copy) return false;
        Item = *copy;
        const TState state = StateOf(Index, *copy);
        Item.LastTick = state.LastTick;
        Item.Hidden = state.Hidden;
        Item.Collected = state.Collected;
        return true;
    }
    // Under the lock: a result in the tray, in place of an earlier one of the same item.
    void PutLocked(std::int32_t Index, std::uint32_t Generation, TConfigItem&& Item) {
        // One result per item waits: while no tick takes them, the newest replaces the older.
        for (TCollected& waiting : Tray)
            if (waiting.Index == Index) {
                waiting.Generation = Generation;
                waiting.Sequence = ++Sequence;
                waiting.Item = std::move(Item);
                return;
            }
        Tray.push_back(TCollected{Index, Generation, ++Sequence, std::move(Item)});
    }
    // Hands Text about Item to the report hook, while the collection runs.
    void ReportOn(const TConfigItem& Item, const std::wstring& Text) {
        const std::lock_guard<std::mutex> guard(Lock);
        if (Open && Report) Report(Sender, Item, Text);
    }

private:
    const DWORD patienceMs_;
};

// ---- the thread -------------------------------------------------------------------------

TCollector::TCollector(const TCollectorSettings& Settings)
    : passSleep_(Settings.PassSleep),
      shared_(std::make_shared<TShared>(Settings.Tick ? Settings.Tick : SystemTick, CopyReloadedTexts(),
                                        Settings.PatienceMs)),
      reset_(CreateEventW(nullptr, FALSE, FALSE, nullptr)), passSleepMs_(Settings.PassSleepMs),
      patienceMs_(Settings.PatienceMs) {
    shared_->Sender = this;
    ++liveCount_;
    ++runningThreads;
    counted_ = true;
}

TCollector::~TCollector() {
    if (counted_.exchange(false)) --runningThreads;  // never started
    --liveCount_;
}

int TCollector::RunningCount() {
    return runningThreads.load() + SourceThreadsRunning() + WriterThreadsRunning();
}

void TCollector::SetReportProc(TCollectorReportProc Proc) {
    const std::lock_guard<std::mutex> guard(shared_->Lock);
    shared_->Report = Proc;
}

void TCollector::ClearHooks() {
    OnCountProc = nullptr;
    OnFetchProc = nullptr;
    OnStoreProc = nullptr;
    const std::lock_guard<std::mutex> guard(shared_->Lock);
    shared_->Report = nullptr;
    shared_->Open = false;
}

void TCollector::Execute() {
    {
        // It gathers the items of this computer's source itself.
        const TGatheringThreadScope scope(TSourceApartment::SingleThreaded);
        const TOwnReloadedTexts texts(shared_->Texts);
        RunPasses();
    }
    LeaveSources();
}

void TCollector::RunPasses() {
    while (!Terminated()) {
        std::uint32_t generation = 0;
        {
            const std::lock_guard<std::mutex> guard(shared_->Lock);
            generation = shared_->Generation;
        }
        RunPass();
        // The first results after a start or a reset are shown at once, not at the next
        // tick: those of a pass that began after the reset, not of one it interrupted.
        std::uint32_t expected = generation;
        if (!Terminated() && announce_.load() == generation && ResultsWaiting() > 0 &&
            announce_.compare_exchange_strong(expected, generation + 1)) {
            if (void (*hook)() = CollectorResultsHook) PostToWindowThread(hook);
        }
        if (passSleep_)
            passSleep_(*this);
        else
            SleepUnlessTerminated(passSleepMs_, reset_.get());
    }
}

void TCollector::DoTerminate() {
    // Also when Execute raised: the sources lose this user as at a stop.
    LeaveSources();
    if (counted_.exchange(false)) --runningThreads;
}

void TCollector::RunPass() {
    heldNow_.clear();
    try {
        UseSources();
    } catch (...) {
        WriteLog(L"TCollector: " + ErrorText + CaughtText(std::current_exception()), llError);
    }
    std::int32_t next = 0;
    bool exchanged = false;
    while (!Terminated()) {
        std::int32_t at = next;
        // One item's failure (a hook that raised, say) costs that item, not the pass.
        try {
            TDue due;
            if (!NextDueItem(next, at, due)) break;
            // A routine that reads the live items sees every earlier result stored.
            if (!exchanged && ReadsLiveItems(due.Keyword) && ResultsWaiting() > 0) {
                exchanged = true;
                SyncExchange();
                continue;
            }
            exchanged = false;
            next = CheckedAdd(due.Index, std::int32_t{1});
            // The item after an IF item is switched by the store, before its turn.
            if (Collect(due) && due.Keyword == "IF") SyncExchange();
        } catch (...) {
            WriteLog(L"TCollector: " + ErrorText + CaughtText(std::current_exception()), llError);
            exchanged = false;
            // Past the item where it failed.
            if (at >= next && at < std::numeric_limits<std::int32_t>::max()) next = at + 1;
        }
    }
    ShowItemsHeld();
}

bool TCollector::NextDueItem(std::int32_t From, std::int32_t& At, TDue& Due) {
    const std::uint32_t now = shared_->Clock();
    const std::int32_t page = CurrentPage.load();
    const std::lock_guard<std::mutex> guard(shared_->Lock);
    const std::vector<TConfigItem>& copies = shared_->Copies;
    // Until their setters answer, and for at most the item time limit, the lines that read
    // their variables wait.
    const bool awaiting = now - shared_->AwaitedSince < kItemTimeLimitMs;
    // A COMMENT line has nothing to collect.
    const auto collected = [&copies, page](std::size_t i) {
        return CollectedOnPage(copies[i], page) && copies[i].GatherProc != nullptr;
    };
    for (std::size_t i = static_cast<std::size_t>(std::max(From, std::int32_t{0})); i < copies.size(); ++i) {
        const auto index = static_cast<std::int32_t>(i);
        At = index;
        // One at a time: an item still at its source is not posted again.
        if (shared_->Posted.count(index)) continue;
        const TConfigItem& copy = copies[i];
        // The page shown now: a copy of a page just left is not collected once more before
        // the next exchange takes it away.
        if (!collected(i)) continue;
        if (!IsItemDue(shared_->StateOf(index, copy).LastTick, copy.Interval, now)) continue;
        if (awaiting && WaitsForSetter(shared_->Variables, i, collected, shared_->Delivered)) continue;
        Due.Index = index;
        Due.Source = shared_->Sources[i];
        Due.Keyword = copy.Keyword;
        return true;
    }
    return false;
}

bool TCollector::Collect(const TDue& Due) {
    TSourceQueue& queue = SourceQueue(Due.Source);
    {
        const std::lock_guard<std::mutex> guard(shared_->Lock);
        shared_->Posted[Due.Index] = TShared::TPosted{&queue, false};
    }
    if (Due.Source.Name.empty()) {
        // This computer's items are gathered here, in their order, unless a routine that an
        // earlier collection thread left running still has their source: then the item
        // stays due and is gathered once the source is free.
        if (queue.TryRunHere(TSourceTask{shared_, Due.Index})) return true;
        {
            const std::lock_guard<std::mutex> guard(shared_->Lock);
            shared_->Posted.erase(Due.Index);
        }
        NoteHeld(Due.Index, queue);
        return false;
    }
    // Only a source that keeps up is waited for: one still busy with earlier items, or
    // whose last item came late, has lost its place, and this item waits in its queue.
    const bool waited = !queue.Late() && queue.Idle();
    queue.Post(TSourceTask{shared_, Due.Index});
    if (!waited) return false;
    const DWORD start = GetTickCount();
    while (true) {
        {
            const std::lock_guard<std::mutex> guard(shared_->Lock);
            if (!shared_->Posted.count(Due.Index)) return true;
        }
        const DWORD spent = GetTickCount() - start;
        if (spent >= patienceMs_ || Terminated()) break;
        if (!SleepUnlessTerminated(patienceMs_ - spent, shared_->Arrived.get())) break;
    }
    {
        const std::lock_guard<std::mutex> guard(shared_->Lock);
        if (!shared_->Posted.count(Due.Index)) return true;
    }
    if (!Terminated()) queue.MarkLate();
    return false;
}

void TCollector::ShowItemsHeld() {
    std::vector<std::pair<std::int32_t, TSourceQueue*>> waiting;
    {
        const std::lock_guard<std::mutex> guard(shared_->Lock);
        for (const auto& [index, posted] : shared_->Posted)
            if (!posted.Started) waiting.emplace_back(index, posted.Queue);
    }
    for (const auto& [index, queue] : waiting) NoteHeld(index, *queue);
    // A source free again says so anew when it is held next time.
    std::erase_if(heldShown_, [this](const auto& shown) { return !heldNow_.count(shown.first); });
}

void TCollector::NoteHeld(std::int32_t Index, const TSourceQueue& Queue) {
    const std::uint32_t now = shared_->Clock();
    std::uint32_t since = 0;
    // A routine under way within the item time limit is simply under way.
    if (!Queue.Busy(since) || now - since < kItemTimeLimitMs) return;
    const std::wstring& name = Queue.Source().Name;
    heldNow_.insert(name);
    if (!heldShown_[name].insert(Index).second) return;
    TConfigItem item;
    {
        const std::lock_guard<std::mutex> guard(shared_->Lock);
        if (!shared_->CurrentCopy(Index, item)) return;
    }
    WriteLog(L"TCollector: " + ErrorText + AnsiToWide(item.Keyword) + L" (" + LidOf(item) +
                 L") not collected: a gathering routine of the same source has been running for " +
                 TimeLimitText(now - since),
             llError);
    shared_->ReportOn(item, BoolToText(false));
}

void TCollector::UseSources() {
    std::map<std::wstring, TItemSource> sources;
    {
        const std::lock_guard<std::mutex> guard(shared_->Lock);
        const std::int32_t page = CurrentPage.load();
        // Worked out again only when the copies or the page changed which items are
        // collected from where.
        if (shared_->Revision == usedRevision_ && page == usedPage_) return;
        usedRevision_ = shared_->Revision;
        usedPage_ = page;
        for (std::size_t i = 0; i < shared_->Copies.size(); ++i) {
            const TItemSource& source = shared_->Sources[i];
            // This computer's source has no thread to keep: its items are gathered here.
            if (!source.Name.empty() && CollectedOnPage(shared_->Copies[i], page) && shared_->Copies[i].GatherProc)
                sources.emplace(source.Name, source);
        }
    }
    for (auto it = used_.begin(); it != used_.end();) {
        if (sources.count(it->first)) {
            ++it;
        } else {
            it->second->RemoveUser();
            it = used_.erase(it);
        }
    }
    for (const auto& [name, source] : sources)
        if (!used_.count(name)) {
            TSourceQueue& queue = SourceQueue(source);
            queue.AddUser();
            used_.emplace(name, &queue);
        }
}

void TCollector::LeaveSources() {
    for (const auto& [name, queue] : used_) queue->RemoveUser();
    used_.clear();
}

void TCollector::SyncExchange() {
    Synchronize([this] {
        if (!Terminated()) Exchange();
    });
}

namespace {

// Whether two copies of an item are collected from the same source and say the same of
// their variables: the same keyword, routine source and options.
bool SameSourceInputs(const TConfigItem& A, const TConfigItem& B) {
    if (A.Keyword != B.Keyword || A.SourceOf != B.SourceOf) return false;
    for (std::size_t i = 0; i < A.Options.size(); ++i)
        if (A.Options[i].Name != B.Options[i].Name || !(A.Options[i].Value == B.Options[i].Value)) return false;
    return true;
}

// Whether two copies of an item are collected on the same pages.
bool SamePlace(const TConfigItem& A, const TConfigItem& B) {
    return A.Active == B.Active && A.Page == B.Page && A.AlwaysCollect == B.AlwaysCollect &&
           (A.GatherProc == nullptr) == (B.GatherProc == nullptr);
}

}  // namespace

std::size_t TCollector::Exchange() {
    std::vector<TShared::TCollected> results;
    std::uint32_t generation = 0;
    {
        // The results are taken out of the tray; until the copies are fetched again after
        // their store, what they stand for is kept in transit.
        const std::lock_guard<std::mutex> guard(shared_->Lock);
        results.swap(shared_->Tray);
        shared_->InTransit.clear();
        for (const TShared::TCollected& r : results)
            shared_->InTransit.push_back(
                {r.Index, r.Generation, r.Item.LastTick, r.Item.Hidden, r.Item.Collected});
        generation = shared_->Generation;
    }
    std::size_t stored = 0;
    const TCollectorItemProc store = OnStoreProc;
    try {
        for (; stored < results.size(); ++stored) {
            TShared::TCollected& r = results[stored];
            if (!store || Terminated()) break;
            if (r.Generation != generation) r.Item.LastTick = 0;
            store(this, r.Index, r.Item);
        }
    } catch (...) {
        // What was not stored goes back to the tray for the next exchange, unless a newer
        // result of the same item came meanwhile.
        const std::lock_guard<std::mutex> guard(shared_->Lock);
        std::vector<TShared::TCollected>& tray = shared_->Tray;
        for (std::size_t i = results.size(); i-- > stored;) {
            const bool newer = std::any_of(tray.begin(), tray.end(), [&](const TShared::TCollected& waiting) {
                return waiting.Index == results[i].Index;
            });
            if (!newer) tray.insert(tray.begin(), std::move(results[i]));
        }
        shared_->InTransit.clear();
        throw;
    }
    results.clear();
    // Fresh copies of what the store just wrote (and of the IF rule's switches).
    std::int32_t count = 0;
    if (const TCollectorCountProc countProc = OnCountProc; countProc && !Terminated()) countProc(this, count);
    spare_.resize(static_cast<std::size_t>(std::max(count, std::int32_t{0})));
    const TCollectorFetchProc fetch = Terminated() ? nullptr : OnFetchProc.load();
    for (std::size_t i = 0; i < spare_.size(); ++i)
        if (!fetch || !fetch(this, static_cast<std::int32_t>(i), spare_[i])) spare_[i] = TConfigItem{};
    // What a copy says of itself is worked out for the copies that changed only, here on
    // the window thread (the only one that writes the copies), outside the lock.
    const std::vector<TConfigItem>& current = shared_->Copies;
    bool moved = spare_.size() != current.size();
    std::vector<std::pair<std::size_t, std::pair<TItemSource, TLineVariables>>> renamed;
    for (std::size_t i = 0; i < spare_.size(); ++i) {
        const bool known = i < current.size();
        if (!known || !SamePlace(spare_[i], current[i])) moved = true;
        if (known && SameSourceInputs(spare_[i], current[i])) continue;
        renamed.push_back({i, {ItemSource(spare_[i]), LineVariablesOf(spare_[i].Options)}});
        moved = true;
    }
    {
        const std::lock_guard<std::mutex> guard(shared_->Lock);
        shared_->Copies.swap(spare_);
        shared_->Sources.resize(shared_->Copies.size());
        shared_->Variables.resize(shared_->Copies.size());
        for (auto& [i, named] : renamed) {
            shared_->Sources[i] = std::move(named.first);
            shared_->Variables[i] = std::move(named.second);
        }
        if (moved) ++shared_->Revision;
        shared_->InTransit.clear();
    }
    return stored;
}

void TCollector::ResetTimes() {
    {
        const std::lock_guard<std::mutex> guard(shared_->Lock);
        ++shared_->Generation;
        // Every item is collected anew, in order, and every setter's value awaited anew.
        shared_->Delivered.clear();
        shared_->AwaitedSince = shared_->Clock();
        announce_ = shared_->Generation;
    }
    Exchange();
    // Every item of the shown page is due now: collect them without waiting out the pause.
    if (reset_.valid()) SetEvent(reset_.get());
}

std::size_t TCollector::ResultsWaiting() const {
    const std::lock_guard<std::mutex> guard(shared_->Lock);
    return shared_->Tray.size();
}

// ---- start and stop -----------------------------------------------------------------------

void StartCollector() {
    StopCollector();
    auto* thread = new TCollector(CollectorSettings);
    thread->OnCountProc = CollectorCountHook;
    thread->OnFetchProc = CollectorFetchHook;
    thread->OnStoreProc = CollectorStoreHook;
    thread->SetReportProc(CollectorReportHook);
    CollectorThread = thread;
    try {
        thread->Exchange();
        thread->Start();
    } catch (...) {
        CollectorThread = nullptr;
        delete thread;
        throw;
    }
}

bool StopCollector() {
    TCollector* thread = CollectorThread;
    if (!thread) return true;
    CollectorThread = nullptr;
    // With the hooks cleared and the collection closed, whatever its sources still finish
    // for it finds no hook to hand it to: the result is dropped.
    thread->ClearHooks();
    thread->Terminate();
    // The wait serves the synchronised calls the thread may be blocked in, and keeps the
    // window painting meanwhile.
    if (thread->WaitFor(CollectorSettings.StopWaitMs, CollectorStopServeHook)) {
        delete thread;
        return true;
    }
    WriteLog(L"StopCollector: the collection thread is still busy; it ends on its own", llWarn);
    thread->Detach();
    return false;
}

bool StopAllCollectors() {
    const DWORD start = GetTickCount();
    StopCollector();
    // A thread counts until its thread has ended: a collection thread left to itself, one
    // whose stop is waiting for it further up this thread's stack (an end begun inside a
    // reload's wait), or a source thread still in a routine. The wait serves the
    // synchronised calls such a thread may make meanwhile.
    const UniqueHandle never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    while (TCollector::RunningCount() > 0) {
        const DWORD spent = GetTickCount() - start;
        if (spent >= CollectorSettings.StopWaitMs || !never.valid()) break;
        WaitServingCalls(never.get(), std::min<DWORD>(10, CollectorSettings.StopWaitMs - spent), CollectorStopServeHook);
    }
    return TCollector::RunningCount() == 0;
}

void DeliverCollectedItems() {
    if (CollectorThread) CollectorThread->Exchange();
}

void CollectTimesReset() {
    if (CollectorThread) CollectorThread->ResetTimes();
}

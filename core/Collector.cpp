#include "Collector.h"

#include <algorithm>

#include "Checked.h"
#include "Errors.h"
#include "Includes.h"
#include "ItemSources.h"
#include "Log.h"
#include "SourceQueues.h"
#include "Templates.h"
#include "TimeLimits.h"
#include "Utils.h"
#include "WinHandles.h"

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
bool ReadsLiveItems(const TConfigItem& Item) { return Item.Keyword == "DATADUMP"; }

bool SetsAVariable(const TConfigItem& Item) { return !GetItemOption(Item.Options, L"set", Variant(L"")).ToText().empty(); }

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
    // An item posted to its source and not yet back.
    struct TPosted {
        TSourceQueue* Queue = nullptr;
        bool Started = false;  // its routine is under way
    };

    TShared(TTickSource Clock, std::shared_ptr<const TReloadedTexts> Texts)
        : Clock(Clock), Texts(std::move(Texts)), Arrived(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        if (!Arrived.valid()) RaiseLastOSError(L"TCollector");
    }

    // Guards everything below but Open.
    mutable std::mutex Lock;
    std::vector<TCollected> Tray;  // in the order collected
    std::uint64_t Sequence = 0;    // numbers the results put in the tray
    std::vector<TConfigItem> Copies;  // by index; cleared where the fetch hook gave nothing
    std::uint32_t Generation = 0;     // counts ResetTimes
    std::map<std::int32_t, TPosted> Posted;
    // Items that set a variable and lost their place at their first collection since the
    // last reset (which empties both); and the items collected once (interval 0) after
    // such an item, due again since its value came. In the pass in order they would have
    // seen that value; collected once, they would never see it.
    std::set<std::int32_t> LateSetters;
    std::set<std::int32_t> Again;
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
        {
            const std::lock_guard<std::mutex> guard(Lock);
            const auto posted = Posted.find(Index);
            if (posted == Posted.end()) return;
            // Taken now, from what the window thread shows now: an item of a page left
            // meanwhile, or one an IF item switched off, is not collected.
            if (!Open || !CurrentCopy(Index, item)) return;
            posted->second.Started = true;
            generation = Generation;
        }
        bool collected = false;
        try {
            const TOwnReloadedTexts texts(Texts);
            collected = GetItemData(item, Clock, [this, &item](bool result) { ReportOn(item, BoolToText(result)); });
        } catch (...) {
            WriteLog(L"TCollector: " + ErrorText + CaughtText(std::current_exception()), llError);
        }
        if (!collected) return;
        const std::lock_guard<std::mutex> guard(Lock);
        if (!Open) return;
        PutLocked(Index, generation, std::move(item));
        LateValueCameLocked(Index, generation);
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

    // Under the lock: the copy of item Index as the window thread shows it now, when it is
    // collected on the page shown, and the result of it that waits in the tray, if any.
    const TConfigItem* ShownCopy(std::int32_t Index, const TCollected*& Waiting) const {
        Waiting = nullptr;
        if (Index < 0 || static_cast<std::size_t>(Index) >= Copies.size()) return nullptr;
        const TConfigItem& copy = Copies[static_cast<std::size_t>(Index)];
        if (!CollectedOnPage(copy, CurrentPage.load())) return nullptr;
        for (auto it = Tray.rbegin(); it != Tray.rend(); ++it)
            if (it->Index == Index) {
                Waiting = &*it;
                break;
            }
        return &copy;
    }
    // Under the lock: when item Index was last collected, by the result that waits in the
    // tray, which stands for what the store will write.
    std::uint32_t LastTickOf(const TConfigItem& Copy, const TCollected* Waiting) const {
        if (!Waiting) return Copy.LastTick;
        return Waiting->Generation == Generation ? Waiting->Item.LastTick : 0;
    }
    // Under the lock: ShownCopy with the waiting result's fields, into Item.
    bool CurrentCopy(std::int32_t Index, TConfigItem& Item) const {
        const TCollected* waiting = nullptr;
        const TConfigItem* copy = ShownCopy(Index, waiting);
        if (!copy) return false;
        Item = *copy;
        if (waiting) CopyResultFields(Item, waiting->Item);
        Item.LastTick = LastTickOf(*copy, waiting);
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
    // Under the lock: the value of item Index, collected in generation Of, has come; when
    // the pass went on without it, the items collected once after it are due again.
    void LateValueCameLocked(std::int32_t Index, std::uint32_t Of) {
        if (!LateSetters.erase(Index) || Of != Generation) return;
        for (std::size_t i = static_cast<std::size_t>(Index) + 1; i < Copies.size(); ++i)
            if (Copies[i].Interval <= 0) Again.insert(static_cast<std::int32_t>(i));
    }
    // Hands Text about Item to the report hook, while the collection runs.
    void ReportOn(const TConfigItem& Item, const std::wstring& Text) {
        const std::lock_guard<std::mutex> guard(Lock);
        if (Open && Report) Report(Sender, Item, Text);
    }
};

// ---- the thread -------------------------------------------------------------------------

TCollector::TCollector(const TCollectorSettings& Settings)
    : passSleep_(Settings.PassSleep),
      shared_(std::make_shared<TShared>(Settings.Tick ? Settings.Tick : SystemTick, CopyReloadedTexts())),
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

int TCollector::RunningCount() { return runningThreads.load() + SourceThreadsRunning(); }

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
        RunPass();
        // The first results after a start or a reset are shown at once, not at the next tick.
        if (announce_ && ResultsWaiting() > 0 && !Terminated()) {
            announce_ = false;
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
        bool picked = false;
        // One item's failure (a hook that raised, say) costs that item, not the pass.
        try {
            std::int32_t index = 0;
            TConfigItem item;
            if (!NextDueItem(next, index, item)) break;
            // A routine that reads the live items sees every earlier result stored.
            if (!exchanged && ReadsLiveItems(item) && ResultsWaiting() > 0) {
                exchanged = true;
                SyncExchange();
                continue;
            }
            exchanged = false;
            picked = true;
            next = CheckedAdd(index, std::int32_t{1});
            // The item after an IF item is switched by the store, before its turn.
            if (Collect(index, item) && item.Keyword == "IF") SyncExchange();
        } catch (...) {
            WriteLog(L"TCollector: " + ErrorText + CaughtText(std::current_exception()), llError);
            exchanged = false;
            if (!picked) ++next;  // the failure was in finding the item: go past it
        }
    }
    ShowItemsHeld();
}

bool TCollector::NextDueItem(std::int32_t From, std::int32_t& Index, TConfigItem& Item) {
    const std::uint32_t now = shared_->Clock();
    const std::lock_guard<std::mutex> guard(shared_->Lock);
    for (std::size_t i = static_cast<std::size_t>(std::max(From, std::int32_t{0})); i < shared_->Copies.size(); ++i) {
        const auto index = static_cast<std::int32_t>(i);
        // One at a time: an item still at its source is not posted again.
        if (shared_->Posted.count(index)) continue;
        // The page shown now: a copy of a page just left is not collected once more before
        // the next exchange takes it away.
        const TShared::TCollected* waiting = nullptr;
        const TConfigItem* copy = shared_->ShownCopy(index, waiting);
        if (!copy) continue;
        if (!shared_->Again.count(index) && !IsItemDue(shared_->LastTickOf(*copy, waiting), copy->Interval, now))
            continue;
        shared_->Again.erase(index);
        shared_->CurrentCopy(index, Item);
        Index = index;
        return true;
    }
    return false;
}

bool TCollector::Collect(std::int32_t Index, const TConfigItem& Item) {
    const TItemSource source = ItemSource(Item);
    TSourceQueue& queue = SourceQueue(source);
    {
        const std::lock_guard<std::mutex> guard(shared_->Lock);
        shared_->Posted[Index] = TShared::TPosted{&queue, false};
    }
    if (source.Name.empty()) {
        // This computer's items are gathered here, in their order, unless a routine that an
        // earlier collection thread left running still has their source: then the item
        // stays due and is gathered once the source is free.
        if (queue.TryRunHere(TSourceTask{shared_, Index})) return true;
        {
            const std::lock_guard<std::mutex> guard(shared_->Lock);
            shared_->Posted.erase(Index);
        }
        NoteHeld(Index, queue);
        return false;
    }
    // Only a source that keeps up is waited for: one still busy with earlier items has
    // lost its place, and this item waits in its queue meanwhile.
    const bool waited = queue.Idle();
    queue.Post(TSourceTask{shared_, Index});
    const DWORD start = GetTickCount();
    while (waited) {
        {
            const std::lock_guard<std::mutex> guard(shared_->Lock);
            if (!shared_->Posted.count(Index)) return true;
        }
        const DWORD spent = GetTickCount() - start;
        if (spent >= patienceMs_ || Terminated()) break;
        if (!SleepUnlessTerminated(patienceMs_ - spent, shared_->Arrived.get())) break;
    }
    NoteLateSetter(Index, Item);
    return false;
}

void TCollector::NoteLateSetter(std::int32_t Index, const TConfigItem& Item) {
    if (Item.LastTick != 0 || !SetsAVariable(Item)) return;
    const std::lock_guard<std::mutex> guard(shared_->Lock);
    // A value that came meanwhile is seen by the items after it in this very pass.
    const TShared::TCollected* waiting = nullptr;
    const TConfigItem* copy = shared_->ShownCopy(Index, waiting);
    if (!copy || !shared_->Posted.count(Index) || shared_->LastTickOf(*copy, waiting) != 0) return;
    shared_->LateSetters.insert(Index);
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
        for (const TConfigItem& copy : shared_->Copies)
            if (CollectedOnPage(copy, page) && copy.GatherProc) {
                // This computer's source has no thread to keep: its items are gathered here.
                TItemSource source = ItemSource(copy);
                if (!source.Name.empty()) sources.emplace(source.Name, std::move(source));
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

std::size_t TCollector::Exchange() {
    std::vector<TShared::TCollected> results;
    std::uint32_t generation = 0;
    {
        const std::lock_guard<std::mutex> guard(shared_->Lock);
        results = shared_->Tray;
        generation = shared_->Generation;
    }
    std::size_t stored = 0;
    const TCollectorItemProc store = OnStoreProc;
    for (TShared::TCollected& r : results) {
        if (r.Generation != generation) r.Item.LastTick = 0;
        if (store && !Terminated()) {
            store(this, r.Index, r.Item);
            ++stored;
        }
    }
    // Fresh copies of what the store just wrote (and of the IF rule's switches).
    std::int32_t count = 0;
    if (const TCollectorCountProc countProc = OnCountProc; countProc && !Terminated()) countProc(this, count);
    spare_.resize(static_cast<std::size_t>(std::max(count, std::int32_t{0})));
    const TCollectorFetchProc fetch = Terminated() ? nullptr : OnFetchProc.load();
    for (std::size_t i = 0; i < spare_.size(); ++i)
        if (!fetch || !fetch(this, static_cast<std::int32_t>(i), spare_[i])) spare_[i] = TConfigItem{};
    {
        const std::lock_guard<std::mutex> guard(shared_->Lock);
        shared_->Copies.swap(spare_);
        // What the threads added or replaced meanwhile stays for the next exchange.
        std::erase_if(shared_->Tray, [&results](const TShared::TCollected& waiting) {
            return std::any_of(results.begin(), results.end(),
                               [&waiting](const TShared::TCollected& r) { return r.Sequence == waiting.Sequence; });
        });
    }
    return stored;
}

void TCollector::ResetTimes() {
    {
        const std::lock_guard<std::mutex> guard(shared_->Lock);
        ++shared_->Generation;
        // Every item is collected anew, in order.
        shared_->LateSetters.clear();
        shared_->Again.clear();
    }
    Exchange();
    // Every item of the shown page is due now: collect them without waiting out the pause.
    announce_ = true;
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

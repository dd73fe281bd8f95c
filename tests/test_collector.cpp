/*
 * Tests the collector of configured items: first the due rule on its own, then whole collection
 * passes driven by a harness with a fake tick count, then thread lifetime, stops and per-thread
 * copies of reloaded texts, and last GetItemData on a single item. Start, NextPass and
 * PassKeepingResults each run one pass. DeliverCollectedItems, ResetCollectTimes and
 * CollectTimesReset do the window thread's side: taking results and exchanging items, then
 * resetting the live times and telling the thread. The tests read calls[N] as how often the
 * routine for slot N ran, and log_ as what was reported.
 */
#include <windows.h>

#include <objbase.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CollectorHarness.h"
#include "SourceQueues.h"

using namespace collectortest;

// ---- the due rule ---------------------------------------------------------------------------

TEST(CollectorDue, Table) {
    // One case of the due rule: the tick of the last collection, the interval in seconds, the
    // current tick and whether the item is due.
    struct Row {
        std::uint32_t last;
        std::int32_t interval;
        std::uint32_t now;
        bool due;
    } rows[] = {
        {0, 2, 0, true},                   // never collected
        {0, 0, 123, true},
        {10000, 2, 11999, false},          // 1 ms short of two seconds
        {10000, 2, 12000, true},
        {10000, 2, 50000, true},
        {10000, 0, 10000, false},          // interval 0: once
        {10000, 0, 4000000000u, false},
        {10000, -5, 90000, false},
        {0xFFFFFC18u, 2, 999, false},      // across the wrap of the tick count: 1999 ms
        {0xFFFFFC18u, 2, 1000, true},      // 2000 ms
        {0xFFFFF000u, 1, 0x00000400u, true},
        {1, 5000000, 0, false},            // longer than the counter can span: not before a reset
    };
    // Ticks are compared by unsigned difference, so a wrapped count still gives the elapsed time.
    // An interval of 0 or below is due only while the last tick is 0, and 5000000 s (5e9 ms) is
    // more than the 32-bit count can span, so that row never comes due.
    for (const Row& r : rows)
        EXPECT_EQ(IsItemDue(r.last, r.interval, r.now), r.due) << r.last << " " << r.interval << " " << r.now;
}

// Start runs the first pass at fake tick 10000, which is the LastTick the item is stamped with.
TEST_F(CollectorHarness, DueAtTheBoundaries) {
    ConfigItems.push_back(MakeItem("TEXT", Counting<0>, 2));
    ASSERT_TRUE(Start());
    EXPECT_EQ(calls[0], 1);
    EXPECT_EQ(ConfigItems[0].LastTick, 10000u);
    EXPECT_TRUE(ConfigItems[0].Collected);
    // 1999 ms after 10000 the 2 s interval has not passed, so the routine must not run.
    fakeTick = 11999;
    ASSERT_TRUE(NextPass());
    EXPECT_EQ(calls[0], 1);
    fakeTick = 12000;
    ASSERT_TRUE(NextPass());
    EXPECT_EQ(calls[0], 2);
    EXPECT_EQ(ConfigItems[0].LastTick, 12000u);
    // Lines hold only the latest run's text, not an accumulation.
    EXPECT_EQ(ConfigItems[0].ItemData.Lines, TWideStringArray{L"run 2"});
}

// The same boundaries as the table's wrap rows, checked through whole passes.
TEST_F(CollectorHarness, DueAcrossTheTickWrap) {
    fakeTick = 0xFFFFFC18u;
    ConfigItems.push_back(MakeItem("TEXT", Counting<0>, 2));
    ASSERT_TRUE(Start());
    EXPECT_EQ(calls[0], 1);
    fakeTick = 999;
    ASSERT_TRUE(NextPass());
    EXPECT_EQ(calls[0], 1);
    fakeTick = 1000;
    ASSERT_TRUE(NextPass());
    EXPECT_EQ(calls[0], 2);
}

TEST_F(CollectorHarness, IntervalZeroIsCollectedOncePerRelayout) {
    ConfigItems.push_back(MakeItem("HOST", Counting<0>, 0));
    ASSERT_TRUE(Start());
    // Three passes 5 s apart must not rerun an interval-0 item; only clearing its times makes it
    // due again.
    for (int i = 0; i < 3; ++i) {
        fakeTick = fakeTick + 5000;
        ASSERT_TRUE(NextPass());
    }
    EXPECT_EQ(calls[0], 1);
    ResetCollectTimes();  // what a relayout does
    ASSERT_TRUE(NextPass());
    EXPECT_EQ(calls[0], 2);
    fakeTick = fakeTick + 5000;
    ASSERT_TRUE(NextPass());
    EXPECT_EQ(calls[0], 2);
}

// From MakeItem's use here, the fourth argument is the page, and a fifth argument of false leaves
// the item inactive.
TEST_F(CollectorHarness, PageFilterAndAlwaysCollect) {
    ConfigItems.push_back(MakeItem("TEXT", Counting<0>, 0, 1));
    ConfigItems.push_back(MakeItem("TEXT", Counting<1>, 0, 2));
    TConfigItem set = MakeItem("SET", Counting<2>, 0, 2);
    set.AlwaysCollect = true;
    ConfigItems.push_back(set);
    ConfigItems.push_back(MakeItem("TEXT", Counting<3>, 0, 1, false));
    ASSERT_TRUE(Start());
    EXPECT_EQ(calls[0], 1);
    EXPECT_EQ(calls[1], 0);  // page 2 while page 1 is shown
    EXPECT_EQ(calls[2], 1);  // collected whatever the page
    EXPECT_EQ(calls[3], 0);  // not active
    EXPECT_EQ(ConfigItems[1].LastTick, 0u);

    // A page change alone is not enough, because interval-0 items were already stamped; the reset
    // makes them due on the new page.
    CurrentPage = 2;
    ResetCollectTimes();
    ASSERT_TRUE(NextPass());
    EXPECT_EQ(calls[0], 1);
    EXPECT_EQ(calls[1], 1);
    EXPECT_EQ(calls[2], 2);
    EXPECT_EQ(calls[3], 0);
}

// A COMMENT item has no routine; the pass skips it without a DATA report and without a stamp.
TEST_F(CollectorHarness, CommentLineIsNeitherReportedNorStored) {
    ConfigItems.push_back(MakeItem("COMMENT", nullptr, 0));
    ConfigItems.push_back(MakeItem("TEXT", Counting<0>, 0));
    ASSERT_TRUE(Start());
    EXPECT_EQ(log_.Count(L"DATA", L"COMMENT ("), 0);
    EXPECT_EQ(log_.Count(L"DATA", L"TEXT () True"), 1);
    EXPECT_FALSE(ConfigItems[0].Collected);
    EXPECT_EQ(ConfigItems[0].LastTick, 0u);
}

// A failing result is not stored as collected, so LastTick stays 0 and the 60 s interval never
// holds the item back. calls[7] counts the failing routine: 3 runs, that is, Start plus two
// passes.
TEST_F(CollectorHarness, FailingRoutineIsRetriedEveryPassAndKeepsItsLastGoodLines) {
    TConfigItem item = MakeItem("TEXT", Failing, 60);
    item.Options[0] = {L"lid", Variant(L"t1")};
    item.ItemData.Lines = {L"good"};
    ConfigItems.push_back(item);
    ASSERT_TRUE(Start());
    for (int i = 0; i < 2; ++i) {
        fakeTick = fakeTick + 700;
        ASSERT_TRUE(NextPass());
    }
    EXPECT_EQ(calls[7], 3);
    EXPECT_EQ(log_.Count(L"DATA", L"TEXT (t1) False"), 3);
    EXPECT_EQ(log_.Count(L"ERROR", L"DoProc: " + ErrorText + L"EConvertError broken Step:run procedure"), 3);
    EXPECT_EQ(ConfigItems[0].ItemData.Lines, TWideStringArray{L"good"});
    EXPECT_EQ(ConfigItems[0].LastTick, 0u);
    EXPECT_FALSE(ConfigItems[0].Collected);

    // Once the routine succeeds the result is stored and the interval applies again.
    ConfigItems[0].GatherProc = Counting<0>;
    ASSERT_TRUE(NextPass());
    EXPECT_EQ(log_.Count(L"DATA", L"TEXT (t1) True"), 1);
    EXPECT_EQ(ConfigItems[0].ItemData.Lines, TWideStringArray{L"run 1"});
    // Only 700 ms later, and now stamped, the item waits out its 60 s interval.
    fakeTick = fakeTick + 700;
    ASSERT_TRUE(NextPass());
    EXPECT_EQ(calls[0], 1);
}

// While results wait, the live item stays unstamped, but the thread's own copy keeps the
// collection time, so 11999 is not yet due.
TEST_F(CollectorHarness, ResultsWaitForTheWindowThreadAndStillCountAsCollected) {
    ConfigItems.push_back(MakeItem("TEXT", Counting<0>, 2));
    ASSERT_TRUE(StartKeepingResults());
    EXPECT_EQ(calls[0], 1);
    EXPECT_EQ(log_.Count(L"DATA", L"TEXT () True"), 1) << "reported when collected";
    EXPECT_EQ(ConfigItems[0].LastTick, 0u) << "stored only when the window thread takes it";
    EXPECT_TRUE(ConfigItems[0].ItemData.Lines.empty());
    fakeTick = 11999;
    ASSERT_TRUE(PassKeepingResults());
    EXPECT_EQ(calls[0], 1) << "the waiting result's time counts for the interval";
    fakeTick = 12000;
    ASSERT_TRUE(PassKeepingResults());
    EXPECT_EQ(calls[0], 2);
    // Delivery stores the waiting results in order, so the live item ends with the later lines and
    // the later tick.
    DeliverCollectedItems();
    EXPECT_EQ(ConfigItems[0].ItemData.Lines, TWideStringArray{L"run 2"}) << "both stored, in order";
    EXPECT_EQ(ConfigItems[0].LastTick, 12000u);
    EXPECT_EQ(log_.Count(L"DATA", L"TEXT () True"), 2);
}

TEST_F(CollectorHarness, ResetWhileAResultWaitsMakesTheItemDueAgain) {
    ConfigItems.push_back(MakeItem("HOST", Counting<0>, 0));
    ASSERT_TRUE(StartKeepingResults());
    EXPECT_EQ(calls[0], 1);
    // A relayout resets the live items and tells the thread; the result that was waiting
    // is stored, but as never collected.
    ResetCollectTimes();
    CollectTimesReset();
    EXPECT_EQ(ConfigItems[0].ItemData.Lines, TWideStringArray{L"run 1"});
    EXPECT_EQ(ConfigItems[0].LastTick, 0u);
    // The pass after the reset, at the same tick 10000, runs the item again; the next pass does
    // not, because its interval is 0.
    ASSERT_TRUE(NextPass());
    EXPECT_EQ(calls[0], 2) << "every item is due after a relayout";
    EXPECT_EQ(ConfigItems[0].LastTick, 10000u);
    ASSERT_TRUE(NextPass());
    EXPECT_EQ(calls[0], 2);
}

// seenByDump is shared across tests, so it is cleared first.
TEST_F(CollectorHarness, RoutineReadingTheLiveItemsSeesEarlierResultsStored) {
    seenByDump.clear();
    ConfigItems.push_back(MakeItem("TEXT", Counting<0>, 0));
    ConfigItems.push_back(MakeItem("DATADUMP", ReadsLiveItems, 0));
    ASSERT_TRUE(Start());
    EXPECT_EQ(seenByDump, TWideStringArray{L"run 1"}) << "collected earlier in the same pass";
    EXPECT_EQ(ConfigItems[1].ItemData.Lines, TWideStringArray{L"dumped"});
}

// CollectorResultsHook counts announcements once DispatchPosted has dispatched the posted
// messages.
TEST_F(CollectorHarness, FirstResultsAfterAStartOrAResetAreAnnouncedOnce) {
    announced = 0;
    CollectorResultsHook = CountAnnouncement;
    ConfigItems.push_back(MakeItem("TEXT", Counting<0>, 1, 1, false));
    ASSERT_TRUE(Start());
    // The only item is inactive, so the first pass has no results and nothing may be announced.
    DispatchPosted();
    EXPECT_EQ(announced, 0) << "a pass without results";
    ConfigItems[0].Active = true;
    ASSERT_TRUE(NextPass());
    DispatchPosted();
    EXPECT_EQ(announced, 1);
    for (int i = 0; i < 3; ++i) {
        fakeTick = fakeTick + 1000;
        ASSERT_TRUE(NextPass());
    }
    DispatchPosted();
    EXPECT_EQ(calls[0], 4);
    EXPECT_EQ(announced, 1) << "later results wait for the ticks";
    // A relayout resets the times: the results of the pass after it are announced again.
    ResetCollectTimes();
    CollectTimesReset();
    ASSERT_TRUE(NextPass());
    DispatchPosted();
    EXPECT_EQ(calls[0], 5);
    EXPECT_EQ(announced, 2);
    CollectorResultsHook = nullptr;
}

// A reset while a pass runs: that pass's results are not the first after the reset, which
// are announced when the pass after the reset has left them.
TEST_F(CollectorHarness, TheAnnouncementAfterAResetIsThatOfThePassAfterIt) {
    announced = 0;
    CollectorResultsHook = CountAnnouncement;
    release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ConfigItems.push_back(MakeItem("TEXT", Counting<0>, 1));
    ASSERT_TRUE(Start());
    DispatchPosted();
    EXPECT_EQ(announced, 1);
    // The slow item reaches the thread through the exchange that DeliverCollectedItems performs.
    // Releasing go_ once lets the thread start its next pass, which blocks in the routine until
    // release is set.
    ConfigItems.push_back(MakeItem("TEXT", Slow, 0));
    DeliverCollectedItems();
    ReleaseSemaphore(go_.get(), 1, nullptr);
    ASSERT_TRUE(WaitServingCalls(entered, 10000));
    // The slow item holds the pass while the times are reset.
    ResetCollectTimes();
    CollectTimesReset();
    SetEvent(release);
    ASSERT_TRUE(WaitServingCalls(passDone_.get(), 10000));
    DispatchPosted();
    EXPECT_EQ(announced, 1) << "the pass the reset interrupted used the announcement up";
    ASSERT_TRUE(PassKeepingResults());
    DispatchPosted();
    EXPECT_EQ(announced, 2);
    CollectorResultsHook = nullptr;
}

// A failure before an item is collected (here the store of the earlier results, which a
// data dump needs first) costs that item in this pass: the pass goes on past it, not
// from where its search began.
TEST_F(CollectorHarness, AFailureGoesPastTheItemThatFailed) {
    // The store hook is a lambda without captures, so its count has to be a static; it is reset
    // because the static outlives the test.
    static std::atomic<int> stores{0};
    stores = 0;
    ConfigItems.push_back(MakeItem("TEXT", Counting<0>, 1));
    for (int i = 0; i < 4; ++i) ConfigItems.push_back(MakeItem("TEXT", Counting<1>, 0));
    ConfigItems.push_back(MakeItem("DATADUMP", ReadsLiveItems, 1));
    ConfigItems.push_back(MakeItem("TEXT", Counting<2>, 1));
    ASSERT_TRUE(Start());
    CollectorThread->OnStoreProc = [](TCollector*, std::int32_t, TConfigItem&) {
        ++stores;
        throw EConvertError(L"the store failed");
    };
    // One second on, the interval-1 items and the data dump are due. The dump needs the earlier
    // result stored first, and that store throws.
    fakeTick += 1000;
    ASSERT_TRUE(PassKeepingResults());
    // The normal store hook is put back before delivery, which needs the real store.
    CollectorThread->OnStoreProc = CollectorStoreHook;
    EXPECT_EQ(stores, 1) << "the failing item was tried again within the pass";
    EXPECT_EQ(calls[2], 2) << "the item after it was not collected";
    DeliverCollectedItems();
    EXPECT_EQ(ConfigItems[0].ItemData.Lines, TWideStringArray{L"run 2"}) << "a result was lost to the failed store";
}

TEST_F(CollectorHarness, ResetWakesTheThreadFromItsPauseForAPassAtOnce) {
    // The pause between passes is far longer than the test waits: only the reset can
    // bring the next pass.
    CollectorSettings.PassSleep = nullptr;
    // A 600000 ms pause with no sleep hook means only the reset can bring a second pass within
    // PumpUntil's wait.
    CollectorSettings.PassSleepMs = 600000;
    // As at the first load: the page is not chosen yet when the thread starts, so its
    // first pass finds only the item collected on every page.
    CurrentPage = -1;
    ConfigItems.push_back(MakeItem("TEXT", Counting<0>, 0));
    TConfigItem set = MakeItem("SET", Counting<1>, 0);
    set.AlwaysCollect = true;
    ConfigItems.push_back(set);
    StartCollector();
    // Only the item with AlwaysCollect runs while no page is chosen.
    ASSERT_TRUE(PumpUntil([] { return calls[1] == 1; }));
    DeliverCollectedItems();
    EXPECT_EQ(calls[0], 0);
    CurrentPage = 1;
    ResetCollectTimes();
    CollectTimesReset();
    ASSERT_TRUE(PumpUntil([] { return calls[0] == 1 && calls[1] == 2; }))
        << "every item of the shown page collected after the reset, not after the pause";
    DeliverCollectedItems();
    EXPECT_EQ(ConfigItems[0].ItemData.Lines, TWideStringArray{L"run 1"});
}

TEST_F(CollectorHarness, IfItemSwitchesTheNextItem) {
    ConfigItems.push_back(MakeItem("IF", IfRoutine, 0));
    ConfigItems.push_back(MakeItem("TEXT", Counting<0>, 0));
    // The IF routine, counted in calls[6], sets the next item's Active from ifValue within the
    // same pass.
    ifValue = Variant(false);
    ASSERT_TRUE(Start());
    EXPECT_EQ(calls[6], 1);
    EXPECT_FALSE(ConfigItems[1].Active);
    EXPECT_EQ(calls[0], 0);  // switched off before its turn in the same pass

    ifValue = Variant(true);
    ResetCollectTimes();
    ASSERT_TRUE(NextPass());
    EXPECT_TRUE(ConfigItems[1].Active);
    EXPECT_EQ(calls[0], 1);
}

TEST_F(CollectorHarness, ItemWithoutResultShowsTheNoResultTextOrHides) {
    ConfigItems.push_back(MakeItem("TEXT", Silent, 0));
    TConfigItem hiding = MakeItem("TEXT", Silent, 0);
    hiding.HideNoResult = true;
    ConfigItems.push_back(hiding);
    ASSERT_TRUE(Start());
    // A routine that leaves no lines gives the NoResultsText line. With HideNoResult, the lines
    // stay empty and Hidden becomes 2, which a later result clears back to 0.
    EXPECT_EQ(ConfigItems[0].ItemData.Lines, TWideStringArray{NoResultsText});
    EXPECT_EQ(ConfigItems[0].Hidden, 0);
    EXPECT_TRUE(ConfigItems[1].ItemData.Lines.empty());
    EXPECT_EQ(ConfigItems[1].Hidden, 2);

    // A later result shows the item again.
    ConfigItems[1].GatherProc = Counting<0>;
    ResetCollectTimes();
    ASSERT_TRUE(NextPass());
    EXPECT_EQ(ConfigItems[1].Hidden, 0);
    EXPECT_EQ(ConfigItems[1].ItemData.Lines, TWideStringArray{L"run 1"});
}

TEST_F(CollectorHarness, ItemsAreGatheredAtLowPriorityWithComInitialised) {
    ConfigItems.push_back(MakeItem("TEXT", Probing, 0));
    ASSERT_TRUE(Start());
    // The priority and the COM result are those the probing routine saw on the gathering thread.
    // S_FALSE from CoInitialize(Ex) means COM was already initialised there.
    EXPECT_LE(seenPriority.load(), THREAD_PRIORITY_LOWEST);
    EXPECT_EQ(seenComResult.load(), S_FALSE);  // already initialised for this thread
}

namespace {
// These are atomics because the hooks and the routine write them on the collection thread while
// the test thread reads them.
std::atomic<DWORD> beganOn{0}, endedOn{0}, collectedOn{0};
std::atomic<int> begins{0}, ends{0}, collectedBeforeBegin{0};
void NoteBegin() {
    beganOn = GetCurrentThreadId();
    ++begins;
}
void NoteEnd() {
    endedOn = GetCurrentThreadId();
    ++ends;
}
void NoteThread(TItemOptionArray, TItemData& Data, std::wstring& Display) {
    collectedOn = GetCurrentThreadId();
    // This records whether the begin hook had run before this item was gathered.
    if (begins.load() == 0) ++collectedBeforeBegin;
    Data.Lines = {L"noted"};
    Display = L"noted";
}
}  // namespace

// The per-thread set-up of the providers runs on the thread that gathers (for this
// computer's items, the collection thread), before its first item, and its end there too.
TEST_F(CollectorHarness, GatheringThreadHooksRunAroundTheItemsItGathers) {
    // Statics from an earlier run are cleared so each count starts at 0.
    begins = ends = collectedBeforeBegin = 0;
    beganOn = endedOn = collectedOn = 0;
    GatheringThreadBeginHook = NoteBegin;
    GatheringThreadEndHook = NoteEnd;
    ConfigItems.push_back(MakeItem("TEXT", NoteThread, 0));
    ASSERT_TRUE(Start());
    EXPECT_EQ(begins.load(), 1);
    EXPECT_EQ(collectedBeforeBegin.load(), 0) << "the begin runs before the first item";
    EXPECT_EQ(beganOn.load(), collectedOn.load());
    // The hooks and the routine ran on the collection thread, not on the test thread.
    EXPECT_NE(beganOn.load(), GetCurrentThreadId());
    EXPECT_EQ(ends.load(), 0);
    EXPECT_TRUE(StopCollector());
    // The hooks are cleared only after the thread has ended, so the end hook has had its chance to
    // run.
    EXPECT_TRUE(PumpUntil([] { return TCollector::RunningCount() == 0; }));
    GatheringThreadBeginHook = nullptr;
    GatheringThreadEndHook = nullptr;
    EXPECT_EQ(ends.load(), 1);
    EXPECT_EQ(endedOn.load(), beganOn.load());
}

// A stop waits for a routine of this computer's items, which the collection thread runs
// itself, serving the routine's own synchronised call; its result goes nowhere.
TEST_F(CollectorHarness, StopWhileARoutineRunsWaitsAndDiscardsItsResult) {
    // The routine of this computer's item runs on the collection thread, so the stop has to wait
    // for it while serving its synchronised call. Otherwise the two would wait on each other.
    ConfigItems.push_back(MakeItem("TEXT", Slow, 0));
    StartCollector();
    ASSERT_TRUE(WaitServingCalls(entered, 10000));
    EXPECT_TRUE(StopCollector());
    EXPECT_EQ(CollectorThread, nullptr);
    EXPECT_EQ(TCollector::LiveCount(), 0);
    EXPECT_EQ(TCollector::RunningCount(), 0);
    EXPECT_TRUE(routineSyncServed);
    EXPECT_EQ(routineSyncCalls, 1);
    // No stamp, no lines and no DATA report: the result of the stopped collection is dropped.
    EXPECT_EQ(ConfigItems[0].LastTick, 0u);
    EXPECT_TRUE(ConfigItems[0].ItemData.Lines.empty());
    EXPECT_EQ(log_.Count(L"DATA", L"TEXT () True"), 0);
}

// A stop waits for no routine of a source of its own: the collection ends at once, the
// routine finishes on its source's thread (its own synchronised call served meanwhile),
// and its result goes nowhere.
TEST_F(CollectorHarness, AStopDoesNotWaitForARoutineOfASourceAndDropsItsResult) {
    release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // InSourceA puts the item under a source whose routine runs on that source's own thread, so
    // RunningCount stays 1 after the stop until release lets the routine finish.
    ConfigItems.push_back(InSourceA(MakeItem("TEXT", Slow, 0)));
    StartCollector();
    ASSERT_TRUE(WaitServingCalls(entered, 10000));
    EXPECT_TRUE(StopCollector());
    EXPECT_EQ(CollectorThread, nullptr);
    EXPECT_EQ(TCollector::LiveCount(), 0);
    EXPECT_EQ(TCollector::RunningCount(), 1) << "the routine's thread";
    SetEvent(release);
    ASSERT_TRUE(PumpUntil([] { return TCollector::RunningCount() == 0; }));
    EXPECT_TRUE(routineSyncServed);
    EXPECT_EQ(routineSyncCalls, 1);
    EXPECT_EQ(ConfigItems[0].LastTick, 0u);
    EXPECT_TRUE(ConfigItems[0].ItemData.Lines.empty());
    EXPECT_EQ(log_.Count(L"DATA", L"TEXT () True"), 0);
}

TEST_F(CollectorHarness, ACopyOfAPageJustLeftIsNotCollectedBeforeTheNextExchange) {
    ConfigItems.push_back(MakeItem("TEXT", Counting<0>, 1, 1));
    TConfigItem set = MakeItem("SET", Counting<1>, 1, 1);
    set.AlwaysCollect = true;
    ConfigItems.push_back(set);
    ASSERT_TRUE(Start());
    ASSERT_EQ(calls[0], 1);
    ASSERT_EQ(calls[1], 1);
    // The page changes; the thread still holds the copies of page 1 until an exchange.
    CurrentPage = 2;
    fakeTick += 1000;
    ASSERT_TRUE(PassKeepingResults());
    EXPECT_EQ(calls[0], 1) << "an item of the page just left ran once more";
    EXPECT_EQ(calls[1], 2) << "an item collected whatever the page";
}

TEST_F(CollectorHarness, OnlyTheLatestResultOfAnItemWaitsForTheWindowThread) {
    ConfigItems.push_back(MakeItem("TEXT", Counting<0>, 1));
    ConfigItems.push_back(MakeItem("TEXT", Counting<1>, 1));
    ASSERT_TRUE(StartKeepingResults());
    // Thirty passes 1 s apart, plus the first, run each item 31 times. Only one result per item,
    // two in all, may still be waiting.
    for (int pass = 0; pass < 30; ++pass) {
        fakeTick += 1000;
        ASSERT_TRUE(PassKeepingResults());
    }
    EXPECT_EQ(calls[0], 31);
    ASSERT_NE(CollectorThread, nullptr);
    EXPECT_EQ(CollectorThread->ResultsWaiting(), 2u);
    DeliverCollectedItems();
    EXPECT_EQ(ConfigItems[0].ItemData.Lines, TWideStringArray{L"run 31"});
    EXPECT_EQ(ConfigItems[1].ItemData.Lines, TWideStringArray{L"run 31"});
}

TEST_F(CollectorHarness, ARoutineThatOutlivesItsStopReadsTheTextsItStartedWith) {
    release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The stop waits only 20 ms, so the routine blocked on release outlives it. 25 rounds give a
    // race between the rewrite and the routine's reads more chances to show.
    CollectorSettings.StopWaitMs = 20;
    for (int round = 0; round < 25; ++round) {
        const std::wstring n = std::to_wstring(round);
        // TSeenTexts holds the error, no-result and null texts and the user functions the routine
        // is expected to have read, as they were when it started.
        const TSeenTexts old{L"[old " + n + L"] ", L"old n/a " + n, L"old null " + n, {L"f" + n + L"=1"}};
        ErrorText = old.Error;
        NoResultsText = old.NoResults;
        NullResultText = old.Null;
        UserFunctions = old.Functions;
        ResetEvent(release);
        seenSteady = false;
        FreeConfigItems(ConfigItems);
        ConfigItems.push_back(MakeItem("TEXT", ReadingTexts, 0));
        StartCollector();
        ASSERT_TRUE(WaitServingCalls(entered, 10000));
        StopCollector();  // the routine is blocked: past the bound the thread goes on alone
        ASSERT_EQ(TCollector::RunningCount(), 1);
        // The reload rewrites them, once before the routine reads and on and on while it does.
        int k = 0;
        const auto rewrite = [&k] {
            const std::wstring m = std::to_wstring(++k);
            ErrorText = L"[new " + m + L"] ";
            NoResultsText = L"new n/a " + m;
            NullResultText = L"new null " + m;
            UserFunctions = {L"g" + m + L"=2", L"h=3"};
        };
        rewrite();
        SetEvent(release);
        // An event that is never set makes WaitServingCalls a 1 ms wait that still serves
        // synchronised calls while the texts are rewritten.
        const UniqueHandle never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        const DWORD start = GetTickCount();
        while (TCollector::RunningCount() > 0 && GetTickCount() - start < 10000) {
            rewrite();
            WaitServingCalls(never.get(), 1);
        }
        ASSERT_EQ(TCollector::RunningCount(), 0);
        EXPECT_EQ(seenTexts.Error, old.Error) << round;
        EXPECT_EQ(seenTexts.NoResults, old.NoResults) << round;
        EXPECT_EQ(seenTexts.Null, old.Null) << round;
        EXPECT_EQ(seenTexts.Functions, old.Functions) << round;
        EXPECT_TRUE(seenSteady) << round;
    }
    // The texts are restored so later tests see the defaults.
    InitDefaultTexts();
    UserFunctions.clear();
}

TEST(ReloadedTexts, AThreadWithItsOwnCopyReadsOnlyThatCopy) {
    ErrorText = L"[window] ";
    UserFunctions = {L"a=1"};
    auto copy = CopyReloadedTexts();
    EXPECT_EQ(copy->ErrorText, L"[window] ");
    {
        const TOwnReloadedTexts own(copy);
        ErrorText = L"[reloaded] ";  // written to the loader's values
        UserFunctions = {L"b=2"};
        EXPECT_EQ(ErrorText, L"[window] ");
        EXPECT_EQ(UserFunctions, std::vector<std::wstring>{L"a=1"});
        auto inner = std::make_shared<TReloadedTexts>();
        inner->ErrorText = L"[inner] ";
        {
            // A nested copy shadows the outer one and gives way to it again when its scope ends.
            const TOwnReloadedTexts nested(inner);
            EXPECT_EQ(L"x " + ErrorText + L"y", L"x [inner] y");
        }
        EXPECT_EQ(ErrorText, L"[window] ");
    }
    EXPECT_EQ(ErrorText, L"[reloaded] ");
    EXPECT_EQ(UserFunctions, std::vector<std::wstring>{L"b=2"});
    // Other threads without a copy read the loader's values.
    std::wstring other;
    std::thread([&] { other = ErrorText; }).join();
    EXPECT_EQ(other, L"[reloaded] ");
    InitDefaultTexts();
    UserFunctions.clear();
}

TEST_F(CollectorHarness, HundredStartStopCyclesLeaveNoThread) {
    // This test uses the real tick count and the real pause between passes.
    CollectorSettings = TCollectorSettings{};  // the real tick count and pause
    ConfigItems.push_back(MakeItem("TEXT", Counting<0>, 1));
    ConfigItems.push_back(InSourceA(MakeItem("WMI", CountingInTurn<1>, 1)));
    StartCollector();
    StopCollector();
    ASSERT_TRUE(PumpUntil([] { return TCollector::RunningCount() == 0; }));
    // The baseline is taken after the first cycle's threads have all ended, so only leftovers of
    // the 100 cycles would change it.
    const int before = ThreadCount();
    for (int i = 0; i < 100; ++i) {
        StartCollector();
        // Every tenth cycle waits up to 2 s until both routines have run, so the source's threads
        // are really used before the stop.
        if (i % 10 == 0) PumpUntil([] { return calls[0] > 0 && calls[1] > 0; }, 2000);
        StopCollector();
    }
    EXPECT_EQ(CollectorThread, nullptr);
    EXPECT_EQ(TCollector::LiveCount(), 0);
    // The source threads end once no collection uses their source.
    EXPECT_TRUE(PumpUntil([] { return TCollector::RunningCount() == 0; }));
    EXPECT_EQ(ThreadCount(), before);
    EXPECT_GT(calls[0], 0);
    EXPECT_GT(calls[1], 0) << "no item of a source was gathered: its threads were never tested";
}

TEST(CollectorStop, WithoutAThreadEndsNothingAndSaysSo) {
    ASSERT_EQ(CollectorThread, nullptr);
    // With no thread running, a stop still reports success.
    EXPECT_TRUE(StopCollector()) << "no thread was left running";
    EXPECT_TRUE(StopAllCollectors());
    EXPECT_EQ(CollectorThread, nullptr);
}

// ---- one collection --------------------------------------------------------------------------

namespace {

// Fixed ticks let GetItemData be stamped without a harness.
std::uint32_t TickAt5000() { return 5000; }
std::uint32_t TickAtZero() { return 0; }

}  // namespace

TEST(CollectorGetItemData, NoResultAndHiddenStates) {
    struct Row {
        TGatherProc proc;
        bool hideNoResult;
        std::int32_t hiddenBefore;
        TWideStringArray lines;
        std::int32_t hiddenAfter;
    } rows[] = {
        {Silent, false, 0, {L"<n/a>"}, 0},
        {Silent, true, 0, {}, 2},
        {Silent, true, 1, {}, 1},          // hidden by option stays so
        {Counting<5>, false, 2, {L"run"}, 0},
        {Counting<5>, true, 2, {L"run"}, 0},
        {Counting<5>, false, 1, {L"run"}, 1},
    };
    NoResultsText = L"<n/a>";
    for (const Row& r : rows) {
        TConfigItem item = MakeItem("TEXT", r.proc, 0);
        item.HideNoResult = r.hideNoResult;
        item.Hidden = r.hiddenBefore;
        // Line colours are set here so each row can check that a collection clears them.
        item.LineColors = {{4, 4}};
        EXPECT_TRUE(GetItemData(item, TickAt5000));
        TWideStringArray lines = item.ItemData.Lines;
        // The run number grows across rows, so every line starting with "run" is compared as just
        // "run".
        for (auto& l : lines)
            if (l.rfind(L"run", 0) == 0) l = L"run";
        EXPECT_EQ(lines, r.lines);
        EXPECT_EQ(item.Hidden, r.hiddenAfter);
        EXPECT_TRUE(item.LineColors.empty());
        EXPECT_EQ(item.LastTick, 5000u);
        EXPECT_TRUE(item.Collected);
    }
}

TEST(CollectorGetItemData, CommentIsNotCollected) {
    TConfigItem item = MakeItem("COMMENT", nullptr, 0);
    item.ItemData.Lines = {L"kept"};
    int reports = 0;
    // A COMMENT returns false, makes no report call and leaves its lines, tick and time untouched.
    EXPECT_FALSE(GetItemData(item, TickAt5000, [&reports](bool) { ++reports; }));
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(item.LastTick, 0u);
    EXPECT_FALSE(item.Collected);
    EXPECT_EQ(item.ItemData.Lines, TWideStringArray{L"kept"});
    EXPECT_EQ(item.ItemData.TimeCollected, 0.0);
}

TEST(CollectorGetItemData, FailureStillStampsTheWorkCopy) {
    TConfigItem item = MakeItem("TEXT", Failing, 0);
    std::vector<bool> reports;
    EXPECT_FALSE(GetItemData(item, TickAt5000, [&reports](bool result) { reports.push_back(result); }));
    // Even a failure stamps the item passed in, unlike the live item in the harness test, whose
    // LastTick stays 0.
    EXPECT_EQ(item.LastTick, 5000u);
    EXPECT_EQ(reports, std::vector<bool>{false});
}

TEST(CollectorGetItemData, CollectionAtTickZeroIsNotTakenForNever) {
    TConfigItem item = MakeItem("TEXT", Counting<5>, 0);
    EXPECT_TRUE(GetItemData(item, TickAtZero));
    // A collection at tick 0 must be stamped with something other than 0, because 0 means never
    // collected.
    EXPECT_NE(item.LastTick, 0u);
}

// The collection beside its sources: every line at its interval and in its order, the
// values an item sets seen by the items after it, and a source that is slow or hangs
// holding back only its own items.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CollectorHarness.h"
#include "FileItems.h"
#include "HeldCsvWrite.h"
#include "ItemOptions.h"
#include "HttpTestServer.h"
#include "ItemSources.h"
#include "ProcessMonitor.h"
#include "SourceQueues.h"
#include "TestShare.h"
#include "TimeLimits.h"
#include "Tools.h"
#include "Wmi.h"

using namespace collectortest;

namespace {

// Counts its runs by the item's option "n".
std::array<std::atomic<int>, 16> runsOf;
void CountingByOption(TItemOptionArray Options, TItemData& Data, std::wstring& Display) {
    const std::int32_t n = GetItemOption(Options, L"n", Variant(std::int32_t{0})).ToInt32();
    const int run = ++runsOf.at(static_cast<std::size_t>(n));
    AddDataRow(Data.Data, {Variant(std::int32_t{run})}, false);
    Display = L"run " + std::to_wstring(run);
}

TConfigItem Numbered(TConfigItem Item, int N) {
    Item.Options[0] = {L"n", Variant(std::int32_t{N})};
    return Item;
}

// An item of a source of its own that sets a variable, taking its time (well within the
// patience) as a real source does.
void SettingSlowly(TItemOptionArray, TItemData&, std::wstring& Display) {
    Sleep(200);
    Display = L"Windows 11";
}

// Shows what the variable holds when it is collected.
void ShowingVariable(TItemOptionArray, TItemData&, std::wstring& Display) { Display = L"OS=%osname%"; }

// The same, counting its runs in calls[1].
void ShowingVariableCounted(TItemOptionArray Options, TItemData& Data, std::wstring& Display) {
    Counting<1>(Options, Data, Display);
    Display = L"OS=%osname%";
}

// Waits for the test's release, then counts its runs in calls[0] and shows "run n".
void HeldThenCounting(TItemOptionArray Options, TItemData& Data, std::wstring& Display) {
    WaitForSingleObject(release, 30000);
    Counting<0>(Options, Data, Display);
}

// Shows its display option, variables expanded.
void ShowingDisplay(TItemOptionArray Options, TItemData&, std::wstring& Display) {
    Display = GetItemOption(Options, L"display", Variant(L"")).ToText();
}

// A source of the test's own that counts how often it is named.
std::atomic<int> namings{0};
TItemSource NamingCounted(const TConfigItem& Item) {
    ++namings;
    return SourceA(Item);
}

TConfigItem WithOption(TConfigItem Item, std::size_t Slot, const wchar_t* Name, const Variant& Value) {
    Item.Options.at(Slot) = {Name, Value};
    return Item;
}

TConfigItem OfSource(TConfigItem Item, TItemSourceProc Source) {
    Item.SourceOf = Source;
    return Item;
}

}  // namespace

// Items of one source at one- and two-second intervals, in several orders: each is
// collected at its own interval, whatever its place among the others.
TEST_F(CollectorHarness, EveryItemOfASourceIsCollectedAtItsInterval) {
    const std::vector<std::vector<std::int32_t>> orders = {
        {2, 2, 2, 2, 2}, {1, 2, 1, 2, 2}, {2, 2, 2, 1, 1}, {1, 1, 1, 1, 2, 2, 2}};
    for (const std::vector<std::int32_t>& intervals : orders) {
        StopCollector();
        ASSERT_TRUE(PumpUntil([] { return TCollector::RunningCount() == 0; }));
        FreeConfigItems(ConfigItems);
        for (auto& r : runsOf) r = 0;
        fakeTick = 10000;
        for (std::size_t i = 0; i < intervals.size(); ++i)
            ConfigItems.push_back(Numbered(InSourceA(MakeItem("WMI", CountingByOption, intervals[i])), static_cast<int>(i)));
        ASSERT_TRUE(Start());
        // Twenty seconds, a pass a second.
        for (int pass = 0; pass < 20; ++pass) {
            fakeTick += 1000;
            ASSERT_TRUE(NextPass());
        }
        for (std::size_t i = 0; i < intervals.size(); ++i)
            EXPECT_EQ(runsOf[i].load(), 1 + 20 / intervals[i]) << "item " << i << " of " << intervals.size();
    }
}

// An item sees the value that an item before it set in the same pass, when their sources
// answer within the patience: at its very first collection, even when it is collected
// only once.
TEST_F(CollectorHarness, AnItemSeesWhatTheItemBeforeItSetInThePass) {
    UserVariables.Clear();
    ConfigItems.push_back(WithOption(InSourceA(MakeItem("WMI", SettingSlowly, 0)), 0, L"set", Variant(L"osname")));
    ConfigItems.push_back(MakeItem("TEXT", ShowingVariable, 0));
    ASSERT_TRUE(Start());
    EXPECT_EQ(ConfigItems[0].ItemData.Lines, TWideStringArray{L"Windows 11"});
    EXPECT_EQ(ConfigItems[1].ItemData.Lines, TWideStringArray{L"OS=Windows 11"});
    UserVariables.Clear();
}

// A line that reads a variable whose setter before it lost its place waits for that value,
// still due, while the other lines go on: it is collected once, with the value. A line that
// reads no such variable (a command, say) goes on at once and runs once; so does one whose
// variable no line before it sets.
TEST_F(CollectorHarness, ALineWaitsForTheVariableItReadsAndRunsOnce) {
    release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CollectorSettings.PatienceMs = 300;
    for (const bool sets : {true, false}) {
        StopCollector();
        ASSERT_TRUE(PumpUntil([] { return TCollector::RunningCount() == 0; }));
        FreeConfigItems(ConfigItems);
        UserVariables.Clear();
        for (auto& c : calls) c = 0;
        ResetEvent(release);
        ConfigItems.push_back(MakeItem("TEXT", Counting<0>, 0));
        TConfigItem late = InSourceA(MakeItem("WMI", HeldInTurn, 0));
        ConfigItems.push_back(sets ? WithOption(late, 0, L"set", Variant(L"osname")) : late);
        ConfigItems.push_back(
            WithOption(MakeItem("TEXT", ShowingVariableCounted, 0), 0, L"display", Variant(L"OS=%OSName%")));
        ConfigItems.push_back(MakeItem("CMD", Counting<2>, 0));
        ASSERT_TRUE(Start());
        if (sets)
            EXPECT_TRUE(ConfigItems[2].ItemData.Lines.empty()) << "collected before its setter's value came";
        else
            EXPECT_EQ(ConfigItems[2].ItemData.Lines, TWideStringArray{L"OS=%osname%"});
        EXPECT_EQ(calls[2], 1) << "a line that reads no variable waited";
        SetEvent(release);
        ASSERT_TRUE(PassUntil([] { return ConfigItems[1].ItemData.Lines == TWideStringArray{L"held"}; }));
        for (int pass = 0; pass < 3; ++pass) {
            fakeTick += 1000;
            ASSERT_TRUE(NextPass());
        }
        EXPECT_EQ(ConfigItems[2].ItemData.Lines, TWideStringArray{sets ? L"OS=held" : L"OS=%osname%"}) << sets;
        EXPECT_EQ(calls[1], 1) << sets;
        EXPECT_EQ(calls[2], 1) << "the command ran again";
        EXPECT_EQ(calls[0], 1) << "an item before the setter was collected again";
    }
    UserVariables.Clear();
}

// A reset while the setter is still at its source keeps the lines that read its variable
// waiting for its value; a setter that never answers holds them for the item time limit.
TEST_F(CollectorHarness, ALineWaitsForItsSetterAcrossAResetAndAtMostTheItemTimeLimit) {
    release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CollectorSettings.PatienceMs = 300;
    UserVariables.Clear();
    ConfigItems.push_back(WithOption(InSourceA(MakeItem("WMI", HeldInTurn, 0)), 0, L"set", Variant(L"osname")));
    ConfigItems.push_back(
        WithOption(MakeItem("TEXT", ShowingVariableCounted, 0), 0, L"display", Variant(L"OS=%osname%")));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitServingCalls(entered, 10000));
    ResetCollectTimes();
    CollectTimesReset();
    fakeTick += 1000;
    ASSERT_TRUE(NextPass());
    EXPECT_EQ(calls[1], 0) << "the reset forgot the setter still at its source";
    SetEvent(release);
    ASSERT_TRUE(PassUntil([] { return calls[1] >= 1; }));
    EXPECT_EQ(ConfigItems[1].ItemData.Lines, TWideStringArray{L"OS=held"});
    EXPECT_EQ(calls[1], 1);
    // The setter's result of before the reset comes as never collected: it runs once more,
    // at once. No run of it is left under way after that.
    ASSERT_TRUE(PassUntil([] { return ConfigItems[0].LastTick != 0; }));
    EXPECT_EQ(calls[1], 1);
    // Once more, and the setter is held: the line waits within the limit, then goes on with
    // the value it has.
    ResetEvent(entered);
    ResetEvent(release);
    ResetCollectTimes();
    CollectTimesReset();
    ASSERT_TRUE(NextPass());
    ASSERT_TRUE(WaitServingCalls(entered, 10000));
    fakeTick += kItemTimeLimitMs - 1000;
    ASSERT_TRUE(NextPass());
    EXPECT_EQ(calls[1], 1);
    fakeTick += 1000;
    ASSERT_TRUE(NextPass());
    EXPECT_EQ(calls[1], 2) << "the line waited past the item time limit";
    EXPECT_EQ(ConfigItems[1].ItemData.Lines, TWideStringArray{L"OS=held"});
    UserVariables.Clear();
}

// The same with the real routines: a WMI query and a page from a web server, each setting
// a variable that a TEXT line after it shows.
TEST_F(CollectorHarness, SetByAWmiOrAWebItemIsSeenByTheTextAfterIt) {
    RegisterProviders();
    UserVariables.Clear();
    LocalServer server([&server](SOCKET client, const std::atomic<bool>& stop) {
        Sleep(200);  // a server that takes its time
        server.SendAll(client, HttpResponse("up and running"), stop);
    });
    const auto item = [](const char* keyword, std::initializer_list<std::pair<const wchar_t*, std::wstring>> options) {
        TConfigItem made;
        FindItemDefault(keyword, made);
        made.Active = true;
        made.Page = 1;
        std::size_t slot = 0;
        for (const auto& [name, value] : options) made.Options.at(slot++) = {name, Variant(value)};
        return made;
    };
    ConfigItems.push_back(item("WMI", {{L"query", L"Win32_OperatingSystem"}, {L"display", L"%caption%"}, {L"set", L"osname"}}));
    ConfigItems.push_back(item("TEXT", {{L"display", L"OS=%osname%"}}));
    ConfigItems.push_back(item("HTTPGET", {{L"source", AnsiToWide(server.Url("/status"))}, {L"set", L"page"}}));
    ConfigItems.push_back(item("TEXT", {{L"display", L"page: %page%"}}));
    ASSERT_TRUE(Start());
    ASSERT_FALSE(ConfigItems[0].ItemData.Lines.empty());
    const std::wstring caption = ConfigItems[0].ItemData.Lines.front();
    ASSERT_FALSE(caption.empty());
    ASSERT_NE(caption, NoResultsText) << "the WMI query gave nothing here";
    EXPECT_EQ(ConfigItems[1].ItemData.Lines, TWideStringArray{L"OS=" + caption});
    EXPECT_EQ(ConfigItems[3].ItemData.Lines, TWideStringArray{L"page: up and running"});
    UserVariables.Clear();
}

// A source that takes longer than the patience loses its place: the pass goes on without
// it, waiting for it no more than the patience and, while it stays behind, not at all; its
// later items wait in its queue, and its result is kept when it comes.
TEST_F(CollectorHarness, ASourceSlowerThanThePatienceLosesItsPlaceAndTheOthersGoOn) {
    release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CollectorSettings.PatienceMs = 2000;
    ConfigItems.push_back(InSourceA(MakeItem("TEXT", HeldInTurn, 0)));
    ConfigItems.push_back(MakeItem("TEXT", Counting<0>, 1));
    ConfigItems.push_back(InSourceA(MakeItem("TEXT", CountingInTurn<1>, 0)));
    ConfigItems.push_back(MakeItem("TEXT", Counting<2>, 1));
    ASSERT_TRUE(Start()) << "the pass waited for the held source past the patience";
    EXPECT_EQ(calls[0], 1) << "the item after the late one was collected in the same pass";
    EXPECT_EQ(calls[2], 1);
    // A source still behind is not waited for again: five passes take less than one
    // patience.
    const DWORD before = GetTickCount();
    for (int pass = 0; pass < 5; ++pass) {
        fakeTick += 1000;
        ASSERT_TRUE(NextPass());
    }
    EXPECT_LT(GetTickCount() - before, 2000u) << "a source behind was waited for again";
    EXPECT_EQ(calls[0], 6);
    EXPECT_EQ(calls[1], 0) << "a routine of the held source ran beside it";
    SetEvent(release);
    ASSERT_TRUE(PumpUntil([] {
        DeliverCollectedItems();
        return !ConfigItems[0].ItemData.Lines.empty() && !ConfigItems[2].ItemData.Lines.empty();
    }));
    EXPECT_EQ(ConfigItems[0].ItemData.Lines, TWideStringArray{L"held"}) << "the late result was kept";
    EXPECT_EQ(ConfigItems[2].ItemData.Lines, TWideStringArray{L"run 1"});
    EXPECT_EQ(mostInsideTurn, 1);
}

// A source whose item came late is not waited for again, also by the next collection,
// until one of its items answers within the patience: then it keeps the order of the lines
// again, and the line after it sees the value it set in the same pass.
TEST_F(CollectorHarness, ASourceWhoseItemCameLateIsNotWaitedForUntilItAnswersInTime) {
    release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CollectorSettings.PatienceMs = 300;
    UserVariables.Clear();
    ConfigItems.push_back(WithOption(InSourceA(MakeItem("WMI", HeldThenCounting, 1)), 0, L"set", Variant(L"v")));
    ConfigItems.push_back(WithOption(MakeItem("TEXT", ShowingDisplay, 1), 0, L"display", Variant(L"v=%v%")));
    ASSERT_TRUE(Start());
    // Well past the patience, whatever the clock's grain.
    Sleep(300);
    SetEvent(release);
    ASSERT_TRUE(PumpUntil([] {
        DeliverCollectedItems();
        return !ConfigItems[0].ItemData.Lines.empty();
    }));
    // A collection that would wait a minute for a source that keeps up: the late one is
    // not waited for.
    StopCollector();
    ASSERT_TRUE(PumpUntil([] { return TCollector::RunningCount() == 0; }));
    CollectorSettings.PatienceMs = 60000;
    ResetEvent(release);
    fakeTick += 1000;
    ASSERT_TRUE(Start()) << "a source whose last item came late was waited for";
    SetEvent(release);
    ASSERT_TRUE(PassUntil([] { return !ConfigItems[1].ItemData.Lines.empty(); }));
    // It answered in time: waited for again, in the order of the lines.
    for (int pass = 0; pass < 3; ++pass) {
        fakeTick += 1000;
        ASSERT_TRUE(NextPass());
        ASSERT_FALSE(ConfigItems[0].ItemData.Lines.empty());
        EXPECT_EQ(ConfigItems[1].ItemData.Lines, TWideStringArray{L"v=" + ConfigItems[0].ItemData.Lines.front()});
    }
    UserVariables.Clear();
}

// An item's source is named when its copy changes, not at every pass.
TEST_F(CollectorHarness, AnItemsSourceIsNamedOnceUntilItsCopyChanges) {
    namings = 0;
    ConfigItems.push_back(OfSource(MakeItem("WMI", CountingInTurn<0>, 1), NamingCounted));
    ConfigItems.push_back(MakeItem("TEXT", Counting<1>, 1));
    ASSERT_TRUE(Start());
    for (int pass = 0; pass < 10; ++pass) {
        fakeTick += 1000;
        ASSERT_TRUE(NextPass());
    }
    EXPECT_EQ(calls[0], 11);
    EXPECT_EQ(namings, 1);
    SetConfigItemOption(0, L"query", Variant(L"Win32_BIOS"));
    fakeTick += 1000;
    ASSERT_TRUE(NextPass());
    EXPECT_EQ(namings, 2);
}

// Two items of one provider that keeps state without a lock, one with its CSV file on a
// share whose write is held: both are gathered on the sequence of this computer's items,
// never on the share's, and the item keeps its interval while its rows wait.
TEST_F(CollectorHarness, ACsvFileOnAShareMovesNoRoutineOffItsSequence) {
    RegisterProviders();
    TestShare share;
    ASSERT_TRUE(share.Ready()) << "no share of the test's own (the test runs under Wine)";
    const std::wstring csv = share.File(L"p.csv");
    THeldWrite held(csv);
    ProcessMonitors.Clear();
    const auto processMem = [](const std::wstring& Key, const std::wstring& Csv) {
        TConfigItem item;
        FindItemDefault("PROCESSMEM", item);
        item.Active = true;
        item.Page = 1;
        item.Interval = 1;
        item.Options.at(0) = {L"key", Variant(Key)};
        if (!Csv.empty()) item.Options.at(1) = {L"csv", Variant(Csv)};
        return item;
    };
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring name = std::wstring(self).substr(std::wstring(self).find_last_of(L"\\") + 1);
    ConfigItems.push_back(processMem(name, csv));
    ConfigItems.push_back(processMem(L"services.exe", L""));
    ConfigItems.push_back(MakeItem("UPTIME", Counting<0>, 1));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(held.WaitEntered());
    for (int pass = 0; pass < 5; ++pass) {
        fakeTick += 1000;
        ASSERT_TRUE(NextPass());
        EXPECT_EQ(ConfigItems[0].LastTick, fakeTick.load()) << "the item waited for its file";
    }
    EXPECT_TRUE(THeldWrite::Holding);
    EXPECT_EQ(calls[0], 6);
    EXPECT_EQ(ProcessMonitors.Sources.Users(), std::set<std::wstring>{L""});
    held.LetGo();
    ASSERT_TRUE(FlushServerWriters(10000));
    EXPECT_EQ(SplitCrLf(ReadFileBytes(csv)).size(), 8u) << "the header and six rows";
    ProcessMonitors.Clear();
}

// A routine held past every limit keeps its source: no other routine of its source runs
// beside it, whichever collection asks, and the items of other sources keep their interval.
TEST_F(CollectorHarness, AHeldSourceHoldsBackOnlyItsOwnItems) {
    release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CollectorSettings.PatienceMs = 300;
    ConfigItems.push_back(InSourceA(MakeItem("TEXT", HeldInTurn, 0)));
    ConfigItems.push_back(MakeItem("TEXT", Counting<0>, 1));
    ConfigItems.push_back(InSourceA(MakeItem("TEXT", CountingInTurn<1>, 1)));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitServingCalls(entered, 10000));
    // Within the item time limit the routine is simply under way: nothing is said.
    for (int pass = 0; pass < 19; ++pass) {
        fakeTick += 1000;
        ASSERT_TRUE(NextPass());
    }
    EXPECT_EQ(HeldLines(log_), 0);
    // Past it, held on: the other items go on at their interval, and the item waiting
    // behind it says so, once.
    for (int pass = 0; pass < 6; ++pass) {
        fakeTick += 1000;
        ASSERT_TRUE(NextPass());
    }
    EXPECT_EQ(calls[0], 26);
    EXPECT_EQ(calls[1], 0) << "a routine of the held source ran beside it";
    EXPECT_EQ(HeldLines(log_), 1);
    EXPECT_EQ(log_.Count(L"DATA", L"TEXT () False"), 1);

    // A reload meanwhile: the stop does not wait for the routine, which keeps its source.
    EXPECT_TRUE(StopCollector()) << "the stop waited for a routine";
    // The routine's thread is left to end on its own; the other source's thread ends.
    EXPECT_TRUE(PumpUntil([] { return TCollector::RunningCount() == 1; }));
    ASSERT_TRUE(Start());
    for (int pass = 0; pass < 5; ++pass) {
        fakeTick += 1000;
        ASSERT_TRUE(NextPass());
    }
    EXPECT_EQ(calls[0], 31);
    EXPECT_EQ(calls[1], 0) << "a routine of the held source ran beside it";
    EXPECT_EQ(HeldLines(log_), 3) << "each item of the new collection said so once, at once";
    EXPECT_EQ(mostInsideTurn, 1);

    // Once it has returned, its items are gathered again; its late result went nowhere.
    const std::size_t held = log_.At(L"ERROR").size();
    SetEvent(release);
    ASSERT_TRUE(PassUntil([] { return calls[1] >= 1; }));
    EXPECT_EQ(mostInsideTurn, 1);
    EXPECT_EQ(log_.At(L"ERROR").size(), held);
}

// Whatever held an item back, it is taken from what the window thread shows when its
// source is free: an item of a page left meanwhile, or one an IF item switched off
// meanwhile, is not collected.
TEST_F(CollectorHarness, AnItemHeldBackIsTakenFromWhatTheWindowShowsOnceItsSourceIsFree) {
    release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CollectorSettings.PatienceMs = 300;
    ConfigItems.push_back(InSourceA(MakeItem("TEXT", HeldInTurn, 0)));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitServingCalls(entered, 10000));
    StopCollector();
    ConfigItems[0].Active = false;
    ifValue = Variant(true);
    ConfigItems.push_back(MakeItem("IF", IfRoutine, 0));
    ConfigItems.push_back(InSourceA(MakeItem("TEXT", CountingInTurn<1>, 0)));
    ConfigItems.push_back(InSourceA(MakeItem("TEXT", CountingInTurn<2>, 0, 1)));
    ConfigItems.push_back(InSourceA(MakeItem("TEXT", CountingInTurn<3>, 0, 2)));
    ASSERT_TRUE(Start());
    EXPECT_EQ(HeldLines(log_), 0) << "a routine within the item time limit is simply under way";
    // Meanwhile the IF item switches the item after it off, and page 2 is shown.
    ifValue = Variant(false);
    ResetCollectTimes();
    ASSERT_TRUE(NextPass());
    EXPECT_FALSE(ConfigItems[2].Active);
    CurrentPage = 2;
    ASSERT_TRUE(NextPass());
    SetEvent(release);
    ASSERT_TRUE(PassUntil([] { return calls[3] >= 1; }));
    for (int pass = 0; pass < 3; ++pass) ASSERT_TRUE(NextPass());
    EXPECT_EQ(calls[1], 0) << "an item the IF item switched off was collected";
    EXPECT_EQ(calls[2], 0) << "an item of the page left was collected";
    EXPECT_EQ(calls[3], 1);
}

// The items of a source are gathered on a thread of their own, set up in the apartment
// the source asks for.
TEST_F(CollectorHarness, ASourcesItemsAreGatheredOnAThreadOfTheirOwn) {
    ConfigItems.push_back(MakeItem("TEXT", Probing, 0));
    ConfigItems.push_back(InSourceA(MakeItem("TEXT", ProbingInTurn, 0)));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(PumpUntil([] { return seenThread.load() != 0; }));
    EXPECT_NE(seenThread.load(), GetCurrentThreadId());
    EXPECT_LE(seenPriority.load(), THREAD_PRIORITY_LOWEST);
    EXPECT_EQ(seenComResult.load(), S_FALSE) << "already in the multithreaded apartment";
    EXPECT_EQ(ConfigItems[1].ItemData.Lines, TWideStringArray{L"probed"});
}

TEST_F(CollectorHarness, AStopWhileASourceIsHeldEndsAtOnce) {
    release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CollectorSettings.PatienceMs = 300;
    ConfigItems.push_back(InSourceA(MakeItem("TEXT", HeldInTurn, 0)));
    ConfigItems.push_back(MakeItem("TEXT", Slow, 0));
    CollectorSettings.StopWaitMs = 50;
    slowEntries = 0;
    StartCollector();
    ASSERT_TRUE(PumpUntil([] { return insideTurn == 1 && slowEntries == 1; }));
    StopCollector();  // past its bound the thread is left in its routine
    ConfigItems[0].Active = false;
    ConfigItems[1].Active = false;
    ConfigItems.push_back(InSourceA(MakeItem("TEXT", CountingInTurn<1>, 0)));
    ConfigItems.push_back(MakeItem("TEXT", Counting<0>, 0));
    ASSERT_TRUE(Start());
    EXPECT_EQ(HeldLines(log_), 0) << "routines within the item time limit are simply under way";
    // Nothing waits for a source held elsewhere: the stop ends the new thread at once (a
    // bound that a loaded host keeps, not the 50 ms that let the first stop give up).
    CollectorSettings.StopWaitMs = 5000;
    EXPECT_TRUE(StopCollector());
    SetEvent(release);
    ASSERT_TRUE(PumpUntil([] { return TCollector::LiveCount() == 0 && TCollector::RunningCount() == 0; }));
    EXPECT_EQ(calls[0], 0) << "an item of a stopped collection was gathered";
    EXPECT_EQ(calls[1], 0) << "an item of a stopped collection was gathered";
}

TEST_F(CollectorHarness, TheEndsWaitServesTheWindowsOtherMessages) {
    // The routine returns only once the window thread has handled a posted message: an
    // end whose wait serves only synchronised calls would give up at its bound.
    release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HWND window = PostTarget();
    ASSERT_NE(window, nullptr);
    ConfigItems.push_back(MakeItem("TEXT", Slow, 0));
    CollectorSettings.StopWaitMs = 3000;
    CollectorStopServeHook = []() -> DWORD {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        return QS_ALLINPUT;
    };
    StartCollector();
    ASSERT_TRUE(WaitServingCalls(entered, 10000));
    ASSERT_TRUE(PostMessageW(window, WM_APP, 0, 0));
    const bool ended = StopAllCollectors();
    CollectorStopServeHook = nullptr;
    DestroyWindow(window);
    EXPECT_TRUE(ended) << "the posted message waited for the end's wait";
    EXPECT_EQ(TCollector::RunningCount(), 0);
}

// A WMI query that never answers holds its own item only: not the CPU line, whose sample
// is a source of its own, nor another query.
TEST_F(CollectorHarness, AQueryHeldPastEveryLimitHoldsBackNeitherCpuNorAnotherQuery) {
    release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CollectorSettings.PatienceMs = 300;
    ConfigItems.push_back(WithOption(OfSource(MakeItem("WMI", HeldInTurn, 2), WmiQuerySource), 0, L"query",
                                     Variant(L"Win32_Product")));
    ConfigItems.push_back(OfSource(MakeItem("CPU", Counting<0>, 1), WmiKeywordSource));
    ConfigItems.push_back(WithOption(OfSource(MakeItem("WMI", Counting<1>, 1), WmiQuerySource), 0, L"query",
                                     Variant(L"Win32_Processor")));
    ConfigItems.push_back(OfSource(MakeItem("LOGICALDRIVES", Counting<2>, 2), WmiKeywordSource));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitServingCalls(entered, 10000));
    for (int pass = 0; pass < 30; ++pass) {
        fakeTick += 1000;
        ASSERT_TRUE(NextPass());
    }
    EXPECT_EQ(calls[0], 31);
    EXPECT_EQ(calls[1], 31);
    EXPECT_EQ(calls[2], 16);
}

// A file on a share whose server went away keeps each look waiting: such an item holds
// back neither an item of this computer nor the window.
TEST_F(CollectorHarness, AFileReadThatBlocksHoldsBackNeitherAClockItemNorTheWindow) {
    release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CollectorSettings.PatienceMs = 300;
    // The read itself is the test's: it does not return until the test lets it.
    ConfigItems.push_back(WithOption(OfSource(MakeItem("FILECONTENTS1", HeldInTurn, 5), ReadFileSource), 0, L"file",
                                     Variant(L"\\\\gone\\share\\status.txt")));
    ConfigItems.push_back(MakeItem("UPTIME", Counting<0>, 1));
    ConfigItems.push_back(WithOption(OfSource(MakeItem("FILEEXIST", Counting<1>, 1), ReadFileSource), 0, L"file",
                                     Variant(L"C:\\windows\\win.ini")));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitServingCalls(entered, 10000));
    // Each pass ends, and the window thread takes its results, while the read waits.
    for (int pass = 0; pass < 10; ++pass) {
        fakeTick += 1000;
        ASSERT_TRUE(NextPass());
    }
    EXPECT_EQ(calls[0], 11);
    EXPECT_EQ(calls[1], 11);
    EXPECT_EQ(ConfigItems[1].LastTick, fakeTick.load());
}

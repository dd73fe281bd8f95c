// The collection tests' harness: fake gathering routines that count, fail, hold or probe,
// a source of the tests' own, and a fixture in which this thread is the window thread and
// the collection thread runs one pass at a time on the tests' own tick count.
#pragma once

#include <windows.h>

#include <objbase.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "Collector.h"
#include "Configuration.h"
#include "Errors.h"
#include "Includes.h"
#include "Pipeline.h"
#include "SourceQueues.h"
#include "Templates.h"
#include "Threads.h"
#include "test_providers_support.h"

namespace collectortest {

// ---- fake gathering routines -------------------------------------------------------------

inline std::array<std::atomic<int>, 8> calls;

// Counts its runs in calls[N]; its one value and its display are the run number.
template <int N>
inline void Counting(TItemOptionArray, TItemData& Data, std::wstring& Display) {
    const int n = ++calls[N];
    SetFieldNames(Data.Names, {L"n"});
    AddDataRow(Data.Data, {Variant(std::int32_t{n})}, false);
    Display = L"run " + std::to_wstring(n);
}

// Counts its runs in calls[7] and always raises.
inline void Failing(TItemOptionArray, TItemData&, std::wstring&) {
    ++calls[7];
    throw EConvertError(L"broken");
}

// Gives no display text at all.
inline void Silent(TItemOptionArray, TItemData&, std::wstring&) {}

inline Variant ifValue;
inline void IfRoutine(TItemOptionArray, TItemData& Data, std::wstring& Display) {
    ++calls[6];
    AddDataRow(Data.Data, {ifValue}, false);
    Display = ifValue.ToText();
}

// A routine that takes its time: it signals that it runs, then waits for release (or
// 300 ms when no release event is set), then makes a synchronised call of its own.
inline HANDLE entered = nullptr;
inline HANDLE release = nullptr;
inline std::atomic<bool> slowReturned{false};
inline std::atomic<int> startedAfterSlow{0};

inline std::atomic<int> routineSyncCalls{0};
inline std::atomic<bool> routineSyncServed{false};
inline std::atomic<int> slowEntries{0};
inline void Slow(TItemOptionArray, TItemData& Data, std::wstring& Display) {
    ++slowEntries;
    SetEvent(entered);
    if (release)
        WaitForSingleObject(release, 10000);
    else
        Sleep(300);
    routineSyncServed = Synchronize([] { ++routineSyncCalls; });
    AddDataRow(Data.Data, {Variant(L"late")}, false);
    Display = L"late";
    slowReturned = true;
}

// A routine that waits for release, then reads the texts and user functions that a
// reload rewrites, many times over, and keeps what it read last and whether every read
// agreed with the first.
struct TSeenTexts {
    std::wstring Error, NoResults, Null;
    std::vector<std::wstring> Functions;
    bool operator==(const TSeenTexts&) const = default;
};
inline TSeenTexts seenTexts;
inline std::atomic<bool> seenSteady{false};
inline void ReadingTexts(TItemOptionArray, TItemData&, std::wstring& Display) {
    SetEvent(entered);
    WaitForSingleObject(release, 10000);
    const TSeenTexts first{ErrorText, NoResultsText, NullResultText, UserFunctions};
    bool steady = true;
    TSeenTexts last = first;
    for (int i = 0; i < 2000; ++i) {
        last = {ErrorText, NoResultsText, NullResultText, UserFunctions};
        steady = steady && last == first;
    }
    seenTexts = last;
    seenSteady = steady;
    Display = L"read";
}

// Slow says it returned; RecordingOrder counts its runs in calls[1] and notes whether
// Slow had returned when it started (1) or not (2).
inline void RecordingOrder(TItemOptionArray, TItemData&, std::wstring& Display) {
    ++calls[1];
    startedAfterSlow = slowReturned ? 1 : 2;
    Display = L"ordered";
}

// A message-only window whose posted WM_APP releases the routine Slow waits in.
inline LRESULT CALLBACK PostTargetProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_APP && release) SetEvent(release);
    return DefWindowProcW(hwnd, msg, wp, lp);
}
inline HWND PostTarget() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = PostTargetProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"CollectorPostTarget";
    RegisterClassW(&wc);
    return CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

inline std::atomic<int> seenPriority{0};
inline std::atomic<long> seenComResult{0};
inline void Probing(TItemOptionArray, TItemData&, std::wstring& Display) {
    seenPriority = GetThreadPriority(GetCurrentThread());
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    seenComResult = hr;
    if (SUCCEEDED(hr)) CoUninitialize();
    Display = L"probed";
}

// A source of the test's own: its routines note how many of them run at once.
inline std::atomic<int> insideTurn{0}, mostInsideTurn{0};
struct TInsideTurn {
    TInsideTurn() {
        const int now = ++insideTurn;
        int most = mostInsideTurn;
        while (now > most && !mostInsideTurn.compare_exchange_weak(most, now)) {
        }
    }
    ~TInsideTurn() { --insideTurn; }
    TInsideTurn(const TInsideTurn&) = delete;
    TInsideTurn& operator=(const TInsideTurn&) = delete;
};
inline TItemSource SourceA(const TConfigItem&) { return TItemSource{L"test source A", TSourceApartment::Multithreaded}; }

// Holds its turn until the test releases it.
inline void HeldInTurn(TItemOptionArray, TItemData&, std::wstring& Display) {
    const TInsideTurn inside;
    SetEvent(entered);
    WaitForSingleObject(release, 30000);
    Display = L"held";
}

template <int N>
inline void CountingInTurn(TItemOptionArray Options, TItemData& Data, std::wstring& Display) {
    const TInsideTurn inside;
    Counting<N>(Options, Data, Display);
}

inline std::atomic<DWORD> seenThread{0};
inline void ProbingInTurn(TItemOptionArray, TItemData&, std::wstring& Display) {
    seenPriority = GetThreadPriority(GetCurrentThread());
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    seenComResult = hr;
    if (SUCCEEDED(hr)) CoUninitialize();
    seenThread = GetCurrentThreadId();
    Display = L"probed";
}

// The ERROR lines of items held back by their source (the time they name left aside).
inline int HeldLines(const LogCapture& Log) {
    const std::wstring held =
        L"TCollector: " + ErrorText + L"TEXT () not collected: a gathering routine of the same source has been running for ";
    int n = 0;
    for (const std::wstring& line : Log.At(L"ERROR"))
        if (line.rfind(held, 0) == 0) ++n;
    return n;
}

inline std::atomic<std::uint32_t> fakeTick{10000};
inline std::uint32_t FakeTick() { return fakeTick.load(); }

inline TConfigItem MakeItem(const char* keyword, TGatherProc proc, std::int32_t interval, std::int32_t page = 1,
                     bool active = true) {
    TConfigItem item;
    item.Keyword = keyword;
    item.GatherProc = proc;
    item.Interval = interval;
    item.Page = page;
    item.Active = active;
    return item;
}

inline TConfigItem InSourceA(TConfigItem Item) {
    Item.SourceOf = SourceA;
    return Item;
}

inline void ResetCollectTimes() {
    for (TConfigItem& item : ConfigItems) item.LastTick = 0;
}

// Waits on the window thread, serving the collection thread's calls, until Done holds.
template <typename F>
inline bool PumpUntil(F done, DWORD timeoutMs = 10000) {
    const UniqueHandle never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeoutMs) return false;
        WaitServingCalls(never.get(), 5);
    }
    return true;
}

// The threads of this process.
inline int ThreadCount() {
    const UniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int n = 0;
    if (Thread32First(snap.get(), &entry)) {
        do {
            if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++n;
        } while (Thread32Next(snap.get(), &entry));
    }
    return n;
}

// The harness: this thread is the window thread; the collection thread runs one pass at
// a time, pausing after each until the test lets it go on. The tick count is the test's.
class CollectorHarness : public ::testing::Test {
protected:
    void SetUp() override {
        InitSynchronizer();
        ForgetLateSources();
        FreeConfigItems(ConfigItems);
        CurrentPage = 1;
        for (auto& c : calls) c = 0;
        fakeTick = 10000;
        ifValue = Variant();
        routineSyncCalls = 0;
        routineSyncServed = false;
        insideTurn = mostInsideTurn = 0;
        seenThread = 0;
        entered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        passDone_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        go_.reset(CreateSemaphoreW(nullptr, 0, 1000, nullptr));
        HANDLE passDone = passDone_.get(), go = go_.get();
        CollectorSettings.Tick = FakeTick;
        CollectorSettings.PassSleep = [passDone, go](TCollector& self) {
            SetEvent(passDone);
            while (!self.Terminated() && WaitForSingleObject(go, 5) == WAIT_TIMEOUT) {
            }
        };
        CollectorSettings.StopWaitMs = 5000;
        // Long enough for any routine that does not wait for the test on a loaded host.
        CollectorSettings.PatienceMs = 5000;
    }
    void TearDown() override {
        if (release) SetEvent(release);
        StopCollector();
        CollectorResultsHook = nullptr;
        EXPECT_TRUE(PumpUntil([] { return TCollector::LiveCount() == 0 && TCollector::RunningCount() == 0; }))
            << "a thread was left running";
        FreeConfigItems(ConfigItems);
        CollectorSettings = TCollectorSettings{};
        CurrentPage = -1;
        if (release) CloseHandle(release);
        release = nullptr;
        CloseHandle(entered);
        entered = nullptr;
        FinalizeSynchronizer();
    }

    // Starts the thread, waits until its first pass has ended and stores its results as
    // the window thread's next tick does.
    bool Start() {
        StartCollector();
        const bool done = WaitServingCalls(passDone_.get(), 10000);
        DeliverCollectedItems();
        return done;
    }
    // Hands the thread what the test changed in the items, lets it run one more pass,
    // waits until it has ended and stores its results.
    bool NextPass() {
        DeliverCollectedItems();
        ReleaseSemaphore(go_.get(), 1, nullptr);
        const bool done = WaitServingCalls(passDone_.get(), 10000);
        DeliverCollectedItems();
        return done;
    }

    // Starts the thread or lets it run one more pass, leaving what it collects waiting
    // (no tick takes it).
    bool StartKeepingResults() {
        StartCollector();
        return WaitServingCalls(passDone_.get(), 10000);
    }
    bool PassKeepingResults() {
        ReleaseSemaphore(go_.get(), 1, nullptr);
        return WaitServingCalls(passDone_.get(), 10000);
    }
    // Passes until item Index has been collected and stored at the tick of the pass (an
    // item of a source that lost its place is gathered beside the pass).
    bool PassStoring(std::size_t Index) {
        if (!NextPass()) return false;
        return PumpUntil([Index] {
            DeliverCollectedItems();
            return ConfigItems.at(Index).LastTick == fakeTick.load();
        });
    }
    // Passes, a second of the test's tick apart, until Done holds.
    template <typename F>
    bool PassUntil(F Done) {
        return PumpUntil([this, &Done] {
            fakeTick += 1000;
            NextPass();
            return Done();
        });
    }

    LogCapture log_;
    UniqueHandle passDone_, go_;
};

// Reads the live items from the collection thread, as DATADUMP does.
inline TWideStringArray seenByDump;
inline void ReadsLiveItems(TItemOptionArray, TItemData&, std::wstring& Display) {
    seenByDump = ConfigItems.at(0).ItemData.Lines;
    Display = L"dumped";
}

inline int announced = 0;
inline void CountAnnouncement() { ++announced; }

inline void DispatchPosted() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

}  // namespace collectortest

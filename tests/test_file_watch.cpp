#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "Configuration.h"
#include "Errors.h"
#include "FileItems.h"
#include "FileWatch.h"
#include "Includes.h"
#include "MainLoop.h"
#include "NativeSystemFiles.h"
#include "Pipeline.h"
#include "Templates.h"
#include "TimeLimits.h"
#include "TestFiles.h"
#include "Utils.h"
#include "WindowTests.h"
#include "test_providers_support.h"

namespace {

constexpr DWORD kWait = 8000;  // a few checks of a one-second watcher under Wine

using providertest::Collected;
using providertest::Gather;
using providertest::SetOption;

FILETIME FileTimeOf(std::uint64_t v) { return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

std::uint64_t WriteTimeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d);
    return (static_cast<std::uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime;
}

void SetFileTimes(const std::wstring& path, const FILETIME* access, const FILETIME* write) {
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SetFileTime(h, nullptr, access, write);
    CloseHandle(h);
}

// The text a watch shows for a time pair, computed here from the platform's own calls.
std::wstring LocalText(std::uint64_t t) {
    FILETIME ft = FileTimeOf(t), local{};
    FileTimeToLocalFileTime(&ft, &local);
    SYSTEMTIME st{};
    FileTimeToSystemTime(&local, &st);
    return DateTimeToText(EncodeDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                                         st.wMilliseconds));
}

class FileWatchTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        NoResultsText = L"<n/a>";
    }
    void TearDown() override {
        WatchItems->Clear();
        WindowTest::TearDown();
    }
    // Waits until the watch's value equals the expected one.
    bool ValueBecomes(TWatchItem& w, const Variant& v) {
        return PumpUntil([&] { return w.Value() == v; }, kWait);
    }
    TempFolder dir{L"vistrel-watch"};
};

}  // namespace

// ---- interpretation ------------------------------------------------------------------------

TEST(FileWatchRules, FlagsByWatchType) {
    const struct {
        const wchar_t* type;
        std::int32_t flags;
    } rows[] = {{L"text", 0x10}, {L"TEXT", 0x10}, {L"size", 0x08}, {L"Size", 0x08}, {L"time", 0x10},
                {L"version", 0x10}, {L"0", 0}, {L"", 0}, {L"sizes", 0}};
    for (const auto& r : rows) EXPECT_EQ(WatchFlagsOf(r.type), r.flags) << r.type;
}

TEST(FileWatchRules, TimesTextInLocalTime) {
    const std::uint64_t write = 133000000000000000ull, access = 133000036000000000ull;
    EXPECT_EQ(WatchTimesText(write, access), L"W: " + LocalText(write) + L", A: " + LocalText(access));
}

TEST(FileWatchRules, FirstLineWithFullSharing) {
    TempFolder dir;
    const struct {
        std::string bytes;
        std::wstring line;
    } rows[] = {{"first\r\nsecond\r\n", L"first"}, {"only", L"only"}, {"\nsecond", L""}, {"", L""},
                {"a\rb", L"a"}, {std::string(5000, 'x') + "\ny", std::wstring(5000, L'x')}};
    for (const auto& r : rows) {
        const std::wstring f = dir.File(L"f.txt");
        ASSERT_TRUE(WriteFileBytes(f, r.bytes));
        // Held open for writing by another handle, as a log file would be.
        HANDLE held = CreateFileW(f.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  0, nullptr);
        std::wstring line = L"unset";
        EXPECT_TRUE(ReadFirstLine(f, line));
        CloseHandle(held);
        EXPECT_EQ(line, r.line) << r.bytes.substr(0, 10);
    }
    std::wstring line;
    EXPECT_FALSE(ReadFirstLine(dir.File(L"missing.txt"), line));
}

TEST(FileWatchRules, FirstLineInEveryEncodingOfAWindowsTextFile) {
    const std::string ansi = "caf\xE9 line\r\nsecond";  // the system's 8-bit code page
    const struct {
        std::string bytes;
        std::wstring line;
    } rows[] = {
        // UTF-16 LE with its mark (Notepad's "Unicode", PowerShell 5's ">").
        {std::string("\xFF\xFE" "c\0a\0f\0\xE9\0 \0l\0i\0n\0e\0\r\0\n\0n\0e\0x\0t\0", 32), L"caf\u00e9 line"},
        // A unit whose low byte is that of LF (U+010A) ends no line.
        {std::string("\xFF\xFE" "\x0A\x01x\0\n\0y\0", 10), L"\u010ax"},
        {std::string("\xFE\xFF" "\0g\0r\0\xFC\0n\0\r\0\n", 14), L"gr\u00fcn"},
        {std::string("\xFF\xFE", 2), L""},
        {"\xEF\xBB\xBF" "first=\xC3\xA9t\xC3\xA9\r\nx", L"first=\u00e9t\u00e9"},  // UTF-8 with its mark
        {"colour=gr\xC3\xBCn\nx", L"colour=gr\u00fcn"},                                // UTF-8 without
        {ansi, AnsiToWide("caf\xE9 line")},
    };
    TempFolder dir;
    for (const auto& r : rows) {
        EXPECT_EQ(FirstTextLine(r.bytes), r.line) << r.bytes;
        const std::wstring f = dir.File(L"f.txt");
        ASSERT_TRUE(WriteFileBytes(f, r.bytes));
        std::wstring line;
        EXPECT_TRUE(ReadFirstLine(f, line));
        EXPECT_EQ(line, r.line) << r.bytes;
    }
    // The line ends at its first CR or LF, in whole code units.
    EXPECT_EQ(FirstTextLine(std::string("\xFF\xFE" "a\0b\0\n\0", 8)), L"ab");
    EXPECT_EQ(FirstTextLine(std::string("\xFF\xFE" "a\0\r\x01\n\0", 8)), L"a\u010d");
    EXPECT_EQ(FirstTextLine("ab\ncd\r"), L"ab");
    // A UTF-16 first line longer than one read of the file.
    std::string wide("\xFF\xFE", 2);
    for (int k = 0; k < 5000; ++k) wide += std::string("\xE9\0", 2);
    wide += std::string("\n\0z\0", 4);
    const std::wstring f = dir.File(L"wide.txt");
    ASSERT_TRUE(WriteFileBytes(f, wide));
    std::wstring line;
    EXPECT_TRUE(ReadFirstLine(f, line));
    EXPECT_EQ(line, std::wstring(5000, L'\u00e9'));
}

// The first line of a FILE watch is read by the rule of every other reader of the file,
// applied to what the watch reads: a file of up to a page is read whole, so that it never
// shows "é" in one item and "Ã©" in another.
TEST(FileWatchRules, TheWholeFileDecidesTheEncodingOfTheFirstLine) {
    const std::string privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    const struct {
        std::string bytes;
        std::wstring line;
    } rows[] = {
        // A first line that is valid UTF-8 by itself, in a file of the 8-bit code page.
        {"caf\xC3\xA9\r\nna\xEFve\r\n", AnsiToWide("caf\xC3\xA9")},
        // UTF-16 without a mark.
        {std::string("l\0o\0g\0\r\0\n\0x\0", 12), L"log"},
        // A file cut inside its last character.
        {privet + "\r\n" + privet + "\xD0", L"\u041F\u0440\u0438\u0432\u0435\u0442"},
        {"plain\r\n" + privet, L"plain"},
    };
    TempFolder dir;
    for (const auto& r : rows) {
        const std::wstring f = dir.File(L"f.txt");
        ASSERT_TRUE(WriteFileBytes(f, r.bytes));
        std::wstring line;
        EXPECT_TRUE(ReadFirstLine(f, line));
        EXPECT_EQ(line, r.line) << testing::PrintToString(r.bytes);
        const std::wstring contents = Gather(GetFileContents, OptionsOf({{L"file", f.c_str()}})).display;
        EXPECT_EQ(contents.substr(0, contents.find(L'|')), r.line) << testing::PrintToString(r.bytes);
    }
}

// A watch of type text reads a file only as far as its first line needs: a page for a
// short line, never the rest of a growing log. The encoding is decided from the bytes it
// reads, and only the line is decoded.
TEST(FileWatchRules, OnlyTheStartThatHoldsTheFirstLineIsRead) {
    const auto utf16 = [](const std::wstring& text) {
        std::string bytes;
        for (const wchar_t c : text) bytes += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        return bytes;
    };
    const std::string log8(kMaxTextFileBytes, 'x'), log16 = utf16(std::wstring(kMaxTextFileBytes / 2, L'x'));
    const struct {
        const char* what;
        std::string bytes;
        std::wstring line;
        std::size_t most;  // bytes read at most: a page, or the pieces up to the line's end
    } rows[] = {
        {"a short line", "first\r\n" + log8, L"first", 4096},
        {"a line longer than a page", std::string(10000, 'a') + "\n" + log8, std::wstring(10000, L'a'), 4096 + 8192},
        {"UTF-16 with its mark", "\xFF\xFE" + utf16(L"line\r\n") + log16, L"line", 4096},
        {"UTF-16 without a mark", utf16(L"\u041F\u0440\u0438\u0432\u0435\u0442 1\r\n") + log16,
         L"\u041F\u0440\u0438\u0432\u0435\u0442 1", 4096},
        // The bytes read decide: an 8-bit letter far behind does not make the line 8-bit.
        {"UTF-8 before an 8-bit letter far behind", "caf\xC3\xA9\r\n" + log8 + "na\xEFve", L"caf\u00e9", 4096},
    };
    TempFolder dir;
    for (const auto& r : rows) {
        const std::wstring f = dir.File(L"log.txt");
        ASSERT_TRUE(WriteFileBytes(f, r.bytes));
        TFileStart start;
        ASSERT_TRUE(ReadFirstLineBytes(f, start)) << r.what;
        EXPECT_LE(start.Bytes.size(), r.most) << r.what;
        EXPECT_FALSE(start.Whole) << r.what;
        EXPECT_EQ(start.Bytes, r.bytes.substr(0, start.Bytes.size())) << r.what;
        std::wstring line;
        EXPECT_TRUE(ReadFirstLine(f, line)) << r.what;
        EXPECT_EQ(line, r.line) << r.what;
    }
    // Without a line end the file is read to its end, or to the bound.
    const std::wstring f = dir.File(L"one-line.txt");
    ASSERT_TRUE(WriteFileBytes(f, std::string(5000, 'y')));
    TFileStart start;
    ASSERT_TRUE(ReadFirstLineBytes(f, start));
    EXPECT_TRUE(start.Whole);
    EXPECT_EQ(start.Bytes.size(), 5000u);
    ASSERT_TRUE(WriteFileBytes(f, log8 + "z"));
    ASSERT_TRUE(ReadFirstLineBytes(f, start));
    EXPECT_FALSE(start.Whole);
    EXPECT_EQ(start.Bytes.size(), kMaxTextFileBytes);
    // A read bounded inside the line, or a file being written, ends inside a character:
    // the cut character is left out.
    EXPECT_EQ(FirstTextLine("\xD0\x9F\xD1\x80\xD0"), L"\u041F\u0440");
    EXPECT_EQ(FirstTextLine("\xFF\xFE" + utf16(L"ab").substr(0, 3)), L"a");
}

// ---- file watches ---------------------------------------------------------------------------

TEST_F(FileWatchTest, SizeWatchShowsNoResultThenTheSizeAndFollowsAChange) {
    LogCapture log;
    const std::wstring f = dir.File(L"size.txt");
    WriteFileBytes(f, "12345");
    TWatchItem w(L"Size", 7, 1, L"size", f);
    EXPECT_EQ(w.Value(), Variant(NoResultsText));  // before the first check
    ASSERT_TRUE(ValueBecomes(w, Variant::FromCurrencyCount(5 * 10000)));
    EXPECT_TRUE(w.Changed());
    WriteFileBytes(f, "1234567890");
    ASSERT_TRUE(ValueBecomes(w, Variant::FromCurrencyCount(10 * 10000)));
    EXPECT_GE(log.Count(L"DATA", L"File Notify: [Size] 10"), 1);
    DeleteFileW(f.c_str());
    ASSERT_TRUE(ValueBecomes(w, Variant(NoResultsText)));
}

TEST_F(FileWatchTest, TimeWatchReportsAWriteButNotAnAccessAlone) {
    const std::wstring f = dir.File(L"time.txt");
    WriteFileBytes(f, "x");
    TWatchItem w(L"Time", 8, 1, L"time", f);
    EXPECT_EQ(w.Value(), Variant(NoResultsText));  // no write time before the first check
    ASSERT_TRUE(PumpUntil([&] { return w.Value() != Variant(NoResultsText); }, kWait));
    const std::wstring first = w.Value().ToText();
    EXPECT_EQ(first.rfind(L"W: " + LocalText(WriteTimeOf(f)), 0), 0u) << first;

    const FILETIME access = FileTimeOf(WriteTimeOf(f) + 3600ull * 10000000);
    SetFileTimes(f, &access, nullptr);
    PumpFor(2500);
    EXPECT_EQ(w.Value().ToText(), first);

    const FILETIME write = FileTimeOf(WriteTimeOf(f) + 7200ull * 10000000);
    SetFileTimes(f, nullptr, &write);
    ASSERT_TRUE(PumpUntil([&] { return w.Value().ToText() != first; }, kWait));
    EXPECT_EQ(w.Value().ToText().rfind(L"W: " + LocalText(WriteTimeOf(f)), 0), 0u);
}

TEST_F(FileWatchTest, TextAndVersionWatches) {
    const std::wstring f = dir.File(L"text.txt");
    WriteFileBytes(f, "first line\r\nsecond\r\n");
    TWatchItem text(L"Text", 1, 1, L"Text", f);
    EXPECT_EQ(text.Value(), Variant(NoResultsText));  // filled by the first check
    ASSERT_TRUE(ValueBecomes(text, Variant(L"first line")));
    const FILETIME later = FileTimeOf(WriteTimeOf(f) + 60ull * 10000000);
    WriteFileBytes(f, "new line\r\n");
    SetFileTimes(f, nullptr, &later);
    ASSERT_TRUE(ValueBecomes(text, Variant(L"new line")));
    WriteFileBytes(f, "");
    ASSERT_TRUE(ValueBecomes(text, Variant(NoResultsText)));  // an empty value shows as no result

    const std::wstring exe = TestBinaryDir() + L"version_fixture.exe";
    TWatchItem version(L"Version", 2, 1, L"version", exe);
    EXPECT_TRUE(ValueBecomes(version, Variant(GetFileVersionText(exe))));
}

// A driver's version, or any file of the native system folder, watched from a 32-bit
// program on 64-bit Windows.
TEST_F(FileWatchTest, WatchesReachTheNativeSystemFolder) {
    const std::wstring exe = TestBinaryDir() + L"version_fixture.exe";
    const std::string bytes = ReadFileBytes(exe);
    NativeSystemFile copy(L"version.sys", bytes);
    ASSERT_TRUE(copy.Made());
    TWatchItem version(L"Version", 1, 1, L"version", copy.Path());
    EXPECT_TRUE(ValueBecomes(version, Variant(GetFileVersionText(exe))));
    EXPECT_NE(version.Value(), Variant(NoResultsText));
    TWatchItem size(L"Size", 2, 1, L"size", copy.Path());
    EXPECT_TRUE(ValueBecomes(size, Variant::FromCurrencyCount(static_cast<std::int64_t>(bytes.size()) * 10000)));
}

TEST_F(FileWatchTest, OtherTypeReportsASizeChangeWithItsValueUnchanged) {
    LogCapture log;
    const std::wstring f = dir.File(L"other.txt");
    WriteFileBytes(f, "abc");
    TWatchItem w(L"Other", 3, 1, L"0", f);
    EXPECT_EQ(w.Value(), Variant(NoResultsText));
    ASSERT_TRUE(PumpUntil([&] { return log.Count(L"DATA", L"File Notify: [Other] <n/a>") >= 1; }, kWait));
    const int before = log.Count(L"DATA", L"File Notify: [Other] <n/a>");
    WriteFileBytes(f, "abcdef");
    ASSERT_TRUE(PumpUntil([&] { return log.Count(L"DATA", L"File Notify: [Other] <n/a>") > before; }, kWait));
    EXPECT_EQ(w.Value(), Variant(NoResultsText));
}

TEST_F(FileWatchTest, GetFileWatchReadsTheWatchOfItsItem) {
    LogCapture log;
    const std::wstring a = dir.File(L"a.txt"), b = dir.File(L"b.txt");
    WriteFileBytes(a, "alpha\r\n");
    WriteFileBytes(b, "beta\r\n");
    RebuildFileWatches({{L"A", a, 11, 1, L"text"}, {L"B", b, 22, 1, L"text"}, {L"B2", a, 22, 1, L"text"}});
    ASSERT_EQ(WatchItems->Count(), 3u);
    // Filled by each watcher's first check.
    ASSERT_TRUE(PumpUntil([] { return WatchItems->GetItem(1)->Value() == Variant(L"beta"); }, kWait));
    ASSERT_TRUE(PumpUntil([] { return WatchItems->GetItem(2)->Value() == Variant(L"alpha"); }, kWait));

    TItemOptionArray options = OptionsOf({{L"file", b.c_str()}, {L"display", L"[%1] %2"}});
    SetOption(options, L"crc32", Variant(22.0));
    Collected c = Gather(GetFileWatch, options);
    EXPECT_EQ(c.display, L"[" + b + L"] beta");  // the first watch of the item
    EXPECT_EQ(c.data.Names, (TWideStringArray{L"file name", L"data"}));
    EXPECT_EQ(log.Count(L"DATA", L"GetFileWatch: [" + b + L"] beta"), 1);

    TItemOptionArray unknown = OptionsOf({{L"file", b.c_str()}});
    SetOption(unknown, L"crc32", Variant(99.0));
    Collected none = Gather(GetFileWatch, unknown);
    EXPECT_EQ(none.display, L"");
    EXPECT_TRUE(none.data.Data.empty());

    // Rebuilt: the old watches go, the list holds the new ones only.
    RebuildFileWatches({{L"C", a, 33, 1, L"size"}});
    ASSERT_EQ(WatchItems->Count(), 1u);
    EXPECT_EQ(Gather(GetFileWatch, options).display, L"");
}

TEST_F(FileWatchTest, SyncRepointsAWatchWhenItsExpandedFileChanges) {
    const std::wstring a = dir.File(L"a.txt"), b = dir.File(L"b.txt");
    WriteFileBytes(a, "alpha\r\n");
    WriteFileBytes(b, "beta\r\n");
    TConfigItem item;
    item.Keyword = "FILE";
    item.Active = true;
    item.LineCrc = 44;
    item.Interval = 1;
    item.Text = L"Watched";
    item.Options = OptionsOf({{L"file", L"%watchfile%"}, {L"type", L"text"}});
    SetVariable(L"watchfile", a);
    ConfigItems = {item};
    InstallFileWatchHooks();
    SetupWatches();
    ASSERT_EQ(WatchItems->Count(), 1u);
    TWatchItem* w = WatchItems->GetItem(0);
    EXPECT_EQ(w->FileName(), L"%watchfile%");  // made with the option as written
    SyncFileWatches();
    EXPECT_EQ(w->FileName(), a);
    EXPECT_FALSE(w->Changed());
    ASSERT_TRUE(ValueBecomes(*w, Variant(L"alpha")));

    SetVariable(L"watchfile", b);
    SyncFileWatches();
    EXPECT_EQ(w->FileName(), b);
    EXPECT_EQ(w->Notifier().FileName(), b);
    ASSERT_TRUE(ValueBecomes(*w, Variant(L"beta")));
    EXPECT_EQ(WatchItems->GetItem(1), nullptr);
    ConfigItems.clear();
}

namespace {

// Stands in for a file call on a share that went away: a check of a name holding
// "gone-share" does not return until released.
HANDLE shareBack = nullptr;
std::atomic<int> stuckChecks{0};
void StuckOnGoneShare(const std::wstring& Name) {
    if (Name.find(L"gone-share") == std::wstring::npos || !shareBack) return;
    ++stuckChecks;
    WaitForSingleObject(shareBack, 20000);
}

std::atomic<int> servedWhileFreeing{0};
DWORD CountServes() {
    ++servedWhileFreeing;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageW(&msg);
    return QS_PAINT;
}

}  // namespace

// Watches stuck on a share that went away are ended together at a reload: one bound for
// them all, however many there are, and the window is served meanwhile.
TEST_F(FileWatchTest, StuckWatchesAreFreedTogetherWithinOneBound) {
    constexpr int kStuck = 6;
    constexpr DWORD kBound = 1000;
    shareBack = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    stuckChecks = 0;
    servedWhileFreeing = 0;
    TChangeNotify2::BeforeCheck = StuckOnGoneShare;
    TChangeNotify2::StopWaitMs = kBound;
    TChangeNotify2::ServeWhileFreeing = CountServes;
    for (int i = 0; i < kStuck; ++i)
        WatchItems->Add(L"Gone " + std::to_wstring(i), L"\\\\server\\gone-share\\f" + std::to_wstring(i) + L".txt",
                        L"size", 1, static_cast<std::uint32_t>(i));
    ASSERT_TRUE(PumpUntil([] { return stuckChecks == kStuck; }, kWait));
    LogCapture log;
    const DWORD start = GetTickCount();
    WatchItems->Clear();
    const DWORD took = GetTickCount() - start;
    EXPECT_EQ(WatchItems->Count(), 0u);
    EXPECT_LT(took, 3 * kBound) << "the watchers were waited for one after another";
    EXPECT_GE(took + 50, kBound) << "the bound was not waited for";
    EXPECT_GE(servedWhileFreeing.load(), 1) << "the window was not served while they were waited for";
    EXPECT_EQ(log.At(L"WARN").size(), static_cast<std::size_t>(kStuck));
    SetEvent(shareBack);
    // Once their calls return, the threads end and free their watchers.
    PumpFor(500);
    TChangeNotify2::BeforeCheck = nullptr;
    TChangeNotify2::StopWaitMs = 3000;
    TChangeNotify2::ServeWhileFreeing = nullptr;
    CloseHandle(shareBack);
    shareBack = nullptr;
}

namespace {

// Stands in for a read of a file on a share that does not answer: a read of a path holding
// "slow-share" waits until released (at most kWait).
HANDLE readBack = nullptr;
std::atomic<DWORD> readThread{0};
std::atomic<int> readsStarted{0}, readsEnded{0};
void SlowRead(const std::wstring& Path) {
    if (Path.find(L"slow-share") == std::wstring::npos || !readBack) return;
    readThread = GetCurrentThreadId();
    ++readsStarted;
    WaitForSingleObject(readBack, kWait);
    ++readsEnded;
}

struct SlowReads {
    SlowReads() {
        readBack = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        readThread = 0;
        readsStarted = 0;
        readsEnded = 0;
        TWatchItem::BeforeRead = SlowRead;
    }
    ~SlowReads() {
        SetEvent(readBack);
        // A watcher left to end on its own ends once its read returns.
        PumpUntil([] { return readsEnded == readsStarted; }, kWait);
        PumpFor(300);
        TWatchItem::BeforeRead = nullptr;
        CloseHandle(readBack);
        readBack = nullptr;
    }
};

}  // namespace

// A text or version watch reads its file on its watcher's thread: a read that does not
// return holds neither the making of the watch nor the window thread, and the line shows
// the no-results text until the read is done.
TEST_F(FileWatchTest, AWatchWhoseReadBlocksLeavesTheWindowServed) {
    const std::wstring exe = TestBinaryDir() + L"version_fixture.exe";
    const std::wstring text = dir.File(L"slow-share.txt"), version = dir.File(L"slow-share.exe");
    WriteFileBytes(text, "first line\r\n");
    ASSERT_TRUE(CopyFileW(exe.c_str(), version.c_str(), FALSE));
    for (const bool isText : {true, false}) {
        const SlowReads slow;
        TWatchItem w(L"Slow", 5, 1, isText ? L"text" : L"version", isText ? text : version);
        ASSERT_TRUE(PumpUntil([] { return readsStarted >= 1; }, kWait)) << isText;
        EXPECT_EQ(readsEnded.load(), 0) << "the watch was made only once the read returned";
        EXPECT_NE(readThread.load(), GetCurrentThreadId()) << "the file was read on the window thread";
        // The window thread goes on serving while the read waits.
        int turns = 0;
        PumpUntil([&] { return ++turns >= 20; }, kWait);
        EXPECT_EQ(turns, 20);
        EXPECT_EQ(readsEnded.load(), 0);
        EXPECT_EQ(w.Value(), Variant(NoResultsText)) << isText;
        SetEvent(readBack);
        EXPECT_TRUE(ValueBecomes(w, isText ? Variant(L"first line") : Variant(GetFileVersionText(exe)))) << isText;
    }
}

// A watch whose read does not return is still freed within the watchers' bound; the read
// that returns afterwards ends its thread without touching the watch that is gone.
TEST_F(FileWatchTest, AWatchFreedDuringABlockedReadIsFreedWithinTheBound) {
    constexpr DWORD kBound = 500;
    const std::wstring f = dir.File(L"slow-share.txt");
    WriteFileBytes(f, "first line\r\n");
    TChangeNotify2::StopWaitMs = kBound;
    {
        const SlowReads slow;
        WatchItems->Add(L"Slow", f, L"text", 1, 9);
        ASSERT_TRUE(PumpUntil([] { return readsStarted >= 1; }, kWait));
        LogCapture log;
        WatchItems->Clear();
        EXPECT_EQ(WatchItems->Count(), 0u);
        EXPECT_EQ(readsEnded.load(), 0);
        EXPECT_EQ(log.At(L"WARN").size(), 1u);
    }
    EXPECT_EQ(readsEnded.load(), readsStarted.load());
    TChangeNotify2::StopWaitMs = 3000;
}

// A FILE line collected before its watcher's first check fails that collection without an
// error line, and so stays due: a line collected once (the keyword's default) shows the
// file's line, not the no-results text until the next relayout.
TEST_F(FileWatchTest, ALineBeforeItsWatchsFirstCheckStaysDue) {
    const LogCapture log;
    const std::wstring text = dir.File(L"slow-share-first.txt");
    WriteFileBytes(text, "first line\r\n");
    const SlowReads slow;
    WatchItems->Add(L"Held", text, L"text", 1, 77);
    ASSERT_TRUE(PumpUntil([] { return readsStarted >= 1; }, kWait));
    TItemOptionArray options = OptionsOf({{L"file", text.c_str()}, {L"display", L"%2"}});
    SetOption(options, L"crc32", Variant(77.0));
    TItemData data;
    EXPECT_FALSE(DoProc(GetFileWatch, options, data)) << "collected before the watch had a value";
    EXPECT_TRUE(log.At(L"ERROR").empty());
    SetEvent(readBack);
    ASSERT_TRUE(PumpUntil([&] { return DoProc(GetFileWatch, options, data); }, kWait));
    EXPECT_EQ(data.Lines, TWideStringArray{L"first line"});
}

// The first check is waited for, but for the item time limit only (a watcher whose read
// does not return): across the tick count's wrap too.
TEST(FileWatchRules, AFirstCheckIsAwaitedForTheItemTimeLimitOnly) {
    const struct {
        bool checked;
        std::uint32_t made, now;
        bool awaited;
    } rows[] = {
        {false, 1000, 1000, true},
        {false, 1000, 1000 + kItemTimeLimitMs - 1, true},
        {false, 1000, 1000 + kItemTimeLimitMs, false},
        {true, 1000, 1001, false},
        {false, 0xFFFFFF00u, 100, true},
    };
    for (const auto& r : rows) EXPECT_EQ(AwaitsFirstCheck(r.checked, r.made, r.now), r.awaited) << r.made << " " << r.now;
}

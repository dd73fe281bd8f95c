#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Log.h"
#include "TestFiles.h"
#include "TestShare.h"
#include "Utils.h"
#include "WinHandles.h"

namespace {

struct LogLine {
    std::wstring stamp, level, text;
};

// Decodes a log file (UTF-16LE, CR LF) into lines, checking the stamp's shape.
std::vector<LogLine> ParseLog(const std::string& bytes) {
    std::wstring text(bytes.size() / 2, L'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 * i]) | (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    std::vector<LogLine> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find(L"\r\n", from);
        EXPECT_NE(end, std::wstring::npos) << "every line ends with CR LF";
        if (end == std::wstring::npos) break;
        const std::wstring line = text.substr(from, end - from);
        from = end + 2;
        EXPECT_GE(line.size(), 29u);
        if (line.size() < 29) continue;
        const std::wstring shape = L"dd-dd-dd dd:dd:dd:ddd ";
        for (std::size_t i = 0; i < shape.size(); ++i) {
            if (shape[i] == L'd') EXPECT_TRUE(iswdigit(line[i])) << i;
            else EXPECT_EQ(line[i], shape[i]) << i;
        }
        const std::wstring rest = line.substr(22);
        const std::size_t nameLen = rest.rfind(L"DEBUGONERROR", 0) == 0 ? 12 : 5;
        lines.push_back({line.substr(0, 21), rest.substr(0, nameLen), rest.substr(nameLen + 1)});
        EXPECT_EQ(rest[nameLen], L' ');
    }
    return lines;
}

std::vector<std::wstring> Texts(const std::vector<LogLine>& lines) {
    std::vector<std::wstring> t;
    for (const auto& l : lines) t.push_back(l.text);
    return t;
}

std::vector<std::wstring> Numbered(const std::wstring& prefix, int from, int to) {
    std::vector<std::wstring> t;
    for (int i = from; i <= to; ++i) t.push_back(prefix + std::to_wstring(i));
    return t;
}

// Runs the log fixture process and returns the file's bytes.
std::string LogFromProcess(const TempFolder& dir, const std::wstring& args) {
    const std::wstring log = dir.File(L"run.log");
    const DWORD code = RunProcess(L"\"" + TestBinaryDir() + L"log_fixture.exe\" \"" + log + L"\" " + args);
    EXPECT_EQ(code, 0u);
    return ReadFileBytes(log);
}

}  // namespace

TEST(LogFile, LineFormatBytesAndPadding) {
    TempFolder dir;
    const std::string bytes = LogFromProcess(dir, L"01 0:start 1:oops 2:info 3:data 4:warn 6:map");
    ASSERT_GE(bytes.size(), 2u);
    // No byte-order mark: the file starts with the first digit of the day, low byte first.
    EXPECT_TRUE(bytes[0] >= '0' && bytes[0] <= '3');
    EXPECT_EQ(bytes[1], '\0');
    const auto lines = ParseLog(bytes);
    ASSERT_EQ(lines.size(), 6u);
    const wchar_t* levels[] = {L"DEBUG", L"ERROR", L"INFO ", L"DATA ", L"WARN ", L"MAP  "};
    const wchar_t* texts[] = {L"start", L"oops", L"info", L"data", L"warn", L"map"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(lines[i].level, levels[i]);
        EXPECT_EQ(lines[i].text, texts[i]);
    }
    // A DATA line has two blanks before its text, a MAP line three.
    const std::string dataLine = WideToUtf8(L"DATA  data\r\n");
    std::string narrow;
    for (std::size_t i = 0; i < bytes.size(); i += 2) narrow += bytes[i];
    EXPECT_NE(narrow.find(dataLine), std::string::npos);
    EXPECT_NE(narrow.find("MAP   map\r\n"), std::string::npos);
}

TEST(LogFile, TextWithLineBreaksSpansLines) {
    TempFolder dir;
    std::string bytes = LogFromProcess(dir, L"01 2:first\\nsecond");
    std::string narrow;
    for (std::size_t i = 0; i < bytes.size(); i += 2) narrow += bytes[i];
    EXPECT_EQ(narrow.substr(22), "INFO  first\r\nsecond\r\n");
}

TEST(LogFile, ErrorOpensTwentyLineWindow) {
    TempFolder dir;
    const auto lines = ParseLog(LogFromProcess(dir, L"02 0:before 1:e1 *21*0:d"));
    std::vector<std::wstring> expected{L"e1"};
    for (auto& t : Numbered(L"d", 1, 20)) expected.push_back(t);
    EXPECT_EQ(Texts(lines), expected);
}

TEST(LogFile, ErrorInsideWindowRestartsIt) {
    TempFolder dir;
    const auto lines = ParseLog(LogFromProcess(dir, L"02 1:e1 *5*3:a 1:e2 *21*3:b"));
    std::vector<std::wstring> expected{L"e1"};
    for (auto& t : Numbered(L"a", 1, 5)) expected.push_back(t);
    expected.push_back(L"e2");
    for (auto& t : Numbered(L"b", 1, 20)) expected.push_back(t);
    EXPECT_EQ(Texts(lines), expected);
}

TEST(LogFile, DebugOnErrorWidensAtFirstError) {
    TempFolder dir;
    // DEBUGONERROR alone: nothing before the first error, everything after it.
    auto lines = ParseLog(LogFromProcess(dir, L"20 0:hidden 3:hidden 1:err *25*0:d 6:map"));
    std::vector<std::wstring> expected{L"err"};
    for (auto& t : Numbered(L"d", 1, 25)) expected.push_back(t);
    expected.push_back(L"map");
    EXPECT_EQ(Texts(lines), expected);
}

TEST(LogFile, DebugOnErrorWithErrorsOnlyOpensWindow) {
    TempFolder dir;
    const auto lines = ParseLog(LogFromProcess(dir, L"22 1:err *21*0:d"));
    EXPECT_EQ(lines.size(), 21u);
}

TEST(LogFile, DebugOnErrorWithoutErrorWritesNothing) {
    TempFolder dir;
    EXPECT_TRUE(LogFromProcess(dir, L"20 0:a 2:b 3:c 6:d").empty());
}

TEST(LogFile, SwitchPSilencesEverything) {
    TempFolder dir;
    EXPECT_TRUE(LogFromProcess(dir, L"FF 1:err 2:info /p").empty());
    EXPECT_FALSE(FileExists(dir.File(L"run.log")));
}

TEST(LogFile, LevelOutsideTableIsIgnored) {
    TempFolder dir;
    const auto lines = ParseLog(LogFromProcess(dir, L"FF 7:bad 200:bad 2:good"));
    EXPECT_EQ(Texts(lines), std::vector<std::wstring>{L"good"});
}

TEST(LogFile, AppendsToExistingFile) {
    TempFolder dir;
    LogFromProcess(dir, L"01 2:one");
    const auto lines = ParseLog(LogFromProcess(dir, L"01 2:two"));
    EXPECT_EQ(Texts(lines), (std::vector<std::wstring>{L"one", L"two"}));
}

TEST(LogFile, UnwritablePathIsReportedOnceInTheEventLog) {
    // A line that cannot be written is lost, the event log is told once that the file
    // cannot be written (whatever its levels: it is the one place left), the event-log
    // stage still runs, and the next line to a writable file is written as usual.
    TempFolder dir;
    const std::wstring locked = dir.File(L"locked.log");
    ASSERT_TRUE(WriteFileBytes(locked, "held"));
    UniqueHandle holder(CreateFileW(locked.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.valid());
    struct Row {
        const char* what;
        std::wstring path;
    } rows[] = {
        {"missing folder", dir.File(L"no\\such\\folder\\x.log")},
        {"a folder", dir.Dir()},
        {"held by another writer", locked},
    };
    std::vector<std::wstring> reported;
    SetEventLogSink([&](std::uint16_t, const std::wstring& text) { reported.push_back(text); });
    EventLogLevels = 0x02;
    LogLevels = 0x01;
    for (const Row& r : rows) {
        reported.clear();
        SetLogFileName(r.path);
        EXPECT_NO_THROW(WriteLog(L"lost", llError)) << r.what;
        EXPECT_NO_THROW(WriteLog(L"lost again", llError)) << r.what;
        ASSERT_EQ(reported.size(), 3u) << r.what;
        EXPECT_EQ(reported[0].rfind(L"WriteLog: [Error] the log file " + r.path + L" cannot be written: error ", 0), 0u)
            << r.what << ": " << testing::PrintToString(reported[0]);
        EXPECT_EQ(reported[1], L"lost") << r.what;
        EXPECT_EQ(reported[2], L"lost again") << r.what;
    }
    // Without event-log levels only the file's failure is reported.
    EventLogLevels = 0;
    reported.clear();
    SetLogFileName(dir.File(L"no\\such\\folder\\y.log"));
    WriteLog(L"lost", llError);
    EXPECT_EQ(reported.size(), 1u);
    EventLogLevels = 0x02;
    EXPECT_FALSE(PathExists(dir.File(L"no")));
    holder.reset();
    EXPECT_EQ(ReadFileBytes(locked), "held");
    const std::wstring good = dir.File(L"good.log");
    SetLogFileName(good);
    WriteLog(L"kept", llError);
    SetLogFileName(L"");
    SetEventLogSink(nullptr);
    EventLogLevels = 0;
    EXPECT_EQ(Texts(ParseLog(ReadFileBytes(good))), std::vector<std::wstring>{L"kept"});
}

TEST(LogFile, ConcurrentThreadsWaitInsteadOfLosingLines) {
    TempFolder dir;
    SetLogFileName(dir.File(L"threads.log"));
    LogLevels = 0x01;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) WriteLog(L"t" + std::to_wstring(t) + L"-" + std::to_wstring(i), llDebug);
        });
    for (auto& th : threads) th.join();
    SetLogFileName(L"");
    const auto lines = ParseLog(ReadFileBytes(dir.File(L"threads.log")));
    EXPECT_EQ(lines.size(), 400u);
}

namespace {
struct EventRecord {
    std::uint16_t type;
    std::wstring text;
};
}  // namespace

TEST(EventLog, EntryTypesAndBareText) {
    std::vector<EventRecord> seen;
    SetEventLogSink([&](std::uint16_t type, const std::wstring& text) { seen.push_back({type, text}); });
    SetLogFileName(L"");
    LogLevels = 0;
    EventLogLevels = 0xFF;
    WriteLog(L"disk failed", llError);
    WriteLog(L"started", llInfo);
    WriteLog(L"careful", llWarn);
    WriteLog(L"value", llData);   // never reaches the event log
    WriteLog(L"trace", llDebug);
    WriteLog(L"area", llMap);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(seen[0].text, L"disk failed");
    EXPECT_EQ(seen[1].type, EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(seen[2].type, EVENTLOG_WARNING_TYPE);

    seen.clear();
    EventLogLevels = 0x02;
    WriteLog(L"only errors", llError);
    WriteLog(L"not this", llInfo);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, L"only errors");
    SetEventLogSink(nullptr);
}

TEST(EventLog, SwitchPSilencesEventLog) {
    std::vector<EventRecord> seen;
    SetEventLogSink([&](std::uint16_t type, const std::wstring& text) { seen.push_back({type, text}); });
    EventLogLevels = 0xFF;
    SetProgramArguments({L"/p"});
    WriteLog(L"x", llError);
    SetProgramArguments({});
    EXPECT_TRUE(seen.empty());
    SetEventLogSink(nullptr);
}

TEST(EventLog, SystemEventLogPathReturnsAndLoggingGoesOn) {
    // Without a sink of its own the entry goes to the system's event log (what reaches it
    // there is checked from outside, by the event-log check of the build). The call comes
    // back, the file line is written before it, and the thread's next line is written too:
    // the report leaves nothing behind that would drop later lines.
    TempFolder dir;
    SetLogFileName(dir.File(L"report.log"));
    LogLevels = 0x01;
    EventLogLevels = 0x16;
    WriteLog(L"Vistrel test entry", llError);
    WriteLog(L"Vistrel test warning", llWarn);
    WriteLog(L"after the reports", llDebug);
    SetLogFileName(L"");
    EventLogLevels = 0;
    EXPECT_EQ(Texts(ParseLog(ReadFileBytes(dir.File(L"report.log")))),
              (std::vector<std::wstring>{L"Vistrel test entry", L"Vistrel test warning", L"after the reports"}));
}

TEST(EventLog, ReentrantCallFromSinkIsDropped) {
    int calls = 0;
    SetEventLogSink([&](std::uint16_t, const std::wstring&) {
        ++calls;
        WriteLog(L"inner", llError);  // the same thread is still inside WriteLog
    });
    EventLogLevels = 0x02;
    WriteLog(L"outer", llError);
    EXPECT_EQ(calls, 1);
    SetEventLogSink(nullptr);
}

TEST(LogFile, UrlUserInformationReachesNeitherTheFileNorTheEventLog) {
    TempFolder dir;
    std::vector<EventRecord> seen;
    SetEventLogSink([&](std::uint16_t type, const std::wstring& text) { seen.push_back({type, text}); });
    SetLogFileName(dir.File(L"url.log"));
    LogLevels = 1u << llError;
    EventLogLevels = 1u << llError;
    WriteLog(L"GetUrlContent: Unable to open http://admin:hunter2@intranet/status (error 12029)", llError);
    SetLogFileName(L"");
    LogLevels = 0;
    EventLogLevels = 0;
    SetEventLogSink(nullptr);
    ResetLogState();
    const auto lines = ParseLog(ReadFileBytes(dir.File(L"url.log")));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, L"GetUrlContent: Unable to open http://intranet/status (error 12029)");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, L"GetUrlContent: Unable to open http://intranet/status (error 12029)");
}

// A log on a share is written behind the threads that log: a line returns while the write
// before it waits for the server; the lines come in order, what waits past the bound is
// left out and said, with its count, as soon as there is room again.
TEST(LogFile, ALogOnAShareIsWrittenBehindInOrderWithABound) {
    TestShare share;
    ASSERT_TRUE(share.Ready()) << "no share of the test's own (the test runs under Wine)";
    const std::wstring file = share.File(L"v.txt");
    static HANDLE entered = nullptr, release = nullptr;
    static std::atomic<bool> holding{false};
    const UniqueHandle enteredEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const UniqueHandle releaseEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    entered = enteredEvent.get();
    release = releaseEvent.get();
    LogAppendHook = [](const std::wstring&) {
        if (WaitForSingleObject(release, 0) == WAIT_OBJECT_0) return;
        holding = true;
        SetEvent(entered);
        WaitForSingleObject(release, 20000);
        holding = false;
    };
    struct Restore {
        std::uint8_t levels = LogLevels.load();
        ~Restore() {
            SetEvent(release);
            FlushLog(20000);
            LogAppendHook = nullptr;
            SetLogFileName(L"");
            LogLevels = levels;
            ResetLogState();
        }
    } restore;
    LogLevels = 0x01;
    ResetLogState();
    SetLogFileName(file);
    WriteLog(L"first", llInfo);
    ASSERT_EQ(WaitForSingleObject(entered, 10000), WAIT_OBJECT_0);
    // Lines of fifty thousand characters: ten of them wait within the bound.
    const std::wstring long_(50000, L'x');
    for (int i = 0; i < 15; ++i) {
        WriteLog(std::to_wstring(i) + long_, llInfo);
        EXPECT_TRUE(holding) << "a line waited for the share";
    }
    SetEvent(release);
    ASSERT_TRUE(FlushLog(20000));
    WriteLog(L"after", llInfo);
    ASSERT_TRUE(FlushLog(20000));
    const auto lines = ParseLog(ReadFileBytes(file));
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0].text, L"first");
    for (int i = 0; i < 10; ++i) EXPECT_EQ(lines[1 + i].text.substr(0, 2), std::to_wstring(i) + L"x") << i;
    EXPECT_EQ(lines[11].level, L"WARN ");
    EXPECT_EQ(lines[11].text,
              L"WriteLog: 5 lines were left out here: the log file's server did not take them in time");
    EXPECT_EQ(lines[12].text, L"after");
}

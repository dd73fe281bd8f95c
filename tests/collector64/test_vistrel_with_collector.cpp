// Vistrel.exe with Vistrel64.exe beside it, as a user runs it: started from its folder in
// window mode with a debug log, a PROCESSMEM and a TOPPROCESSMEM item, then closed, and
// once more, then killed. The collector serves it from the first start and never
// outlives it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AreaHelpers.h"
#include "Inspector.h"
#include "TestFiles.h"
#include "Utils.h"

namespace {

const char kIni[] =
    "[options]\r\n"
    "vistrel64=1\r\n"
    "[items]\r\n"
    "processmem=active:1,key:Vistrel.exe,display:%1 %7\r\n"
    "topprocessmem=active:1,counter:ws\r\n";

std::unique_ptr<VistrelProcess> StartInItsFolder() {
    return std::make_unique<VistrelProcess>(L"/f /debug=log.txt", false, [](const TempFolder& folder) {
        ASSERT_TRUE(CopyFileW((TestBinaryDir() + L"Vistrel64.exe").c_str(), folder.File(L"Vistrel64.exe").c_str(),
                              FALSE));
        ASSERT_TRUE(WriteFileBytes(folder.File(L"vistrel.ini"), kIni));
    });
}

// The thread sums of the PROCESSMEM lines of a log ("%1 %7": the last number of each).
std::vector<double> ThreadSums(const std::wstring& Log) {
    const std::wstring tag = L"GetProcessMemory: Vistrel.exe : return results ";
    std::vector<double> sums;
    for (std::size_t at = Log.find(tag); at != std::wstring::npos; at = Log.find(tag, at + tag.size())) {
        const std::size_t from = at + tag.size();
        const std::size_t to = Log.find_first_of(L"\r\n", from);
        const std::wstring text = Log.substr(from, to == std::wstring::npos ? std::wstring::npos : to - from);
        const std::size_t blank = text.rfind(L' ');
        if (blank != std::wstring::npos) sums.push_back(std::wcstod(text.c_str() + blank + 1, nullptr));
    }
    return sums;
}

bool ShowsCollectorThreads(const VistrelProcess& Vistrel) {
    for (double threads : ThreadSums(Vistrel.LogText()))
        if (threads > 0) return true;
    return false;
}

// The lines logged at ERROR.
std::vector<std::wstring> ErrorLines(const std::wstring& Log) {
    std::vector<std::wstring> lines;
    std::size_t from = 0;
    while (from < Log.size()) {
        std::size_t to = Log.find_first_of(L"\r\n", from);
        if (to == std::wstring::npos) to = Log.size();
        const std::wstring line = Log.substr(from, to - from);
        if (line.find(L" ERROR ") != std::wstring::npos) lines.push_back(line);
        from = to + 1;
    }
    return lines;
}

// The one collector running, once Vistrel has started it.
UniqueHandle WaitForCollector() {
    UniqueHandle collector;
    WaitFor(
        [&] {
            const std::vector<DWORD> ids = ProcessIdsNamed(L"Vistrel64.exe");
            if (ids.size() != 1) return false;
            collector.reset(OpenProcess(SYNCHRONIZE, FALSE, ids[0]));
            return collector.valid();
        },
        20000);
    return collector;
}

bool EndsWithin(const UniqueHandle& Process, DWORD Ms) {
    return WaitForSingleObject(Process.get(), Ms) == WAIT_OBJECT_0;
}

// Prepares a folder with Vistrel64.exe beside Vistrel.exe, and the ini when one is given.
std::function<void(const TempFolder&)> CollectorBeside(const char* Ini) {
    return [Ini](const TempFolder& folder) {
        ASSERT_TRUE(CopyFileW((TestBinaryDir() + L"Vistrel64.exe").c_str(), folder.File(L"Vistrel64.exe").c_str(),
                              FALSE));
        if (Ini) {
            ASSERT_TRUE(WriteFileBytes(folder.File(L"vistrel.ini"), Ini));
        }
    };
}

}  // namespace

// The desktop Vistrel and the screen saver started beside it on the same ini, as Windows
// starts Vistrel.scr: the saver uses the desktop's collector, and its end leaves the
// collector and the desktop's name slot alone.
TEST(VistrelWithCollector, TheDesktopsCollectorServesOnAfterTheScreenSaverOnTheSameIniEnds) {
    static const char ini[] =
        "[options]\r\n"
        "vistrel64=1\r\n"
        "[items]\r\n"
        "processmem=active:1,interval:1,key:Vistrel.exe,display:%1 %7\r\n";
    EndRunningCollectors();
    VistrelProcess desktop(L"/debug=log.txt", false, CollectorBeside(ini));
    const UniqueHandle collector = WaitForCollector();
    ASSERT_TRUE(collector.valid());
    ASSERT_TRUE(WaitFor([&] { return ShowsCollectorThreads(desktop); }, 40000)) << desktop.LogText();
    {
        VistrelProcess saver(L"/s /ini=" + desktop.Folder() + L"\\vistrel.ini /debug=log.txt", false,
                             CollectorBeside(nullptr));
        ASSERT_TRUE(WaitFor([&] { return ShowsCollectorThreads(saver); }, 40000)) << saver.LogText();
        EXPECT_EQ(ProcessIdsNamed(L"Vistrel64.exe").size(), 1u) << "the saver started a collector of its own";
        // A key ends the saver, as it ends on Windows.
        const std::vector<HWND> blank = WindowsOf(saver.Id(), L"TBlankForm", true);
        ASSERT_FALSE(blank.empty());
        PostMessageW(blank.front(), WM_KEYDOWN, 'A', 0);
        ASSERT_EQ(saver.WaitExit(20000), 0u);
        // Wine answers "not implemented" for the taskbar's full-screen mark: the saver's one
        // ERROR line there.
        for (const std::wstring& line : ErrorLines(saver.LogText()))
            EXPECT_NE(line.find(L"CreateScreenSaverForms: "), std::wstring::npos) << WideToUtf8(line);
    }
    // The desktop's 64-bit line keeps its values from the same collector.
    const std::size_t before = ThreadSums(desktop.LogText()).size();
    ASSERT_TRUE(WaitFor([&] { return ThreadSums(desktop.LogText()).size() >= before + 3; }, 40000));
    const std::vector<double> sums = ThreadSums(desktop.LogText());
    for (std::size_t i = before; i < sums.size(); ++i)
        EXPECT_GT(sums[i], 0) << "value " << i << " after the saver's end";
    EXPECT_FALSE(EndsWithin(collector, 0)) << "the saver's end ended the desktop's collector";
    {
        TOpenedArea system;
        ASSERT_TRUE(system.Open(VslSystemAreaName, VslSystemAreaSize));
        EXPECT_EQ(system.As<TVslSystemArea>()->Command, 0u);
        EXPECT_EQ(VslNameText(system.Plain<TVslSystemArea>()->MonitorNames[0]), L"Vistrel.exe");
    }
    EXPECT_EQ(ErrorLines(desktop.LogText()), std::vector<std::wstring>{});
    // The desktop's own end ends its collector.
    const HWND form = WaitForWindow(desktop.Id(), L"TVistrelMainForm", 5000);
    ASSERT_NE(form, nullptr);
    PostMessageW(form, WM_CLOSE, 0, 0);
    EXPECT_NE(desktop.WaitExit(20000), 999u);
    EXPECT_TRUE(EndsWithin(collector, 12000)) << "the collector outlived the desktop";
    EndRunningCollectors();  // a collector that outlived a failed check
}

TEST(VistrelWithCollector, ServesFromTheFirstStartAndEndsWhenVistrelIsClosedOrKilled) {
    EndRunningCollectors();
    {
        const auto vistrel = StartInItsFolder();
        const UniqueHandle collector = WaitForCollector();
        ASSERT_TRUE(collector.valid());
        EXPECT_TRUE(WaitFor([&] { return ShowsCollectorThreads(*vistrel); }, 40000)) << vistrel->LogText();
        // A close request, as "taskkill" without /f sends it to the program's windows.
        EXPECT_EQ(RunProcess(L"taskkill.exe /pid " + std::to_wstring(vistrel->Id())), 0u);
        EXPECT_TRUE(EndsWithin(collector, 12000)) << "the collector outlived the closed Vistrel";
        EXPECT_NE(vistrel->WaitExit(20000), 999u);
        EXPECT_EQ(ErrorLines(vistrel->LogText()), std::vector<std::wstring>{});
    }
    {
        const auto vistrel = StartInItsFolder();
        const UniqueHandle collector = WaitForCollector();
        ASSERT_TRUE(collector.valid());
        EXPECT_TRUE(WaitFor([&] { return ShowsCollectorThreads(*vistrel); }, 40000)) << vistrel->LogText();
        const UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, vistrel->Id()));
        ASSERT_TRUE(process.valid());
        ASSERT_TRUE(TerminateProcess(process.get(), 1));
        EXPECT_TRUE(EndsWithin(collector, 30000)) << "the collector outlived the killed Vistrel";
        EXPECT_EQ(ErrorLines(vistrel->LogText()), std::vector<std::wstring>{});
    }
    EndRunningCollectors();  // a collector that outlived a failed check
}

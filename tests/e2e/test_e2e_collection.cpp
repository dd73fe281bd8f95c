// Vistrel.exe collecting several lines of sources of their own, as a user sees it: every
// line at its interval, whatever its place among the others, and a line that shows what a
// WMI or web line before it set, from its first collection on.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpTestServer.h"
#include "Inspector.h"
#include "Utils.h"

namespace {

constexpr DWORD kStart = 20000;
const wchar_t kMainClass[] = L"TVistrelMainForm";

// The lines of a CSV file (8-bit text), without their ends.
std::vector<std::string> CsvLines(const std::wstring& path) {
    std::vector<std::string> lines;
    const std::string bytes = ReadFileBytes(path);
    std::size_t from = 0;
    while (from < bytes.size()) {
        std::size_t end = bytes.find("\r\n", from);
        if (end == std::string::npos) end = bytes.size();
        lines.push_back(bytes.substr(from, end - from));
        from = end + 2;
    }
    return lines;
}

// The display field of a CSV line in the lines layout ("time","line").
std::string DisplayField(const std::string& line) {
    const std::size_t open = line.find("\",\"");
    if (open == std::string::npos || line.size() < open + 4) return {};
    return line.substr(open + 3, line.size() - open - 4);
}

}  // namespace

// Five lines that ask WMI, each every two seconds: the lines after the first ones of the
// same kind are collected as often as those.
TEST(EndToEndCollection, FiveWmiLinesAreEachCollectedAtTheirInterval) {
    IniFile ini;
    ini.Write("[options]\r\ninimonitortime=1\r\n[items]\r\n"
              "cpu=active:1,lid:cpu,interval:2\r\n"
              "wmi=active:1,lid:os,interval:2,query:Win32_OperatingSystem,display:%caption%\r\n"
              "logicaldrives=active:1,lid:drives,interval:2\r\n"
              "displaycontroller=active:1,lid:video,interval:2\r\n"
              "wmi=active:1,lid:bios,interval:2,query:Win32_BIOS,display:%version%\r\n");
    VistrelProcess v(ini.Switch());
    HWND form = WaitForWindow(v.Id(), kMainClass, kStart);
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(v.WaitForLog(L"CPU (cpu)", kStart));
    Sleep(40000);
    const std::wstring log = v.LogText();
    for (const wchar_t* line : {L"CPU (cpu) True", L"WMI (os) True", L"LOGICALDRIVES (drives) True",
                                L"DISPLAYCONTROLLER (video) True", L"WMI (bios) True"})
        EXPECT_GE(Count(log, line), 12u) << "collections of " << line << " in 40 s";
    Quit(v, form);
}

// A WMI line and a web line each set a variable; the TEXT line after each shows it at its
// first and only collection (interval 0), as its CSV file records.
TEST(EndToEndCollection, ATextShowsWhatTheWmiOrWebLineBeforeItSet) {
    LocalServer server([&server](SOCKET client, const std::atomic<bool>& stop) {
        Sleep(300);  // a server that takes its time
        server.SendAll(client, HttpResponse("all systems go"), stop);
    });
    IniFile ini;
    ini.Write("[options]\r\ninimonitortime=1\r\n[items]\r\n"
              "wmi=active:1,lid:os,query:Win32_OperatingSystem,display:%caption%,set:osname\r\n"
              "text=active:1,lid:showos,display:OS=%osname%,csv:showos.csv,csvdatatype:1\r\n"
              "httpget=active:1,lid:web,source:" + server.Url("/status") + ",set:page\r\n"
              "text=active:1,lid:showpage,display:page=%page%,csv:showpage.csv,csvdatatype:1\r\n");
    VistrelProcess v(ini.Switch());
    HWND form = WaitForWindow(v.Id(), kMainClass, kStart);
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(v.WaitForLog(L"TEXT (showpage)", kStart));
    const std::vector<std::string> os = CsvLines(v.Folder() + L"\\showos.csv");
    const std::vector<std::string> page = CsvLines(v.Folder() + L"\\showpage.csv");
    ASSERT_EQ(os.size(), 2u) << "a header and the one collection";
    ASSERT_EQ(page.size(), 2u);
    const std::string shownOs = DisplayField(os[1]);
    EXPECT_EQ(shownOs.rfind("OS=", 0), 0u) << shownOs;
    EXPECT_EQ(shownOs.find("%osname%"), std::string::npos) << shownOs;
    EXPECT_GT(shownOs.size(), 3u) << shownOs;
    EXPECT_EQ(DisplayField(page[1]), "page=all systems go");
    Quit(v, form);
}

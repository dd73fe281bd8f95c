// Vistrel.exe with an HTTPGET source on a local server that never answers or sends a huge
// body: the window keeps painting every second, the other items keep being collected, and
// no log line shows the URL's user information.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "HttpTestServer.h"
#include "Inspector.h"
#include "Utils.h"

namespace {

constexpr DWORD kStart = 20000;
const wchar_t kMainClass[] = L"TVistrelMainForm";

// The time of day of a log line's stamp ("dd-mm-yy hh:nn:ss:zzz LEVEL text") in
// milliseconds; -1 for a line without one.
long long StampMs(const std::wstring& line) {
    if (line.size() < 21 || line[8] != L' ') return -1;
    const auto num = [&](std::size_t at, std::size_t n) { return std::stoll(line.substr(at, n)); };
    return ((num(9, 2) * 60 + num(12, 2)) * 60 + num(15, 2)) * 1000 + num(18, 3);
}

// Milliseconds from stamp A to stamp B, across midnight too.
long long Apart(long long a, long long b) { return (b - a + 86400000) % 86400000; }

// The stamps of the painting passes from the first line holding From up to the first
// later line holding To (an empty To: the end of the log); false when either is missing.
bool PaintingBetween(const std::wstring& log, const std::wstring& from, const std::wstring& to,
                     std::vector<long long>& stamps, long long& begin, long long& end) {
    bool started = false;
    for (const std::wstring& line : SplitTextLines(log)) {
        if (!started) {
            if (line.find(from) == std::wstring::npos) continue;
            started = true;
            begin = StampMs(line);
            continue;
        }
        if (!to.empty() && line.find(to) != std::wstring::npos) {
            end = StampMs(line);
            return true;
        }
        if (line.find(L"DEBUG UpdateEntries Complete.") != std::wstring::npos) {
            stamps.push_back(StampMs(line));
            end = stamps.back();
        }
    }
    return started && to.empty();
}

// Waits until Condition holds; false when it does not within ms.
template <typename F>
bool Until(F Condition, DWORD ms) {
    const DWORD start = GetTickCount();
    while (!Condition()) {
        if (GetTickCount() - start >= ms) return false;
        Sleep(50);
    }
    return true;
}

std::string Ini(const std::string& url) {
    return "[options]\r\ninimonitortime=1\r\n[items]\r\nuptime=active:1,lid:up,interval:1\r\n"
           "httpget=active:1,lid:web,source:" + url + "\r\n";
}

}  // namespace

TEST(EndToEndWaits, SourceThatNeverAnswersHoldsNeitherPaintingNorTheOtherItems) {
    LocalServer server("", true);
    const std::string url = "http://watcher:s3cret@127.0.0.1:" + std::to_string(server.Port()) + "/status";
    IniFile ini;
    ini.Write(Ini(url));
    VistrelProcess v(ini.Switch());
    HWND form = WaitForWindow(v.Id(), kMainClass, kStart);
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(v.WaitForLog(L"UPTIME (up)", kStart));
    // The fetch is given up at the item's time limit, with its tag's error line.
    ASSERT_TRUE(v.WaitForLog(L"ERROR GetUrlContent: ", 40000));
    const std::size_t ups = Count(v.LogText(), L"UPTIME (up)");
    EXPECT_TRUE(WaitForCount(v, L"UPTIME (up)", ups + 2, 10000)) << "the pass goes on after the late source";

    const std::wstring log = v.LogText();
    std::vector<long long> paints;
    long long begin = 0, end = 0;
    ASSERT_TRUE(PaintingBetween(log, L"UPTIME (up)", L"ERROR GetUrlContent: ", paints, begin, end));
    ASSERT_GE(Apart(begin, end), 10000) << "the source held its fetch for the item's time limit";
    EXPECT_LE(Apart(begin, end), 20000 + 3000) << "the fetch outlived the item's time limit of 20 s";
    ASSERT_GE(paints.size(), 2u);
    // Every second a painting pass, while the fetch waits (1 s apart, with slack for a slow
    // host).
    long long gap = Apart(begin, paints.front());
    for (std::size_t i = 1; i < paints.size(); ++i) gap = std::max(gap, Apart(paints[i - 1], paints[i]));
    gap = std::max(gap, Apart(paints.back(), end));
    EXPECT_LE(gap, 2500) << "painting stalled while the collection thread waited";

    // The item's error line names the server without the user information.
    const std::size_t error = log.find(L"ERROR GetUrlContent: ");
    const std::wstring errorLine = log.substr(error, log.find(L"\r\n", error) - error);
    EXPECT_NE(errorLine.find(L"http://127.0.0.1:" + std::to_wstring(server.Port()) + L"/status"), std::wstring::npos)
        << errorLine;
    EXPECT_EQ(log.find(L"s3cret"), std::wstring::npos);
    EXPECT_EQ(log.find(L"watcher"), std::wstring::npos);
    Quit(v, form);
}

TEST(EndToEndWaits, HugeBodyIsCutAndTheOtherItemsAreCollectedAgainSoon) {
    std::string body(16 * 1024 * 1024, 'v');
    const std::string response = HttpResponse(body);
    LocalServer server([&](SOCKET client, const std::atomic<bool>& stop) { server.SendAll(client, response, stop); });
    IniFile ini;
    ini.Write(Ini(server.Url("/huge")));
    VistrelProcess v(ini.Switch());
    HWND form = WaitForWindow(v.Id(), kMainClass, kStart);
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(v.WaitForLog(L"UPTIME (up)", kStart));
    ASSERT_TRUE(v.WaitForLog(L"HTTPGET (web)", 30000)) << "the fetch came back within 30 s";
    EXPECT_NE(v.LogText().find(L" sent more than 1048576 bytes; the rest was not read"), std::wstring::npos);
    const std::size_t ups = Count(v.LogText(), L"UPTIME (up)");
    EXPECT_TRUE(WaitForCount(v, L"UPTIME (up)", ups + 2, 30000)) << "the other items are collected again";
    // Painting goes on, every second, with the long line on the window.
    const std::size_t painted = Count(v.LogText(), L"DEBUG UpdateEntries Complete.");
    EXPECT_TRUE(WaitForCount(v, L"DEBUG UpdateEntries Complete.", painted + 4, 10000));
    std::vector<long long> paints;
    long long begin = 0, end = 0;
    ASSERT_TRUE(PaintingBetween(v.LogText(), L"HTTPGET (web)", L"", paints, begin, end));
    ASSERT_GE(paints.size(), 4u);
    for (std::size_t i = 1; i < paints.size(); ++i) EXPECT_LE(Apart(paints[i - 1], paints[i]), 2500) << i;
    Quit(v, form);
}

// An ini edit while the source holds its fetch: the reload does not wait for it, the new
// configuration is collected at once, the item of the held source waits behind the fetch
// in its source's queue (it says so only once the fetch has run past the item's time
// limit, and then once), no second fetch runs beside the first, and the program ends on a
// close request.
TEST(EndToEndWaits, AReloadWhileASourceIsHeldRunsNoSecondFetchBesideIt) {
    LocalServer server("", true);
    IniFile ini;
    ini.Write(Ini(server.Url("/status")));
    VistrelProcess v(ini.Switch());
    HWND form = WaitForWindow(v.Id(), kMainClass, kStart);
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(v.WaitForLog(L"UPTIME (up)", kStart));
    ASSERT_TRUE(Until([&server] { return server.Requests() == 1; }, 10000)) << "the fetch is under way";
    ini.Write(Ini(server.Url("/status")) + "text=active:1,lid:after,display:reloaded\r\n");
    ASSERT_TRUE(v.WaitForLog(L"TEXT (after)", 15000)) << "the new configuration was collected";
    ASSERT_TRUE(v.WaitForLog(L"ERROR GetUrlContent: ", 40000)) << "the held fetch was given up";
    // The new configuration's item, behind it in the queue, then fails at once: its server
    // was given up.
    ASSERT_TRUE(WaitForCount(v, L"ERROR GetUrlContent: ", 2, 10000));
    const std::wstring log = v.LogText();
    const std::size_t after = log.find(L"TEXT (after)");
    const std::size_t gaveUp = log.find(L"ERROR GetUrlContent: ");
    EXPECT_LT(after, gaveUp) << "the new configuration waited for the held fetch";
    EXPECT_EQ(log.find(L"StopCollector: the collection thread is still busy"), std::wstring::npos)
        << "the reload waited for the held fetch";
    EXPECT_LE(Count(log, L"not collected: a gathering routine of the same source"), 1u) << "said more than once";
    // Painting went on through it all.
    std::vector<long long> paints;
    long long begin = 0, end = 0;
    ASSERT_TRUE(PaintingBetween(log, L"UPTIME (up)", L"ERROR GetUrlContent: ", paints, begin, end));
    ASSERT_GE(paints.size(), 2u);
    long long gap = Apart(begin, paints.front());
    for (std::size_t i = 1; i < paints.size(); ++i) gap = std::max(gap, Apart(paints[i - 1], paints[i]));
    EXPECT_LE(gap, 2500) << "painting stalled";
    // The server given up is left alone for its back-off: no second fetch, then or later.
    Sleep(2000);
    EXPECT_EQ(server.Requests(), 1);
    Quit(v, form);
    EXPECT_FALSE(v.Running()) << "it ended on the close request";
    EXPECT_EQ(v.LogText().find(L"Application Exception"), std::wstring::npos);
}

// An item every second beside an HTTPGET every 5 s to a server that accepts and never
// answers: the one-second item goes on at its pace throughout, while the fetch is held and
// given up, and while the server is left alone and asked again.
TEST(EndToEndWaits, ASilentSourceHoldsBackOnlyItsOwnItem) {
    LocalServer server("", true);
    IniFile ini;
    ini.Write("[options]\r\ninimonitortime=1\r\n[items]\r\nuptime=active:1,lid:up,interval:1\r\n"
              "httpget=active:1,lid:web,interval:5,source:" + server.Url("/status") + "\r\n");
    VistrelProcess v(ini.Switch());
    HWND form = WaitForWindow(v.Id(), kMainClass, kStart);
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(v.WaitForLog(L"UPTIME (up)", kStart));
    // Given up once, then asked again after its back-off and given up again.
    ASSERT_TRUE(WaitForCount(v, L"ERROR GetUrlContent: ", 2, 90000));
    ASSERT_GE(server.Requests(), 2);
    const std::wstring log = v.LogText();
    std::vector<long long> ups;
    for (const std::wstring& line : SplitTextLines(log))
        if (line.find(L"DATA  UPTIME (up) True") != std::wstring::npos) ups.push_back(StampMs(line));
    ASSERT_GE(ups.size(), 2u);
    long long gap = 0;
    for (std::size_t i = 1; i < ups.size(); ++i) gap = std::max(gap, Apart(ups[i - 1], ups[i]));
    EXPECT_LE(gap, 5000) << "the one-second item waited for the silent source";
    // About one collection every 1.4 s throughout (the second falls due between two passes
    // 0.7 s apart); at least one every 2 s leaves room for a loaded host.
    const long long span = Apart(ups.front(), ups.back());
    EXPECT_GE(static_cast<long long>(ups.size()) * 2000, span) << ups.size() << " collections in " << span << " ms";
    Quit(v, form);
}

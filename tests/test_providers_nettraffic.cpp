#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <psapi.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "Errors.h"
#include "HttpTestServer.h"
#include "Includes.h"
#include "Network.h"
#include "TimeLimits.h"
#include "Utils.h"
#include "WindowTests.h"
#include "test_providers_support.h"

namespace {

using providertest::Collected;
using providertest::Gather;

std::int64_t Count(const Variant& v) { return v.CurrencyCount(); }

MIB_IPSTATS Stats(DWORD received, DWORD sent) {
    MIB_IPSTATS s{};
    s.dwInReceives = received;
    s.dwOutRequests = sent;
    return s;
}

class Traffic : public ::testing::Test {
protected:
    void SetUp() override {
        InitDefaultTexts();
        ResetNetworkProviders();
    }
    void TearDown() override { ResetNetworkProviders(); }
    LogCapture log_;
};

// A port on 127.0.0.1 where nothing listens.
int ClosedPort() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    closesocket(s);
    WSACleanup();
    return ntohs(a.sin_port);
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// ---- the arithmetic --------------------------------------------------------------------------

TEST(NetTraffic, PacketCounts) {
    struct Row {
        std::uint32_t counter;
        std::int32_t mtu;
        std::int64_t count;
    } rows[] = {
        {12345, 0, 123450000},
        {12345, -5, 123450000},
        {12345, 1500, 185175000000LL},
        {0xFFFFFFFFu, 0, 42949672950000LL},  // read as unsigned
        {0xFFFFFFFFu, 1500, 64424509425000000LL},
    };
    for (const Row& r : rows) {
        const Variant v = PacketCount(r.counter, r.mtu);
        EXPECT_EQ(v.Type(), VarType::Currency);
        EXPECT_EQ(Count(v), r.count) << r.counter << " x " << r.mtu;
    }
    EXPECT_THROW(PacketCount(0xFFFFFFFFu, 0x7FFFFFFF), EIntOverflow);
}

TEST(NetTraffic, Rates) {
    struct Row {
        TIpSample previous, current;
        std::int32_t mtu;
        bool made;
        std::int64_t in, out;  // ten-thousandths
    } rows[] = {
        {{0, 0, 0}, {100, 500, 300}, 0, false, 0, 0},            // first sample
        {{100, 500, 300}, {0, 900, 400}, 0, false, 0, 0},        // the clock's first second
        {{100, 500, 300}, {100, 900, 400}, 0, false, 0, 0},      // the same second
        {{100, 500, 300}, {104, 900, 400}, 0, true, 1000000, 250000},
        {{100, 500, 300}, {103, 510, 301}, 0, true, 33333, 3333},   // rounded to four decimals
        {{100, 500, 300}, {102, 502, 300}, 1500, true, 15000000, 0},
        {{100, 500, 300}, {102, 502, 300}, -1, true, 10000, 0},
        {{100, 500, 300}, {99, 900, 400}, 0, false, 0, 0},       // tick count wrapped
        {{100, 0xFFFFFF00u, 300}, {102, 0x10, 400}, 0, false, 0, 0},  // counter wrapped
        {{100, 500, 300}, {102, 600, 10}, 0, false, 0, 0},       // counter reset
        {{1, 0, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0}, 0, true, 10000, 0},
    };
    for (const Row& r : rows) {
        Variant in(L"untouched"), out(L"untouched");
        EXPECT_EQ(IpRates(r.previous, r.current, r.mtu, in, out), r.made)
            << r.previous.Seconds << " -> " << r.current.Seconds;
        if (r.made) {
            EXPECT_EQ(Count(in), r.in) << r.current.Seconds;
            EXPECT_EQ(Count(out), r.out) << r.current.Seconds;
        } else {
            EXPECT_EQ(in, Variant(L"untouched"));
        }
    }
}

// Which failures of a fetch were its server not answering in time, and within what.
TEST(NetTraffic, UrlFailuresThatAreNoAnswer) {
    const TUrlLimits limits{15000, 20000};
    const struct Row {
        DWORD code, spent, within;
    } rows[] = {
        {ERROR_INTERNET_TIMEOUT, 20016, 20000},         // the receive time-out: the server kept silent
        {ERROR_INTERNET_TIMEOUT, 19950, 20000},         // within a tick's slack of it
        {ERROR_INTERNET_TIMEOUT, 15010, 15000},         // the connect time-out
        {ERROR_INTERNET_TIMEOUT, 40000, 20000},         // whatever came after the longest wait
        {ERROR_INTERNET_TIMEOUT, 700, 700},             // before any wait of its own had passed
        {ERROR_INTERNET_TIMEOUT, 0, 1},
        {ERROR_INTERNET_CANNOT_CONNECT, 21000, 15000},  // a host that never answered the connect
        {ERROR_INTERNET_CANNOT_CONNECT, 15000, 15000},
        {ERROR_INTERNET_CANNOT_CONNECT, 30, 0},         // refused at once: an answer
        // A connection dropped after the whole receive wait (how Wine reports the time-out).
        {ERROR_INTERNET_CONNECTION_ABORTED, 20016, 20000},
        {ERROR_INTERNET_CONNECTION_RESET, 20016, 20000},
        {ERROR_INTERNET_CONNECTION_ABORTED, 16000, 0},  // past the connect limit only
        {ERROR_INTERNET_CONNECTION_ABORTED, 40, 0},     // the server closed at once: an answer
        {ERROR_INTERNET_CONNECTION_RESET, 40, 0},
        {ERROR_INTERNET_NAME_NOT_RESOLVED, 20000, 0},
        {0, 20000, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(UrlNoAnswerWithinMs(r.code, r.spent, limits), r.within) << r.code << " after " << r.spent;
    EXPECT_EQ(UrlNoAnswerWithinMs(ERROR_INTERNET_TIMEOUT, 0xFFFFFFFFu, limits), 20000u) << "no overflow";
}

TEST_F(Traffic, RateSampleAcrossCollections) {
    const TItemOptionArray options = OptionsOf({{L"display", L"%1/%2"}});
    Collected c;
    auto collect = [&](const MIB_IPSTATS* stats, DWORD tick) {
        c.display = L"leftover";
        StoreIpStatisticsRate(options, stats, tick, c.data, c.display);
    };
    MIB_IPSTATS s = Stats(1000, 200);
    collect(&s, 10500);  // first collection: no row
    EXPECT_EQ(c.display, L"");
    EXPECT_TRUE(c.data.Data.empty());

    s = Stats(1100, 260);
    collect(&s, 12900);  // 10 s -> 12 s
    EXPECT_EQ(c.display, L"50/30");
    EXPECT_EQ(c.data.Names, (TWideStringArray{L"in", L"out"}));
    ASSERT_EQ(c.data.Data.size(), 1u);

    s = Stats(1200, 300);
    collect(&s, 12100);  // a second item in the same second: no row, the sample moves
    EXPECT_EQ(c.display, L"");
    EXPECT_EQ(c.data.Data.size(), 1u);  // rows untouched

    collect(nullptr, 20000);  // a failed call: nothing, the sample stays
    EXPECT_EQ(c.display, L"");

    s = Stats(1300, 300);
    collect(&s, 14000);  // from the moved sample (1200 at 12 s)
    EXPECT_EQ(c.display, L"50/0");
    EXPECT_EQ(log_.At(L"DATA"), (std::vector<std::wstring>{L"IP Statistics Rate: ", L"IP Statistics Rate: 50/30",
                                                           L"IP Statistics Rate: ", L"IP Statistics Rate: ",
                                                           L"IP Statistics Rate: 50/0"}));
}

TEST_F(Traffic, RateFaultsAreLoggedOrRaised) {
    Collected c;
    MIB_IPSTATS s = Stats(0, 0);
    StoreIpStatisticsRate({}, &s, 1000, c.data, c.display);
    s = Stats(0xFFFFFFFFu, 0);
    StoreIpStatisticsRate(OptionsOf({{L"mtu", L"2000000000"}}), &s, 2000, c.data, c.display);
    EXPECT_EQ(c.display, L"");
    EXPECT_EQ(log_.At(L"ERROR"), std::vector<std::wstring>{L"GetIPStatisticsRate: [Error]Integer overflow"});
    EXPECT_EQ(log_.Count(L"DATA", L"IP Statistics Rate: "), 2);

    // An mtu that is no number ends the routine before anything is done.
    EXPECT_THROW(StoreIpStatisticsRate(OptionsOf({{L"mtu", L"abc"}}), &s, 3000, c.data, c.display), EConvertError);
    EXPECT_THROW(Gather(GetNetPackets, OptionsOf({{L"mtu", L"abc"}})), EConvertError);
}

// ---- the routines against what Wine answers ---------------------------------------------------

TEST_F(Traffic, NetPacketsLiesBetweenTwoOwnReadings) {
    for (const wchar_t* mtu : {L"0", L"1500"}) {
        MIB_IPSTATS before{}, after{};
        ASSERT_EQ(GetIpStatistics(&before), NO_ERROR);
        const Collected c = Gather(GetNetPackets, OptionsOf({{L"mtu", mtu}}));
        ASSERT_EQ(GetIpStatistics(&after), NO_ERROR);
        const std::int64_t scale = 10000LL * (mtu[0] == L'0' ? 1 : 1500);
        ASSERT_EQ(c.data.Data.size(), 1u);
        EXPECT_EQ(c.data.Names, (TWideStringArray{L"in", L"out"}));
        const std::int64_t in = Count(c.data.Data[0][0]), out = Count(c.data.Data[0][1]);
        EXPECT_GE(in, before.dwInReceives * scale);
        EXPECT_LE(in, after.dwInReceives * scale);
        EXPECT_GE(out, before.dwOutRequests * scale);
        EXPECT_LE(out, after.dwOutRequests * scale);
        EXPECT_EQ(c.display, c.data.Data[0][0].ToText());
    }
    EXPECT_EQ(log_.At(L"DATA").size(), 2u);
}

namespace {

// A TCP table whose row count at each call follows a script (the last count holds on):
// connections opened between the size query and the read make it grow.
struct GrowingTable {
    std::vector<DWORD> rows{2};
    int failWith = 0;  // an answer other than a small buffer
    std::vector<ULONG> sizes;
    static GrowingTable* current;

    static ULONG Needed(DWORD rows) { return offsetof(MIB_TCPTABLE, table) + rows * sizeof(MIB_TCPROW); }
    static DWORD WINAPI Source(PMIB_TCPTABLE Table, PULONG Size, BOOL) {
        GrowingTable& t = *current;
        const DWORD rows = t.rows[std::min(t.sizes.size(), t.rows.size() - 1)];
        t.sizes.push_back(*Size);
        if (t.failWith) return static_cast<DWORD>(t.failWith);
        if (!Table || *Size < Needed(rows)) {
            *Size = Needed(rows);
            return ERROR_INSUFFICIENT_BUFFER;
        }
        Table->dwNumEntries = rows;
        return NO_ERROR;
    }
};
GrowingTable* GrowingTable::current = nullptr;

std::int32_t CountOf(GrowingTable& table) {
    GrowingTable::current = &table;
    const std::int32_t count = CountTcpConnections(&GrowingTable::Source);
    GrowingTable::current = nullptr;
    return count;
}

}  // namespace

TEST(NetConnections, ATableThatGrewBeforeTheReadIsReadAgainWithTheNewSize) {
    GrowingTable grew;
    grew.rows = {2, 40};  // 2 rows when the size is asked, 40 when the table is read
    EXPECT_EQ(CountOf(grew), 40);
    ASSERT_EQ(grew.sizes.size(), 3u);
    EXPECT_EQ(grew.sizes[0], 0u);
    EXPECT_GE(grew.sizes[2], GrowingTable::Needed(40));

    GrowingTable still;
    EXPECT_EQ(CountOf(still), 2);
    EXPECT_EQ(still.sizes.size(), 2u);
}

TEST(NetConnections, TheRereadIsBoundedAndOtherFailuresGiveZero) {
    GrowingTable racing;
    racing.rows = {2, 100, 200, 300, 400, 500, 600, 700};  // outgrows every read
    EXPECT_EQ(CountOf(racing), 0);
    EXPECT_EQ(racing.sizes.size(), static_cast<std::size_t>(1 + kTcpTableReads));

    GrowingTable failing;
    failing.failWith = ERROR_NOT_SUPPORTED;
    EXPECT_EQ(CountOf(failing), 0);
    EXPECT_EQ(failing.sizes.size(), 2u);
}

TEST_F(Traffic, NetConnectionsCountsTheTcpTable) {
    // Own connections so that the table is not empty: a listener and both ends of one link.
    LocalServer server(HttpResponse("x"), true);
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    const SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string url = server.Url();
    a.sin_port = htons(static_cast<u_short>(std::stoi(url.substr(url.rfind(':') + 1))));
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

    auto ownCount = [] {
        ULONG size = 0;
        GetTcpTable(nullptr, &size, TRUE);
        std::vector<std::uint64_t> buffer(size / 8 + 64);
        size = static_cast<ULONG>(buffer.size() * 8);
        EXPECT_EQ(GetTcpTable(reinterpret_cast<MIB_TCPTABLE*>(buffer.data()), &size, TRUE), NO_ERROR);
        return static_cast<std::int32_t>(reinterpret_cast<MIB_TCPTABLE*>(buffer.data())->dwNumEntries);
    };
    // Other programs open and close connections too: compare when the table held still.
    bool compared = false;
    for (int attempt = 0; attempt < 20 && !compared; ++attempt) {
        const std::int32_t before = ownCount();
        const Collected c = Gather(GetNetConnections);
        const std::int32_t after = ownCount();
        ASSERT_EQ(c.data.Data.size(), 1u);
        EXPECT_GE(c.data.Data[0][0].ToInt32(), 3);
        if (before != after) continue;
        EXPECT_EQ(c.data.Names, TWideStringArray{L"net connections"});
        EXPECT_EQ(c.data.Data[0][0], Variant(before));
        EXPECT_EQ(c.display, std::to_wstring(before));
        compared = true;
    }
    EXPECT_TRUE(compared);
    closesocket(client);
    WSACleanup();
}

TEST_F(Traffic, NetPacketsRateFirstNothingThenARate) {
    Collected c = Gather(GetIPStatisticsRate);
    EXPECT_EQ(c.display, L"");
    EXPECT_TRUE(c.data.Data.empty());
    // Wait for the whole-second clock to move on.
    const DWORD start = GetTickCount() / 1000;
    while (GetTickCount() / 1000 == start) Sleep(50);
    c = Gather(GetIPStatisticsRate);
    ASSERT_EQ(c.data.Data.size(), 1u);
    EXPECT_GE(Count(c.data.Data[0][0]), 0);
    EXPECT_GE(Count(c.data.Data[0][1]), 0);
    EXPECT_EQ(log_.At(L"DATA").size(), 2u);
}

// ---- HTTPGET -----------------------------------------------------------------------------------

TEST_F(Traffic, HttpGetReadsTheWholeBodyInPieces) {
    std::string body;
    for (int i = 0; i < 3000; ++i) body += static_cast<char>('a' + i % 26);
    LocalServer server(HttpResponse(body));
    const Collected c = Gather(GetHttpGet, OptionsOf({{L"source", AnsiToWide(server.Url("/page")).c_str()}}));
    EXPECT_EQ(c.data.Names, TWideStringArray{L"result"});
    ASSERT_EQ(c.data.Data.size(), 1u);
    EXPECT_EQ(c.data.Data[0][0].ToText(), AnsiToWide(body));
    EXPECT_EQ(c.display, AnsiToWide(body));

    // A line for each piece as it came (each piece once, not all read so far), then the
    // whole result.
    std::vector<std::wstring> pieces;
    for (const std::wstring& line : log_.At(L"DATA"))
        if (StartsWith(line, L"GetUrlContent: ")) pieces.push_back(line.substr(15));
    ASSERT_GE(pieces.size(), 4u);  // at least three pieces of at most 1024 bytes, and the last line
    std::wstring joined;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        EXPECT_FALSE(pieces[i].empty()) << i;
        EXPECT_LE(pieces[i].size(), 1024u) << i;
        joined += pieces[i];
    }
    EXPECT_EQ(joined, AnsiToWide(body));
    EXPECT_EQ(pieces.back(), AnsiToWide(body));
    EXPECT_EQ(log_.At(L"DATA").back(), L"Http Get: " + AnsiToWide(body));
    EXPECT_TRUE(log_.At(L"ERROR").empty());
}

TEST_F(Traffic, HttpGetKeepsTheBytesAsTheyCame) {
    const std::string body("caf\xE9\0end", 8);
    LocalServer server(HttpResponse(body));
    EXPECT_EQ(GetUrlContent(server.Url()), body);
    // Every request goes to the server, none is answered from the cache.
    EXPECT_EQ(GetUrlContent(server.Url()), body);
    EXPECT_EQ(server.Requests(), 2);
}

TEST_F(Traffic, HttpGetWithoutSourceIsEmptyAndQuiet) {
    const Collected c = Gather(GetHttpGet, OptionsOf({{L"display", L"[%1]"}}));
    ASSERT_EQ(c.data.Data.size(), 1u);
    EXPECT_EQ(c.data.Data[0][0], Variant(std::wstring()));
    EXPECT_EQ(c.display, L"[]");
    EXPECT_EQ(log_.Lines(), std::vector<std::wstring>{L"DATA  Http Get: []"});
}

TEST_F(Traffic, HttpGetOfAnUnreachableUrlLogsWhy) {
    const std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
    const Collected c = Gather(GetHttpGet, OptionsOf({{L"source", AnsiToWide(url).c_str()}}));
    ASSERT_EQ(c.data.Data.size(), 1u);
    EXPECT_EQ(c.data.Data[0][0], Variant(std::wstring()));
    EXPECT_EQ(c.display, L"");
    const auto errors = log_.At(L"ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(StartsWith(errors[0], L"GetUrlContent: [Error]Unable to open " + AnsiToWide(url) + L" (error 120"))
        << errors[0];
    EXPECT_EQ(log_.At(L"DATA"), (std::vector<std::wstring>{L"GetUrlContent: ", L"Http Get: "}));

    // A text that is no URL at all.
    LogCapture log;
    EXPECT_EQ(GetUrlContent("not a url"), "");
    EXPECT_EQ(log.At(L"ERROR").size(), 1u);
}

// WinINet's own time-out ends the fetch well within the item's limit: the server is given
// up all the same, and is not asked again within its back-off.
TEST_F(Traffic, HttpGetOfAServerThatNeverAnswersEndsAtTheTimeoutAndIsGivenUp) {
    ForgetGivenUpSources();
    LocalServer server("", true);
    const TItemInterval interval(600000);
    EXPECT_EQ(GetUrlContent(server.Url(), TUrlLimits{1000, 1000}), "");
    ASSERT_TRUE(PumpUntil([&server] { return server.Requests() == 1; }, 5000));
    EXPECT_EQ(GetUrlContent(server.Url(), TUrlLimits{1000, 1000}), "");
    Sleep(200);
    EXPECT_EQ(server.Requests(), 1) << "the server was asked again within its back-off";
    const std::wstring expected = L"GetUrlContent: " + ErrorText + AnsiToWide(server.Url()) + L" gave no answer within 1 s : ";
    EXPECT_EQ(log_.At(L"ERROR"), (std::vector<std::wstring>{expected, expected}));
    ForgetGivenUpSources();
}

// ---- HTTPGET within the item's limits --------------------------------------------------------

namespace {

// A server that sends the headers of a long body and then one byte a second.
LocalServer::Reply Trickle() {
    return [](SOCKET client, const std::atomic<bool>& stop) {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\n";
        send(client, head.data(), static_cast<int>(head.size()), 0);
        while (!stop) {
            if (send(client, "x", 1, 0) != 1) return;
            for (int i = 0; i < 20 && !stop; ++i) Sleep(50);
        }
    };
}

// The most private memory the process has used so far.
std::size_t PeakPrivateBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    EXPECT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters));
    return counters.PeakPagefileUsage;
}

// Waits until every abandoned fetch has ended by itself.
bool AbandonedCallsEnd(int before) {
    for (int i = 0; i < 400; ++i) {
        if (RunningAbandonableCalls() <= before) return true;
        Sleep(50);
    }
    return false;
}

}  // namespace

TEST(NetTrafficLimits, HttpGetOfABodyPastTheSizeCapStopsAtTheCap) {
    InitDefaultTexts();
    std::string body(20 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    const std::string response = HttpResponse(body);
    LocalServer server([&](SOCKET client, const std::atomic<bool>& stop) { server.SendAll(client, response, stop); });
    LogCapture log_;
    LogLevels = 1u << llError;  // the piece lines of a whole megabyte are not what this test is about

    const std::size_t peakBefore = PeakPrivateBytes();
    const std::string content = GetUrlContent(server.Url("/big"));
    // Memory grows by the capped body and its log lines, not by the whole body.
    EXPECT_LT(PeakPrivateBytes() - peakBefore, 8u * 1024 * 1024);
    EXPECT_EQ(content.size(), kUrlSizeCap);
    EXPECT_TRUE(content == body.substr(0, kUrlSizeCap));
    const auto errors = log_.At(L"ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], L"GetUrlContent: " + ErrorText + AnsiToWide(server.Url("/big")) + L" sent more than " +
                             std::to_wstring(kUrlSizeCap) + L" bytes; the rest was not read");
}

TEST_F(Traffic, HttpGetOfABodyOfExactlyTheCapIsWhole) {
    const std::string body(1000, 'z');
    LocalServer server(HttpResponse(body));
    TUrlLimits limits;
    limits.MaxBytes = body.size();
    EXPECT_EQ(GetUrlContent(server.Url(), limits), body);
    EXPECT_TRUE(log_.At(L"ERROR").empty());
    limits.MaxBytes = body.size() - 1;
    EXPECT_EQ(GetUrlContent(server.Url(), limits), body.substr(0, body.size() - 1));
    EXPECT_EQ(log_.At(L"ERROR").size(), 1u);
}

TEST_F(Traffic, HttpGetOfAServerThatTricklesEndsAtTheItemsTimeLimit) {
    LocalServer server(Trickle());
    const int before = RunningAbandonableCalls();
    const DWORD start = GetTickCount();
    Collected c;
    {
        const TItemTimeLimit limit(2000);
        c = Gather(GetHttpGet, OptionsOf({{L"source", AnsiToWide(server.Url("/slow")).c_str()}}));
    }
    const DWORD took = GetTickCount() - start;
    EXPECT_LT(took, 2000u + 3000u) << "the fetch outlived the item's limit";
    ASSERT_EQ(c.data.Data.size(), 1u);
    EXPECT_EQ(c.data.Data[0][0], Variant(std::wstring()));
    const auto errors = log_.At(L"ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], L"GetUrlContent: " + ErrorText + AnsiToWide(server.Url("/slow")) +
                             L" did not finish within 2 s : ")
        << "a server that answers slowly is not one that gave no answer";
    EXPECT_EQ(log_.At(L"DATA"), (std::vector<std::wstring>{L"GetUrlContent: ", L"Http Get: "}));
    // The abandoned fetch sees that it was given up and stops reading.
    EXPECT_TRUE(AbandonedCallsEnd(before));
}

// A server given up is left alone for its back-off, though WinINet's own time-outs end the
// given-up fetch right after: each collection meanwhile logs the same error at once.
TEST_F(Traffic, HttpGetOfAServerGivenUpIsNotAskedAgainWithinItsBackOff) {
    ForgetGivenUpSources();
    LocalServer server("", true);
    const std::wstring url = AnsiToWide(server.Url("/silent"));
    const int before = RunningAbandonableCalls();
    const TItemInterval interval(600000);
    {
        const TItemTimeLimit limit(1000);
        Gather(GetHttpGet, OptionsOf({{L"source", url.c_str()}}));
    }
    ASSERT_TRUE(AbandonedCallsEnd(before)) << "the given-up fetch did not end";
    ASSERT_TRUE(PumpUntil([&server] { return server.Requests() == 1; }, 5000));
    for (int collection = 0; collection < 3; ++collection) {
        const TItemTimeLimit limit(5000);
        const DWORD start = GetTickCount();
        const Collected c = Gather(GetHttpGet, OptionsOf({{L"source", url.c_str()}}));
        EXPECT_LT(GetTickCount() - start, 4000u) << "a collection waited for the server given up";
        ASSERT_EQ(c.data.Data.size(), 1u);
        EXPECT_EQ(c.data.Data[0][0], Variant(std::wstring()));
    }
    Sleep(200);
    EXPECT_EQ(server.Requests(), 1) << "the server was asked again within its back-off";
    // (The wait named is what was left of the item's limit when the fetch began.)
    const auto errors = log_.At(L"ERROR");
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_TRUE(StartsWith(errors[0], L"GetUrlContent: " + ErrorText + url + L" gave no answer within ")) << errors[0];
    for (const std::wstring& line : errors) EXPECT_EQ(line, errors[0]);
    ForgetGivenUpSources();
}

TEST_F(Traffic, HttpGetLogsNoUserInformationOfItsUrl) {
    const std::string port = std::to_string(ClosedPort());
    const std::string url = "http://reader:s3cret@127.0.0.1:" + port + "/feed";
    const Collected c = Gather(GetHttpGet, OptionsOf({{L"source", AnsiToWide(url).c_str()}}));
    const auto errors = log_.At(L"ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(StartsWith(errors[0], L"GetUrlContent: [Error]Unable to open http://127.0.0.1:" + AnsiToWide(port) +
                                          L"/feed (error 120"))
        << errors[0];
    for (const std::wstring& line : log_.Lines()) {
        EXPECT_EQ(line.find(L"s3cret"), std::wstring::npos) << line;
        EXPECT_EQ(line.find(L"reader"), std::wstring::npos) << line;
    }
}

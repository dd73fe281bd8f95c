// CSV output beside a slow share: rows for a file on a share are written behind the item,
// in order, with a bound on what waits; an open refused for sharing is tried again.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "CsvOutput.h"
#include "HeldCsvWrite.h"
#include "Includes.h"
#include "Pipeline.h"
#include "TestShare.h"
#include "Templates.h"
#include "WinHandles.h"
#include "WriteBehind.h"
#include "test_providers_support.h"

namespace {

// One row: the option "v", as text.
void RowOfOption(TItemOptionArray Options, TItemData& Data, std::wstring& Display) {
    const std::wstring v = GetItemOption(Options, L"v", Variant(L"")).ToText();
    SetFieldNames(Data.Names, {L"v"});
    AddDataRow(Data.Data, {Variant(v)}, false);
    Display = L"row " + std::to_wstring(v.size());
}

bool Collect(const std::wstring& Csv, const std::wstring& Value) {
    TItemData data;
    return DoProc(RowOfOption, OptionsOf({{L"csv", Csv.c_str()}, {L"v", Value.c_str()}}), data);
}

// The values of a one-column CSV file, the header left out.
std::vector<std::string> ValuesIn(const std::wstring& File) {
    std::vector<std::string> values;
    for (const std::string& line : SplitCrLf(ReadFileBytes(File))) {
        const std::size_t comma = line.find("\",\"");
        if (line.empty() || line.rfind("\"Time Collected\"", 0) == 0 || comma == std::string::npos) continue;
        values.push_back(line.substr(comma + 3, line.size() - comma - 4));
    }
    return values;
}

}  // namespace

// The item is done while its rows wait for the share; they reach the file in the order the
// item was collected, and a file on this computer is written meanwhile.
TEST(CsvOnAShare, RowsAreWrittenBehindTheItemInOrder) {
    LogCapture log;
    TestShare share;
    ASSERT_TRUE(share.Ready()) << "no share of the test's own (the test runs under Wine)";
    TempFolder local;
    const std::wstring remote = share.File(L"uptime.csv");
    THeldWrite held(remote);
    ASSERT_TRUE(Collect(remote, L"1"));
    ASSERT_TRUE(held.WaitEntered());
    for (const wchar_t* v : {L"2", L"3"}) {
        EXPECT_TRUE(Collect(remote, v));
        EXPECT_TRUE(THeldWrite::Holding) << "the item waited for its file";
    }
    EXPECT_TRUE(Collect(local.File(L"local.csv"), L"here"));
    EXPECT_EQ(ValuesIn(local.File(L"local.csv")), std::vector<std::string>{"here"});
    held.LetGo();
    ASSERT_TRUE(FlushServerWriters(10000));
    EXPECT_EQ(ValuesIn(remote), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(SplitCrLf(ReadFileBytes(remote)).front(), "\"Time Collected\",\"v\"");
    EXPECT_TRUE(log.At(L"ERROR").empty());
}

// What waits for a share is bounded: the rows past the bound are dropped and counted in
// the file's one ERROR line; what waited within it is written, in order.
TEST(CsvOnAShare, RowsPastTheBoundAreDroppedAndCountedInOneErrorLine) {
    LogCapture log;
    TestShare share;
    ASSERT_TRUE(share.Ready()) << "no share of the test's own (the test runs under Wine)";
    const std::wstring remote = share.File(L"big.csv");
    // Rows of a megabyte each: three wait within the bound beside the one being written.
    const std::wstring big(1u << 20, L'x');
    THeldWrite held(remote);
    ASSERT_TRUE(Collect(remote, L"first"));
    ASSERT_TRUE(held.WaitEntered());
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(Collect(remote, std::to_wstring(i) + big));
    held.LetGo();
    ASSERT_TRUE(FlushServerWriters(20000));
    const std::vector<std::string> values = ValuesIn(remote);
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0], "first");
    for (std::size_t i = 1; i < values.size(); ++i) EXPECT_EQ(values[i].substr(0, 1), std::to_string(i - 1));
    EXPECT_EQ(log.At(L"ERROR"), std::vector<std::wstring>{L"WriteCsv: " + ErrorText + L"Cannot write \"" + remote +
                                                          L"\": 4 rows dropped while they waited for its server"});
    // Written again with nothing dropped: a later loss is said anew.
    ASSERT_TRUE(Collect(remote, L"later"));
    ASSERT_TRUE(FlushServerWriters(10000));
    EXPECT_EQ(ValuesIn(remote).back(), "later");
    EXPECT_EQ(log.At(L"ERROR").size(), 1u);
}

// An open that another writer's open refuses for sharing (the desktop program and the
// screen saver on one configuration) is tried again before the write counts as failed.
TEST(CsvFiles, AnOpenRefusedForSharingIsTriedAgain) {
    TempFolder dir;
    static std::wstring file;
    static UniqueHandle holder;
    static int attempts = 0;
    file = dir.File(L"shared.csv");
    holder.reset(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(holder.valid());
    attempts = 0;
    // The other writer lets the file go as the second attempt begins.
    CsvWriteHook = [](const std::wstring& FileName) {
        if (FileName == file && ++attempts == 2) holder.reset();
    };
    TItemData data;
    data.Names = {L"v"};
    data.Data = {{Variant(L"kept")}};
    const std::wstring failure = WriteCsv(file, data, false);
    CsvWriteHook = nullptr;
    holder.reset();
    EXPECT_EQ(failure, L"");
    EXPECT_GE(attempts, 2);
    EXPECT_EQ(ValuesIn(file), std::vector<std::string>{"kept"});
}

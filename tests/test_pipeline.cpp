/*
 * Tests of DoProc, the step that runs a gathering routine with an item's options and turns its
 * result into display lines, a stored variable and CSV rows. DoProc stamps the collection time,
 * runs the routine, expands the display text, splits it at "|" and sets any variable. It reports a
 * failure as one ERROR line naming the exception class and the step, and returns false. WriteCsv
 * appends to the CSV file; each file has its own turn-taking key, and a file that cannot be
 * written is reported once until a write to it succeeds. The fixture points the log at a temporary
 * file and puts the global error text, user functions and variables back afterwards, so every test
 * starts from the same state.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Errors.h"
#include "Includes.h"
#include "Log.h"
#include "CsvOutput.h"
#include "Pipeline.h"
#include "SsExpEval.h"
#include "Templates.h"
#include "Utils.h"
#include "TestFiles.h"
#include "WinHandles.h"

namespace {

// The texts of the log's lines ("LEVEL text"), the time stamp cut off.
std::vector<std::wstring> LogTexts(const std::wstring& path) {
    // The log is read as UTF-16 little-endian: each character is built from a low byte and then a
    // high byte, and an odd last byte is dropped.
    const std::string bytes = ReadFileBytes(path);
    std::wstring text(bytes.size() / 2, L'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 * i]) | (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    std::vector<std::wstring> lines;
    for (const std::wstring& line : SplitTextLines(text))
        if (line.size() > 22) lines.push_back(line.substr(22));
    return lines;
}

TItemOptionArray MakeOptions(std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> pairs) {
    TItemOptionArray options;
    int i = 0;
    // Slots are filled in order from 0, and at() throws if more pairs are given than the array
    // holds. The tests pass names in any case (Display, SET, CSV) and expect them to be found.
    for (const auto& p : pairs) options.at(static_cast<std::size_t>(i++)) = {p.first, Variant(p.second)};
    return options;
}

// Gathering routines of the kinds the pipeline meets.
void FillingRoutine(TItemOptionArray Options, TItemData& Data, std::wstring& Display) {
    // With false, AddDataRow replaces every earlier row, so the display template always sees this
    // one row as row 0.
    SetFieldNames(Data.Names, {L"Name", L"Size"});
    AddDataRow(Data.Data, {Variant(L"disk"), Variant(42)}, false);
    // With the default "%1|%2" this gives "disk|42"; with "%1 is %2|%2" it gives "disk is 42|42",
    // which DoProc splits into two lines.
    Display = FillDisplayTemplate(GetItemOption(Options, L"display", Variant(L"%1|%2")).ToText(), Data.Data.at(0));
    // The routine's own copy: changes never reach the caller's options.
    SetItemOption(Options, L"display", Variant(L"changed"));
}

// Sets a row and a display and then throws; the test checks that the row stays and the display is
// never used.
void RaisingRoutine(TItemOptionArray, TItemData& Data, std::wstring& Display) {
    AddDataRow(Data.Data, {Variant(1)}, false);
    Display = L"never used";
    throw EConvertError(L"'x' is not a valid integer value");
}

void ExpressionErrorRoutine(TItemOptionArray, TItemData&, std::wstring&) { throw EssExpressionError(L"Value expected"); }

void SilentRoutine(TItemOptionArray, TItemData&, std::wstring&) {}

void RawDisplayRoutine(TItemOptionArray Options, TItemData&, std::wstring& Display) {
    Display = GetItemOption(Options, L"display", Variant(L"")).ToText();
}

class PipelineTest : public ::testing::Test {
protected:
    // The saved values are taken before they are overwritten. ResetLogState clears what the log
    // remembers from earlier tests, such as a CSV error it has already reported. Under the level
    // mask 0x01 the tests expect only ERROR lines.
    void SetUp() override {
        savedErrorText_ = ErrorText;
        savedFunctions_ = UserFunctions;
        ErrorText = L"[Error] ";
        UserFunctions.clear();
        UserVariables.Clear();
        log_ = folder_.File(L"test.log");
        savedLevels_ = LogLevels.load();
        LogLevels = 0x01;
        ResetLogState();
        SetLogFileName(log_);
    }
    void TearDown() override {
        // Logging to the temporary file stops first, so no line goes into the folder that is
        // removed with folder_.
        SetLogFileName(L"");
        LogLevels = savedLevels_;
        ResetLogState();
        ErrorText = savedErrorText_;
        UserFunctions = savedFunctions_;
        UserVariables.Clear();
    }
    // Reads the whole file again on each call, so a test sees everything written up to that point.
    std::vector<std::wstring> Log() const { return LogTexts(log_); }

    // log_ is a path inside this folder, and the CSV files of the tests are created in it too.
    TempFolder folder_;
    std::wstring log_;

private:
    std::wstring savedErrorText_;
    std::vector<std::wstring> savedFunctions_;
    std::uint8_t savedLevels_ = 0;
};

// 2024-03-05 14:07:09.250 and its text in the en-US locale.
const double kTime = EncodeDateTime(2024, 3, 5, 14, 7, 9, 250);
// The CSV tests compare against this text, so they expect the time in that locale's short form.
const char* const kTimeText = "3/5/2024 2:07:09 PM";

TItemData SampleData() {
    TItemData d;
    d.TimeCollected = kTime;
    d.Names = {L"Name", L"Size"};
    // The currency count 125000 stands for 12.5, four implied decimals, as CsvValueTexts shows
    // with -125000.
    d.Data = {{Variant(L"C:"), Variant(42)}, {Variant(L"D:"), Variant::FromCurrencyCount(125000)}};
    // The lines are independent of Data: the lines layout writes these three, while the values
    // layout writes the two rows.
    d.Lines = {L"C: 42", L"D: 12.5", L"end"};
    return d;
}

}  // namespace

TEST_F(PipelineTest, FillingRoutineGivesLinesAndTime) {
    TItemOptionArray options = MakeOptions({{L"Display", L"%1 is %2|%2"}});
    TItemData data;
    const double before = NowDateTime();
    // The collection time must fall between the readings taken before and after, so DoProc stamps
    // it while it runs.
    ASSERT_TRUE(DoProc(FillingRoutine, options, data));
    const double after = NowDateTime();
    EXPECT_EQ(data.Lines, (TWideStringArray{L"disk is 42", L"42"}));
    EXPECT_EQ(data.Names, (TWideStringArray{L"Name", L"Size"}));
    ASSERT_EQ(data.Data.size(), 1u);
    EXPECT_GE(data.TimeCollected, before);
    EXPECT_LE(data.TimeCollected, after);
    EXPECT_EQ(options[0].Value.Str(), L"%1 is %2|%2");
    EXPECT_TRUE(Log().empty());
}

TEST_F(PipelineTest, RaisingRoutineLogsStepAndKeepsOldLines) {
    TItemData data;
    data.Lines = {L"previous"};
    // A failing run returns false and leaves the previous lines alone; the time is still stamped
    // and the routine's row stays.
    EXPECT_FALSE(DoProc(RaisingRoutine, TItemOptionArray{}, data));
    EXPECT_EQ(data.Lines, TWideStringArray{L"previous"});
    EXPECT_EQ(data.Data.size(), 1u) << "what the routine set stays";
    EXPECT_GT(data.TimeCollected, 0);
    EXPECT_EQ(Log(), std::vector<std::wstring>{
                         L"ERROR DoProc: [Error] EConvertError 'x' is not a valid integer value Step:run procedure"});
}

// The step named in each line shows where the failure happened. "{{ddd:9}}" fails while DoProc
// expands the display, but a bad template fails inside the routine itself, because
// FillDisplayTemplate runs there.
TEST_F(PipelineTest, ErrorLinesNameTheClassAndStep) {
    struct Row {
        TGatherProc routine;
        TItemOptionArray options;
        std::wstring expected;
    } rows[] = {
        {ExpressionErrorRoutine, {}, L"ERROR DoProc: [Error] EssExpressionError Value expected Step:run procedure"},
        {RawDisplayRoutine, MakeOptions({{L"display", L"{{ddd:9}}"}}),
         L"ERROR DoProc: [Error] ERangeError Range check error Step:replacevariables"},
        {FillingRoutine, MakeOptions({{L"display", L"%1[dddd]"}}),  // "disk" is no day number
         L"ERROR DoProc: [Error] EConvertError Could not convert variant of type (String) into type (Double) "
         L"Step:run procedure"},
    };
    for (Row& r : rows) {
        // The file and the log state are cleared for each row, so the log holds only that row's
        // line.
        DeleteFileW(log_.c_str());
        ResetLogState();
        TItemData data;
        EXPECT_FALSE(DoProc(r.routine, r.options, data));
        EXPECT_EQ(Log(), std::vector<std::wstring>{r.expected});
    }
}

TEST_F(PipelineTest, NonNumericCsvDataTypeFailsAfterTheLinesWereSplit) {
    TItemData data;
    const std::wstring csv = folder_.File(L"never.csv");
    // "lines" is not a number, so reading csvdatatype fails at the split-lines step; the lines are
    // already split and no CSV file is created.
    EXPECT_FALSE(DoProc(FillingRoutine, MakeOptions({{L"csv", csv.c_str()}, {L"csvdatatype", L"lines"}}), data));
    EXPECT_EQ(data.Lines, (TWideStringArray{L"disk", L"42"}));
    EXPECT_FALSE(FileExists(csv));
    const std::vector<std::wstring> log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind(L"ERROR DoProc: [Error] EConvertError ", 0), 0u) << log[0];
    EXPECT_NE(log[0].find(L" Step:split lines"), std::wstring::npos) << log[0];
}

TEST_F(PipelineTest, SilentRoutineStillSetsTheVariable) {
    TItemData data;
    data.Lines = {L"old"};
    // Even with no display the variable is set, to an empty text, and the old lines are cleared.
    ASSERT_TRUE(DoProc(SilentRoutine, MakeOptions({{L"SET", L"Result"}}), data));
    EXPECT_TRUE(data.Lines.empty());
    Variant v;
    ASSERT_TRUE(UserVariables.Find(L"Result", v));
    EXPECT_EQ(v, Variant(L""));
}

TEST_F(PipelineTest, DisplayIsExpandedThenStoredAndSplit) {
    SetVariable(L"Where", L"{{1+1}} here|there");
    UserFunctions = {L"dbl=%1*2"};
    TItemData data;
    // %Where% is replaced by the variable's text, and its own {{1+1}} is evaluated as well; the
    // user function dbl=%1*2 applied to 21 gives 42. The result, "2 here|there|42", is stored in
    // Copy and split into three lines.
    ASSERT_TRUE(DoProc(RawDisplayRoutine, MakeOptions({{L"display", L"%Where%|{{dbl::21}}"}, {L"set", L"Copy"}}), data));
    EXPECT_EQ(data.Lines, (TWideStringArray{L"2 here", L"there", L"42"}));
    Variant v;
    ASSERT_TRUE(UserVariables.Find(L"Copy", v));
    EXPECT_EQ(v.Str(), L"2 here|there|42");
}

TEST_F(PipelineTest, NoDisplayMeansNoExpansion) {
    SetVariable(L"V", L"value");
    TItemData data;
    EXPECT_TRUE(DoProc(SilentRoutine, TItemOptionArray{}, data));
    // A null routine also counts as success, and neither call logs anything.
    EXPECT_TRUE(DoProc(nullptr, TItemOptionArray{}, data));
    EXPECT_TRUE(Log().empty());
}

TEST_F(PipelineTest, ResultRows) {
    TDataArray rows;
    // With true each call appends a row, and rows may differ in length.
    AddDataRow(rows, {Variant(1)}, true);
    AddDataRow(rows, {Variant(2), Variant(L"two")}, true);
    AddDataRow(rows, {Variant(3)}, true);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], (TVarArray{Variant(2), Variant(L"two")}));
    // With false every earlier row is dropped, so three rows become one; an empty row given with
    // false still leaves one empty row.
    AddDataRow(rows, {Variant(9), Variant(8)}, false);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (TVarArray{Variant(9), Variant(8)}));
    AddDataRow(rows, {}, false);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].empty());

    TWideStringArray names{L"a", L"b", L"c"};
    SetFieldNames(names, {L"x"});
    EXPECT_EQ(names, TWideStringArray{L"x"});
    SetFieldNames(names, {});
    EXPECT_TRUE(names.empty());
}

TEST_F(PipelineTest, CsvValuesLayout) {
    const std::wstring path = folder_.File(L"values.csv");
    const std::string t = std::string("\"") + kTimeText + "\"";
    // Each field is quoted and each line ends in CRLF; the header is "Time Collected" followed by
    // the field names.
    WriteCsv(path, SampleData(), false);
    const std::string once = "\"Time Collected\",\"Name\",\"Size\"\r\n" +
                             t + ",\"C:\",\"42\"\r\n" +
                             t + ",\"D:\",\"12.5\"\r\n";
    EXPECT_EQ(ReadFileBytes(path), once);
    TItemData changed = SampleData();
    changed.Names = {L"Other"};
    changed.Data.resize(1);
    // The file already exists, so only the row is added, even though the names changed.
    WriteCsv(path, changed, false);
    EXPECT_EQ(ReadFileBytes(path), once + t + ",\"C:\",\"42\"\r\n") << "no second header, even for new names";
}

// Gatherers of different sources append to one file at the same time: every row arrives,
// whole, under one header.
TEST_F(PipelineTest, CsvAppendsFromManyThreadsLoseNoRow) {
    const std::wstring path = folder_.File(L"shared.csv");
    // 8 writers with 150 rows each must give 1200 rows plus one header, 1201 lines.
    constexpr int kThreads = 8;
    constexpr int kRowsEach = 150;
    std::atomic<int> failed{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&path, &failed, t] {
            TItemData data;
            data.TimeCollected = kTime;
            data.Names = {L"writer", L"row"};
            for (int row = 0; row < kRowsEach; ++row) {
                data.Data = {{Variant(t), Variant(row)}};
                // WriteCsv returns an empty text on success and an error text otherwise.
                if (!WriteCsv(path, data, false).empty()) ++failed;
            }
        });
    for (std::thread& writer : writers) writer.join();
    EXPECT_EQ(failed, 0);
    const std::string t = std::string("\"") + kTimeText + "\"";
    std::vector<std::string> lines;
    const std::string text = ReadFileBytes(path);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        // A last piece without CRLF means a row was cut, which fails the test.
        ASSERT_NE(end, std::string::npos) << "a row cut short";
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), 1u + kThreads * kRowsEach);
    EXPECT_EQ(lines[0], "\"Time Collected\",\"writer\",\"row\"");
    // The order of rows between threads is not fixed, so rows are checked as a set. Duplicates
    // would show in the line count checked above, because the set itself merges them.
    std::set<std::string> rows(lines.begin() + 1, lines.end());
    for (int w = 0; w < kThreads; ++w)
        for (int row = 0; row < kRowsEach; ++row)
            EXPECT_EQ(rows.count(t + ",\"" + std::to_string(w) + "\",\"" + std::to_string(row) + "\""), 1u)
                << w << " " << row;
}

TEST_F(PipelineTest, CsvLinesLayout) {
    const std::wstring path = folder_.File(L"lines.csv");
    const std::string t = std::string("\"") + kTimeText + "\"";
    // With true each entry of Lines becomes a one-field row, yet the header still comes from
    // Names.
    WriteCsv(path, SampleData(), true);
    EXPECT_EQ(ReadFileBytes(path), "\"Time Collected\",\"Name\",\"Size\"\r\n" +
                                   t + ",\"C: 42\"\r\n" + t + ",\"D: 12.5\"\r\n" + t + ",\"end\"\r\n");
}

TEST_F(PipelineTest, CsvQuotesAreDoubled) {
    const std::wstring path = folder_.File(L"quotes.csv");
    TItemData d;
    // A midnight time gives only the date.
    d.TimeCollected = EncodeDateTime(2024, 1, 2, 0, 0, 0, 0);  // midnight: date only
    d.Names = {L"say \"x\""};
    // An empty value and a null both give an empty quoted field; inner quotes are doubled in both
    // the header and the row.
    d.Data = {{Variant(L"he said \"hi\", twice"), Variant(), Variant::Null(), Variant(true)}};
    WriteCsv(path, d, false);
    EXPECT_EQ(ReadFileBytes(path), "\"Time Collected\",\"say \"\"x\"\"\"\r\n"
                               "\"1/2/2024\",\"he said \"\"hi\"\", twice\",\"\",\"\",\"True\"\r\n");
}

TEST_F(PipelineTest, CsvNothingToWriteAndBadPaths) {
    TItemData empty;
    empty.TimeCollected = kTime;
    empty.Names = {L"a"};
    const std::wstring path = folder_.File(L"empty.csv");
    // With no rows, only the header is written, in either layout.
    WriteCsv(path, empty, false);
    EXPECT_EQ(ReadFileBytes(path), "\"Time Collected\",\"a\"\r\n");
    WriteCsv(path, empty, true);
    EXPECT_EQ(ReadFileBytes(path), "\"Time Collected\",\"a\"\r\n");

    WriteCsv(L"", SampleData(), false);  // no file name: nothing happens
    // The missing folder is not created, so no file appears.
    WriteCsv(folder_.File(L"missing\\x.csv"), SampleData(), false);
    EXPECT_FALSE(FileExists(folder_.File(L"missing\\x.csv")));
}

TEST_F(PipelineTest, UnwritableCsvStillCountsAsSuccess) {
    const std::wstring locked = folder_.File(L"locked.csv");
    // Share mode 0 keeps any other open of the file from succeeding while h is open.
    HANDLE h = CreateFileW(locked.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const wchar_t* paths[] = {L"missing\\dir\\x.csv", L"locked.csv", L""};
    for (const wchar_t* p : paths) {
        // An empty name gives the path of the folder itself, which cannot be written as a file.
        const std::wstring csv = *p ? folder_.File(p) : folder_.File(L"");  // the last one names the folder
        TItemData data;
        // A failed CSV write still lets the collection succeed, and the lines are still set.
        EXPECT_TRUE(DoProc(FillingRoutine, MakeOptions({{L"csv", csv.c_str()}}), data)) << csv;
        EXPECT_EQ(data.Lines.size(), 2u);
    }
    CloseHandle(h);
    // Nothing got into the held file while it was locked.
    EXPECT_EQ(ReadFileBytes(locked), "");
    // Each file that could not be written is named in one ERROR line.
    const std::vector<std::wstring> lines = Log();
    ASSERT_EQ(lines.size(), std::size(paths)) << testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::wstring csv = *paths[i] ? folder_.File(paths[i]) : folder_.File(L"");
        EXPECT_EQ(lines[i].rfind(L"ERROR WriteCsv: [Error] Cannot write \"" + csv + L"\": ", 0), 0u) << lines[i];
    }
}

// A csv file that cannot be written is said once, with Windows' reason, and said again only
// after a write to it has succeeded in between; the collection counts as done throughout.
namespace {
int CountOf(const std::string& Text, const std::string& Part) {
    int n = 0;
    // Counts matches that do not overlap by moving past each one.
    for (std::size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + Part.size())) ++n;
    return n;
}
}  // namespace

TEST_F(PipelineTest, UnwritableCsvIsOneErrorLineUntilAWriteSucceeds) {
    UniqueHandle holder;
    const std::wstring missingDir = folder_.File(L"missing"), inMissing = missingDir + L"\\x.csv";
    const std::wstring locked = folder_.File(L"locked.csv"), folderNamed = folder_.File(L"folder.csv");
    const struct {
        const char* what;
        std::wstring file;
        DWORD error;
        std::function<void()> refuse, allow;
    } rows[] = {
        {"a folder that does not exist", inMissing, ERROR_PATH_NOT_FOUND,
         [&] {
             // The file is deleted first because RemoveDirectoryW removes only an empty folder.
             DeleteFileW(inMissing.c_str());
             RemoveDirectoryW(missingDir.c_str());
         },
         [&] { CreateDirectoryW(missingDir.c_str(), nullptr); }},
        {"a file another program holds", locked, ERROR_SHARING_VIOLATION,
         [&] { holder.reset(CreateFileW(locked.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr)); },
         [&] { holder.reset(); }},
        {"a folder of that name", folderNamed, ERROR_ACCESS_DENIED,
         [&] {
             DeleteFileW(folderNamed.c_str());
             CreateDirectoryW(folderNamed.c_str(), nullptr);
         },
         [&] { RemoveDirectoryW(folderNamed.c_str()); }},
    };
    for (const auto& r : rows) {
        DeleteFileW(log_.c_str());
        ResetLogState();
        // The expected line includes Windows' text for the error code, so the code must match what
        // the write really met.
        const std::wstring said = L"ERROR WriteCsv: [Error] Cannot write \"" + r.file + L"\": " + SystemErrorText(r.error);
        const auto collect = [&] {
            TItemData data;
            EXPECT_TRUE(DoProc(FillingRoutine, MakeOptions({{L"csv", r.file.c_str()}}), data)) << r.what;
            EXPECT_EQ(data.Lines.size(), 2u) << r.what;
        };
        r.refuse();
        // Three failed collections must give a single line.
        for (int i = 0; i < 3; ++i) collect();
        EXPECT_EQ(Log(), std::vector<std::wstring>{said}) << r.what;
        r.allow();
        collect();
        collect();
        // The two successful collections add two rows, and no line is logged for them.
        EXPECT_EQ(CountOf(ReadFileBytes(r.file), ",\"disk\",\"42\"\r\n"), 2) << r.what << ": two rows";
        EXPECT_EQ(Log(), std::vector<std::wstring>{said}) << r.what;
        r.refuse();
        collect();
        collect();
        // After a success the same failure is reported once more.
        EXPECT_EQ(Log(), (std::vector<std::wstring>{said, said})) << r.what << ": said again after a success";
        // Allowing again at the end releases the handle and removes the folder, so the temporary
        // folder can be cleaned up.
        r.allow();
    }
}

// Writers of one file take turns; a writer of another file never waits for them, so that a
// file on a share whose server went away holds back only its own item.
TEST_F(PipelineTest, AWriteHeldOnOneCsvFileHoldsNoWriteToAnother) {
    // The hook is a lambda without captures, so what it needs is kept in statics.
    static HANDLE entered = nullptr, release = nullptr;
    static std::wstring heldFile;
    const UniqueHandle enteredEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const UniqueHandle releaseEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const UniqueHandle otherDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    entered = enteredEvent.get();
    release = releaseEvent.get();
    heldFile = folder_.File(L"held.csv");
    const std::wstring other = folder_.File(L"other.csv");
    std::atomic<bool> heldWritten{false}, otherWritten{false};
    // Only the held file's writer blocks here, signalling first that it is inside, for at most 30
    // seconds.
    CsvWriteHook = [](const std::wstring& FileName) {
        if (FileName != heldFile) return;
        SetEvent(entered);
        WaitForSingleObject(release, 30000);
    };
    // Unhooked once both writers have ended, on every way out of the test.
    struct Unhook {
        ~Unhook() { CsvWriteHook = nullptr; }
    } unhook;
    // Destruction runs in reverse: letGo releases the held write, then these threads join, then
    // unhook clears the hook. This order holds even when an ASSERT leaves the test early.
    std::jthread held, writer;
    // The held write is let go before the writers are waited for.
    struct Release {
        ~Release() { SetEvent(release); }
    } letGo;

    held = std::jthread([&] { heldWritten = WriteCsv(heldFile, SampleData(), false).empty(); });
    // Once this event is set, the held writer has its file's turn and is blocked.
    ASSERT_EQ(WaitForSingleObject(entered, 10000), WAIT_OBJECT_0);
    writer = std::jthread([&] {
        otherWritten = WriteCsv(other, SampleData(), false).empty();
        SetEvent(otherDone.get());
    });
    EXPECT_EQ(WaitForSingleObject(otherDone.get(), 10000), WAIT_OBJECT_0) << "the other file waited";
    EXPECT_TRUE(otherWritten);
    // Four is what SplitCrLf gives for the header and two rows, each ended by CRLF.
    EXPECT_EQ(SplitCrLf(ReadFileBytes(other)).size(), 4u) << "the header and two rows";
    // The hook runs before anything reaches the held file.
    EXPECT_EQ(ReadFileBytes(heldFile), "") << "the held write is not done yet";
    // The event is manual-reset, so setting it again in letGo does no harm.
    SetEvent(release);
    held.join();
    writer.join();
    EXPECT_TRUE(heldWritten);
    EXPECT_EQ(SplitCrLf(ReadFileBytes(heldFile)).size(), 4u);
}

// The writers of one file meet under one key whatever the case, the slashes and the "." and
// ".." parts of its path.
TEST(CsvFiles, OneKeyWhateverTheCaseSlashesAndDotsOfItsPath) {
    // The key ignores case, the kind of slash, and "." and ".." parts; the UNC example shows the
    // key as uppercase backslashed text.
    const std::wstring key = CsvFileKey(L"C:\\Data\\Load.csv");
    EXPECT_EQ(CsvFileKey(L"c:/data/LOAD.CSV"), key);
    EXPECT_EQ(CsvFileKey(L"C:\\Data\\old\\..\\.\\Load.csv"), key);
    EXPECT_NE(CsvFileKey(L"C:\\Data\\Load2.csv"), key);
    EXPECT_NE(CsvFileKey(L"D:\\Data\\Load.csv"), key);
    EXPECT_EQ(CsvFileKey(L"\\\\server\\share\\a.csv"), L"\\\\SERVER\\SHARE\\A.CSV");
}

TEST_F(PipelineTest, DoProcWritesCsvInBothLayouts) {
    const std::wstring values = folder_.File(L"v.csv");
    const std::wstring lines = folder_.File(L"l.csv");
    TItemData data;
    ASSERT_TRUE(DoProc(FillingRoutine, MakeOptions({{L"csv", values.c_str()}}), data));
    // The time is "now" on each run, so the expected text is built from the time DoProc recorded.
    const std::string t = "\"" + WideToAnsi(DateTimeToText(data.TimeCollected)) + "\"";
    EXPECT_EQ(ReadFileBytes(values), "\"Time Collected\",\"Name\",\"Size\"\r\n" + t + ",\"disk\",\"42\"\r\n");
    // The option name "CSV" in capitals is accepted, and csvdatatype "1" selects the lines layout.
    ASSERT_TRUE(DoProc(FillingRoutine, MakeOptions({{L"display", L"a|b|c"}, {L"CSV", lines.c_str()}, {L"csvdatatype", L"1"}}), data));
    const std::string t2 = "\"" + WideToAnsi(DateTimeToText(data.TimeCollected)) + "\"";
    EXPECT_EQ(ReadFileBytes(lines), "\"Time Collected\",\"Name\",\"Size\"\r\n" + t2 + ",\"a\"\r\n" + t2 + ",\"b\"\r\n" + t2 + ",\"c\"\r\n");
}

// Whatever folder Windows started the program in (a screen saver starts in the system
// folder), a CSV file named without a folder goes beside the program.
TEST_F(PipelineTest, CsvNamedWithoutAFolderGoesBesideTheProgram) {
    wchar_t saved[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, saved);
    // The current folder is switched to the temporary one, so a write relative to it would show up
    // there.
    ASSERT_TRUE(SetCurrentDirectoryW(folder_.Dir().c_str()));
    // The process id keeps the names of test processes running at the same time apart.
    const std::wstring name = L"vistrel-relative-" + std::to_wstring(GetCurrentProcessId()) + L".csv";
    const std::wstring beside = ProgramDirectory() + name;
    TItemData data;
    const bool collected = DoProc(FillingRoutine, MakeOptions({{L"csv", name.c_str()}}), data);
    // The current folder is restored right after the call, before any check.
    SetCurrentDirectoryW(saved);
    EXPECT_TRUE(collected);
    EXPECT_FALSE(FileExists(folder_.File(name))) << "written to the current folder";
    EXPECT_TRUE(FileExists(beside));
    // The file lies beside the program, outside the temporary folder, so it is removed here.
    DeleteFileW(beside.c_str());
}

// These texts are the raw values; quotes are doubled only when WriteCsv writes them, as
// CsvQuotesAreDoubled shows.
TEST_F(PipelineTest, CsvValueTexts) {
    struct Row {
        Variant value;
        const char* expected;
    } rows[] = {
        {Variant(), ""},
        {Variant::Null(), ""},
        {Variant(std::int16_t{-5}), "-5"},
        {Variant(-123456), "-123456"},
        {Variant(std::uint8_t{255}), "255"},
        {Variant(std::int64_t{-9000000000}), "-9000000000"},
        {Variant(true), "True"},
        {Variant(false), "False"},
        {Variant(1.5f), "1.5"},
        {Variant(2.0 / 3.0), "0.666666666666667"},
        {Variant(1e-7), "1E-7"},
        {Variant::FromCurrencyCount(-125000), "-12.5"},
        {Variant::FromDate(kTime), kTimeText},
        {Variant(L"plain \"text\""), "plain \"text\""},
        {Variant(L"caf\u00e9 \u20ac \u2603"), "caf\xe9 \x80 ?"},  // code page 1252; a snowman it cannot hold
    };
    for (const Row& r : rows) EXPECT_EQ(VariantToCsvText(r.value), r.expected) << r.expected;
}

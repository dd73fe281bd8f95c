#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Configuration.h"
#include "Errors.h"
#include "FileItems.h"
#include "Includes.h"
#include "MainLoop.h"
#include "NativeSystemFiles.h"
#include "CsvOutput.h"
#include "Pipeline.h"
#include "TestFiles.h"
#include "Templates.h"
#include "Utils.h"
#include "WinHandles.h"
#include "test_providers_support.h"

namespace {

using providertest::Collected;
using providertest::Gather;
using providertest::SetOption;

}  // namespace

TEST(FileItemRules, KeyValueLines) {
    const std::vector<std::wstring> lines = {L"name=Vistrel", L"no equals", L"Version=1=2", L"=empty key", L"NAME=again"};
    const auto all = KeyValueLines(lines, L"");
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1].Key, L"Version");
    EXPECT_EQ(all[1].Value, L"1=2");
    EXPECT_EQ(all[2].Key, L"");
    EXPECT_EQ(all[2].Value, L"empty key");
    const auto named = KeyValueLines(lines, L"Name");
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named[0].Value, L"Vistrel");
    EXPECT_EQ(named[1].Value, L"again");
    EXPECT_TRUE(KeyValueLines(lines, L"missing").empty());
}

TEST(FileItemRules, DumpTimeStampAndFileName) {
    const struct {
        double when;
        const wchar_t* stamp;
    } rows[] = {{EncodeDateTime(2026, 12, 9, 8, 5, 7, 0), L"20261209080507"},
                {EncodeDateTime(2026, 12, 9, 8, 5, 7, 999), L"20261209080507"},  // seconds truncated
                {EncodeDateTime(2000, 2, 29, 23, 59, 59, 0), L"20000229235959"},
                {EncodeDateTime(1999, 12, 31, 0, 0, 0, 0), L"19991231000000"}};
    for (const auto& r : rows) EXPECT_EQ(DumpTimeStamp(r.when), r.stamp);
    EXPECT_THROW(DumpTimeStamp(-1), EConvertError);

    TConfigItem item;
    item.Keyword = "UPTIME";
    item.ItemData.TimeCollected = EncodeDateTime(2026, 12, 9, 8, 5, 7, 0);
    EXPECT_EQ(DumpFileName(L"d\\", item), L"d\\UPTIME_20261209080507.csv");
    item.Lid = L"up";
    EXPECT_EQ(DumpFileName(L"d\\", item), L"d\\up_20261209080507.csv");
}

TEST(FileItemRules, DumpFileNamesAreSafeForTheFileSystem) {
    // A language id is free text: whatever it holds, the file stays one file in the dump
    // folder (no other folder, no stream of another file, no invalid name).
    const struct {
        const wchar_t* lid;
        const wchar_t* name;
    } rows[] = {
        {L"cpu load", L"cpu load"},
        {L"..\\..\\escape", L".._.._escape"},
        {L"C:\\Windows\\x", L"C__Windows_x"},
        {L"disk:free", L"disk_free"},  // not the stream "free" of a file "disk"
        {L"a/b*c?d\"e<f>g|h", L"a_b_c_d_e_f_g_h"},
        {L"tab\there\nnew", L"tab_here_new"},
        {L"caf\u00E9 \u4E2D", L"caf\u00E9 \u4E2D"},
    };
    TConfigItem item;
    item.Keyword = "UPTIME";
    item.ItemData.TimeCollected = EncodeDateTime(2026, 12, 9, 8, 5, 7, 0);
    for (const auto& r : rows) {
        EXPECT_EQ(SafeFileNamePart(r.lid), r.name);
        item.Lid = r.lid;
        EXPECT_EQ(DumpFileName(L"d\\", item), std::wstring(L"d\\") + r.name + L"_20261209080507.csv");
    }
}

// Where a file option is looked for: a path that names its folder there only; a relative
// one in the current folder first, then beside the program.
TEST(FileItemRules, ProgramFilePlaces) {
    const std::wstring program = L"C:\\Program Files\\Vistrel\\";
    const struct {
        const wchar_t* path;
        std::vector<std::wstring> places;
    } rows[] = {
        {L"C:\\logs\\a.log", {L"C:\\logs\\a.log"}},
        {L"\\\\nas\\logs\\a.log", {L"\\\\nas\\logs\\a.log"}},
        {L"\\a.log", {L"\\a.log"}},
        {L"a.log", {L"a.log", program + L"a.log"}},
        {L"logs\\a.log", {L"logs\\a.log", program + L"logs\\a.log"}},
        {L"", {}},
    };
    for (const auto& r : rows) EXPECT_EQ(ProgramFilePlaces(r.path, program), r.places) << WideToUtf8(r.path);
}

TEST(FileItemRules, ResolveProgramFile) {
    TempFolder dir;
    WriteFileBytes(dir.File(L"here.txt"), "x");
    EXPECT_EQ(ResolveProgramFile(dir.File(L"here.txt"), L"C:\\elsewhere\\"), dir.File(L"here.txt"));
    EXPECT_EQ(ResolveProgramFile(L"here.txt", dir.Path()), dir.Path() + L"here.txt");
    EXPECT_EQ(ResolveProgramFile(L"gone.txt", dir.Path()), L"gone.txt");
    EXPECT_EQ(ResolveProgramFile(L"", dir.Path()), L"");  // the folder itself is no file
}

TEST(FileItemRules, ForceDirectoriesMakesEveryLevel) {
    TempFolder dir;
    const std::wstring deep = dir.File(L"a\\b\\c\\");
    EXPECT_TRUE(ForceDirectories(deep));
    EXPECT_TRUE(PathExists(dir.File(L"a\\b\\c")));
    EXPECT_TRUE(ForceDirectories(deep));  // already there
    WriteFileBytes(dir.File(L"file"), "x");
    EXPECT_FALSE(ForceDirectories(dir.File(L"file\\sub")));  // a file in the way
    RemoveDirectoryW(dir.File(L"a\\b\\c").c_str());
    RemoveDirectoryW(dir.File(L"a\\b").c_str());
    RemoveDirectoryW(dir.File(L"a").c_str());
}

// ---- FILECONTENTS, FILEEXIST, FILE2TEXT -----------------------------------------------------

TEST(FileItems, FileContentsShowsEachLine) {
    LogCapture log;
    TempFolder dir;
    WriteFileBytes(dir.File(L"three.txt"), "one\r\ntwo\nthr\xC3\xA9");
    WriteFileBytes(dir.File(L"ended.txt"), "one\r\n");
    WriteFileBytes(dir.File(L"empty.txt"), "");
    SetVariable(L"fcdir", dir.Dir());
    Collected c = Gather(GetFileContents, OptionsOf({{L"file", L"%fcdir%\\three.txt"}}));
    EXPECT_EQ(c.display, L"one|two|thr\u00E9|");
    EXPECT_TRUE(c.data.Data.empty());
    EXPECT_TRUE(c.data.Names.empty());
    TWideStringArray lines;
    SplitDisplayLine(c.display, lines);
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(log.Count(L"DATA", L"GetFileContents: one|two|thr\u00E9|"), 1);

    // A line break at the end gives one more, empty, line.
    EXPECT_EQ(Gather(GetFileContents, OptionsOf({{L"file", L"%fcdir%\\ended.txt"}})).display, L"one||");
    EXPECT_EQ(Gather(GetFileContents, OptionsOf({{L"file", L"%fcdir%\\empty.txt"}})).display, L"");
    EXPECT_EQ(Gather(GetFileContents, OptionsOf({{L"file", L"%fcdir%\\missing.txt"}})).display, ErrorText);
}

// A file past the size bound costs its item, which shows its error and says in one ERROR
// line which file and what bound; nothing of an earlier collection stays.
// A read that fails for a moment (a writer that holds the file while it rotates it) fails
// the collection: the item keeps what it showed and is collected again at the next pass,
// rather than showing its error for its whole interval.
TEST(FileItems, AReadThatFailsFailsTheCollection) {
    LogCapture log;
    TempFolder dir;
    const std::wstring file = dir.File(L"rotating.log");
    ASSERT_TRUE(WriteFileBytes(file, "key=value\r\n"));
    UniqueHandle writer(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writer.valid());
    for (const TGatherProc routine : {GetFileContents, GetFile2Text}) {
        TItemData data;
        EXPECT_FALSE(DoProc(routine, OptionsOf({{L"file", file.c_str()}, {L"key", L"key"}}), data));
        EXPECT_TRUE(data.Lines.empty()) << "the error text became the item's lines";
    }
    writer.reset();
    TItemData data;
    EXPECT_TRUE(DoProc(GetFile2Text, OptionsOf({{L"file", file.c_str()}, {L"key", L"key"}}), data));
    EXPECT_EQ(data.Lines, TWideStringArray{L"key=value"});
}

TEST(FileItems, AFilePastTheSizeBoundShowsTheItemsError) {
    TempFolder dir;
    const std::wstring big = dir.File(L"big.log"), fits = dir.File(L"fits.log");
    std::string bytes = "key=value\r\n";
    bytes.resize(kMaxTextFileBytes, 'x');
    ASSERT_TRUE(WriteFileBytes(fits, bytes));
    ASSERT_TRUE(WriteFileBytes(big, bytes + "x"));
    const TItemOptionArray keyed = OptionsOf({{L"file", big.c_str()}, {L"key", L"key"}});
    for (const TGatherProc routine : {GetFileContents, GetFile2Text}) {
        const std::wstring tag = routine == GetFileContents ? L"GetFileContents: " : L"GetFile2Text: ";
        LogCapture log;
        Collected c;
        c.data.Data = {{Variant(L"key"), Variant(L"earlier")}};  // FILE2TEXT's rows: gone
        routine(keyed, c.data, c.display);
        EXPECT_EQ(c.display, ErrorText) << WideToUtf8(tag);
        if (routine == GetFile2Text) {
            EXPECT_TRUE(c.data.Data.empty());
        }
        const auto errors = log.At(L"ERROR");
        ASSERT_EQ(errors.size(), 1u) << WideToUtf8(tag);
        EXPECT_EQ(errors[0].rfind(tag, 0), 0u) << WideToUtf8(errors[0]);
        EXPECT_NE(errors[0].find(big), std::wstring::npos) << WideToUtf8(errors[0]);
        EXPECT_NE(errors[0].find(L"4194304 bytes (4 MiB)"), std::wstring::npos) << WideToUtf8(errors[0]);
    }
    // At the bound the file is read.
    EXPECT_EQ(Gather(GetFile2Text, OptionsOf({{L"file", fits.c_str()}, {L"key", L"key"}})).display, L"key=value");
    const std::wstring contents = Gather(GetFileContents, OptionsOf({{L"file", fits.c_str()}})).display;
    EXPECT_EQ(contents.substr(0, 10), L"key=value|");
}

namespace {

// Text as UTF-16 bytes after the byte-order mark of that order.
std::string Utf16WithMark(const std::wstring& text, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const wchar_t c : text) {
        const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

}  // namespace

// Text files as Windows programs write them: Notepad's "Unicode", PowerShell 5's ">" and
// "reg export" (UTF-16 with its mark), "UTF-8 with BOM", and Notepad's "ANSI" (the 8-bit
// code page).
TEST(FileItems, FileItemsReadTextFilesInEveryWindowsEncoding) {
    LogCapture log;
    TempFolder dir;
    const std::wstring text = L"caf\u00E9 line\r\ncolour=gr\u00FCn\r\n";
    WriteFileBytes(dir.File(L"le.txt"), Utf16WithMark(text, false));
    WriteFileBytes(dir.File(L"be.txt"), Utf16WithMark(text, true));
    WriteFileBytes(dir.File(L"bom.txt"), "\xEF\xBB\xBF" "first=\xC3\xA9t\xC3\xA9\r\nsecond=2\r\n");
    WriteFileBytes(dir.File(L"ansi.txt"), "caf\xE9 line\r\ncolour=gr\xFCn\r\n");
    for (const wchar_t* name : {L"le.txt", L"be.txt"}) {
        const std::wstring path = dir.File(name);
        EXPECT_EQ(Gather(GetFileContents, OptionsOf({{L"file", path.c_str()}})).display, L"caf\u00E9 line|colour=gr\u00FCn||")
            << WideToUtf8(name);
        const Collected c = Gather(GetFile2Text, OptionsOf({{L"file", path.c_str()}, {L"key", L"colour"}}));
        EXPECT_EQ(c.display, L"colour=gr\u00FCn") << WideToUtf8(name);
        EXPECT_EQ(c.data.Data, (TDataArray{{Variant(L"colour"), Variant(L"gr\u00FCn")}})) << WideToUtf8(name);
    }
    EXPECT_EQ(log.Count(L"DATA", L"GetFileContents: caf\u00E9 line|colour=gr\u00FCn||"), 2);
    const std::wstring bom = dir.File(L"bom.txt");
    EXPECT_EQ(Gather(GetFile2Text, OptionsOf({{L"file", bom.c_str()}, {L"key", L"first"}})).display, L"first=\u00E9t\u00E9");
    EXPECT_EQ(Gather(GetFileContents, OptionsOf({{L"file", bom.c_str()}})).display, L"first=\u00E9t\u00E9|second=2||");
    const std::wstring ansi = dir.File(L"ansi.txt");
    EXPECT_EQ(Gather(GetFileContents, OptionsOf({{L"file", ansi.c_str()}})).display,
              AnsiToWide("caf\xE9 line|colour=gr\xFCn||"));
    EXPECT_EQ(Gather(GetFile2Text, OptionsOf({{L"file", ansi.c_str()}, {L"key", L"colour"}})).display,
              AnsiToWide("colour=gr\xFCn"));
    if (GetACP() == 1252) {
        EXPECT_EQ(Gather(GetFileContents, OptionsOf({{L"file", ansi.c_str()}})).display, L"caf\u00E9 line|colour=gr\u00FCn||");
    }
}

TEST(FileItems, FileContentsFindsAFileBesideTheProgram) {
    const std::wstring name = L"vistrel-contents-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    const std::wstring beside = ProgramDirectory() + name;
    ASSERT_TRUE(WriteFileBytes(beside, "beside"));
    const std::wstring shown = Gather(GetFileContents, OptionsOf({{L"file", name.c_str()}})).display;
    const std::wstring text = Gather(GetFile2Text, OptionsOf({{L"file", name.c_str()}})).display;
    DeleteFileW(beside.c_str());
    EXPECT_EQ(shown, L"beside|");
    EXPECT_EQ(text, L"");  // found, but no key=value line in it
}

TEST(FileItems, FileExistsTellsAFileFromAFolderOrNothing) {
    TempFolder dir;
    WriteFileBytes(dir.File(L"there.txt"), "x");
    const struct {
        std::wstring path;
        bool exists;
    } rows[] = {{dir.File(L"there.txt"), true}, {dir.File(L"gone.txt"), false}, {dir.Dir(), false}, {L"", false}};
    for (const auto& r : rows) {
        Collected c = Gather(GetFileExists, OptionsOf({{L"file", r.path.c_str()}}));
        EXPECT_EQ(c.data.Names, TWideStringArray{L"exists"});
        ASSERT_EQ(c.data.Data.size(), 1u);
        EXPECT_EQ(c.data.Data[0], TVarArray{Variant(r.exists)}) << r.path;
        EXPECT_EQ(c.display, r.exists ? L"True" : L"False");
    }
}

// A 32-bit program on 64-bit Windows: files named in the system folder are those of the
// native one, also those that exist only there.
TEST(FileItems, FileItemsReadTheNativeSystemFolder) {
    NativeSystemFile text(L"lines.txt", "alpha=1\r\nbeta=2");
    ASSERT_TRUE(text.Made());
    const std::wstring wow64 = SystemFolder() + L"\\wow64.dll";
    for (const std::wstring& path : {wow64, text.Path()}) {
        Collected c = Gather(GetFileExists, OptionsOf({{L"file", path.c_str()}}));
        EXPECT_EQ(c.display, L"True") << testing::PrintToString(path);
    }
    EXPECT_EQ(Gather(GetFileContents, OptionsOf({{L"file", text.Path().c_str()}})).display, L"alpha=1|beta=2|");
    EXPECT_EQ(Gather(GetFile2Text, OptionsOf({{L"file", text.Path().c_str()}, {L"key", L"BETA"}})).display,
              L"beta=2");
}

TEST(FileItems, File2TextMatchesTheKeyIgnoringCaseAndReplacesItsRows) {
    LogCapture log;
    TempFolder dir;
    const std::wstring f = dir.File(L"settings.ini");
    WriteFileBytes(f, "colour=green\r\nsize=10\r\n[section]\r\n");
    const TItemOptionArray options = OptionsOf({{L"file", f.c_str()}, {L"key", L"COLOUR"}});
    Collected c;
    GetFile2Text(options, c.data, c.display);
    GetFile2Text(options, c.data, c.display);  // collected twice: still one row
    ASSERT_EQ(c.data.Data.size(), 1u);
    EXPECT_EQ(c.data.Data[0], (TVarArray{Variant(L"colour"), Variant(L"green")}));
    EXPECT_EQ(c.data.Names, (TWideStringArray{L"key", L"value"}));
    EXPECT_EQ(c.display, L"colour=green");

    c = Gather(GetFile2Text, OptionsOf({{L"file", f.c_str()}}));
    EXPECT_EQ(c.data.Data.size(), 2u);
    EXPECT_EQ(c.display, L"colour=green|size=10");
    EXPECT_EQ(log.Count(L"DATA", L"GetFile2Text: colour=green|size=10"), 1);

    Collected missing = Gather(GetFile2Text, OptionsOf({{L"file", dir.File(L"gone.ini").c_str()}}));
    EXPECT_EQ(missing.display, L"");
    EXPECT_TRUE(missing.data.Names.empty());
}

TEST(FileItems, File2TextEmptiesItsRowsWhenTheFileDisappears) {
    TempFolder dir;
    const std::wstring f = dir.File(L"state.ini");
    WriteFileBytes(f, "mode=on\r\nlevel=3\r\n");
    const TItemOptionArray options = OptionsOf({{L"file", f.c_str()}});
    Collected c;
    GetFile2Text(options, c.data, c.display);
    ASSERT_EQ(c.data.Data.size(), 2u);
    ASSERT_TRUE(DeleteFileW(f.c_str()));
    GetFile2Text(options, c.data, c.display);
    EXPECT_EQ(c.display, L"");
    EXPECT_TRUE(c.data.Data.empty());  // nothing stale reaches the CSV file or the thresholds
    WriteFileBytes(f, "mode=off\r\n");
    GetFile2Text(options, c.data, c.display);
    EXPECT_EQ(c.data.Data, (TDataArray{{Variant(L"mode"), Variant(L"off")}}));
}

// ---- DATADUMP -------------------------------------------------------------------------------

class DataDumpTest : public ::testing::Test {
protected:
    void TearDown() override {
        ConfigItems.clear();
        SetCurrentDirectoryW(saved_.c_str());
    }
    TItemOptionArray Options(const wchar_t* dirOption) {
        TItemOptionArray options = OptionsOf({{L"dir", dirOption}});
        SetOption(options, L"config",
                  Variant(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&ConfigItems))));
        return options;
    }
    static TConfigItem CollectedItem(const char* keyword, const wchar_t* lid, double when, bool active = true) {
        TConfigItem item;
        item.Keyword = keyword;
        item.Lid = lid;
        item.Active = active;
        item.ItemData.TimeCollected = when;
        item.ItemData.Names = {L"value"};
        item.ItemData.Data = {{Variant(std::int32_t{42})}};
        return item;
    }
    std::wstring saved_ = [] {
        wchar_t buf[MAX_PATH] = {};
        GetCurrentDirectoryW(MAX_PATH, buf);
        return std::wstring(buf);
    }();
};

// A relative folder lies beside the program, whatever folder the program was started in
// (a screen saver starts in the system folder, where the user may not write).
TEST_F(DataDumpTest, RelativeDirWritesOneFilePerCollectedItemBesideTheProgram) {
    LogCapture log;
    TempFolder current;
    // The current folder goes back before the test's folder is removed: a process's current
    // folder cannot be.
    wchar_t saved[MAX_PATH] = {};
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
    struct Restore {
        const wchar_t* folder;
        ~Restore() { SetCurrentDirectoryW(folder); }
    } restore{saved};
    ASSERT_TRUE(SetCurrentDirectoryW(current.Dir().c_str()));
    const std::wstring top = L"vistrel-dumps-" + std::to_wstring(GetCurrentProcessId());
    const auto file = [&](const std::wstring& name) { return ProgramDirectory() + name; };
    const double when = EncodeDateTime(2026, 12, 9, 8, 5, 7, 0);
    ConfigItems = {CollectedItem("UPTIME", L"up", when), CollectedItem("HOST", L"", when),
                   CollectedItem("USER", L"off", when, false), CollectedItem("DATETIME", L"never", 0),
                   CollectedItem("DATADUMP", L"self", when)};
    Collected c;
    GetDataDump(Options((top + L"\\today").c_str()), c.data, c.display);
    EXPECT_FALSE(PathExists(current.File(top))) << "made in the current folder";
    ASSERT_EQ(c.data.Data.size(), 1u);
    EXPECT_EQ(c.data.Data[0].at(0), Variant(std::int32_t{2}));
    EXPECT_TRUE(c.data.Data[0].at(1).IsString());
    EXPECT_EQ(c.data.Names, (TWideStringArray{L"items written", L"time written"}));
    EXPECT_EQ(c.display, L"2");
    const std::wstring up = file(top + L"\\today\\up_20261209080507.csv");
    // The item's data as the pipeline's own CSV writer puts it.
    WriteCsv(current.File(L"expected.csv"), ConfigItems[0].ItemData, false);
    const std::string once = ReadFileBytes(current.File(L"expected.csv"));
    ASSERT_FALSE(once.empty());
    EXPECT_EQ(ReadFileBytes(up), once);
    EXPECT_TRUE(PathExists(file(top + L"\\today\\HOST_20261209080507.csv")));
    // Dumped again without a new collection: the same file gets the row once more.
    GetDataDump(Options((top + L"\\today\\").c_str()), c.data, c.display);
    WriteCsv(current.File(L"expected.csv"), ConfigItems[0].ItemData, false);
    EXPECT_EQ(ReadFileBytes(up), ReadFileBytes(current.File(L"expected.csv")));
    EXPECT_EQ(log.Count(L"DATA", L"GetDataDump: 2"), 2);
    DeleteFileW(up.c_str());
    DeleteFileW(current.File(L"expected.csv").c_str());
    DeleteFileW(file(top + L"\\today\\HOST_20261209080507.csv").c_str());
    RemoveDirectoryW(file(top + L"\\today").c_str());
    RemoveDirectoryW(file(top).c_str());
}

TEST_F(DataDumpTest, OneFileThatFailsDoesNotStopTheRest) {
    LogCapture log;
    TempFolder dir;
    const double when = EncodeDateTime(2026, 12, 9, 8, 5, 7, 0);
    // A folder where the second item's file would go: that file cannot be written.
    ASSERT_TRUE(CreateDirectoryW(dir.File(L"blocked_20261209080507.csv").c_str(), nullptr));
    ConfigItems = {CollectedItem("UPTIME", L"badtime", 3.0e6),  // no date: no file name
                   CollectedItem("HOST", L"blocked", when), CollectedItem("USER", L"", when),
                   CollectedItem("DATETIME", L"..\\out", when)};
    Collected c;
    GetDataDump(Options(dir.Dir().c_str()), c.data, c.display);
    ASSERT_EQ(c.data.Data.size(), 1u);
    EXPECT_EQ(c.data.Data[0].at(0), Variant(std::int32_t{2}));  // the files written
    EXPECT_EQ(c.display, L"2");
    EXPECT_TRUE(PathExists(dir.File(L"USER_20261209080507.csv")));
    // The id's path separators became part of the name: the file is in the dump folder.
    EXPECT_TRUE(PathExists(dir.File(L".._out_20261209080507.csv")));
    const std::vector<std::wstring> errors = log.At(L"ERROR");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], L"GetDataDump: " + ErrorText + L"Invalid date : badtime");
    EXPECT_EQ(errors[1].rfind(L"GetDataDump: " + ErrorText, 0), 0u);
    // The file's name, once, then Windows' reason: a folder stands where the file would be.
    const std::wstring blocked = L"blocked_20261209080507.csv", reason = SystemErrorText(ERROR_ACCESS_DENIED);
    EXPECT_NE(errors[1].find(blocked + L"\": " + reason), std::wstring::npos) << WideToUtf8(errors[1]);
    EXPECT_EQ(errors[1].find(blocked), errors[1].rfind(blocked)) << WideToUtf8(errors[1]);
    EXPECT_EQ(errors[1].substr(errors[1].size() - reason.size()), reason) << WideToUtf8(errors[1]);
    EXPECT_EQ(log.Count(L"DATA", L"GetDataDump: 2"), 1);
    DeleteFileW(dir.File(L"USER_20261209080507.csv").c_str());
    DeleteFileW(dir.File(L".._out_20261209080507.csv").c_str());
    RemoveDirectoryW(dir.File(L"blocked_20261209080507.csv").c_str());
}

TEST_F(DataDumpTest, FolderThatCannotBeMadeIsLoggedAndNothingIsSet) {
    LogCapture log;
    TempFolder dir;
    WriteFileBytes(dir.File(L"blocker"), "x");
    const std::wstring target = dir.File(L"blocker\\sub");
    Collected c;
    GetDataDump(Options(target.c_str()), c.data, c.display);
    EXPECT_EQ(c.display, L"");
    EXPECT_TRUE(c.data.Data.empty());
    EXPECT_EQ(log.Count(L"ERROR", L"DoDataDump: Failed to create directory: " + target + L"\\"), 1);
}

TEST_F(DataDumpTest, EmptyDirOrAForeignItemArrayFails) {
    Collected c;
    EXPECT_THROW(GetDataDump(Options(L""), c.data, c.display), EInOutError);
    TempFolder dir;
    // An address that is not the configured items is never read.
    TItemOptionArray options = OptionsOf({{L"dir", dir.Dir().c_str()}, {L"config", L"12345"}});
    EXPECT_THROW(GetDataDump(options, c.data, c.display), EConvertError);
}

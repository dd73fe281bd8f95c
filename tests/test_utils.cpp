#include <windows.h>

#include <shellapi.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include "Errors.h"
#include "TestFiles.h"
#include "Utils.h"
#include "WinHandles.h"

TEST(Crc32, KnownValues) {
    EXPECT_EQ(StringCrc32(""), 0u);
    EXPECT_EQ(StringCrc32("abc"), 0x352441C2u);
    EXPECT_EQ(StringCrc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
    // Letter case changes the identity of an item line.
    EXPECT_NE(StringCrc32("UPTIME=color:FF0000"), StringCrc32("uptime=color:FF0000"));
}

TEST(LeapYear, Table) {
    const struct { unsigned year; bool leap; } rows[] = {
        {1900, false}, {2000, true}, {2024, true}, {2023, false}, {2100, false}, {1972, true}};
    for (auto r : rows) EXPECT_EQ(IsLeapYear(r.year), r.leap) << r.year;
}

TEST(UnixTime, Table) {
    const struct { std::uint16_t y, mo, d, h, mi, s; std::uint32_t expected; } rows[] = {
        {1970, 1, 1, 0, 0, 0, 0u},
        {2000, 3, 1, 0, 0, 0, 951868800u},
        {2024, 2, 29, 12, 30, 15, 1709209815u},
        {2038, 1, 19, 3, 14, 8, 2147483648u},  // past the signed 32-bit limit, still fine
        {2106, 2, 7, 6, 28, 15, 4294967295u},
    };
    for (auto r : rows) EXPECT_EQ(EncodeUnixTime(r.y, r.mo, r.d, r.h, r.mi, r.s), r.expected) << r.y;
}

TEST(UnixTime, OverflowRaisesInsteadOfWrapping) {
    EXPECT_THROW(EncodeUnixTime(2106, 2, 7, 6, 28, 16), EIntOverflow);
    EXPECT_THROW(EncodeUnixTime(2200, 1, 1, 0, 0, 0), EIntOverflow);
}

class CmdLine : public ::testing::Test {
protected:
    void TearDown() override { SetProgramArguments({}); }
};

TEST_F(CmdLine, HasSwitch) {
    const struct { std::vector<std::wstring> args; bool expected; } rows[] = {
        {{L"-F"}, true},   {{L"/f"}, true},      {{L"/fx"}, false}, {{L"/f=1"}, false},
        {{L"f"}, false},   {{L"x", L"/F"}, true}, {{}, false},
    };
    for (const auto& r : rows) {
        SetProgramArguments(r.args);
        EXPECT_EQ(HasCmdLineSwitch("f"), r.expected) << (r.args.empty() ? "(none)" : WideToUtf8(r.args.back()));
    }
}

TEST_F(CmdLine, SwitchValue) {
    struct Row {
        std::vector<std::wstring> args;
        const char* name;
        const wchar_t* expected;
    };
    const Row rows[] = {
        {{L"/INI=D:\\Data\\My.ini"}, "ini", L"D:\\Data\\My.ini"},  // the value keeps its case
        {{L"-ini=a.ini"}, "ini", L"a.ini"},
        {{L"/ini"}, "ini", L""},
        {{}, "ini", L""},
        // The value starts after the first "=".
        {{L"x", L"-debug=C:\\log=1.txt"}, "debug", L"C:\\log=1.txt"},
        // A switch opens its argument: a name inside another argument's value is no switch.
        {{L"/debug=C:\\logs\\my-ini\\v.log"}, "ini", L""},
        {{L"/debug=C:\\logs\\my-ini\\v.log", L"/ini=b.ini"}, "ini", L"b.ini"},
        {{L"/ini=C:\\x-debug\\v.ini"}, "debug", L""},
        {{L"x/ini=c.ini"}, "ini", L""},
        {{L"--ini=c.ini"}, "ini", L""},
        {{L"/initial=c.ini"}, "ini", L""},
        {{L"/ini:c.ini"}, "ini", L""},
    };
    for (const Row& r : rows) {
        SetProgramArguments(r.args);
        EXPECT_EQ(GetCmdLineSwitchValue(r.name), r.expected)
            << r.name << " in " << (r.args.empty() ? "(none)" : WideToUtf8(r.args.front()));
    }
}

TEST(WideReplace, Flags) {
    const struct { const wchar_t *src, *pat, *with; unsigned flags; const wchar_t* expected; } rows[] = {
        {L"a%1b%1", L"%1", L"x", rfReplaceAll, L"axbx"},
        {L"a%1b%1", L"%1", L"x", 0, L"axb%1"},
        {L"XYZ", L"y", L"-", rfIgnoreCase, L"X-Z"},
        {L"XYZ", L"y", L"-", 0, L"XYZ"},
        {L"aAaA", L"a", L"b", rfReplaceAll | rfIgnoreCase, L"bbbb"},
        // A replacement that holds the pattern ends: the search resumes behind it.
        {L"%x%", L"%x%", L"[%x%]", rfReplaceAll, L"[%x%]"},
        {L"aa", L"a", L"aa", rfReplaceAll, L"aaaa"},
        // An empty pattern leaves the text alone.
        {L"abc", L"", L"x", rfReplaceAll, L"abc"},
        {L"", L"a", L"x", rfReplaceAll, L""},
    };
    for (auto r : rows) EXPECT_EQ(WideReplaceText(r.src, r.pat, r.with, r.flags), r.expected) << r.src;
}

TEST(ColourTexts, HtmlAndTriple) {
    EXPECT_EQ(HtmlColorToBgr(L"#FF8000"), L"0080FF");
    EXPECT_EQ(HtmlColorToBgr(L"FF8000"), L"FF8000");
    EXPECT_EQ(HtmlColorToBgr(L"#FF800"), L"#FF800");
    EXPECT_EQ(FormatByteTriple(0xFF8000), L"FF8000");
    EXPECT_EQ(FormatByteTriple(0x010203), L"010203");
    EXPECT_EQ(FormatByteTriple(static_cast<std::int32_t>(0xAB0A0B0C)), L"0A0B0C");
    EXPECT_EQ(BoolToText(true), L"True");
    EXPECT_EQ(BoolToText(false), L"False");
}

TEST(Utf8Lines, Splitting) {
    TempFolder dir;
    const struct { std::string bytes; std::vector<std::wstring> lines; } rows[] = {
        {"one\r\ntwo\nthree", {L"one", L"two", L"three"}},
        {"one\r\n", {L"one", L""}},
        {"one\rtwo", {L"one\rtwo"}},
        {"a\r\r\nb", {L"a\r", L"b"}},
        {"", {}},
        {"\xEF\xBB\xBFhead", {L"head"}},  // the byte-order mark goes
        {"gr\xC3\xBC\xC3\x9F", {L"gr\u00FC\u00DF"}},
        {std::string("\xFF\xFEo\0n\0\r\0\n\0t\0w\0", 14), {L"on", L"tw"}},
        {std::string("\xFE\xFF\0o\0n\0\n\0\xE9", 10), {L"on", L"\u00E9"}},
        {"\xFF\xFE", {}},  // a mark and nothing else
    };
    int n = 0;
    for (const auto& r : rows) {
        const std::wstring path = dir.File(L"f" + std::to_wstring(n++) + L".txt");
        WriteFileBytes(path, r.bytes);
        EXPECT_EQ(ReadUtf8FileLines(path), r.lines) << r.bytes;
    }
    EXPECT_TRUE(ReadUtf8FileLines(dir.File(L"missing.txt")).empty());
}

// What a text file's bytes are taken for: a byte-order mark decides, else valid UTF-8,
// else the system's 8-bit code page.
TEST(TextFiles, EncodingOfTheBytes) {
    using E = TTextEncoding;
    const struct {
        std::string bytes;
        E encoding;
        std::size_t mark;
    } rows[] = {
        {"", E::Utf8, 0},
        {"plain ascii\r\n", E::Utf8, 0},
        {"\xEF\xBB\xBF", E::Utf8, 3},                        // a lone mark
        {"\xEF\xBB\xBF\xE9t\xE9", E::Utf8, 3},               // the mark decides
        {"\xEF\xBB", E::AnsiCodePage, 0},                    // a mark cut short
        {"\xFF\xFE", E::Utf16LittleEndian, 2},
        {"\xFF\xFEx", E::Utf16LittleEndian, 2},              // odd length
        {"\xFE\xFF", E::Utf16BigEndian, 2},
        {"\xFF", E::AnsiCodePage, 0},
        {"caf\xC3\xA9", E::Utf8, 0},                         // a sequence that ends the file
        {"caf\xC3", E::AnsiCodePage, 0},                      // ... cut short
        {"caf\xE9 line", E::AnsiCodePage, 0},                 // an 8-bit letter
        {"\xC0\xAF", E::AnsiCodePage, 0},                     // an overlong "/"
        {"\xE0\x80\xAF", E::AnsiCodePage, 0},                 // an overlong three-byte form
        {"\xED\xA0\x80", E::AnsiCodePage, 0},                 // a surrogate
        {"\xF4\x90\x80\x80", E::AnsiCodePage, 0},             // past U+10FFFF
        {"\xF0\x9F\x98\x80", E::Utf8, 0},                     // U+1F600
        {"\xF0\x9F\x98", E::AnsiCodePage, 0},                 // ... cut short
        {"a\x80" "b", E::AnsiCodePage, 0},                    // a lone continuation byte
        {"\xF8\x88\x80\x80\x80", E::AnsiCodePage, 0},         // five-byte forms are not UTF-8
    };
    for (const auto& r : rows) {
        const TTextLayout layout = DetectTextEncoding(r.bytes);
        EXPECT_EQ(layout.Encoding, r.encoding) << testing::PrintToString(r.bytes);
        EXPECT_EQ(layout.MarkSize, r.mark) << testing::PrintToString(r.bytes);
    }
}

TEST(TextFiles, DecodedText) {
    const struct {
        std::string bytes;
        std::wstring text;
    } rows[] = {
        {"", L""},
        {"\xEF\xBB\xBF", L""},
        {"\xFF\xFE", L""},
        {"\xFE\xFF", L""},
        {"\xEF\xBB\xBF" "first=\xC3\xA9t\xC3\xA9", L"first=\u00E9t\u00E9"},
        {"first=\xC3\xA9t\xC3\xA9", L"first=\u00E9t\u00E9"},
        // UTF-16, exact size, in both byte orders
        {std::string("\xFF\xFE" "c\0a\0f\0\xE9\0", 10), L"caf\u00E9"},
        {std::string("\xFE\xFF" "\0c\0a\0f\0\xE9", 10), L"caf\u00E9"},
        {std::string("\xFF\xFE" "=\xD8\0\xDE", 6), L"\xD83D\xDE00"},  // a surrogate pair
        // an odd last byte and a pair cut short by the end are left out, as a UTF-8
        // character cut short is; a lone surrogate inside stands as a replacement character
        {std::string("\xFF\xFE" "a\0b", 5), L"a"},
        {std::string("\xFF\xFE" "a\0=\xD8", 6), L"a"},
        {std::string("\xFF\xFE" "a\0=\xD8\0", 7), L"a"},
        {std::string("\xFE\xFF" "\0a\xD8=\xDE", 7), L"a"},
        {std::string("\xFF\xFE" "\0\xDE" "a\0", 6), L"\xFFFD" L"a"},
        {std::string("\xFF\xFE" "=\xD8" "a\0", 6), L"\xFFFD" L"a"},
        // a mark inside the text is a character of it
        {"a\xEF\xBB\xBF", L"a\xFEFF"},
    };
    for (const auto& r : rows) EXPECT_EQ(DecodeTextBytes(r.bytes), r.text) << testing::PrintToString(r.bytes);
    // Bytes that are not UTF-8 are the system's 8-bit code page, every byte a letter.
    for (const std::string bytes : {"caf\xE9 gr\xFCn", "\xC0\xAF", "caf\xC3"}) {
        EXPECT_EQ(DecodeTextBytes(bytes), AnsiToWide(bytes)) << testing::PrintToString(bytes);
        EXPECT_EQ(DecodeTextBytes(bytes).find(L'\xFFFD'), std::wstring::npos) << testing::PrintToString(bytes);
    }
    if (GetACP() == 1252) {
        EXPECT_EQ(DecodeTextBytes("caf\xE9 gr\xFCn"), L"caf\u00E9 gr\u00FCn");
    }
}

// A file that another program is writing ends where its last write ended, whatever
// character lies on that boundary: a character cut short there leaves the file UTF-8.
TEST(TextFiles, ACharacterCutByTheEndDoesNotDecideTheEncoding) {
    using E = TTextEncoding;
    const std::string privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // Привет
    const std::wstring privetText = L"\u041F\u0440\u0438\u0432\u0435\u0442";
    const struct {
        std::string bytes;
        E encoding;
        std::size_t cut;
        std::wstring text;
    } rows[] = {
        {privet + "\r\n" + privet, E::Utf8, 0, privetText + L"\r\n" + privetText},
        {privet + "\r\n\xD0", E::Utf8, 1, privetText + L"\r\n"},                   // a two-byte one cut
        {privet + "\xE2\x82", E::Utf8, 2, privetText},                             // a three-byte one (€)
        {privet + "\xE2", E::Utf8, 1, privetText},
        {privet + "\xF0\x9F\x98", E::Utf8, 3, privetText},                         // a four-byte one
        {"\xEF\xBB\xBF" "ab\xD0", E::Utf8, 1, L"ab"},                              // behind a UTF-8 mark
        // Not the start of a well-formed character: the bytes are no UTF-8.
        {privet + "\xE0\x80", E::AnsiCodePage, 0, AnsiToWide(privet + "\xE0\x80")},
        {privet + "\xED\xA0", E::AnsiCodePage, 0, AnsiToWide(privet + "\xED\xA0")},  // a surrogate's
        {privet + "\x80", E::AnsiCodePage, 0, AnsiToWide(privet + "\x80")},
        {privet + "\xF5", E::AnsiCodePage, 0, AnsiToWide(privet + "\xF5")},
        {"\xD0\xD0" + privet, E::AnsiCodePage, 0, AnsiToWide("\xD0\xD0" + privet)},  // not at the end
        // Behind ASCII alone the last byte is as likely a letter of the code page.
        {"caf\xE9", E::AnsiCodePage, 0, AnsiToWide("caf\xE9")},
        {"abc\xD0", E::AnsiCodePage, 0, AnsiToWide("abc\xD0")},
    };
    for (const auto& r : rows) {
        const TTextLayout layout = DetectTextEncoding(r.bytes);
        EXPECT_EQ(layout.Encoding, r.encoding) << testing::PrintToString(r.bytes);
        EXPECT_EQ(layout.CutTail, r.cut) << testing::PrintToString(r.bytes);
        EXPECT_EQ(DecodeTextBytes(r.bytes), r.text) << testing::PrintToString(r.bytes);
    }
    // As a file item reads it: the lines in Cyrillic, the cut character left out.
    TempFolder dir;
    WriteFileBytes(dir.File(L"log.txt"), privet + "\r\n" + privet + "\r\n\xD0\x9F\xD1");
    EXPECT_EQ(ReadUtf8FileLines(dir.File(L"log.txt")),
              (std::vector<std::wstring>{privetText, privetText, L"\u041F"}));
}

// UTF-16 little-endian without a byte-order mark, as Windows' IsTextUnicode judges it:
// an even length and a NUL high byte in most units.
TEST(TextFiles, Utf16WithoutAMarkIsReadWhereItsBytesSaySo) {
    using E = TTextEncoding;
    const struct {
        std::string bytes;
        E encoding;
        std::wstring text;
    } rows[] = {
        {std::string("l\0o\0g\0\r\0\n\0", 10), E::Utf16LittleEndian, L"log\r\n"},
        {std::string("a\0", 2), E::Utf16LittleEndian, L"a"},
        // A Cyrillic letter among Latin ones: most units still have a NUL high byte.
        {std::string("a\0\x1F\x04" "b\0", 6), E::Utf16LittleEndian, L"a\u041Fb"},
        // Half the units or fewer have a NUL high byte, but NULs stand in high bytes only.
        {std::string("\x1F\x04\x1F\x04" "b\0", 6), E::Utf16LittleEndian, L"\u041F\u041Fb"},
        // An odd length: the last byte is a unit cut short, left out.
        {std::string("a\0b", 3), E::Utf16LittleEndian, L"a"},
        {std::string("\0a\0b", 4), E::Utf8, std::wstring(L"\0a\0b", 4)},        // NULs in the low bytes
        {std::string("\0\0\0\0", 4), E::Utf8, std::wstring(4, L'\0')},          // no character
        {"ab", E::Utf8, L"ab"},                                                 // 8-bit text holds no NUL
    };
    for (const auto& r : rows) {
        EXPECT_EQ(DetectTextEncoding(r.bytes).Encoding, r.encoding) << testing::PrintToString(r.bytes);
        EXPECT_EQ(DecodeTextBytes(r.bytes), r.text) << testing::PrintToString(r.bytes);
    }
    // Text mostly in other scripts: its blanks and line ends give NULs at odd offsets
    // only; where a character has a NUL low byte (U+4E00) the line end alone decides.
    const std::wstring privet = L"\u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440\r\n";
    const std::wstring han = L"\u4E00\u4E8C\u4E09\u56DB\u4E94\u516D\u4E03\r\n";
    const auto utf16 = [](const std::wstring& text) {
        std::string bytes;
        for (const wchar_t c : text) bytes += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        return bytes;
    };
    const struct {
        std::string bytes;
        std::size_t cut;
        std::wstring text;
    } scripts[] = {
        {utf16(privet + privet), 0, privet + privet},
        {utf16(han), 0, han},
        {utf16(L"\u4E00\u4E8C\u4E09\u56DB"), 0, L""},  // no line end: no telling (below)
        // A file that is being written, cut inside a unit or inside a pair.
        {utf16(privet + L"\u0434\u0430").substr(0, utf16(privet).size() + 3), 1, privet + L"\u0434"},
        {utf16(privet + L"\xD83D\xDE00"), 0, privet + L"\xD83D\xDE00"},
        {utf16(privet + L"\xD83D\xDE00").substr(0, utf16(privet).size() + 2), 2, privet},
        {utf16(privet + L"\xD83D\xDE00").substr(0, utf16(privet).size() + 3), 3, privet},
    };
    for (const auto& r : scripts) {
        if (r.text.empty()) {
            EXPECT_NE(DetectTextEncoding(r.bytes).Encoding, E::Utf16LittleEndian);
            continue;
        }
        const TTextLayout layout = DetectTextEncoding(r.bytes);
        EXPECT_EQ(layout.Encoding, E::Utf16LittleEndian) << testing::PrintToString(r.bytes);
        EXPECT_EQ(layout.CutTail, r.cut) << testing::PrintToString(r.bytes);
        EXPECT_EQ(DecodeTextBytes(r.bytes), r.text) << testing::PrintToString(r.bytes);
    }
    // The program's own log: UTF-16 without a mark.
    TempFolder dir;
    std::string log;
    for (const wchar_t c : std::wstring(L"01-02-25 10:00:00:000 INFO  caf\u00E9\r\nnext"))
        log += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    WriteFileBytes(dir.File(L"log.txt"), log);
    EXPECT_EQ(ReadUtf8FileLines(dir.File(L"log.txt")),
              (std::vector<std::wstring>{L"01-02-25 10:00:00:000 INFO  caf\u00E9", L"next"}));
    // ... read while its writer is half-way through a character: the lines without it.
    WriteFileBytes(dir.File(L"cut.txt"), utf16(privet + privet).substr(0, utf16(privet + privet).size() - 1));
    EXPECT_EQ(ReadUtf8FileLines(dir.File(L"cut.txt")),
              (std::vector<std::wstring>{privet.substr(0, privet.size() - 2), privet.substr(0, privet.size() - 1)}));
}

// A text file is read up to its bound and no further: exactly the bound is read whole,
// one byte more is refused with an error that names the file and the bound.
TEST(TextFiles, ReadUpToTheBound) {
    TempFolder dir;
    const std::wstring atBound = dir.File(L"at-bound.txt"), past = dir.File(L"past-bound.txt");
    std::string bytes(kMaxTextFileBytes, 'x');
    bytes[5] = '\n';
    ASSERT_TRUE(WriteFileBytes(atBound, bytes));
    ASSERT_TRUE(WriteFileBytes(past, bytes + "y"));
    const auto lines = ReadUtf8FileLines(atBound);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].size(), kMaxTextFileBytes - 6);
    try {
        ReadUtf8FileLines(past);
        ADD_FAILURE() << "a file past the bound was read";
    } catch (const EInOutError& e) {
        EXPECT_NE(e.Message().find(past), std::wstring::npos) << WideToUtf8(e.Message());
        EXPECT_NE(e.Message().find(L"4194304 bytes (4 MiB)"), std::wstring::npos) << WideToUtf8(e.Message());
    }
    // The start of a longer file, and whether that was all: at the size, one short of it,
    // an empty file.
    const struct {
        std::size_t max;
        std::size_t got;
        bool whole;
    } rows[] = {{kMaxTextFileBytes, kMaxTextFileBytes, true}, {kMaxTextFileBytes - 1, kMaxTextFileBytes - 1, false},
                {16, 16, false}, {kMaxTextFileBytes * 2, kMaxTextFileBytes, true}};
    for (const auto& r : rows) {
        TFileStart start;
        ASSERT_TRUE(ReadFileStart(atBound, r.max, start));
        EXPECT_EQ(start.Bytes.size(), r.got) << r.max;
        EXPECT_EQ(start.Whole, r.whole) << r.max;
        EXPECT_EQ(start.Bytes, bytes.substr(0, r.got)) << r.max;
    }
    // A file past 4 GiB, marked sparse before its size is set: nothing is written or
    // allocated (on NTFS a file that is not sparse gets its 4 GiB written as zeros).
    const std::wstring huge = dir.File(L"huge.log");
    {
        UniqueHandle h(CreateFileW(huge.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(h.valid());
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(h.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr));
        // Where the volume keeps sparse files (NTFS on Windows), the file is one now.
        DWORD volumeFlags = 0;
        if (GetVolumeInformationByHandleW(h.get(), nullptr, 0, nullptr, nullptr, &volumeFlags, nullptr, 0) &&
            (volumeFlags & FILE_SUPPORTS_SPARSE_FILES)) {
            BY_HANDLE_FILE_INFORMATION info{};
            ASSERT_TRUE(GetFileInformationByHandle(h.get(), &info));
            EXPECT_TRUE(info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE);
        }
        LARGE_INTEGER end{};
        end.QuadPart = (std::int64_t{1} << 32) + 10;
        ASSERT_TRUE(SetFilePointerEx(h.get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(h.get()));
    }
    TFileStart start;
    ASSERT_TRUE(ReadFileStart(huge, 16, start));
    EXPECT_FALSE(start.Whole);
    EXPECT_EQ(start.Bytes, std::string(16, '\0'));
    EXPECT_THROW(ReadUtf8FileLines(huge), EInOutError);
    WriteFileBytes(dir.File(L"empty.txt"), "");
    TFileStart empty;
    ASSERT_TRUE(ReadFileStart(dir.File(L"empty.txt"), 16, empty));
    EXPECT_TRUE(empty.Whole);
    EXPECT_TRUE(empty.Bytes.empty());
    TFileStart missing;
    missing.Bytes = "kept";
    EXPECT_FALSE(ReadFileStart(dir.File(L"missing.txt"), 16, missing));
    EXPECT_EQ(missing.Bytes, "kept");
}

// A file that cannot be read is an error that names it and gives the system's reason.
TEST(TextFiles, AFileThatCannotBeReadIsAnErrorNamingIt) {
    TempFolder dir;
    const std::wstring f = dir.File(L"locked.txt");
    ASSERT_TRUE(WriteFileBytes(f, "text"));
    UniqueHandle owner(CreateFileW(f.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(owner.valid());
    try {
        ReadTextFile(f);
        ADD_FAILURE() << "a file open without sharing was read";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), L"Cannot read file \"" + f + L"\": " + SystemErrorText(ERROR_SHARING_VIOLATION));
    }
    EXPECT_THROW(ReadUtf8FileLines(f), EInOutError);
}

// A log that its writer holds open with delete sharing (so that it can rename or delete
// it to rotate it) can be read: every reader of text files shares delete access too.
TEST(TextFiles, AFileItsWriterHoldsOpenForRotationIsRead) {
    TempFolder dir;
    const std::wstring f = dir.File(L"rotating.log");
    ASSERT_TRUE(WriteFileBytes(f, "first\r\nsecond"));
    HANDLE writer = CreateFileW(f.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    std::vector<std::wstring> lines;
    EXPECT_NO_THROW(lines = ReadUtf8FileLines(f));
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"first", L"second"}));
    TFileStart start;
    EXPECT_TRUE(ReadFileStart(f, 64, start));
    EXPECT_EQ(start.Bytes, "first\r\nsecond");
    CloseHandle(writer);
}

TEST(Utf8Lines, ManyLinesAllKept) {
    TempFolder dir;
    std::string text;
    for (int i = 0; i < 2500; ++i) text += std::to_string(i) + "\n";
    WriteFileBytes(dir.File(L"big.txt"), text);
    const auto lines = ReadUtf8FileLines(dir.File(L"big.txt"));
    ASSERT_EQ(lines.size(), 2501u);
    EXPECT_EQ(lines[2499], L"2499");
    EXPECT_EQ(lines[2500], L"");
}

TEST(Environment, ExpandsWholeTextBeyondBuffer) {
    const std::wstring value(400, L'v');
    SetEnvironmentVariableW(L"VISTREL_TEST_LONG", value.c_str());
    EXPECT_EQ(ExpandEnvironmentText(L"<%VISTREL_TEST_LONG%>"), L"<" + value + L">");
    SetEnvironmentVariableW(L"VISTREL_TEST_SHORT", L"abc");
    EXPECT_EQ(ExpandEnvironmentText(L"%VISTREL_TEST_SHORT%\\x"), L"abc\\x");
    EXPECT_EQ(ExpandEnvironmentText(L"%VISTREL_NOT_SET_ANYWHERE%"), L"%VISTREL_NOT_SET_ANYWHERE%");
}

TEST(SystemErrors, TextOfLastError) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    const std::wstring text = GetLastErrorText();
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), L'\n');
    EXPECT_NE(text.back(), L' ');
    EXPECT_EQ(text, SystemErrorText(ERROR_FILE_NOT_FOUND));
}

TEST(FileVersion, FromResourceAndWithout) {
    EXPECT_EQ(GetFileVersionText(TestBinaryDir() + L"version_fixture.exe"), L"10.0.19041.1");
    EXPECT_EQ(GetFileVersionText(TestBinaryDir() + L"Vistrel.exe"), Utf8ToWide(VISTREL_VERSION_TEXT));
    TempFolder dir;
    WriteFileBytes(dir.File(L"plain.txt"), "no resource here");
    const std::wstring text = GetFileVersionText(dir.File(L"plain.txt"));
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(iswdigit(text[0])) << text;
}

// One command-line argument, as CommandLineToArgvW (and the C runtime) split it again.
TEST(Utils, QuotedArgumentIsReadBackWhole) {
    const std::wstring texts[] = {
        L"C:\\My Settings\\vistrel.ini",
        L"plain",
        L"",
        L"a \"quoted\" word",
        L"C:\\folder with blanks\\",  // a trailing backslash must not escape the closing quote
        L"back\\\"slash quote",
        L"two\\\\ backslashes",
    };
    for (const std::wstring& text : texts) {
        const std::wstring line = L"editor.exe " + QuotedArgument(text);
        int argc = 0;
        LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
        ASSERT_NE(argv, nullptr);
        EXPECT_EQ(argc, 2) << line;
        if (argc == 2) {
            EXPECT_EQ(std::wstring(argv[1]), text) << line;
        }
        LocalFree(argv);
    }
    EXPECT_EQ(QuotedArgument(L"C:\\My Settings\\vistrel.ini"), L"\"C:\\My Settings\\vistrel.ini\"");
}

/*
 * Shared helpers: CRC-32 over strings, Unix time from calendar fields, the program's arguments and
 * switches, text replacement and case folding, a bounded read of a file's start, text decoding by
 * detected encoding, and thin wrappers over Windows calls for environment expansion, error
 * messages, file versions, paths and shell opening. A text file goes ReadTextFile → ReadFileStart
 * → ReadFileStartUntil for its bytes, then DecodeTextBytes → DetectTextEncoding → TextBytesOf →
 * DecodeText for its characters. The argument list is parsed from the process command line on
 * first use and can be replaced by SetProgramArguments; both go through one mutex.
 */
#include "Utils.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "Checked.h"
#include "Errors.h"
#include "WinHandles.h"

namespace {

// Builds at compile time the 256-entry table of the reflected CRC-32, taking each byte value
// through eight shift-and-xor steps, lowest bit first.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
// Computed once at compile time, so Crc32Update is a single table lookup per byte.
constexpr auto kCrcTable = MakeCrcTable();

std::mutex& ArgsMutex() {
    static std::mutex m;
    return m;
}

// Parsed lazily on first use from the process command line; argv[0], the program path, is skipped,
// so the store holds only the arguments proper.
std::vector<std::wstring>& ArgsStore() {
    static std::vector<std::wstring> args = [] {
        std::vector<std::wstring> a;
        int argc = 0;
        LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
        if (argv) {
            for (int i = 1; i < argc; ++i) a.emplace_back(argv[i]);
            LocalFree(argv);
        }
        return a;
    }();
    return args;
}

// Builds the form a switch is compared with: the lead character plus the ASCII-lowered name,
// widened byte by byte; ('/', "Debug") gives L"/debug".
std::wstring SwitchForm(wchar_t lead, const std::string& name) {
    std::wstring s(1, lead);
    for (char c : LowerAscii(name)) s += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return s;
}

// The first call only measures the wide length; a failed conversion gives n 0 and so an empty
// result. WideToMultiByte below works the same way.
std::wstring MultiByteToWide(UINT cp, const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(cp, 0, s.data(), CheckedCast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    if (n > 0) MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string WideToMultiByte(UINT cp, const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(cp, 0, w.data(), CheckedCast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    if (n > 0) WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

}  // namespace

std::uint32_t Crc32Update(std::uint8_t byte, std::uint32_t reg) {
    return kCrcTable[(reg ^ byte) & 0xFF] ^ (reg >> 8);
}

// The register starts at all ones and takes each byte in order; the result is whatever Crc32Final
// makes of the last register.
std::uint32_t StringCrc32(const std::string& s) {
    std::uint32_t reg = 0xFFFFFFFFu;
    for (unsigned char c : s) reg = Crc32Update(c, reg);
    return Crc32Final(reg);
}

bool IsLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Seconds since 1970-01-01 00:00:00. For 2000-03-01 00:00:00: 30 years of 365 days plus 7 leap
// days (1972..1996) give 10957, 2000 is a leap year so March adds 60, day 1 adds 0, giving 11017
// days, or 951868800 seconds.
std::uint32_t EncodeUnixTime(std::uint16_t year, std::uint16_t month, std::uint16_t day,
                             std::uint16_t hour, std::uint16_t minute, std::uint16_t second) {
    // Days before each month in a common and a leap year; month is the index, so entry 0 is never
    // used and January is 0.
    static constexpr std::uint16_t kBefore[2][13] = {
        {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
        {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};
    if (year < 1970 || month < 1 || month > 12 || day < 1) RaiseRangeError();
    std::uint32_t days = CheckedMul<std::uint32_t>(365, year - 1970u);
    // Adds one day for each leap year from 1970 up to, but not including, the year itself; the
    // year's own leap day comes from the table.
    for (unsigned y = 1970; y < year; ++y)
        if (IsLeapYear(y)) ++days;
    days = CheckedAdd<std::uint32_t>(days, kBefore[IsLeapYear(year) ? 1 : 0][month]);
    days = CheckedAdd<std::uint32_t>(days, day - 1u);
    std::uint32_t r = CheckedMul<std::uint32_t>(days, 86400);
    r = CheckedAdd<std::uint32_t>(r, CheckedMul<std::uint32_t>(hour, 3600));
    r = CheckedAdd<std::uint32_t>(r, CheckedMul<std::uint32_t>(minute, 60));
    return CheckedAdd<std::uint32_t>(r, second);
}

const std::vector<std::wstring>& ProgramArguments() {
    std::lock_guard lock(ArgsMutex());
    return ArgsStore();
}

void SetProgramArguments(std::vector<std::wstring> args) {
    std::lock_guard lock(ArgsMutex());
    ArgsStore() = std::move(args);
}

// Matches an argument that is exactly "/name" or "-name", comparing with ASCII case folding only.
bool HasCmdLineSwitch(const std::string& name) {
    const std::wstring slash = SwitchForm(L'/', name), dash = SwitchForm(L'-', name);
    for (const auto& arg : ProgramArguments()) {
        const std::wstring a = LowerAscii(arg);
        if (a == slash || a == dash) return true;
    }
    return false;
}

std::wstring GetCmdLineSwitchValue(const std::string& name) {
    // The switch must open the argument: "/debug=C:\my-ini\v.log" carries no ini value.
    const std::wstring slash = SwitchForm(L'/', name) + L"=", dash = SwitchForm(L'-', name) + L"=";
    for (const auto& arg : ProgramArguments()) {
        const std::wstring a = LowerAscii(arg);
        // The value is taken from the argument as given, so its case is kept; both prefixes have
        // the same length, so slash.size() fits either one. "-INI=C:\x.ini" gives "C:\x.ini" for
        // "ini".
        if (a.compare(0, slash.size(), slash) == 0 || a.compare(0, dash.size(), dash) == 0)
            return arg.substr(slash.size());
    }
    return {};
}

std::wstring WideReplaceText(const std::wstring& Source, const std::wstring& OldPattern,
                             const std::wstring& NewText, unsigned Flags) {
    // An empty pattern would match at every position, so the source comes back unchanged.
    if (OldPattern.empty()) return Source;
    const bool ignoreCase = Flags & rfIgnoreCase;
    const std::wstring pattern = ignoreCase ? LowerText(OldPattern) : OldPattern;
    // Matches are found in the lowered copy, but the text around them is copied from Source, so
    // unmatched text keeps its case; ("AbAB", "ab", "x") with both flags gives "xx".
    std::wstring searched = ignoreCase ? LowerText(Source) : Source;
    std::wstring result;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = searched.find(pattern, from);
        if (at == std::wstring::npos) break;
        result.append(Source, from, at - from);
        result += NewText;
        from = at + pattern.size();
        if (!(Flags & rfReplaceAll)) break;
    }
    result.append(Source, from, std::wstring::npos);
    return result;
}

std::wstring BoolToText(bool b) { return b ? L"True" : L"False"; }

// Reorders "#RRGGBB" into "BBGGRR": "#123456" becomes "563412". Anything not of exactly that shape
// is returned as it is.
std::wstring HtmlColorToBgr(const std::wstring& text) {
    if (text.size() != 7 || text[0] != L'#') return text;
    return text.substr(5, 2) + text.substr(3, 2) + text.substr(1, 2);
}

// Six upper-case hex digits of the low 24 bits, highest byte first; the top byte is dropped, so
// 0x12ABCDEF gives "ABCDEF" and -1 gives "FFFFFF".
std::wstring FormatByteTriple(std::int32_t value) {
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring s;
    for (int shift = 16; shift >= 0; shift -= 8) {
        const unsigned b = (static_cast<std::uint32_t>(value) >> shift) & 0xFF;
        s += kHex[b >> 4];
        s += kHex[b & 15];
    }
    return s;
}

// Splits at LF and drops a CR just before it; a lone CR stays in the line.
std::vector<std::wstring> SplitTextLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::size_t from = 0;
    while (true) {
        const std::size_t lf = text.find(L'\n', from);
        if (lf == std::wstring::npos) break;
        std::size_t end = lf;
        if (end > from && text[end - 1] == L'\r') --end;
        lines.emplace_back(text, from, end - from);
        from = lf + 1;
    }
    // The text after the last LF always becomes a line, so "a\r\nb\n" gives "a", "b" and an empty
    // last line, and empty text gives one empty line.
    lines.emplace_back(text, from, std::wstring::npos);
    return lines;
}

bool ReadFileStart(const std::wstring& FileName, std::size_t MaxBytes, TFileStart& Start) {
    return ReadFileStartUntil(FileName, MaxBytes, nullptr, Start);
}

bool ReadFileStartUntil(const std::wstring& FileName, std::size_t MaxBytes, const TBytesSuffice& Suffice,
                        TFileStart& Start) {
    // Sharing read, write and delete lets the file be read while another process holds it open for
    // writing.
    UniqueHandle file(CreateFileW(FileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return false;
    // One byte past the bound tells whether the file holds more. Read whole, the size is
    // a hint for the first read (the file may grow or shrink while it is read); read until
    // the bytes suffice, the pieces start at one page and double.
    const std::uint64_t limit = static_cast<std::uint64_t>(MaxBytes) + 1;
    LARGE_INTEGER size{};
    const std::uint64_t hint = !Suffice && GetFileSizeEx(file.get(), &size) && size.QuadPart > 0
                                   ? static_cast<std::uint64_t>(size.QuadPart)
                                   : 0;
    constexpr std::uint64_t kMinRead = 4096, kMaxRead = std::uint64_t{1} << 20;
    std::string bytes;
    std::uint64_t have = 0, piece = kMinRead;
    bool sufficed = false;
    while (have < limit) {
        // With a size hint, the read asks for one byte more than the rest the file should hold, so
        // growth since the size was taken shows up; without one, it uses the doubling piece.
        const std::uint64_t expected = hint > have ? hint - have + 1 : piece;
        // For a 5000-byte file with MaxBytes far above it, the first chunk is 5001 bytes; it
        // returns 5000, and the next read, now without a usable hint, returns 0 and ends the loop.
        const auto chunk = static_cast<std::size_t>(std::min({limit - have, std::max(expected, kMinRead), kMaxRead}));
        bytes.resize(static_cast<std::size_t>(have) + chunk);
        DWORD got = 0;
        if (!ReadFile(file.get(), bytes.data() + static_cast<std::size_t>(have), static_cast<DWORD>(chunk), &got,
                      nullptr))
            return false;
        // A synchronous read that returns zero bytes marks the end of the file.
        if (got == 0) break;
        have += got;
        // Suffice only ever sees at most MaxBytes bytes, the same bytes the caller gets.
        const auto held = static_cast<std::size_t>(std::min<std::uint64_t>(have, MaxBytes));
        if (Suffice && Suffice(std::string_view(bytes.data(), held))) {
            sufficed = true;
            break;
        }
        piece = std::min(piece * 2, kMaxRead);
    }
    // Whole is false when Suffice stopped the read, even if the file happened to end there, and
    // when the extra byte past MaxBytes was read.
    Start.Whole = !sufficed && have <= MaxBytes;
    bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(have, MaxBytes)));
    bytes.shrink_to_fit();
    Start.Bytes = std::move(bytes);
    return true;
}

// The MiB figure is the byte bound shifted right by 20, so a bound that is not a whole number of
// MiB is rounded down.
std::wstring TextFileTooLargeText(const std::wstring& FileName) {
    return L"File \"" + FileName + L"\" is larger than " + std::to_wstring(kMaxTextFileBytes) + L" bytes (" +
           std::to_wstring(kMaxTextFileBytes >> 20) + L" MiB), the most a text file may hold here";
}

std::wstring ReadTextFile(const std::wstring& FileName) {
    TFileStart start;
    // GetLastErrorText reads the error of the failed open or read at once, before any other call
    // can overwrite it.
    if (!ReadFileStart(FileName, kMaxTextFileBytes, start))
        throw EInOutError(L"Cannot read file \"" + FileName + L"\": " + GetLastErrorText());
    if (!start.Whole) throw ETextFileTooLarge(TextFileTooLargeText(FileName));
    return DecodeTextBytes(start.Bytes);
}

// Reads through the encoding detection of DecodeTextBytes, so UTF-16 and ANSI files are read as
// well as UTF-8. A missing file gives no lines.
std::vector<std::wstring> ReadUtf8FileLines(const std::wstring& FileName) {
    if (!FileExists(FileName)) return {};
    const std::wstring text = ReadTextFile(FileName);
    // Without this check, empty text would give one empty line from SplitTextLines.
    if (text.empty()) return {};
    return SplitTextLines(text);
}

namespace {

// How far bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing past
// U+10FFFF.
struct TUtf8Scan {
    std::size_t WholeLength = 0;  // bytes of whole, well-formed characters from the start
    bool CutAtEnd = false;        // the bytes behind them begin a well-formed character
                                  // that the end of the bytes cuts short
    bool BeyondAscii = false;     // a character of two or more bytes among the whole ones
};

// Stops at the first byte that is not part of a well-formed character. "caf\xC3" gives WholeLength
// 3 with CutAtEnd set and BeyondAscii clear; "\xC3\xA9\xE2\x82" gives WholeLength 2 with both set.
TUtf8Scan ScanUtf8(std::string_view Bytes) {
    TUtf8Scan scan;
    const std::size_t n = Bytes.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(Bytes[k]); };
    std::size_t i = 0;
    while (i < n) {
        const unsigned lead = at(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The range of the second byte depends on the lead; the further bytes are 80..BF.
        std::size_t length = 0;
        unsigned low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {  // C0 and C1 would only start longer forms
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;   // shortest forms only
            if (lead == 0xED) high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;   // shortest forms only
            if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
        } else {
            // A byte that cannot lead a character ends the well-formed prefix.
            break;
        }
        // The bytes of this character that there are; fewer than its length at the end.
        const std::size_t present = std::min(length, n - i);
        bool wellFormed = true;
        if (present > 1 && (at(i + 1) < low || at(i + 1) > high)) wellFormed = false;
        for (std::size_t k = 2; k < present && wellFormed; ++k)
            if (at(i + k) < 0x80 || at(i + k) > 0xBF) wellFormed = false;
        if (!wellFormed) break;
        if (present < length) {
            scan.CutAtEnd = true;
            break;
        }
        scan.BeyondAscii = true;
        i += length;
    }
    scan.WholeLength = i;
    return scan;
}

// The UTF-16 code units of Bytes in the given byte order; a last odd byte and a surrogate
// without its partner each become U+FFFD.
std::wstring Utf16BytesToWide(std::string_view Bytes, bool BigEndian) {
    constexpr wchar_t Replacement = 0xFFFD;
    std::wstring units;
    units.reserve(Bytes.size() / 2 + 1);
    for (std::size_t i = 0; i + 1 < Bytes.size(); i += 2) {
        const unsigned first = static_cast<unsigned char>(Bytes[i]), second = static_cast<unsigned char>(Bytes[i + 1]);
        units += static_cast<wchar_t>(BigEndian ? (first << 8) | second : (second << 8) | first);
    }
    const auto isHigh = [](wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; };
    const auto isLow = [](wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
    // The second pass keeps whole surrogate pairs and replaces each lone half: the little-endian
    // bytes 41 00 3D D8 give U+0041 and then U+FFFD, as 0xD83D has no low partner.
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (isHigh(units[i]) && i + 1 < units.size() && isLow(units[i + 1])) {
            ++i;  // a whole pair
        } else if (isHigh(units[i]) || isLow(units[i])) {
            units[i] = Replacement;
        }
    }
    if (Bytes.size() % 2 != 0) units += Replacement;
    return units;
}

// UTF-16 little-endian without a mark, judged from its whole units (a last odd byte is a
// unit cut short): most units hold a NUL high byte and a character in the low one (text of
// mostly Latin letters, as IsTextUnicode's statistics judge it); or the NUL bytes there are
// lie only in high bytes (letters of other scripts among blanks, digits and line ends); or
// a line end is written as 0D 00 0A 00. Text in any 8-bit encoding holds no NUL.
bool LooksLikeUtf16LittleEndian(std::string_view Bytes) {
    const std::size_t whole = Bytes.size() - Bytes.size() % 2;
    if (whole == 0) return false;
    std::size_t latin = 0, nulLow = 0, nulHigh = 0;
    bool crLf = false;
    for (std::size_t i = 0; i < whole; i += 2) {
        const char low = Bytes[i], high = Bytes[i + 1];
        if (high == '\0' && low != '\0') ++latin;
        if (low == '\0') ++nulLow;
        if (high == '\0') ++nulHigh;
        if (i + 4 <= whole && Bytes.substr(i, 4) == std::string_view("\r\0\n\0", 4)) crLf = true;
    }
    // latin * 2 > whole / 2 holds when more than half of the units are Latin: "A\0B\0" has 2
    // units, both Latin, so 4 > 2.
    return latin * 2 > whole / 2 || (nulHigh > 0 && nulLow == 0) || crLf;
}

// The bytes at the end of UTF-16 text that a cut left: a last odd byte, and a high
// surrogate whose partner is missing behind it.
std::size_t Utf16CutTail(std::string_view Text, bool BigEndian) {
    const std::size_t odd = Text.size() % 2;
    const std::size_t whole = Text.size() - odd;
    if (whole < 2) return odd;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(Text[k]); };
    const unsigned first = byte(whole - 2), second = byte(whole - 1);
    const unsigned last = BigEndian ? (first << 8) | second : (second << 8) | first;
    // Five little-endian bytes whose last whole unit is 0xD83D give 3: the odd byte plus the two
    // bytes of the unpaired high surrogate.
    return odd + (last >= 0xD800 && last <= 0xDBFF ? 2 : 0);
}

}  // namespace

// Checks in a fixed order: the UTF-8 mark, the two UTF-16 marks, the UTF-16 little-endian
// heuristic, a clean UTF-8 scan, then UTF-8 cut at the end. Anything else is read in the ANSI code
// page.
TTextLayout DetectTextEncoding(std::string_view Bytes) {
    if (Bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        const TUtf8Scan scan = ScanUtf8(Bytes.substr(3));
        // After a UTF-8 mark, the encoding stays UTF-8 even when the scan stops at a malformed
        // byte; only a character cut short by the end is trimmed.
        return {TTextEncoding::Utf8, 3, scan.CutAtEnd ? Bytes.size() - 3 - scan.WholeLength : 0};
    }
    if (Bytes.substr(0, 2) == "\xFF\xFE")
        return {TTextEncoding::Utf16LittleEndian, 2, Utf16CutTail(Bytes.substr(2), false)};
    if (Bytes.substr(0, 2) == "\xFE\xFF") return {TTextEncoding::Utf16BigEndian, 2, Utf16CutTail(Bytes.substr(2), true)};
    // FF FE is tested earlier, so this judges only text without a mark, and it comes before the
    // UTF-8 scan because ASCII-range UTF-16 bytes would also pass that scan.
    if (LooksLikeUtf16LittleEndian(Bytes)) return {TTextEncoding::Utf16LittleEndian, 0, Utf16CutTail(Bytes, false)};
    const TUtf8Scan scan = ScanUtf8(Bytes);
    if (scan.WholeLength == Bytes.size()) return {TTextEncoding::Utf8, 0, 0};
    // Only a character cut by the end, behind text that is UTF-8 beyond ASCII: the end of
    // a file that is being written. Behind ASCII alone the last byte may as well be a
    // letter of the code page ("caf\xE9").
    if (scan.CutAtEnd && scan.BeyondAscii) return {TTextEncoding::Utf8, 0, Bytes.size() - scan.WholeLength};
    return {TTextEncoding::AnsiCodePage, 0, 0};
}

std::wstring DecodeTextBytes(std::string_view Bytes) {
    const TTextLayout layout = DetectTextEncoding(Bytes);
    return DecodeText(TextBytesOf(Bytes, layout), layout.Encoding);
}

// Drops the mark and the cut tail, clamped so that a layout larger than the bytes yields an empty
// view rather than a range past them.
std::string_view TextBytesOf(std::string_view Bytes, const TTextLayout& Layout) {
    const std::size_t from = std::min(Layout.MarkSize, Bytes.size());
    return Bytes.substr(from, Bytes.size() - from - std::min(Layout.CutTail, Bytes.size() - from));
}

std::wstring DecodeText(std::string_view Text, TTextEncoding Encoding) {
    switch (Encoding) {
    case TTextEncoding::Utf16LittleEndian: return Utf16BytesToWide(Text, false);
    case TTextEncoding::Utf16BigEndian: return Utf16BytesToWide(Text, true);
    case TTextEncoding::AnsiCodePage: return AnsiToWide(std::string(Text));
    // UTF-8 leaves the switch, so any value not listed above is decoded as UTF-8 too.
    case TTextEncoding::Utf8: break;
    }
    return Utf8ToWide(std::string(Text));
}

std::wstring ExpandEnvironmentText(const std::wstring& text) {
    std::wstring buf(260, L'\0');
    DWORD n = ExpandEnvironmentStringsW(text.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    // The count includes the closing NUL; when the buffer is too small it is the size needed, so
    // the text is expanded once more into a buffer of exactly that size.
    if (n > buf.size()) {
        buf.assign(n, L'\0');
        n = ExpandEnvironmentStringsW(text.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    }
    // A failure, or a result that still does not fit because the environment changed between the
    // calls, gives back the text unexpanded.
    if (n == 0 || n > buf.size()) return text;
    // Building from c_str() cuts the string at the first NUL, dropping the terminator the count
    // included.
    return std::wstring(buf.c_str());
}

std::wstring SystemErrorText(unsigned long code) {
    wchar_t buf[512] = {};
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf, 512, nullptr);
    std::wstring s(buf, n);
    // Trims every character up to the space, which removes the CR LF that system messages end
    // with; a code with no message gives an empty string.
    std::size_t b = 0, e = s.size();
    while (b < e && s[b] <= L' ') ++b;
    while (e > b && s[e - 1] <= L' ') --e;
    return s.substr(b, e - b);
}

std::wstring GetLastErrorText() { return SystemErrorText(GetLastError()); }

std::wstring GetFileVersionText(const std::wstring& FileName) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(FileName.c_str(), &handle);
    // When the version data cannot be read, the system's error text is returned in place of a
    // version, so callers cannot tell the two apart by form alone.
    if (size == 0) return GetLastErrorText();
    std::vector<std::uint8_t> block(size);
    if (!GetFileVersionInfoW(FileName.c_str(), 0, size, block.data())) return GetLastErrorText();
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info) return {};
    return std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionMS)) + L"." +
           std::to_wstring(HIWORD(info->dwFileVersionLS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionLS));
}

std::wstring Utf8ToWide(const std::string& s) { return MultiByteToWide(CP_UTF8, s); }
std::string WideToUtf8(const std::wstring& s) { return WideToMultiByte(CP_UTF8, s); }
std::wstring AnsiToWide(const std::string& s) { return MultiByteToWide(CP_ACP, s); }
std::string WideToAnsi(const std::wstring& s) { return WideToMultiByte(CP_ACP, s); }

// Folds only A..Z; every other character stays as it is, unlike LowerText, which lowers letters of
// any script through CharLowerBuffW.
std::wstring LowerAscii(std::wstring s) {
    for (auto& c : s)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return s;
}

std::string LowerAscii(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::wstring LowerText(const std::wstring& s) {
    if (s.empty()) return s;
    std::wstring r = s;
    CharLowerBuffW(r.data(), static_cast<DWORD>(r.size()));
    return r;
}

std::wstring WithoutBlanksAround(const std::wstring& Text) {
    std::size_t b = 0, e = Text.size();
    while (b < e && (Text[b] == L' ' || Text[b] == L'\t')) ++b;
    while (e > b && (Text[e - 1] == L' ' || Text[e - 1] == L'\t')) --e;
    return Text.substr(b, e - b);
}

// Comparing sizes first spares the two lowered copies when the lengths already differ.
bool SameTextIgnoreCase(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && LowerText(a) == LowerText(b);
}

// A path that fills the buffer may have been cut short, so the buffer doubles until the returned
// length is below its size; a failed call gives an empty path.
std::wstring ProgramFilePath() {
    std::wstring buf(MAX_PATH, L'\0');
    while (true) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

// The directory keeps its trailing separator, so a file name can be appended to it directly; a
// path without a separator gives an empty string.
std::wstring ProgramDirectory() {
    const std::wstring buf = ProgramFilePath();
    const std::size_t slash = buf.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : buf.substr(0, slash + 1);
}

// A directory of that name counts as not existing.
bool FileExists(const std::wstring& path) {
    const DWORD attr = GetFileAttributesW(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

// Quotes one argument so that the Windows command-line parsing gives the text back unchanged:
// a`\"b\` becomes "a\\\"b\\", with the quote escaped and the trailing backslash doubled before the
// closing quote.
std::wstring QuotedArgument(const std::wstring& text) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : text) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // Backslashes at the end stand before the closing quote, so each is doubled.
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

// The result follows the ShellExecute convention of a value above 32 meaning success: on failure
// the error value in hInstApp when it is 32 or less, else 0, and on success hInstApp, or 33 when
// that is 32 or less.
std::intptr_t ShellOpen(const std::wstring& file, const std::wstring& parameters, const std::wstring& directory,
                        void* ownerWindow) {
    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof sei;
    // No error dialogs are shown; the failure reaches the caller through the return value and the
    // last error only.
    sei.fMask = SEE_MASK_FLAG_NO_UI;
    sei.hwnd = static_cast<HWND>(ownerWindow);
    sei.lpVerb = L"open";
    sei.lpFile = file.c_str();
    sei.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    sei.lpDirectory = directory.empty() ? nullptr : directory.c_str();
    sei.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&sei)) {
        // The last error is saved before hInstApp is read and set again afterwards, so the caller
        // still finds the error of ShellExecuteExW.
        const DWORD error = GetLastError();
        const auto result = reinterpret_cast<std::intptr_t>(sei.hInstApp);
        SetLastError(error);
        return result > 32 ? 0 : result;
    }
    const auto result = reinterpret_cast<std::intptr_t>(sei.hInstApp);
    return result > 32 ? result : 33;
}

// LOGICALDRIVES and its history of raw disk-counter samples.
#include "LogicalDrives.h"

#include <cmath>

#include "Checked.h"
#include "Errors.h"
#include "FixedDisks.h"
#include "Includes.h"
#include "Log.h"
#include "Pipeline.h"
#include "Templates.h"
#include "Utils.h"
#include "Wmi.h"

using namespace logical_drives;

namespace {

// Touched only by the routines of LOGICALDRIVES's own source, one at a time, during the
// run; start and end run before and after it.
std::vector<TDiskItem> history;

// The text of an error for a log line: the message of our own exceptions, class and
// message of others.
std::wstring MessageOf(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
    return ExceptionText(e);
}

// Takes the string by value and upper-cases only the ASCII letters a to z; every other character,
// including non-ASCII letters, passes unchanged. Include and exclude lists are run through it so
// that they compare against the upper-case letters that SelectLogicalDrives passes in.
std::wstring UpperAscii(std::wstring s) {
    for (wchar_t& c : s)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return s;
}

// A / B as the floating-point unit traps it: x / 0 and 0 / 0 raise.
double Divide(double A, double B) {
    // B == 0 is true for both +0 and -0. In DiskRateValues the percentage bases are checked for
    // movement before Percentage runs, so neither throw is reached from there.
    if (B == 0) {
        if (A == 0) throw EInvalidOp(L"Invalid floating point operation");
        throw EZeroDivide(L"Floating point division by zero");
    }
    return A / B;
}

// Rounded to the nearest whole number, halves to even.
std::int64_t RoundToInt64(double Value) {
    // std::nearbyint rounds by the current rounding mode, which gives halves to even under the
    // default mode: 2.5 becomes 2 and 3.5 becomes 4. The bounds keep the cast within int64, and a
    // NaN fails both comparisons and throws too.
    const double r = std::nearbyint(Value);
    if (!(r > -9.2e18 && r < 9.2e18)) throw EInvalidOp(L"Invalid floating point operation");
    return static_cast<std::int64_t>(r);
}

// The counter step is scaled from milliseconds to seconds. For example, 1,048,576 more bytes over
// 500 ms gives 1,048,576 * 1000 / 500 = 2,097,152 a second. The caller guarantees Milliseconds is
// above 0.
Variant PerSecond(std::int64_t Current, std::int64_t Previous, std::int64_t Milliseconds) {
    return Variant::FromCurrency(static_cast<double>(CheckedSub(Current, Previous)) * 1000.0 /
                                 static_cast<double>(Milliseconds));
}

// Example: DiskTime moves by 300 while its base moves by 1000, which gives 300 / 1000 * 100 = 30
// as a whole number.
Variant Percentage(std::int64_t Time, std::int64_t PreviousTime, std::int64_t Base, std::int64_t PreviousBase) {
    const double part = static_cast<double>(CheckedSub(Time, PreviousTime));
    const double whole = static_cast<double>(CheckedSub(Base, PreviousBase));
    return WholeCurrency(RoundToInt64(Divide(part, whole) * 100));
}

// Operations of a 32-bit counter per second between two samples.
Variant PerSecond32(std::int64_t Current, std::int64_t Previous, std::int64_t Milliseconds) {
    // Counter32Difference keeps a wrapped counter's step right. For example, Previous 0xFFFFFFF0
    // and Current 0x10 step by 32, and over 1000 ms that is 32 a second.
    return Variant::FromCurrency(static_cast<double>(Counter32Difference(Current, Previous)) * 1000.0 /
                                 static_cast<double>(Milliseconds));
}

// Seconds per operation between two samples of an average timer (the time of all
// operations in counter ticks, and the operations timed), to four decimals; 0 when no
// operation was timed in between.
Variant SecondsPerOperation(std::int64_t Time, std::int64_t PreviousTime, std::int64_t Base,
                            std::int64_t PreviousBase, std::int64_t Frequency) {
    // The tick step divided by Frequency gives seconds, and dividing that by the operations gives
    // seconds per operation. Example: 20,000 ticks at 10,000,000 Hz over 4 reads is 0.002 / 4 =
    // 0.0005. Frequency is above 0 whenever DiskRateValues gets this far.
    const std::int64_t operations = Counter32Difference(Base, PreviousBase);
    if (operations == 0) return WholeCurrency(0);
    return Variant::FromCurrency(static_cast<double>(Counter32Difference(Time, PreviousTime)) /
                                 static_cast<double>(Frequency) / static_cast<double>(operations));
}

}  // namespace

namespace logical_drives {

// Entry i is the WMI property read into slot i of the values array, so this order must stay in
// step with TCounterIndex.
const std::array<const wchar_t*, kCounterCount> kCounterNames = {
    L"Frequency_PerfTime",     L"DiskReadBytesPerSec",     L"DiskReadsPerSec",      L"DiskWriteBytesPerSec",
    L"DiskWritesPerSec",       L"AvgDiskSecPerRead",       L"AvgDiskSecPerRead_Base", L"AvgDiskSecPerWrite",
    L"AvgDiskSecPerWrite_Base", L"CurrentDiskQueueLength", L"PercentDiskTime",      L"PercentDiskTime_Base",
    L"PercentIdleTime",        L"PercentIdleTime_Base",    L"Timestamp_PerfTime",
};

TDiskSample DiskSampleFrom(const std::array<std::int64_t, kCounterCount>& v) {
    TDiskSample s;
    // Aggregate initialisation is positional: this list follows the field order of TDiskCounters,
    // not the enum order. Frequency and queue length stay outside Counters because Previous keeps
    // only Counters and they are never differenced.
    s.Counters = {v[ciReadBytes],  v[ciReads],    v[ciWriteBytes],     v[ciWrites],   v[ciDiskTime],
                  v[ciDiskTimeBase], v[ciIdleTime], v[ciIdleTimeBase], v[ciTimestamp], v[ciAvgRead],
                  v[ciAvgReadBase], v[ciAvgWrite], v[ciAvgWriteBase]};
    s.Frequency = v[ciFrequency];
    s.QueueLength = v[ciQueueLength];
    return s;
}

std::int64_t Counter32Difference(std::int64_t Current, std::int64_t Previous) {
    // Unsigned subtraction wraps, and the mask keeps the low 32 bits, so the result is always in 0
    // to 2^32-1. For example, Current 5 and Previous 0xFFFFFFFE give 7. A counter that really went
    // back gives a value near 2^32, which DiskCountersWentBack detects.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(Current) - static_cast<std::uint64_t>(Previous)) &
                                     0xFFFFFFFFu);
}

std::int64_t CounterValue(const std::wstring& Text) {
    std::int64_t value = 0;
    // value is returned only when the parse succeeds; any other text reads as 0.
    return TryTextToInt64(Text, value) ? value : 0;
}

const std::vector<TDiskItem>& DiskHistory() { return history; }
// Dropping every entry means each disk's next sample is stored as new and gives no rates.
void ClearDiskHistory() { history.clear(); }

const TDiskItem* FindDiskSample(const std::vector<TDiskItem>& History, char Letter) {
    // The drive's own instance ("H:"), never a volume whose name merely begins with the
    // same character ("HarddiskVolume1").
    const std::string drive{Letter, ':'};
    // A linear search in list order; the first entry with that name wins.
    for (const TDiskItem& item : History)
        if (item.Name == drive) return &item;
    return nullptr;
}

std::int64_t CounterMilliseconds(std::int64_t Ticks, std::int64_t Frequency) {
    // Example: 25,000,000 ticks at 10,000,000 Hz gives 2500 ms.
    return CheckedMulDiv(Ticks, 1000, Frequency);
}

bool DiskCountersWentBack(const TDiskCounters& Current, const TDiskCounters& Previous) {
    const std::int64_t wide[][2] = {
        {Current.ReadBytes, Previous.ReadBytes},       {Current.WriteBytes, Previous.WriteBytes},
        {Current.DiskTime, Previous.DiskTime},         {Current.DiskTimeBase, Previous.DiskTimeBase},
        {Current.IdleTime, Previous.IdleTime},         {Current.IdleTimeBase, Previous.IdleTimeBase},
        {Current.Timestamp, Previous.Timestamp},
    };
    // The 64-bit counters are compared directly, because they are not expected to wrap between
    // samples.
    for (const auto& pair : wide)
        if (pair[0] < pair[1]) return true;
    // The 32-bit counts of operations move on by far less than half their range in any
    // interval. The summed read and write times are left out: on a busy disk they step by
    // more than that as a matter of course, and their difference modulo 2^32 is right.
    const std::int64_t narrow[][2] = {
        {Current.Reads, Previous.Reads},
        {Current.Writes, Previous.Writes},
        {Current.ReadTimeBase, Previous.ReadTimeBase},
        {Current.WriteTimeBase, Previous.WriteTimeBase},
    };
    for (const auto& pair : narrow)
        if (Counter32Difference(pair[0], pair[1]) >= 0x80000000LL) return true;
    return false;
}

std::optional<std::array<Variant, 9>> DiskRateValues(const TDiskItem& Item) {
    const TDiskCounters& c = Item.Current.Counters;
    const TDiskCounters& p = Item.Previous;
    // Without a frequency there is no time to divide by, a counter that went back counted
    // nothing this step can tell, and a base that did not move gives no percentage: the
    // drive then shows no rates at all, and nothing fails.
    if (Item.Current.Frequency <= 0 || DiskCountersWentBack(c, p)) return std::nullopt;
    const std::int64_t ms = CounterMilliseconds(CheckedSub(c.Timestamp, p.Timestamp), Item.Current.Frequency);
    // A disk sampled for the first time has Previous equal to its counters, so the timestamp step
    // is 0 and ms is 0.
    if (ms <= 0) return std::nullopt;
    // Bases that did not move would make Divide throw; this check returns no rates instead.
    // Exceptions from the checked arithmetic below are not caught here: they leave LogicalDriveRow
    // and reach the catch in GatherLogicalDrives.
    if (c.DiskTimeBase == p.DiskTimeBase || c.IdleTimeBase == p.IdleTimeBase) return std::nullopt;
    // The order matches fields 11 to 19 of kLogicalDriveFields: read bytes, reads, write bytes,
    // writes, seconds per read and per write, queue length, disk-time and idle-time percentages.
    return std::array<Variant, 9>{
        PerSecond(c.ReadBytes, p.ReadBytes, ms),
        PerSecond32(c.Reads, p.Reads, ms),
        PerSecond(c.WriteBytes, p.WriteBytes, ms),
        PerSecond32(c.Writes, p.Writes, ms),
        SecondsPerOperation(c.ReadTime, p.ReadTime, c.ReadTimeBase, p.ReadTimeBase, Item.Current.Frequency),
        SecondsPerOperation(c.WriteTime, p.WriteTime, c.WriteTimeBase, p.WriteTimeBase, Item.Current.Frequency),
        WholeCurrency(Item.Current.QueueLength),
        Percentage(c.DiskTime, p.DiskTime, c.DiskTimeBase, p.DiskTimeBase),
        Percentage(c.IdleTime, p.IdleTime, c.IdleTimeBase, p.IdleTimeBase),
    };
}

}  // namespace logical_drives

// ---- interpretation -------------------------------------------------------------------------

const std::array<const wchar_t*, 19> kLogicalDriveFields = {
    L"drive",        L"file system",        L"volume",           L"serial",         L"total size",
    L"used size",    L"used pct",           L"free size",        L"free pct",       L"size available",
    L"read bytes per sec", L"reads per sec", L"write bytes per sec", L"writes per sec", L"avg sec per read",
    L"avg sec per write",  L"queue length",  L"pct disk time",    L"pct idle time",
};

bool LogicalDriveTaken(char Letter, const std::wstring& Include, const std::wstring& Exclude) {
    const wchar_t letter = static_cast<wchar_t>(Letter);
    // An empty Include takes every letter. For example, with Include "cd" drive C is taken and
    // drive E is not, and an Exclude of "ab" drops A and B.
    if (!Include.empty() && UpperAscii(Include).find(letter) == std::wstring::npos) return false;
    return UpperAscii(Exclude).find(letter) == std::wstring::npos;
}

std::string SelectLogicalDrives(DWORD Mask, const std::wstring& Include, const std::wstring& Exclude, std::int32_t Max,
                                const std::function<UINT(const std::string& Root)>& DriveType) {
    std::string letters;
    for (int bit = 0; bit < 26; ++bit) {
        const char letter = static_cast<char>('A' + bit);
        // Bit 0 of Mask is drive A and bit 25 is drive Z. DriveType is called only for letters
        // that are present and pass the filters.
        if (!(Mask & (DWORD{1} << bit)) || !LogicalDriveTaken(letter, Include, Exclude)) continue;
        const UINT type = DriveType(std::string(1, letter) + ":\\");
        // Network, CD-ROM, RAM-disk and unknown drives, and roots that do not exist, are skipped.
        if (type != DRIVE_REMOVABLE && type != DRIVE_FIXED) continue;
        letters += letter;
        // Tested after a drive is taken, so a "max" of 0 or below still reports one.
        if (static_cast<std::int64_t>(letters.size()) >= Max) break;
    }
    return letters;
}

TVarArray LogicalDriveRow(const TLogicalDriveInfo& Info, const TDiskItem* Sample) {
    Variant usedPct = WholeCurrency(0), freePct = WholeCurrency(0);
    // With a Total of 0, as when the space query fails, both percentages stay 0 rather than
    // dividing by zero. Example: 25 of 100 bytes used gives a used percentage of 25.
    if (Info.Total > 0) {
        const double total = static_cast<double>(Info.Total);
        usedPct = Variant::FromCurrency(static_cast<double>(Info.Used) * 100 / total);
        freePct = Variant::FromCurrency(static_cast<double>(Info.Free) * 100 / total);
    }
    TVarArray row = {Variant(std::wstring(1, static_cast<wchar_t>(Info.Letter))),
                     Variant(Info.FileSystem),
                     Variant(Info.Label),
                     WholeCurrency(Info.Serial),
                     WholeCurrency(Info.Total),
                     WholeCurrency(Info.Used),
                     usedPct,
                     WholeCurrency(Info.Free),
                     freePct,
                     WholeCurrency(Info.Available)};
    // Pads the row to 19 values with default-constructed Variants, which are the empty rate
    // columns.
    row.resize(kLogicalDriveFields.size());
    if (Sample) {
        // Index 10 is the 11th field, "read bytes per sec".
        if (const auto rates = DiskRateValues(*Sample)) std::copy(rates->begin(), rates->end(), row.begin() + 10);
    }
    return row;
}

void AddLogicalDriveRows(const std::string& Letters, const std::function<TLogicalDriveInfo(char Letter)>& Info,
                         const std::vector<logical_drives::TDiskItem>* History, const std::wstring& Template,
                         TItemData& Data, std::wstring& Display) {
    for (const char letter : Letters) {
        // Info is called once per letter, in the order of Letters. A null History, as when diskio
        // is off, skips the sample lookup entirely.
        const TVarArray row = LogicalDriveRow(Info(letter), History ? FindDiskSample(*History, letter) : nullptr);
        AddDataRow(Data.Data, row, true);
        Display += FillDisplayTemplate(Template, row) + L"|";
    }
    // Every line was followed by "|", so removing the last one leaves separators only between
    // lines, as in "C|D".
    if (!Display.empty()) Display.pop_back();
}

// ---- the platform ----------------------------------------------------------------------------

std::int64_t GetDriveFreeSpace(const std::string& RootPath, std::int64_t& Used, std::int64_t& Free,
                               std::int64_t& Available) {
    return GetDiskSpace(RootPath, Used, Free, Available);
}

void GetVolumeInfo(char Letter, std::wstring& Label, std::wstring& FileSystem, std::uint32_t& Serial) {
    // Zero-initialised, so a failed call leaves both texts empty.
    char label[261] = {};
    char fileSystem[261] = {};
    DWORD serial = 0, maxLength = 0, flags = 0;
    const std::string root = std::string(1, Letter) + ":\\";
    {
        // A drive without a medium fails quietly; its texts stay empty and its serial 0.
        const TCriticalErrorsOff quiet;
        // The suppression of critical-error dialogs lasts only for this call, because the guard is
        // scoped to this block.
        if (!GetVolumeInformationA(root.c_str(), label, sizeof label, &serial, &maxLength, &flags, fileSystem,
                                   sizeof fileSystem))
            serial = 0;
    }
    // Forces a terminator even if the call filled a buffer completely, so AnsiToWide never reads
    // past it.
    label[sizeof label - 1] = fileSystem[sizeof fileSystem - 1] = '\0';
    Label = AnsiToWide(label);
    FileSystem = AnsiToWide(fileSystem);
    Serial = serial;
}

std::wstring DiskCounterText(const TWmiProperty& Property) {
    const VARIANT& value = *Property.Value.get();
    // Only non-null scalar values of a 32-bit integer CIM type are reinterpreted; arrays and every
    // other type fall through to the generic text.
    if (value.vt != VT_NULL && value.vt != VT_EMPTY && IsInt32CimType(Property.CimType) && !IsWmiArray(value)) {
        const std::int64_t n = WmiValueToVariant(value, Property.CimType).ToInt64();
        // Both signed and unsigned 32-bit readings are accepted, and anything outside raises. For
        // example, -1 becomes "4294967295".
        if (n < INT32_MIN || n > static_cast<std::int64_t>(UINT32_MAX)) RaiseRangeError();
        return std::to_wstring(static_cast<std::uint32_t>(n));
    }
    return WmiPropertyToText(Property);
}

std::vector<TDiskItem> CollectDiskCounters() {
    std::vector<TDiskItem> sampled;
    // No connection to the local root\cimv2 namespace means an empty list, and so no drive shows
    // rates.
    const ComPtr<IWbemServices> services = WMIConnect(nullptr, L".", L"root\\cimv2");
    if (!services) return sampled;
    const ComPtr<IEnumWbemClassObject> objects =
        WmiExecQuery(services.get(), "select * from Win32_PerfRawData_PerfDisk_LogicalDisk");
    if (!objects) return sampled;
    ComPtr<IWbemClassObject> object;
    while (WmiNextObject(objects.get(), object)) {
        TWmiProperty nameProperty;
        if (!WmiGetProperty(object.get(), L"Name", nameProperty)) continue;
        const VARIANT& nameValue = *nameProperty.Value.get();
        // Instances with a null, empty or missing name cannot be matched to a drive and are
        // skipped before any counter is read.
        if (nameValue.vt == VT_NULL || nameValue.vt == VT_EMPTY) continue;
        const std::wstring name = WmiPropertyToText(nameProperty);
        if (name.empty()) continue;
        // The try covers one instance, so a bad value loses only that instance's sample, and the
        // other instances are still stored.
        try {
            std::array<std::int64_t, kCounterCount> values{};
            for (std::size_t i = 0; i < kCounterCount; ++i) {
                TWmiProperty property;
                // A property that cannot be read leaves its slot at 0.
                if (WmiGetProperty(object.get(), kCounterNames[i], property))
                    values[i] = CounterValue(DiskCounterText(property));
            }
            // The returned copies are what makes the rates come only from instances refreshed by
            // this call.
            sampled.push_back(StoreDiskPerfSample(WideToAnsi(name), DiskSampleFrom(values)));
        } catch (const std::exception& e) {
            WriteLog(L"GetDiskIO: Invalid Data " + ErrorText + MessageOf(e), llData);
        }
    }
    return sampled;
}

TDiskItem StoreDiskPerfSample(const std::string& Name, const TDiskSample& Sample) {
    for (TDiskItem& item : history) {
        if (item.Name != Name) continue;
        // The old counters must move to Previous before Current is overwritten; the reverse order
        // would make both equal.
        item.Previous = item.Current.Counters;
        item.Current = Sample;
        return item;
    }
    // Previous starts equal to the sample's counters, so this first sample gives no rates.
    history.push_back({Name, Sample, Sample.Counters});
    return history.back();
}

// The history is emptied at both start and end, so no samples survive from one run to the next.
void LogicalDrivesInitialization() { ClearDiskHistory(); }
void LogicalDrivesFinalization() { ClearDiskHistory(); }

// ---- the gathering routine -------------------------------------------------------------------

void GetLogicalDrives2(TItemOptionArray Options, TItemData& Data, std::wstring& Display) {
    // GatherLogicalDrives takes the sampler as a parameter; this entry point passes the WMI one.
    GatherLogicalDrives(Options, Data, Display, CollectDiskCounters);
}

void GatherLogicalDrives(const TItemOptionArray& Options, TItemData& Data, std::wstring& Display,
                         const std::function<std::vector<TDiskItem>()>& SampleCounters) {
    // Both outputs start empty so that rows from an earlier call never carry over.
    Display.clear();
    Data.Data.clear();
    // Defaults: display template "%1", at most 26 drives, no include list, A and B excluded, and
    // disk rates on.
    const std::wstring display = GetItemOption(Options, L"display", Variant(L"%1")).ToText();
    const std::int32_t max = GetItemOption(Options, L"max", Variant(std::int32_t{26})).ToInt32();
    const std::wstring include = GetItemOption(Options, L"include", Variant(L"")).ToText();
    const std::wstring exclude = GetItemOption(Options, L"exclude", Variant(L"ab")).ToText();
    const bool diskIo = GetItemOption(Options, L"diskio", Variant(std::int32_t{1})).ToBool();
    // Field names are set before anything can fail, so they are present even when no row is added.
    SetFieldNames(Data.Names, std::vector<std::wstring>(kLogicalDriveFields.begin(), kLogicalDriveFields.end()));
    // A failed counter query (a WMI time-out, disabled counters) costs the rates, never the
    // drives; rates come only from what was sampled now, never from an older pair.
    std::vector<TDiskItem> sampled;
    // With diskio off, the history is neither sampled nor consulted, and every rate column stays
    // empty.
    if (diskIo) {
        try {
            sampled = SampleCounters();
        } catch (const std::exception& e) {
            // Display is still empty at this point, so the log line carries only the error.
            WriteLog(L"GetLogicalDrives2: " + ErrorText + MessageOf(e) + L" : " + Display, llError);
        }
    }
    try {
        const std::string letters = SelectLogicalDrives(GetLogicalDrives(), include, exclude, max, [](const std::string& root) {
            const TCriticalErrorsOff quiet;
            // GetDriveTypeA runs under the same critical-error suppression as the volume query.
            return GetDriveTypeA(root.c_str());
        });
        AddLogicalDriveRows(
            letters,
            [](char Letter) {
                TLogicalDriveInfo info;
                info.Letter = Letter;
                // The total comes from the return value; Used, Free and Available are filled
                // through the references.
                info.Total = GetDriveFreeSpace(std::string(1, Letter) + ":\\", info.Used, info.Free, info.Available);
                GetVolumeInfo(Letter, info.Label, info.FileSystem, info.Serial);
                return info;
            },
            diskIo ? &sampled : nullptr, display, Data, Display);
    } catch (const std::exception& e) {
        // Display here holds the lines added before the failure, and those rows remain in Data.
        WriteLog(L"GetLogicalDrives2: " + ErrorText + MessageOf(e) + L" : " + Display, llError);
    }
    // Logged on every call, including after an error.
    WriteLog(L"GetLogicalDrives2: " + Display, llData);
}


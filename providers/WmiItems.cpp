// WMI, DISKIO and DISPLAYCONTROLLER: the queries at the top, the turning of objects into rows and
// lines below.
#include "WmiItems.h"

#include <vector>

#include "Checked.h"
#include "FixedDisks.h"
#include "Includes.h"
#include "Log.h"
#include "Pipeline.h"
#include "SourceQueues.h"
#include "SystemInfo.h"
#include "Templates.h"
#include "Utils.h"

namespace {

// The Windows version of DISPLAYCONTROLLER, read once; 0 until a read succeeds.
std::int64_t windowsVersion = 0;

// Kept between calls, unlike the WMI connections: one entry per instance name. Each store moves
// the current counters and tick into the Prev fields, so a rate always comes from the last two
// calls for that drive.
std::vector<DiskIo::TDiskItem> diskIoSamples;

// GetDiskIOForLetter and GetDiskQueue each run this query on a connection of their own.
const char kDiskCounters[] = "select * from Win32_PerfRawData_PerfDisk_LogicalDisk";

// True when Name is drive Letter's own instance ("H:"); a volume without a letter whose
// name begins with the same character ("HarddiskVolume1") is another disk.
bool IsDriveInstance(const std::string& Name, const std::wstring& Letter) {
    // Only Letter's first character is used, so "H" and "H:\" both give "H:". The comparison is
    // case-sensitive, and an empty Letter never matches.
    return !Letter.empty() && AnsiToWide(Name) == Letter.substr(0, 1) + L":";
}

// The first property whose name matches, ignoring case. The pointer points into Object and holds
// only while Object is unchanged.
const TWmiProperty* FindProperty(const TWmiObject& Object, const wchar_t* Name) {
    for (const TWmiProperty& property : Object)
        if (SameTextIgnoreCase(property.Name, Name)) return &property;
    return nullptr;
}

// A counter's text as a 64-bit number; 0 when it is not one.
std::int64_t CounterValue(IWbemClassObject* Object, const wchar_t* Name) {
    TWmiProperty property;
    if (!WmiGetProperty(Object, Name, property)) return 0;
    std::int64_t value = 0;
    // The value goes through WmiPropertyToString, so a uint64 counter, which arrives as text, is
    // parsed too. A null value gives "<empty>", which fails the parse and so gives 0.
    if (!TryTextToInt64(AnsiToWide(WmiPropertyToString(property)), value)) return 0;
    return value;
}

std::string NameOf(IWbemClassObject* Object) {
    TWmiProperty property;
    if (!WmiGetProperty(Object, L"Name", property)) return {};
    const std::string name = WmiPropertyToString(property);
    // A null Name reads as "<empty>" and becomes "", which makes the caller skip the object.
    return name == "<empty>" ? std::string() : name;
}

}  // namespace

// ---- the gathering routines -------------------------------------------------------------

void GetCustomWMI(TItemOptionArray Options, TItemData& Data, std::wstring& Display) {
    // Cleared before anything can fail, so an early return (no connection, no enumeration) leaves
    // no text and no rows. After an exception, Data keeps whatever rows were already appended.
    Display.clear();
    Data.Names.clear();
    Data.Data.clear();
    // Read outside the try, so the error log line can still name the item.
    const std::wstring lid = GetItemOption(Options, L"lid", Variant(L"")).ToText();
    try {
        const std::wstring nameSpace = GetItemOption(Options, L"namespace", Variant(L"")).ToText();
        // The option holds what follows "select * from " (see the ExecQuery call): a class,
        // optionally with a where clause.
        const std::wstring query = ExpandVariables(GetItemOption(Options, L"query", Variant(L"")).ToText());
        // -1 means no limit. The limit is checked after each row, so 0 still gives one row.
        const std::int32_t maxRows = GetItemOption(Options, L"maxrows", Variant(std::int32_t(-1))).ToInt32();
        const std::wstring lineTemplate = GetItemOption(Options, L"display", Variant(L"%rowcount%")).ToText();

        const ComPtr<IWbemServices> services = WMIConnect(nullptr, L".", nameSpace);
        if (!services) return;
        // Not forward-only, so that the whole set may be counted first.
        const ComPtr<IEnumWbemClassObject> objects =
            WmiExecQuery(services.get(), "select * from " + WideToAnsi(query), WBEM_FLAG_RETURN_IMMEDIATELY);
        if (!objects) return;

        std::optional<std::int32_t> rowCount;
        std::vector<ComPtr<IWbemClassObject>> counted;
        // Only a template that names %rowcount% (in any case) makes every object be fetched first.
        // Those objects are kept in counted and served from memory; otherwise they are read one by
        // one from the enumeration.
        if (LowerText(lineTemplate).find(L"%rowcount%") != std::wstring::npos) {
            ComPtr<IWbemClassObject> object;
            while (WmiNextObject(objects.get(), object)) counted.push_back(object);
            rowCount = static_cast<std::int32_t>(counted.size());
        }
        std::size_t served = 0;
        // Captures counted and served by reference; each call hands over one object's properties
        // until the set is exhausted.
        const TWmiObjectSource next = [&](TWmiObject& properties) {
            ComPtr<IWbemClassObject> object;
            if (rowCount) {
                if (served >= counted.size()) return false;
                object = counted[served++];
            } else if (!WmiNextObject(objects.get(), object)) {
                return false;
            }
            properties = WmiReadProperties(object.get());
            return true;
        };
        // Fills Data's names and rows as a side effect.
        Display = WmiObjectsToDisplay(lineTemplate, rowCount, maxRows, next, Data);
    } catch (const std::exception& e) {
        Display.clear();
        WriteLog(L"GetCustomWMI: lid: " + lid + L" " + ErrorText + WmiErrorMessage(e) + L" Result: " + Display, llError);
    }
    // Logged on every path that reaches the end, including after a caught error.
    WriteLog(L"GetCustomWMI: lid:" + lid + L" Result: " + Display, llData);
}

void GetDisplayController(TItemOptionArray Options, TItemData& Data, std::wstring& Display) {
    // Read once. The value is a currency count (the version times 10000), so version 6.0 counts
    // 60000. A failed read leaves 0 and is tried again next time.
    if (windowsVersion == 0) windowsVersion = GetOsCurrentVersion().CurrencyCount();
    std::string caption;
    std::int32_t unused = 0;
    // WmiQueryStr never raises; on failure caption is "" and a row is still stored with it. The
    // integer output is not used.
    WmiQueryStr("root\\cimv2", DisplayControllerStatement(Variant::FromCurrencyCount(windowsVersion)), "Caption",
                caption, unused);
    StoreSingleRow(Options, Data, Display, {L"display controller"}, {Variant(AnsiToWide(caption))},
                   L"Display Controller: ");
}

void GetDiskIO(TItemOptionArray Options, TItemData& Data, std::wstring& Display) {
    Display.clear();
    const std::int32_t num = GetItemOption(Options, L"num", Variant(std::int32_t(0))).ToInt32();
    const std::wstring filter = GetItemOption(Options, L"filter", Variant(L"")).ToText();
    // An empty letter (no matching fixed disk) leaves Display empty and stores nothing.
    GetDiskIOForLetter(GetFixedDiskLetter(num, filter), Options, Data, Display);
}

void GetDiskIOForLetter(const std::wstring& Letter, const TItemOptionArray& Options, TItemData& Data,
                        std::wstring& Display) {
    Display.clear();
    if (Letter.empty()) return;
    try {
        const ComPtr<IWbemServices> services = WMIConnect(nullptr, L".", L"root\\cimv2");
        if (!services) return;
        const ComPtr<IEnumWbemClassObject> objects = WmiExecQuery(services.get(), kDiskCounters);
        ComPtr<IWbemClassObject> object;
        // With no enumeration the loop is skipped, and the lookup below uses whatever sample the
        // drive already had.
        while (objects && WmiNextObject(objects.get(), object)) {
            // A bad object is logged and passed over; the rest of the enumeration is still read.
            try {
                const std::string name = NameOf(object.get());
                if (name.empty()) continue;
                const std::int64_t read = CounterValue(object.get(), L"DiskReadBytesPerSec");
                const std::int64_t written = CounterValue(object.get(), L"DiskWriteBytesPerSec");
                // Only the requested drive's instance is stored, so the list holds just the drives
                // that have been asked for.
                if (IsDriveInstance(name, Letter)) StoreDiskIoSample(name, read, written);
            } catch (const std::exception& e) {
                WriteLog(L"GetDiskIO: Invalid Data " + ErrorText + WmiErrorMessage(e), llData);
            }
        }
        const DiskIo::TDiskItem* sample = FindDiskIoSample(Letter);
        std::int64_t readRate = 0, writeRate = 0;
        // The first call for a drive makes an entry with equal ticks, so it gives no rate and no
        // row. Example: 5,000,000 then 7,000,000 bytes read, 2000 ms apart, gives 1,000,000 bytes
        // per second.
        if (sample && DiskIoRates(*sample, readRate, writeRate)) {
            std::wstring queueText;
            // Runs a second query of its own for the queue length.
            const Variant queue = GetDiskQueue(Letter, queueText);
            // Each rate times 10000 is its currency count, so the row holds whole bytes per second
            // as currency values. An overflow raises and is caught below.
            StoreSingleRow(Options, Data, Display, {L"read bps", L"write bps", L"queue"},
                           {Variant::FromCurrencyCount(CheckedMul<std::int64_t>(readRate, 10000)),
                            Variant::FromCurrencyCount(CheckedMul<std::int64_t>(writeRate, 10000)), queue},
                           nullptr);
        }
    } catch (const std::exception& e) {
        WriteLog(L"GetDiskIO: " + ErrorText + WmiErrorMessage(e) + L" : " + Display, llError);
    }
    WriteLog(L"GetDiskIO: " + Display, llData);
}

// Returns 0 with empty Text when there is no connection, no instance for Letter, or an error. Text
// uses the locale's decimal separator.
Variant GetDiskQueue(const std::wstring& Letter, std::wstring& Text) {
    std::int64_t queue = 0;
    Text.clear();
    try {
        const ComPtr<IWbemServices> services = WMIConnect(nullptr, L".", L"root\\cimv2");
        if (!services) return Variant::FromCurrencyCount(0);
        const ComPtr<IEnumWbemClassObject> objects = WmiExecQuery(services.get(), kDiskCounters);
        // Reads only the two properties DiskQueueOf needs instead of every property.
        const TWmiObjectSource next = [&](TWmiObject& Object) {
            ComPtr<IWbemClassObject> object;
            if (!objects || !WmiNextObject(objects.get(), object)) return false;
            Object.clear();
            for (const wchar_t* name : {L"Name", L"CurrentDiskQueueLength"}) {
                TWmiProperty property;
                if (WmiGetProperty(object.get(), name, property)) Object.push_back(std::move(property));
            }
            return true;
        };
        // DiskQueueOf stops at the first matching instance and leaves the rest unread.
        if (const std::optional<std::int64_t> found = DiskQueueOf(Letter, next)) {
            queue = *found;
            Text = CurrencyToText(queue, LocaleNumberFormat().DecimalSeparator);
        }
    } catch (const std::exception& e) {
        WriteLog(L"GetDiskQueue: " + ErrorText + WmiErrorMessage(e) + L" : " + Text, llError);
    }
    WriteLog(L"GetDiskQueue: " + Text, llData);
    return Variant::FromCurrencyCount(queue);
}

// Gets its objects through Next, so it can be fed without WMI. Returns nullopt when no object
// names Letter's drive.
std::optional<std::int64_t> DiskQueueOf(const std::wstring& Letter, const TWmiObjectSource& Next) {
    TWmiObject object;
    while (Next(object)) {
        const TWmiProperty* name = FindProperty(object, L"Name");
        // An object without Name, or with a null one ("<empty>"), is skipped.
        if (!name || !IsDriveInstance(WmiPropertyToString(*name), Letter)) continue;
        std::int64_t queue = 0;
        // A queue length that cannot be read is passed over: the drive shows 0.
        if (const TWmiProperty* length = FindProperty(object, L"CurrentDiskQueueLength")) {
            try {
                long double value = 0;
                if (TryTextToDouble(AnsiToWide(WmiPropertyToString(*length)), value))
                    queue = Variant::FromCurrency(static_cast<double>(value)).CurrencyCount();
            } catch (const std::exception&) {
                queue = 0;
            }
        }
        return queue;
    }
    return std::nullopt;
}

const std::vector<DiskIo::TDiskItem>& DiskIoSamples() { return diskIoSamples; }

// After this, each drive starts again and gives no rate until it has two samples.
void ClearDiskIoSamples() { diskIoSamples.clear(); }

void StoreDiskIoSample(const std::string& Name, std::int64_t BytesRead, std::int64_t BytesWritten) {
    // GetTickCount is a 32-bit millisecond count that wraps; DiskIoRates takes differences modulo
    // 2^32.
    StoreDiskIoSample(Name, BytesRead, BytesWritten, GetTickCount());
}

void StoreDiskIoSample(const std::string& Name, std::int64_t BytesRead, std::int64_t BytesWritten, std::uint32_t Tick) {
    // Matched by exact, case-sensitive name.
    for (DiskIo::TDiskItem& item : diskIoSamples) {
        if (item.Name != Name) continue;
        item.PrevBytesRead = item.BytesRead;
        item.PrevBytesWritten = item.BytesWritten;
        item.BytesRead = BytesRead;
        item.BytesWritten = BytesWritten;
        item.PrevTick = item.Tick;
        item.Tick = Tick;
        return;
    }
    // A new entry repeats its counters and tick as the previous ones, so its elapsed time is 0 and
    // it gives no rate yet.
    diskIoSamples.push_back({Name, BytesRead, BytesWritten, BytesRead, BytesWritten, Tick, Tick});
}

const DiskIo::TDiskItem* FindDiskIoSample(const std::wstring& Letter) {
    for (const DiskIo::TDiskItem& item : diskIoSamples)
        if (IsDriveInstance(item.Name, Letter)) return &item;
    return nullptr;
}

bool DiskIoRates(const DiskIo::TDiskItem& Item, std::int64_t& ReadRate, std::int64_t& WriteRate) {
    // Unsigned subtraction survives a wrap: PrevTick 0xFFFFFF00 and Tick 0x300 give 0x400, that is
    // 1024 ms.
    const std::uint32_t elapsed = Item.Tick - Item.PrevTick;  // modulo 2^32
    // A second or less since the last sample (0 for a new entry) gives no rate, and the outputs
    // stay untouched.
    if (elapsed <= 1000) return false;
    // A counter that went back (the disk's counters started again) counted nothing this
    // step can tell: no rate until the next sample, taken from the new values.
    if (Item.BytesRead < Item.PrevBytesRead || Item.BytesWritten < Item.PrevBytesWritten) return false;
    // Bytes times 1000 over elapsed milliseconds gives bytes per second. CheckedMulDiv raises on
    // overflow.
    const std::int64_t read = CheckedMulDiv(CheckedSub(Item.BytesRead, Item.PrevBytesRead), 1000, elapsed);
    const std::int64_t written = CheckedMulDiv(CheckedSub(Item.BytesWritten, Item.PrevBytesWritten), 1000, elapsed);
    // Written only after both rates are computed, so a raise on either leaves both outputs as they
    // were.
    ReadRate = read;
    WriteRate = written;
    return true;
}

// Installs the thread hooks, so each gathering thread brackets its work with
// BeginWmiThread/EndWmiThread. Then maps each keyword to its routine and its source.
void RegisterWmiProviders() {
    // Every thread that gathers WMI items keeps the locator's class.
    GatheringThreadBeginHook = BeginWmiThread;
    GatheringThreadEndHook = EndWmiThread;
    RegisterGatherProc("WMI", GetCustomWMI);
    RegisterGatherProc("DISKIO", GetDiskIO);
    RegisterGatherProc("DISPLAYCONTROLLER", GetDisplayController);
    RegisterItemSource("WMI", WmiQuerySource);
    for (const char* keyword : {"DISKIO", "DISPLAYCONTROLLER"}) RegisterItemSource(keyword, WmiKeywordSource);
}

// ---- interpretation -------------------------------------------------------------------------

namespace {

// Same order as the TCimDateTime parts in partValues; index i pairs a name suffix with its value.
// "_msecond" carries the Microseconds part.
const wchar_t* const kDateTimeParts[] = {L"_year", L"_month", L"_day", L"_hour",
                                         L"_minute", L"_second", L"_msecond", L"_utcoffset"};

// Trims spaces only; an all-blank text gives "".
std::wstring TrimBlanks(const std::wstring& s) {
    const std::size_t b = s.find_first_not_of(L' ');
    if (b == std::wstring::npos) return {};
    return s.substr(b, s.find_last_not_of(L' ') - b + 1);
}

// True when the line names the placeholder (plainly or with a format code).
bool NamesPlaceholder(const std::wstring& Placeholder, const std::wstring& Line) {
    try {
        // Substituting an empty value changes the line only when the placeholder occurs in it.
        return ReplaceValuePlaceholder(Placeholder, Variant(L""), Line) != Line;
    } catch (const Exception&) {
        return true;  // only a named placeholder's format code is ever applied
    }
}

}  // namespace

// Each object becomes one row of Data.Data and one display line. The lines are joined with "|",
// and the column names are taken from the first object only.
std::wstring WmiObjectsToDisplay(const std::wstring& Template, std::optional<std::int32_t> RowCount,
                                 std::int32_t MaxRows, const TWmiObjectSource& Next, TItemData& Data) {
    std::wstring result;
    std::int32_t index = 0;
    TWmiObject properties;
    while (Next(properties)) {
        const bool firstRow = index == 0;
        std::wstring line = Template;
        Data.Data.emplace_back();
        const std::size_t rowIndex = Data.Data.size() - 1;
        auto append = [&](const Variant& v) { Data.Data.at(rowIndex).push_back(v); };

        if (RowCount) {
            // The row count comes first in every row. It counts all objects, not just the rows
            // kept under MaxRows.
            append(Variant(*RowCount));
            if (firstRow) Data.Names.push_back(L"Row Count");
            line = ReplaceValuePlaceholder(L"%rowcount%", Variant(*RowCount), line);
        }
        for (const TWmiProperty& property : properties) {
            const VARIANT& raw = *property.Value.get();
            const bool isNull = V_VT(&raw) == VT_NULL || V_VT(&raw) == VT_EMPTY;
            const bool isArray = IsWmiArray(raw);
            bool hasText = true;
            Variant value;
            // Numeric types (the reals included) are stored as doubles; one that cannot convert
            // becomes null. An unsigned 32-bit 4000000000 stays 4000000000.
            if (IsIntegerCimType(property.CimType) && !isNull && !isArray) {
                try {
                    value = Variant(WmiValueToVariant(raw, property.CimType).ToDouble());
                } catch (const Exception&) {
                    value = Variant::Null();
                }
            } else if (isArray) {
                // Stored as the elements' text; it cannot fill a placeholder.
                value = Variant(WmiArrayText(raw, property.CimType));
                hasText = false;
            } else {
                try {
                    value = WmiValueToVariant(raw, property.CimType);
                } catch (const EVariantError&) {
                    value = Variant::Null();  // an embedded object
                    hasText = false;
                }
            }

            TCimDateTime parts;
            // Split only for a datetime that has text and parses, meaning 25 characters. A null
            // datetime stays whole.
            const bool split = CimBaseType(property.CimType) == kCimDateTime && hasText && ParseCimDateTime(value, parts);
            // Built even when not split (then all zeros), but used only when split.
            const Variant partValues[] = {Variant(std::int32_t(parts.Year)),   Variant(std::int32_t(parts.Month)),
                                          Variant(std::int32_t(parts.Day)),    Variant(std::int32_t(parts.Hour)),
                                          Variant(std::int32_t(parts.Minute)), Variant(std::int32_t(parts.Second)),
                                          Variant(std::int32_t(parts.Microseconds)), Variant(parts.UtcOffset)};
            // The row's values and, with the first row, their names go in together, before
            // the line is filled: a line that fails leaves names and values in step.
            if (split)
                for (const Variant& part : partValues) append(part);
            // A split datetime gives nine columns: the eight parts, then the value itself. The
            // names below follow the same order.
            append(value);
            if (firstRow) {
                if (split)
                    for (const wchar_t* part : kDateTimeParts) Data.Names.push_back(property.Name + part);
                Data.Names.push_back(property.Name);
            }

            if (split)
                for (std::size_t i = 0; i < 8; ++i)
                    line = ReplaceValuePlaceholder(L"%" + property.Name + kDateTimeParts[i] + L"%",
                                                   Variant(TrimBlanks(partValues[i].ToText())), line);
            const std::wstring placeholder = L"%" + property.Name + L"%";
            // An array or embedded object raises only if the line actually uses its placeholder.
            // The error ends the whole display in the caller, and rows already appended stay.
            if (!hasText && NamesPlaceholder(placeholder, line))
                throw EVariantError(L"Invalid variant type conversion");
            line = ReplaceValuePlaceholder(placeholder, value, line);
        }
        // The line passes through the 8-bit conversion before joining; the trailing "|" is removed
        // after the loop.
        result += Through8Bit(line) + L"|";
        ++index;
        // A negative MaxRows never stops the loop.
        if (MaxRows >= 0 && index >= MaxRows) break;
    }
    if (!result.empty()) result.pop_back();
    return result;
}

// Versions above 0 and below 6.0 (a count of 60000) use the configuration class. Any other value,
// including 0 from a failed read, uses Win32_VideoController.
std::string DisplayControllerStatement(const Variant& WindowsVersion) {
    const std::int64_t version = WindowsVersion.CurrencyCount();
    if (version > 0 && version < 60000) return "select * from Win32_DisplayControllerConfiguration";
    return "select * from Win32_VideoController";
}

// The PROCESSMEM item and its per-process monitors, with the process enumeration and
// naming that the other process items share.
#include "ProcessMonitor.h"

#include <psapi.h>

#include <cmath>
#include <optional>

#include "Checked.h"
#include "Errors.h"
#include "Includes.h"
#include "Log.h"
#include "Mapping.h"
#include "OptionalApis.h"
#include "Pipeline.h"
#include "Templates.h"
#include "Utils.h"

// Holds the optional process functions bound by LoadProcessMonitorApis; a null member means the
// function was not found, and UpdateSystemTimes, RefreshList and ReadProcessFigures check for that
// before calling.
TProcessMonitorApis ProcessMonitorApis;
// The open routine that ReadProcessFigures passes to OpenProcessForQuery; it is a replaceable
// pointer rather than a direct call.
TOpenProcessFunction ProcessOpenFunction = &::OpenProcess;
// Kept across collections so that each monitor still has its previous time sample when the next
// GetProcessMemory call computes a CPU share.
TProcessMonitors ProcessMonitors;
// Each TProcessMonitor::Update clears this before it starts, so after GetProcessStats it holds
// only the errors of the last monitor that was updated.
std::string ProcessMonitorErrorText;

namespace {

constexpr std::size_t kNameBufferChars = MAX_PATH;  // 260

// Newer systems export the process functions from kernel32 only under "K32" names, older
// ones from psapi under the plain names.
const std::array<TOptionalApiSpec, 5> kMonitorApiSpecs = {{
    {{"GetSystemTimes", nullptr}, {L"kernel32.dll", nullptr}, false, nullptr},
    {{"EnumProcesses", "K32EnumProcesses"}, {L"kernel32.dll", L"psapi.dll"}, true, nullptr},
    {{"QueryFullProcessImageNameW", nullptr}, {L"kernel32.dll", nullptr}, false, nullptr},
    {{"GetProcessImageFileNameW", "K32GetProcessImageFileNameW"}, {L"kernel32.dll", L"psapi.dll"}, true, nullptr},
    {{"GetProcessHandleCount", nullptr}, {L"kernel32.dll", nullptr}, false, nullptr},
}};
// Owns the libraries that BindOptionalApis loaded, so the bound function pointers stay valid. Each
// LoadProcessMonitorApis call adds to this list.
std::vector<UniqueLibrary> monitorLibraries;

// Joins the two halves into one count of 100-ns units. For example, high 1 and low 5 give
// 4294967301.
std::uint64_t FileTimeValue(const FILETIME& Time) {
    return (static_cast<std::uint64_t>(Time.dwHighDateTime) << 32) | Time.dwLowDateTime;
}

// Prefers the message of the project's own Exception type and falls back to what() for any other
// exception.
std::string MessageOf(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Exception*>(&e)) return WideToAnsi(own->Message());
    return e.what();
}

// Compares names without regard to case, through LowerAscii on both sides, so "Notepad.EXE"
// matches "notepad.exe".
bool SameNameAscii(const std::string& a, const std::string& b) { return LowerAscii(a) == LowerAscii(b); }

// A number of CPU time units as a percentage of an elapsed number, rounded half up. No
// elapsed time (two updates within one clock tick, as when two items watch one name and
// are collected one after the other) measures no share: 0.
std::int64_t RoundedShare(std::int64_t Used, std::int64_t Elapsed) {
    // Checking zero first keeps the division below from ever dividing by zero.
    if (Elapsed == 0) return 0;
    // Adding 0.5 and then truncating rounds half up for positive shares. Used 1 and Elapsed 200
    // give 0.5 + 0.5 = 1.0, so the result is 1. Used 1 and Elapsed 3 give 33.33 + 0.5, so the
    // result is 33.
    const long double share =
        static_cast<long double>(CheckedMul<std::int64_t>(Used, 100)) / static_cast<long double>(Elapsed) + 0.5L;
    // The negated comparison also catches NaN, and the bound keeps the value inside the range of
    // int64 before the cast.
    if (!(std::fabs(share) < 9.2e18L)) throw EInvalidOp(L"Invalid floating point operation");
    return static_cast<std::int64_t>(share);  // truncates toward zero
}

std::int64_t Signed(std::uint64_t v) { return CheckedCast<std::int64_t>(v); }

// Scales by 10000 before FromCurrencyCount, the same scaling PacketCount uses, so a Count of 3 is
// passed on as 30000.
Variant Currency(std::uint64_t Count) {
    return Variant::FromCurrencyCount(CheckedMul<std::int64_t>(CheckedCast<std::int64_t>(Count), 10000));
}

// The collector's record of one name, when it is usable.
bool ReadProcessMonitorRecord(const std::wstring& Name, TProcessMemoryValues& Values, std::wstring& Step) {
    // Returns false both when the lookup fails and when it succeeds without a record. Step is set
    // only on success, so later log lines name the stage that was reached.
    std::optional<TVslProcessMonitor> record;
    if (!GetProcessMonitor(Name, record) || !record) return false;
    Step = L"64 results ";
    Values = ProcessMemoryValuesOf(*record);
    return true;
}

// Called after any failure of a mapping read or of the routine, so the next attempt starts with
// the mapping closed.
void CloseProcessAreas() { CloseMapping(); }

}  // namespace

// ---- the platform -----------------------------------------------------------------------------

void LoadProcessMonitorApis() {
    // Each index into found follows the order of kMonitorApiSpecs: 0 GetSystemTimes, 1
    // EnumProcesses, 2 QueryFullProcessImageNameW, 3 GetProcessImageFileNameW, 4
    // GetProcessHandleCount.
    std::vector<UniqueLibrary> libraries;
    const auto found = BindOptionalApis(kMonitorApiSpecs, libraries);
    TProcessMonitorApis apis;
    AssignOptionalApi(apis.GetSystemTimes, found[0]);
    AssignOptionalApi(apis.EnumProcesses, found[1]);
    AssignOptionalApi(apis.QueryFullProcessImageNameW, found[2]);
    AssignOptionalApi(apis.GetProcessImageFileNameW, found[3]);
    AssignOptionalApi(apis.GetProcessHandleCount, found[4]);
    // The set is filled locally and assigned as a whole, so ProcessMonitorApis never holds only
    // part of the bound functions.
    ProcessMonitorApis = apis;
    // The libraries are moved into the file-level list so that they are not unloaded when this
    // function returns.
    for (auto& library : libraries) monitorLibraries.push_back(std::move(library));
}

bool EnumProcessIds(TProcessIdList& Ids, TEnumProcessesFunction Enum) { return EnumerateProcessIds(Enum, Ids); }

// A linear search; the first match returns true and an empty list returns false.
bool ProcessIdListed(const TProcessIdList& Ids, DWORD Id) {
    for (DWORD listed : Ids)
        if (listed == Id) return true;
    return false;
}

// Tries each access right in ProcessQueryAccess in order and keeps the first handle that opens. If
// none opens, it returns an empty handle and the last error comes from the final attempt.
UniqueHandle OpenProcessForQuery(DWORD ProcessId, TOpenProcessFunction Open) {
    for (const DWORD access : ProcessQueryAccess)
        if (HANDLE process = Open(access, FALSE, ProcessId)) return UniqueHandle(process);
    return UniqueHandle();
}

// Cuts after the last backslash or colon. "C:\dir\a.exe" gives "a.exe", "C:a.exe" gives "a.exe",
// and a text with neither character is returned whole.
std::string FileNameOfPath(const std::string& Path) {
    const std::size_t cut = Path.find_last_of("\\:");
    return cut == std::string::npos ? Path : Path.substr(cut + 1);
}

std::string ProcessFileName(HANDLE Process, DWORD ProcessId, const TImageNameFunctions& Functions,
                            std::string& ErrorText) {
    ErrorText.clear();
    // Ids 4 and 8 are named "System" without querying the handle at all.
    if (ProcessId == 4 || ProcessId == 8) return "System";
    // The buffers are zeroed and one unit longer than the size passed to the calls, so the text is
    // terminated even when a call fills the whole buffer.
    std::array<wchar_t, kNameBufferChars + 1> wide{};  // one more unit: always terminated
    std::array<char, kNameBufferChars + 1> narrow{};
    std::string path;
    // The first three calls' return values are ignored, so if one of them fails the buffer stays
    // empty and the name comes back empty with no ErrorText. ErrorText is set only when both
    // module-name fallbacks fail.
    if (Functions.QueryFullProcessImageNameW) {
        DWORD size = kNameBufferChars;
        Functions.QueryFullProcessImageNameW(Process, 0, wide.data(), &size);
        path = WideToAnsi(wide.data());
    } else if (Functions.GetProcessImageFileNameW) {
        Functions.GetProcessImageFileNameW(Process, wide.data(), kNameBufferChars);
        path = WideToAnsi(wide.data());
    } else if (Functions.GetProcessImageFileNameA) {
        Functions.GetProcessImageFileNameA(Process, narrow.data(), kNameBufferChars);
        path = narrow.data();
    } else if (GetModuleFileNameExW(Process, nullptr, wide.data(), kNameBufferChars)) {
        path = WideToAnsi(wide.data());
    } else if (GetModuleFileNameExA(Process, nullptr, narrow.data(), kNameBufferChars)) {
        path = narrow.data();
    } else {
        ErrorText = GetLastErrorMessage();
    }
    return FileNameOfPath(path);
}

// Only the two wide functions are taken from ProcessMonitorApis; the A variant is not set here.
TImageNameFunctions ProcessMonitorNameFunctions() {
    TImageNameFunctions functions;
    functions.QueryFullProcessImageNameW = ProcessMonitorApis.QueryFullProcessImageNameW;
    functions.GetProcessImageFileNameW = ProcessMonitorApis.GetProcessImageFileNameW;
    return functions;
}

void GetProcessName(HANDLE Process, DWORD ProcessId, std::string& ErrorText, std::string& FileName) {
    FileName = ProcessFileName(Process, ProcessId, ProcessMonitorNameFunctions(), ErrorText);
}

// Wanted is a mask of pf flags that selects which figures are read. The failed lambda keeps the
// first error code only, so a later failure does not overwrite the cause.
TProcessFigures ReadProcessFigures(DWORD ProcessId, unsigned Wanted, const TImageNameFunctions& Names,
                                   TProcessListOnDemand& List) {
    TProcessFigures figures;
    auto failed = [&figures] {
        if (figures.Error == 0) figures.Error = GetLastError();
    };
    const UniqueHandle process = OpenProcessForQuery(ProcessId, ProcessOpenFunction);
    if (!process.valid()) {
        failed();
        // A process that cannot be opened still gets the name "System" for ids 4 and 8, matching
        // ProcessFileName.
        if ((Wanted & pfName) && (ProcessId == 4 || ProcessId == 8)) figures.Name = "System";
    } else {
        if (Wanted & pfName) {
            std::string errorText;
            figures.Name = ProcessFileName(process.get(), ProcessId, Names, errorText);
        }
        if (Wanted & pfTimes) {
            FILETIME creation{}, exitTime{}, kernel{}, user{};
            if (GetProcessTimes(process.get(), &creation, &exitTime, &kernel, &user))
                figures.Times = TProcessTimes{FileTimeValue(user), FileTimeValue(kernel)};
            else
                failed();
        }
        if (Wanted & pfMemory) {
            PROCESS_MEMORY_COUNTERS counters{};
            counters.cb = sizeof counters;
            if (GetProcessMemoryInfo(process.get(), &counters, sizeof counters))
                figures.Memory = TProcessMemory{counters.WorkingSetSize, counters.PagefileUsage, counters.PageFaultCount};
            else
                failed();
        }
        DWORD handles = 0;
        // The handle count is optional, and its failure is not recorded as an error.
        if ((Wanted & pfHandles) && ProcessMonitorApis.GetProcessHandleCount &&
            ProcessMonitorApis.GetProcessHandleCount(process.get(), &handles))
            figures.HandleCount = handles;
    }
    // Only when figures are still missing for the wanted flags is the system's list consulted,
    // merged by process id.
    if (!FiguresIncomplete(figures, Wanted)) return figures;
    return MergeProcessFigures(figures, List.Find(ProcessId));
}

// Reads GetLastError first, so it must be called before anything else changes the last error.
std::string GetLastErrorMessage() {
    const DWORD code = GetLastError();
    char buffer[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                   buffer, sizeof buffer, nullptr);
    // n is clamped below the buffer size. The trim below removes the trailing line break that
    // system messages end with, and any leading blanks.
    std::string text(buffer, n < sizeof buffer ? n : sizeof buffer - 1);
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
    return text.substr(b, e - b);
}

// On success the current times become the previous ones, giving CpuPercent two samples.
DWORD UpdateSystemTimes(TProcessMonitor& Monitor) {
    FILETIME idle{}, kernel{}, user{};
    if (ProcessMonitorApis.GetSystemTimes && ProcessMonitorApis.GetSystemTimes(&idle, &kernel, &user)) {
        Monitor.PrevSystemKernelTime = Monitor.SystemKernelTime;
        Monitor.PrevSystemUserTime = Monitor.SystemUserTime;
        Monitor.PrevSystemIdleTime = Monitor.SystemIdleTime;
        Monitor.SystemKernelTime = FileTimeValue(kernel);
        Monitor.SystemUserTime = FileTimeValue(user);
        Monitor.SystemIdleTime = FileTimeValue(idle);
        return 0;
    }
    // When the function is absent the code reported is ERROR_PROC_NOT_FOUND.
    const DWORD code = ProcessMonitorApis.GetSystemTimes ? GetLastError() : ERROR_PROC_NOT_FOUND;
    Monitor.PrevTickTime = Monitor.TickTime;
    // The fallback stores the tick count in 100-ns units so it can be compared with process times;
    // 1500 ms becomes 15,000,000.
    Monitor.TickTime = static_cast<std::uint64_t>(GetTickCount()) * 10000u;
    return code;
}

namespace {
// Gives ERROR_NOT_FOUND when figures are missing but no call recorded an error code.
DWORD ErrorOf(const TProcessFigures& Figures) { return Figures.Error ? Figures.Error : ERROR_NOT_FOUND; }
}  // namespace

// On failure the stored times are left as they were, so the previous pair survives a missed read.
DWORD UpdateProcessTimes(TProcessMonitor& Monitor, TProcessListOnDemand& List) {
    const TProcessFigures figures = ReadProcessFigures(Monitor.ProcessId, pfTimes, {}, List);
    if (!figures.Times) return ErrorOf(figures);
    const std::uint64_t total = CheckedAdd(figures.Times->Kernel, figures.Times->User);
    Monitor.PrevKernelTime = Monitor.KernelTime;
    Monitor.PrevUserTime = Monitor.UserTime;
    Monitor.PrevTotalTime = Monitor.TotalTime;
    Monitor.KernelTime = figures.Times->Kernel;
    Monitor.UserTime = figures.Times->User;
    Monitor.TotalTime = total;
    return 0;
}

DWORD TProcessMonitor::UpdateMemory(TProcessListOnDemand& List) {
    const TProcessFigures figures = ReadProcessFigures(ProcessId, pfMemory | pfHandles, {}, List);
    // The handle count is stored even when the memory figures could not be read.
    if (figures.HandleCount) HandleCount = *figures.HandleCount;
    if (!figures.Memory) return ErrorOf(figures);
    WorkingSetSize = figures.Memory->WorkingSetSize;
    PagefileUsage = figures.Memory->PagefileUsage;
    PageFaultCount = figures.Memory->PageFaultCount;
    return 0;
}

// Runs system times, then process times, then memory. Only the first two steps are guarded; an
// exception from UpdateMemory reaches the caller, and the error codes the steps return are
// ignored.
void TProcessMonitor::Update(TProcessListOnDemand& List) {
    ProcessMonitorErrorText.clear();
    try {
        UpdateSystemTimes(*this);
    } catch (const std::exception& e) {
        ProcessMonitorErrorText += " UpdateSystemTimes: " + MessageOf(e) + "|";
        // A throw from UpdateSystemTimes still advances the tick sample, so the tick path of
        // CpuPercent has two samples.
        PrevTickTime = TickTime;
        TickTime = static_cast<std::uint64_t>(GetTickCount()) * 10000u;
    }
    try {
        UpdateProcessTimes(*this, List);
    } catch (const std::exception& e) {
        ProcessMonitorErrorText += " UpdateProcessTimes: " + MessageOf(e) + "|";
    }
    UpdateMemory(List);
}

// ---- interpretation ------------------------------------------------------------------------------

std::int32_t TProcessMonitor::CpuPercent() const {
    // Process CPU time used since the previous update, in 100-ns units.
    const std::int64_t used = CheckedSub(Signed(TotalTime), Signed(PrevTotalTime));
    // The tick path takes precedence once the tick fallback has run in two updates. Used 5,000,000
    // over 10,000,000 elapsed gives 50.
    if (PrevTickTime > 0) {
        const std::int64_t elapsed = CheckedSub(Signed(TickTime), Signed(PrevTickTime));
        // A tick count that wrapped between the updates gives no share, never a negative one.
        const std::int64_t share = RoundedShare(used, elapsed);
        return CheckedCast<std::int32_t>(share > 0 ? share : 0);
    }
    // Otherwise the share is taken against system user plus kernel time across all processors, the
    // value GetSystemTimes reports. Used 2,000,000 over 8,000,000 gives 25.
    if (PrevSystemKernelTime > 0) {
        const std::int64_t elapsed = CheckedAdd(CheckedSub(Signed(SystemUserTime), Signed(PrevSystemUserTime)),
                                                CheckedSub(Signed(SystemKernelTime), Signed(PrevSystemKernelTime)));
        const std::int64_t share = RoundedShare(used, elapsed);
        return CheckedCast<std::int32_t>(share > 0 ? share : 0);
    }
    return 0;
}

TProcessMemoryValues ProcessMemoryValuesOf(const TVslProcessMonitor& Record) {
    TProcessMemoryValues v;
    v.WorkingSetSize = Record.WorkingSetSize;
    v.PagefileUsage = Record.PagefileUsage;
    v.PageFaultCount = Record.PageFaultCount;
    v.PrivateUsage = Record.PrivateUsage;
    v.HandleCount = Record.HandleCount;
    v.ThreadCount = Record.ThreadCount;
    return v;
}

// The field order matches the names that GetProcessMemory sets. CPU stays a plain integer, while
// every other field goes through the Currency scaling.
TVarArray ProcessMemoryRow(const TProcessMemoryValues& Values, std::int32_t CpuPercent) {
    return {Currency(Values.WorkingSetSize), Currency(Values.PagefileUsage), Currency(Values.PageFaultCount),
            Variant(CpuPercent),             Currency(Values.PrivateUsage),  Currency(Values.HandleCount),
            Currency(Values.ThreadCount)};
}

void AddProcessStats(TProcessStats& Sum, const TProcessMonitor& Monitor, std::int32_t CpuPercent) {
    // The sums are built in a copy and assigned only after every checked add succeeds, so a throw
    // leaves Sum unchanged.
    TProcessStats next = Sum;
    next.CpuPercent = CheckedAdd(next.CpuPercent, CpuPercent);
    next.WorkingSetSize = CheckedAdd(next.WorkingSetSize, Monitor.WorkingSetSize);
    next.PagefileUsage = CheckedAdd(next.PagefileUsage, Monitor.PagefileUsage);
    next.PageFaultCount = CheckedAdd(next.PageFaultCount, std::uint64_t{Monitor.PageFaultCount});
    next.HandleCount = CheckedAdd(next.HandleCount, std::uint64_t{Monitor.HandleCount});
    Sum = next;
}

// A process id that is already watched returns its existing index instead of adding a duplicate.
std::size_t TProcessMonitors::AddProcess(const std::string& Name, DWORD ProcessId) {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].ProcessId == ProcessId) return i;
    TProcessMonitor monitor;
    monitor.Name = Name;
    monitor.ProcessId = ProcessId;
    items_.push_back(std::move(monitor));
    return items_.size() - 1;
}

void TProcessMonitors::RemoveProcess(DWORD ProcessId) {
    std::erase_if(items_, [&](const TProcessMonitor& m) { return m.ProcessId == ProcessId; });
}

// Updates and sums each monitor whose name matches, so two instances at 10% and 5% give a cpu of
// 15.
TProcessStats TProcessMonitors::GetProcessStats(const std::string& Name, TProcessListOnDemand& List) {
    TProcessStats sum;
    for (TProcessMonitor& monitor : items_) {
        if (!SameNameAscii(monitor.Name, Name)) continue;
        monitor.Update(List);
        AddProcessStats(sum, monitor, monitor.CpuPercent());
    }
    return sum;
}

// Works in three passes: it drops ids that now carry another name, adds the listed processes of
// Name, and then drops ids that are no longer listed.
void TProcessMonitors::ApplyEnumeration(const std::string& Name, const std::vector<TNamedProcess>& Processes) {
    // A listed id whose process now has another name: the watched process has ended and
    // its id was given to a new one.
    for (std::size_t i = items_.size(); i-- > 0;) {
        const DWORD id = items_[i].ProcessId;
        for (const TNamedProcess& p : Processes)
            if (p.ProcessId == id && !p.Name.empty() && !SameNameAscii(p.Name, items_[i].Name)) {
                RemoveProcess(id);
                break;
            }
    }
    for (const TNamedProcess& p : Processes)
        if (!p.Name.empty() && SameNameAscii(p.Name, Name)) AddProcess(p.Name, p.ProcessId);
    for (std::size_t i = items_.size(); i-- > 0;) {
        // RemoveProcess erases every monitor with the id, so the vector may shrink by more than
        // one.
        if (i >= items_.size()) continue;  // removing one id may have freed several
        const DWORD id = items_[i].ProcessId;
        bool listed = false;
        for (const TNamedProcess& p : Processes)
            if (p.ProcessId == id) {
                listed = true;
                break;
            }
        if (!listed) RemoveProcess(id);
    }
}

// ---- the routine ------------------------------------------------------------------------------------

void RefreshList(TProcessMonitors& Monitors, const std::string& Name, TProcessListOnDemand& List) {
    // Without EnumProcesses, or with an empty or failed enumeration, the monitors stay exactly as
    // they were.
    if (!ProcessMonitorApis.EnumProcesses) return;
    TProcessIdList ids;
    if (!EnumProcessIds(ids, ProcessMonitorApis.EnumProcesses) || ids.empty()) return;
    const TImageNameFunctions names = ProcessMonitorNameFunctions();
    std::vector<TNamedProcess> processes;
    processes.reserve(ids.size());
    for (const DWORD id : ids) {
        TNamedProcess p;
        p.ProcessId = id;
        // The idle process (id 0) is no process of any name.
        if (id != 0) p.Name = ReadProcessFigures(id, pfName, names, List).Name;
        processes.push_back(std::move(p));
    }
    Monitors.ApplyEnumeration(Name, processes);
}

// The 64-bit record is tried first, and the monitors are always refreshed and updated. Their
// figures are used only when no record was read.
void GetProcessMemory(TItemOptionArray Options, TItemData& Data, std::wstring& Display) {
    Display.clear();
    const std::wstring format = GetItemOption(Options, L"display", Variant(L"%1")).ToText();
    const std::wstring keyText = GetItemOption(Options, L"key", Variant(L"")).ToText();
    const std::string key = WideToAnsi(keyText);
    std::wstring step = L"start";
    TProcessMemoryValues values;
    bool use64 = false;
    // The processes of the name that refuse to be opened are read from the system's list.
    TProcessListOnDemand list(OptionalApis.NtQuerySystemInformation);

    step = L"64 ";
    // A failure on this path is logged and the mapping is closed, but the routine still continues
    // with the monitors.
    if (Vistrel64) {
        try {
            use64 = ReadProcessMonitorRecord(keyText, values, step);
        } catch (const std::exception& e) {
            WriteLog(L"GetProcessMemory 64 " + keyText + L" Mapping error " + step + L" " + AnsiToWide(MessageOf(e)),
                     llError);
            CloseProcessAreas();
        }
    }

    try {
        ProcessMonitors.Sources.Use();
        step = L"refresh list ";
        RefreshList(ProcessMonitors, key, list);
        step = L"process stats";
        const TProcessStats stats = ProcessMonitors.GetProcessStats(key, list);
        if (!ProcessMonitorErrorText.empty())
            WriteLog(L"GetProcessMemory " + keyText + L" " + AnsiToWide(ProcessMonitorErrorText), llDebug);
        step = L"retrieve data";
        // The record's values are kept when one was read. Otherwise private usage and thread count
        // stay zero.
        if (!use64) {
            values = TProcessMemoryValues{};
            values.WorkingSetSize = stats.WorkingSetSize;
            values.PagefileUsage = stats.PagefileUsage;
            values.PageFaultCount = stats.PageFaultCount;
            values.HandleCount = stats.HandleCount;
        }
        // A zero working set, for example when no process has the key's name, adds no row and
        // leaves Display empty.
        if (values.WorkingSetSize > 0) {
            step = L"return results";
            const TVarArray row = ProcessMemoryRow(values, stats.CpuPercent);
            const std::wstring text = FillDisplayTemplate(format, row);
            SetFieldNames(Data.Names, {L"working set", L"page file usage", L"page faults", L"cpu", L"private usage",
                                       L"handles", L"threads"});
            AddDataRow(Data.Data, row, false);
            Display = text;
            WriteLog(L"GetProcessMemory: " + keyText + L" : " + L"return results" + L" " + Display, llData);
        }
    } catch (const std::exception& e) {
        WriteLog(L"GetProcessMemory: " + keyText + L" " + step + L" " + AnsiToWide(MessageOf(e)), llError);
        // Any failure closes the mapping and clears the display, so no partial text is returned.
        CloseProcessAreas();
        Display.clear();
    }
}

// Drops all watched processes, so the next call starts without previous samples.
void FinalizeProcessMonitors() {
    ProcessMonitors.Clear();
    ProcessMonitorErrorText.clear();
}

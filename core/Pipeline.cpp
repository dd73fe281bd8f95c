#include "Pipeline.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "Errors.h"
#include "Includes.h"
#include "Log.h"
#include "OutputPaths.h"
#include "Templates.h"
#include "TimeLimits.h"
#include "Utils.h"
#include "WinHandles.h"

bool DoProc(TGatherProc Routine, TItemOptionArray Options, TItemData& Data) {
    const wchar_t* step = L"run procedure";
    std::wstring display;
    try {
        Data.TimeCollected = NowDateTime();
        // The routine starts from no result: one that makes no row (its process is gone,
        // its source vanished, the read failed) leaves none, and no field names, of an
        // earlier collection to the CSV output, the thresholds and the charts.
        Data.Names.clear();
        Data.Data.clear();
        if (Routine) {
            // Every wait inside the routine takes its bound from this limit.
            const TItemTimeLimit limit;
            Routine(Options, Data, display);
        }

        step = L"process results";
        if (!display.empty()) {
            step = L"replacevariables";
            display = ExpandUserFunctions(ExpandVariables(display));
        }
        const std::wstring variable = GetItemOption(Options, L"set", Variant(L"")).ToText();
        if (!variable.empty()) SetVariable(variable, display);

        step = L"split lines";
        SplitDisplayLine(display, Data.Lines);

        const std::wstring csv = GetItemOption(Options, L"csv", Variant(L"")).ToText();
        const std::int32_t csvDataType = GetItemOption(Options, L"csvdatatype", Variant(std::int32_t{0})).ToInt32();
        // A file named without a folder goes beside the program, wherever it was started.
        if (!csv.empty()) WriteItemCsv(ConfiguredOutputPath(csv), Data, csvDataType == 1);
        return true;
    } catch (const std::exception& e) {
        WriteLog(L"DoProc: " + ErrorText + ExceptionText(e) + L" Step:" + step, llError);
    } catch (...) {
        WriteLog(L"DoProc: " + ErrorText + L"Exception Unknown exception Step:" + step, llError);
    }
    return false;
}

void SetFieldNames(TWideStringArray& Names, const std::vector<std::wstring>& Values) { Names = Values; }

void AddDataRow(TDataArray& Rows, const std::vector<Variant>& Values, bool Append) {
    if (!Append) Rows.clear();
    Rows.push_back(TVarArray(Values.begin(), Values.end()));
}

std::string VariantToCsvText(const Variant& Value) {
    if (Value.IsEmpty() || Value.IsNull()) return {};
    return WideToAnsi(Value.ToText());
}

namespace {

// One field between double quotes, a quote inside it doubled.
void AppendField(std::string& line, const std::string& text) {
    line += '"';
    for (char c : text) {
        if (c == '"') line += '"';
        line += c;
    }
    line += '"';
}

std::string CsvText(const std::wstring& text) { return WideToAnsi(text); }

// Windows' text of an error, or its number when Windows has none.
std::wstring WindowsReason(DWORD Error) {
    const std::wstring text = SystemErrorText(Error);
    return text.empty() ? L"error " + std::to_wstring(Error) : text;
}

std::string CsvContent(const TItemData& Data, bool LinesLayout, bool withHeader) {
    std::string out;
    if (withHeader) {
        AppendField(out, "Time Collected");
        for (const std::wstring& name : Data.Names) {
            out += ',';
            AppendField(out, CsvText(name));
        }
        out += "\r\n";
    }
    const std::string time = CsvText(DateTimeToText(Data.TimeCollected));
    if (LinesLayout) {
        for (const std::wstring& line : Data.Lines) {
            AppendField(out, time);
            out += ',';
            AppendField(out, CsvText(line));
            out += "\r\n";
        }
    } else {
        for (const TVarArray& row : Data.Data) {
            AppendField(out, time);
            for (const Variant& value : row) {
                out += ',';
                AppendField(out, VariantToCsvText(value));
            }
            out += "\r\n";
        }
    }
    return out;
}

// One CSV file as its writers share it. Items of different sources are gathered on
// threads of their own, and two of them may append to one file: each open shares the file
// for reading only, so a second open at the same time would fail and lose its rows. The
// file's own lock is held across its open, write and close; writers of other files never
// wait for it (a file on a share whose server went away holds only its own writers).
struct TCsvFile {
    std::mutex Lock;
    // Guarded by Lock: the last failure was logged; no further line until a write succeeds.
    bool FailureReported = false;
    // Guarded by the list's lock: the writers that hold or wait for the file now.
    std::size_t Users = 0;
};

// The files being written, and those whose failure was logged: an entry goes once its last
// writer is done and nothing is left to remember. Never freed, so that a routine left
// running while the program ends still finds it.
struct TCsvFiles {
    std::mutex Lock;
    std::map<std::wstring, std::unique_ptr<TCsvFile>> Files;
};

TCsvFiles& CsvFiles() {
    static TCsvFiles* const files = new TCsvFiles;
    return *files;
}

// A file's lock, held while it lives.
class TCsvFileHold {
public:
    explicit TCsvFileHold(const std::wstring& FileName) : key_(CsvFileKey(FileName)) {
        {
            const std::lock_guard<std::mutex> guard(CsvFiles().Lock);
            std::unique_ptr<TCsvFile>& file = CsvFiles().Files[key_];
            if (!file) file = std::make_unique<TCsvFile>();
            ++file->Users;
            file_ = file.get();
        }
        file_->Lock.lock();
    }
    ~TCsvFileHold() {
        file_->Lock.unlock();
        const std::lock_guard<std::mutex> guard(CsvFiles().Lock);
        // No other writer holds the file once the count is 0: its flag is read safely.
        if (--file_->Users == 0 && !file_->FailureReported) CsvFiles().Files.erase(key_);
    }
    TCsvFileHold(const TCsvFileHold&) = delete;
    TCsvFileHold& operator=(const TCsvFileHold&) = delete;
    bool& FailureReported() { return file_->FailureReported; }

private:
    std::wstring key_;
    TCsvFile* file_ = nullptr;
};

// Appends to the file whose lock the caller holds. Empty when the whole text was written,
// else the reason it was not: Windows' text of the error.
std::wstring AppendCsv(const std::wstring& FileName, const TItemData& Data, bool LinesLayout) {
    try {
        if (CsvWriteHook) CsvWriteHook(FileName);
        UniqueHandle file(CreateFileW(FileName.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        bool created = false;
        if (!file.valid()) {
            DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND) {
                file.reset(CreateFileW(FileName.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
                error = GetLastError();
            }
            if (!file.valid()) return WindowsReason(error);
            created = true;
        }
        const std::string content = CsvContent(Data, LinesLayout, created);
        std::size_t done = 0;
        while (done < content.size()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 20));
            DWORD written = 0;
            if (!WriteFile(file.get(), content.data() + done, chunk, &written, nullptr))
                return WindowsReason(GetLastError());
            // A write that succeeds without taking a byte: the medium is full.
            if (written == 0) return WindowsReason(ERROR_DISK_FULL);
            done += written;
        }
        return {};
    } catch (const std::exception& e) {
        return ExceptionText(e);
    } catch (...) {
        return L"Exception Unknown exception";
    }
}

// Appends under the file's lock; Report logs a failure once, until a write succeeds again.
// The answer is empty when the whole text was written, else why it was not.
std::wstring AppendCsvHeld(const std::wstring& FileName, const TItemData& Data, bool LinesLayout, bool Report) {
    if (FileName.empty()) return L"no file name";
    std::wstring reason;
    try {
        TCsvFileHold file(FileName);
        reason = AppendCsv(FileName, Data, LinesLayout);
        if (reason.empty()) {
            file.FailureReported() = false;
            return reason;
        }
        if (Report && !file.FailureReported()) {
            file.FailureReported() = true;
            WriteLog(L"WriteCsv: " + ErrorText + L"Cannot write \"" + FileName + L"\": " + reason, llError);
        }
    } catch (const std::exception& e) {
        // A CSV file that cannot be written costs its lines, never the collection.
        reason = ExceptionText(e);
    } catch (...) {
        reason = L"Exception Unknown exception";
    }
    return reason;
}

}  // namespace

TCsvWriteHook CsvWriteHook = nullptr;

std::wstring CsvFileKey(const std::wstring& FileName) {
    std::wstring key = FileName;
    const DWORD size = GetFullPathNameW(FileName.c_str(), 0, nullptr, nullptr);
    if (size > 0) {
        std::wstring full(size, L'\0');
        const DWORD n = GetFullPathNameW(FileName.c_str(), size, full.data(), nullptr);
        if (n > 0 && n < size) key.assign(full, 0, n);
    }
    for (wchar_t& c : key)
        if (c == L'/') c = L'\\';
    // Upper case without the user's language rules: a file's name does not change its case
    // with the locale.
    if (key.empty()) return key;
    std::wstring upper(key.size(), L'\0');
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, key.c_str(), static_cast<int>(key.size()),
                                upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
    return n == static_cast<int>(key.size()) ? upper : key;
}

bool WriteCsv(const std::wstring& FileName, const TItemData& Data, bool LinesLayout) {
    return CsvWriteFailure(FileName, Data, LinesLayout).empty();
}

std::wstring CsvWriteFailure(const std::wstring& FileName, const TItemData& Data, bool LinesLayout) {
    return AppendCsvHeld(FileName, Data, LinesLayout, false);
}

void WriteItemCsv(const std::wstring& FileName, const TItemData& Data, bool LinesLayout) {
    AppendCsvHeld(FileName, Data, LinesLayout, true);
}

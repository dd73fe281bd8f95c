#include "CsvOutput.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "Errors.h"
#include "Includes.h"
#include "Log.h"
#include "NetworkPaths.h"
#include "Utils.h"
#include "WinHandles.h"
#include "WriteBehind.h"

TCsvWriteHook CsvWriteHook = nullptr;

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

// Windows' text of an error, or its number when Windows has none.
std::wstring WindowsReason(DWORD Error) {
    const std::wstring text = SystemErrorText(Error);
    return text.empty() ? L"error " + std::to_wstring(Error) : text;
}

// One collection's text: the header, written only into a file that is new, and the rows.
struct TCsvText {
    std::string Header;
    std::string Rows;
    std::size_t RowCount = 0;
};

TCsvText CsvTextOf(const TItemData& Data, bool LinesLayout) {
    TCsvText text;
    AppendField(text.Header, "Time Collected");
    for (const std::wstring& name : Data.Names) {
        text.Header += ',';
        AppendField(text.Header, WideToAnsi(name));
    }
    text.Header += "\r\n";
    const std::string time = WideToAnsi(DateTimeToText(Data.TimeCollected));
    if (LinesLayout) {
        for (const std::wstring& line : Data.Lines) {
            AppendField(text.Rows, time);
            text.Rows += ',';
            AppendField(text.Rows, WideToAnsi(line));
            text.Rows += "\r\n";
        }
        text.RowCount = Data.Lines.size();
    } else {
        for (const TVarArray& row : Data.Data) {
            AppendField(text.Rows, time);
            for (const Variant& value : row) {
                text.Rows += ',';
                AppendField(text.Rows, VariantToCsvText(value));
            }
            text.Rows += "\r\n";
        }
        text.RowCount = Data.Data.size();
    }
    return text;
}

// One CSV file as its writers share it. Items of different sources are gathered on
// threads of their own, and two of them may append to one file: each open shares the file
// for reading only, so a second open at the same time would fail and lose its rows. The
// file's own lock is held across its open, write and close; writers of other files never
// wait for it.
struct TCsvFile {
    std::mutex Lock;
    // Guarded by the list's lock: the writers that hold or wait for the file now, whether
    // its last failure was said (no further line until a write succeeds), and the rows
    // dropped since the last write.
    std::size_t Users = 0;
    bool FailureReported = false;
    std::size_t Dropped = 0;
};

// The files being written, and those that have something to say: an entry goes once its
// last writer is done and nothing is left to remember. Never freed, so that a writer still
// running while the program ends finds it.
struct TCsvFiles {
    std::mutex Lock;
    std::map<std::wstring, std::unique_ptr<TCsvFile>> Files;

    // Under Lock: the entry of Key, made when there is none.
    TCsvFile& EntryLocked(const std::wstring& Key) {
        std::unique_ptr<TCsvFile>& file = Files[Key];
        if (!file) file = std::make_unique<TCsvFile>();
        return *file;
    }
    // Under Lock: the entry of Key goes when nothing holds or remembers it.
    void ForgetIfUnusedLocked(const std::wstring& Key) {
        const auto found = Files.find(Key);
        if (found == Files.end()) return;
        const TCsvFile& file = *found->second;
        if (file.Users == 0 && !file.FailureReported && file.Dropped == 0) Files.erase(found);
    }
};

TCsvFiles& CsvFiles() {
    static TCsvFiles* const files = new TCsvFiles;
    return *files;
}

// A writer's hold on one file: its entry, and its lock while the hold lives.
class TCsvFileHold {
public:
    explicit TCsvFileHold(const std::wstring& FileName) : key_(CsvFileKey(FileName)) {
        {
            const std::lock_guard<std::mutex> guard(CsvFiles().Lock);
            file_ = &CsvFiles().EntryLocked(key_);
            ++file_->Users;
        }
        file_->Lock.lock();
    }
    ~TCsvFileHold() {
        file_->Lock.unlock();
        const std::lock_guard<std::mutex> guard(CsvFiles().Lock);
        --file_->Users;
        CsvFiles().ForgetIfUnusedLocked(key_);
    }
    TCsvFileHold(const TCsvFileHold&) = delete;
    TCsvFileHold& operator=(const TCsvFileHold&) = delete;

private:
    std::wstring key_;
    TCsvFile* file_ = nullptr;
};

// Rows of FileName that its server's writer could not take.
void NoteDropped(const std::wstring& FileName, std::size_t Rows) {
    const std::wstring key = CsvFileKey(FileName);
    const std::lock_guard<std::mutex> guard(CsvFiles().Lock);
    CsvFiles().EntryLocked(key).Dropped += Rows;
}

// Says the outcome of an item's write to FileName (Reason: "" when all was written): a
// failure or a drop is one ERROR line, said again only after a write has succeeded with
// nothing dropped in between.
void ReportOutcome(const std::wstring& FileName, const std::wstring& Reason) {
    const std::wstring key = CsvFileKey(FileName);
    std::wstring said;
    {
        const std::lock_guard<std::mutex> guard(CsvFiles().Lock);
        TCsvFile& file = CsvFiles().EntryLocked(key);
        const std::size_t dropped = std::exchange(file.Dropped, 0);
        if (Reason.empty() && dropped == 0) {
            file.FailureReported = false;
        } else if (!file.FailureReported) {
            file.FailureReported = true;
            const std::wstring lost = std::to_wstring(dropped) + L" rows dropped while they waited for its server";
            said = L"WriteCsv: " + ErrorText + L"Cannot write \"" + FileName + L"\": " +
                   (Reason.empty() ? lost : dropped == 0 ? Reason : Reason + L" (" + lost + L")");
        }
        CsvFiles().ForgetIfUnusedLocked(key);
    }
    if (!said.empty()) WriteLog(said, llError);
}

bool RefusedForSharing(DWORD Error) { return Error == ERROR_SHARING_VIOLATION || Error == ERROR_LOCK_VIOLATION; }

// Opens the file for appending, making it when it does not exist (Created then tells). An
// open refused for sharing is tried again for a short while. Empty when it is open, else
// why not.
std::wstring OpenForAppending(const std::wstring& FileName, UniqueHandle& File, bool& Created) {
    const DWORD start = GetTickCount();
    while (true) {
        if (CsvWriteHook) CsvWriteHook(FileName);
        File.reset(CreateFileW(FileName.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD error = File.valid() ? ERROR_SUCCESS : GetLastError();
        Created = false;
        if (error == ERROR_FILE_NOT_FOUND) {
            File.reset(CreateFileW(FileName.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
            error = File.valid() ? ERROR_SUCCESS : GetLastError();
            Created = File.valid();
        }
        if (File.valid()) return {};
        // Another writer made the file meanwhile: it is opened as it stands.
        const bool again = RefusedForSharing(error) || error == ERROR_FILE_EXISTS;
        if (!again || GetTickCount() - start >= kCsvSharingRetryMs) return WindowsReason(error);
        Sleep(10);
    }
}

// Appends Text to the file whose lock the caller holds. Empty when the whole text was
// written, else the reason it was not.
std::wstring AppendCsvText(const std::wstring& FileName, const TCsvText& Text) {
    try {
        UniqueHandle file;
        bool created = false;
        if (std::wstring reason = OpenForAppending(FileName, file, created); !reason.empty()) return reason;
        const std::string content = created ? Text.Header + Text.Rows : Text.Rows;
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

// Writes Text under the file's lock. Empty when the whole text was written, else why it
// was not.
std::wstring WriteHeld(const std::wstring& FileName, const TCsvText& Text) {
    if (FileName.empty()) return L"no file name";
    try {
        const TCsvFileHold file(FileName);
        return AppendCsvText(FileName, Text);
    } catch (const std::exception& e) {
        // A CSV file that cannot be written costs its lines, never the collection.
        return ExceptionText(e);
    } catch (...) {
        return L"Exception Unknown exception";
    }
}

}  // namespace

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

std::wstring WriteCsv(const std::wstring& FileName, const TItemData& Data, bool LinesLayout) {
    if (FileName.empty()) return L"no file name";
    try {
        return WriteHeld(FileName, CsvTextOf(Data, LinesLayout));
    } catch (const std::exception& e) {
        return ExceptionText(e);
    } catch (...) {
        return L"Exception Unknown exception";
    }
}

void WriteItemCsv(const std::wstring& FileName, const TItemData& Data, bool LinesLayout) {
    if (FileName.empty()) return;
    try {
        TCsvText text = CsvTextOf(Data, LinesLayout);
        const std::wstring server = NetworkServerOf(FileName);
        if (server.empty()) {
            ReportOutcome(FileName, WriteHeld(FileName, text));
            return;
        }
        const std::size_t bytes = text.Header.size() + text.Rows.size();
        const std::size_t rows = text.RowCount;
        const auto write = [FileName, text = std::move(text)] { ReportOutcome(FileName, WriteHeld(FileName, text)); };
        if (!ServerWriter(server).Post(write, bytes) && rows > 0) NoteDropped(FileName, rows);
    } catch (const std::exception& e) {
        WriteLog(L"WriteCsv: " + ErrorText + L"Cannot write \"" + FileName + L"\": " + ExceptionText(e), llError);
    } catch (...) {
        WriteLog(L"WriteCsv: " + ErrorText + L"Cannot write \"" + FileName + L"\": Exception Unknown exception",
                 llError);
    }
}

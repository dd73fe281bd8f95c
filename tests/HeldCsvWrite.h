// A write of one CSV file held in the write hook until the test lets it go; on every way
// out the write is let go and the writers of the shares are waited for.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "CsvOutput.h"
#include "WinHandles.h"
#include "WriteBehind.h"

// A write of one file held in the write hook until the test lets it go.
class THeldWrite {
public:
    static inline std::wstring File;
    static inline HANDLE Entered = nullptr, Release = nullptr;
    static inline std::atomic<bool> Holding{false};
    static void Hook(const std::wstring& FileName) {
        if (FileName != File) return;
        Holding = true;
        SetEvent(Entered);
        WaitForSingleObject(Release, 20000);
        Holding = false;
    }

    explicit THeldWrite(const std::wstring& FileName)
        : entered_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        File = FileName;
        Entered = entered_.get();
        Release = release_.get();
        CsvWriteHook = Hook;
    }
    ~THeldWrite() {
        SetEvent(Release);
        FlushServerWriters(20000);
        CsvWriteHook = nullptr;
    }
    bool WaitEntered() const { return WaitForSingleObject(Entered, 10000) == WAIT_OBJECT_0; }
    void LetGo() { SetEvent(Release); }

private:
    UniqueHandle entered_, release_;
};


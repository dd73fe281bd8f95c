// A network share of the test's own. Under Wine a UNC path "\\server\share\x" is the file x
// in the folder dosdevices\unc\server\share of the prefix: the test makes that folder (the
// prefix is reached through drive Z:, which is the host's root) and removes it with its
// files afterwards. The server's name is the test process's own.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "Utils.h"

class TestShare {
public:
    TestShare() : server_(L"vistrel-nas-" + std::to_wstring(GetCurrentProcessId())) {
        wchar_t prefix[MAX_PATH] = {};
        const DWORD n = GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH);
        if (n == 0 || n >= MAX_PATH || prefix[0] != L'/') return;
        std::wstring unc = L"Z:" + std::wstring(prefix) + L"/dosdevices/unc";
        for (wchar_t& c : unc)
            if (c == L'/') c = L'\\';
        CreateDirectoryW(unc.c_str(), nullptr);
        serverDir_ = unc + L"\\" + server_;
        CreateDirectoryW(serverDir_.c_str(), nullptr);
        shareDir_ = serverDir_ + L"\\logs";
        CreateDirectoryW(shareDir_.c_str(), nullptr);
        const DWORD attrs = GetFileAttributesW(File(L"").c_str());
        ready_ = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
    }
    ~TestShare() {
        if (shareDir_.empty()) return;
        WIN32_FIND_DATAW found{};
        const HANDLE find = FindFirstFileW((shareDir_ + L"\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    DeleteFileW((shareDir_ + L"\\" + found.cFileName).c_str());
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
        RemoveDirectoryW(shareDir_.c_str());
        RemoveDirectoryW(serverDir_.c_str());
    }
    TestShare(const TestShare&) = delete;
    TestShare& operator=(const TestShare&) = delete;

    // Whether the share can be written (the test runs under Wine with its prefix known).
    bool Ready() const { return ready_; }
    // "\\server\logs\Name".
    std::wstring File(const std::wstring& Name) const { return L"\\\\" + server_ + L"\\logs\\" + Name; }
    // The server as the program names it: "\\server" in lower case.
    std::wstring Server() const { return L"\\\\" + LowerText(server_); }

private:
    std::wstring server_, serverDir_, shareDir_;
    bool ready_ = false;
};

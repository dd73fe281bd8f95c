/*
 * Test helpers built on Win32 file calls. TempFolder makes a uniquely named folder under the temp
 * path, and its destructor deletes that folder through RemoveTree, retrying and failing the
 * current test if the folder stays. Whole-file reads and writes, a CR LF splitter and a process
 * runner serve the tests. The test at the end drives the removal failure path by holding a file
 * open.
 */
#include "TestFiles.h"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Utils.h"
#include "WinHandles.h"

namespace {

// Works depth first: it resets each file's attributes to normal and deletes it, recurses into
// subfolders, then removes the folder itself. Failures are ignored, so callers check afterwards
// whether the path still exists.
void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW fd;
    UniqueFindHandle find(FindFirstFileW((dir + L"\\*").c_str(), &fd));
    if (find.valid()) {
        do {
            const std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring full = dir + L"\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(full);
            else {
                SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(find.get(), &fd));
    }
    find.reset();
    RemoveDirectoryW(dir.c_str());
}

}  // namespace

TempFolder::TempFolder(const std::wstring& tag) {
    // Shared by every TempFolder in the process; together with the process id it makes each name
    // differ, e.g. "vistrel-test-1234-0", then "vistrel-test-1234-1".
    static std::atomic<int> counter{0};
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH, base);
    for (int attempt = 0;; ++attempt) {
        path_ = std::wstring(base) + tag + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(counter++);
        // CreateDirectoryW fails when the name already exists, so the loop takes the next counter
        // value; the throw comes on the 1002nd failure.
        if (CreateDirectoryW(path_.c_str(), nullptr)) break;
        if (attempt > 1000) throw std::runtime_error("cannot create a temporary folder");
    }
    pathWithSlash_ = path_ + L"\\";
}

TempFolder::~TempFolder() {
    // A program that worked in the folder may hold it a moment after its end (under Wine the
    // console host of a console program ends after it): the removal is tried again for a
    // few seconds. A folder that stays fails the test that made it.
    for (int attempt = 0; attempt < removalAttempts_; ++attempt) {
        if (attempt > 0) Sleep(50);
        RemoveTree(path_);
        // Success is judged by the path being gone, not by the results of RemoveTree's calls.
        if (GetFileAttributesW(path_.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    }
    ADD_FAILURE() << "the temporary folder " << WideToUtf8(path_) << " could not be removed";
}

std::string ReadFileBytes(const std::wstring& path) {
    UniqueHandle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    // An open failure returns an empty string, just as an empty file does.
    if (!f.valid()) return {};
    std::string out;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(f.get(), buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    return out;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    // Readers may hold the file meanwhile (a configuration watcher reads its times).
    UniqueHandle f(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr));
    if (!f.valid()) return false;
    DWORD written = 0;
    // CREATE_ALWAYS has already created or emptied the file, so empty input needs no write.
    if (bytes.empty()) return true;
    return WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
}

bool PathExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::string> SplitCrLf(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    // Example: "a\r\nb\r\n" gives "a", "b", "", and an empty input gives one empty element.
    for (std::size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", from)) {
        lines.push_back(bytes.substr(from, at - from));
        from = at + 2;
    }
    lines.push_back(bytes.substr(from));
    return lines;
}

std::wstring TestBinaryDir() { return ProgramDirectory(); }

DWORD RunProcess(const std::wstring& commandLine, DWORD timeoutMs) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may change its command-line buffer, so it gets a writable copy ending in a
    // null character.
    std::vector<wchar_t> cmd(commandLine.begin(), commandLine.end());
    cmd.push_back(L'\0');
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("cannot start a test process");
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    // On a timeout or a failed wait the process is killed and 999 is returned, which a program
    // exiting with 999 cannot be told apart from.
    if (WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 999);
        return 999;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return code;
}

TEST(TempFolderRemoval, AFolderThatStaysFailsTheTestNamingIt) {
    auto folder = std::make_unique<TempFolder>(L"vistrel-kept");
    // Two attempts keep the expected failure down to one 50 ms wait.
    folder->SetRemovalAttempts(2);
    const std::wstring dir = folder->Dir();
    // A file held open without delete sharing cannot be deleted, nor its folder.
    UniqueHandle held(CreateFileW(folder->File(L"held.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());
    // The destructor runs inside the macro, which requires exactly one nonfatal failure containing
    // this text.
    EXPECT_NONFATAL_FAILURE(folder.reset(), "the temporary folder " + WideToUtf8(dir) + " could not be removed");
    EXPECT_TRUE(PathExists(dir));
    held.reset();
    // Once the file is released, the folder is removed here, since its TempFolder is already gone.
    RemoveTree(dir);
    EXPECT_FALSE(PathExists(dir));
}

// How the 32-bit program reaches the 64-bit system folder on 64-bit Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "NativePaths.h"
#include "NativeSystemFiles.h"
#include "Utils.h"

TEST(NativePaths, SystemFolderPathsGoThroughSysnativeUnderWow64) {
    const std::wstring windows = L"C:\\Windows", system = L"C:\\Windows\\System32";
    const struct {
        const wchar_t* path;
        bool wow64;
        const wchar_t* expected;
    } rows[] = {
        {L"C:\\Windows\\System32\\drivers\\acpi.sys", true, L"C:\\Windows\\Sysnative\\drivers\\acpi.sys"},
        {L"c:\\WINDOWS\\system32\\wsl.exe", true, L"C:\\Windows\\Sysnative\\wsl.exe"},  // case ignored
        {L"C:/Windows/System32/OpenSSH/ssh.exe", true, L"C:\\Windows\\Sysnative/OpenSSH/ssh.exe"},
        {L"C:\\Windows\\System32", true, L"C:\\Windows\\Sysnative"},  // the folder itself
        {L"C:\\Windows\\System32\\", true, L"C:\\Windows\\Sysnative\\"},
        // Not in the system folder.
        {L"C:\\Windows\\System32x\\a.exe", true, L"C:\\Windows\\System32x\\a.exe"},
        {L"C:\\Windows\\SysWOW64\\a.dll", true, L"C:\\Windows\\SysWOW64\\a.dll"},
        {L"C:\\Windows\\notepad.exe", true, L"C:\\Windows\\notepad.exe"},
        {L"D:\\Tools\\System32\\a.exe", true, L"D:\\Tools\\System32\\a.exe"},
        {L"System32\\a.exe", true, L"System32\\a.exe"},
        {L"wsl.exe", true, L"wsl.exe"},
        {L"", true, L""},
        // A 64-bit process, or 32-bit Windows: nothing is redirected.
        {L"C:\\Windows\\System32\\drivers\\acpi.sys", false, L"C:\\Windows\\System32\\drivers\\acpi.sys"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(SysnativePath(r.path, TSysnativeFolders{r.wow64, windows, system}), r.expected)
            << WideToUtf8(r.path) << " " << r.wow64;
    // The folders as the system gives them, with a trailing separator, or none at all.
    const TSysnativeFolders winnt{true, L"C:\\WINNT\\", L"C:\\WINNT\\System32\\"}, none{true, L"", L""};
    EXPECT_EQ(SysnativePath(L"C:\\WINNT\\System32\\x", winnt), L"C:\\WINNT\\Sysnative\\x");
    EXPECT_EQ(SysnativePath(L"C:\\Windows\\System32\\x", none), L"C:\\Windows\\System32\\x");
}

TEST(NativePaths, ThisProcessIsUnderWow64OnlyAsA32BitProgram) {
    // The tests run on 64-bit hosts: the 32-bit build is under WOW64, the 64-bit one not.
    EXPECT_EQ(RunsUnderWow64(), sizeof(void*) == 4);
    const std::wstring path = L"C:\\no-such-folder\\x";
    EXPECT_EQ(NativeSystemPath(path), path);
}

// What the shell is handed for a target: a path this process finds as written goes as
// written, because the program that opens it may be a 64-bit one (MMC for .msc, the control
// panel for .cpl, Explorer for a folder, an editor for a document), which has no Sysnative;
// only a path this process does not find goes through Sysnative. Whether it is found is
// asked only for a path under the system folder: a look at any other path changes nothing,
// and on a share whose server is down it would wait for the share's time-out.
TEST(NativePaths, ShellTargetsGoThroughSysnativeOnlyWhenNotFoundAsWritten) {
    const TSysnativeFolders wow64{true, L"C:\\Windows", L"C:\\Windows\\System32"};
    const TSysnativeFolders native{false, L"", L""};
    const struct {
        const wchar_t* path;
        bool found;
        const TSysnativeFolders& folders;
        const wchar_t* expected;
        int looks;
    } rows[] = {
        // A program of the native system folder alone.
        {L"C:\\Windows\\System32\\wsl.exe", false, wow64, L"C:\\Windows\\Sysnative\\wsl.exe", 1},
        {L"C:\\Windows\\System32\\OpenSSH\\ssh.exe", false, wow64, L"C:\\Windows\\Sysnative\\OpenSSH\\ssh.exe", 1},
        {L"c:/windows/system32/wsl.exe", false, wow64, L"C:\\Windows\\Sysnative/wsl.exe", 1},
        // A console present in both views, opened by the 64-bit MMC.
        {L"C:\\Windows\\System32\\compmgmt.msc", true, wow64, L"C:\\Windows\\System32\\compmgmt.msc", 1},
        {L"C:\\Windows\\System32\\main.cpl", true, wow64, L"C:\\Windows\\System32\\main.cpl", 1},
        // A folder, opened by Explorer.
        {L"C:\\Windows\\System32\\drivers\\etc", true, wow64, L"C:\\Windows\\System32\\drivers\\etc", 1},
        {L"C:\\Windows\\System32", true, wow64, L"C:\\Windows\\System32", 1},
        // A document, opened by its handler.
        {L"C:\\Windows\\System32\\drivers\\etc\\hosts", true, wow64, L"C:\\Windows\\System32\\drivers\\etc\\hosts", 1},
        // A program present in both views.
        {L"C:\\Windows\\System32\\notepad.exe", true, wow64, L"C:\\Windows\\System32\\notepad.exe", 1},
        // Not in the system folder, or not a path at all: as written, found or not, without
        // a look.
        {L"D:\\Tools\\missing.exe", false, wow64, L"D:\\Tools\\missing.exe", 0},
        {L"D:\\Tools\\tool.exe", true, wow64, L"D:\\Tools\\tool.exe", 0},
        {L"\\\\server\\share\\report.xlsx", false, wow64, L"\\\\server\\share\\report.xlsx", 0},
        {L"\\\\server\\share\\Windows\\System32\\x.exe", false, wow64, L"\\\\server\\share\\Windows\\System32\\x.exe", 0},
        {L"C:\\Windows\\System32x\\a.exe", false, wow64, L"C:\\Windows\\System32x\\a.exe", 0},
        {L"C:\\Windows\\SysWOW64\\a.exe", false, wow64, L"C:\\Windows\\SysWOW64\\a.exe", 0},
        {L"https://example.org/", false, wow64, L"https://example.org/", 0},
        {L"wsl.exe", false, wow64, L"wsl.exe", 0},
        {L"", false, wow64, L"", 0},
        // A 64-bit process, or 32-bit Windows: nothing goes through Sysnative, nothing is
        // looked at.
        {L"C:\\Windows\\System32\\wsl.exe", false, native, L"C:\\Windows\\System32\\wsl.exe", 0},
    };
    for (const auto& r : rows) {
        int looks = 0;
        const TPathFound found = [&](const std::wstring& path) {
            ++looks;
            EXPECT_EQ(path, r.path) << "the path is looked at as written";
            return r.found;
        };
        EXPECT_EQ(ShellTargetPath(r.path, r.folders, found), r.expected) << WideToUtf8(r.path) << " found " << r.found;
        EXPECT_EQ(looks, r.looks) << WideToUtf8(r.path);
    }
}

// The same rule with this process's own view of the system folder.
TEST(NativePaths, ShellTargetOfThisProcess) {
    NativeSystemFile nativeOnly(L"native-only.exe", "MZ");
    ASSERT_TRUE(nativeOnly.Made());
    SystemFileInBothViews both(L"both.msc", "<?xml version=\"1.0\"?><MMC_ConsoleFile/>");
    ASSERT_TRUE(both.Made());
    const std::wstring folder = SystemFolder();
    const struct {
        std::wstring path;
        std::wstring expected;
    } rows[] = {
        {nativeOnly.Path(), NativeSystemPath(nativeOnly.Path())},
        {both.Path(), both.Path()},
        {folder, folder},
        {folder + L"\\", folder + L"\\"},
    };
    for (const auto& r : rows) EXPECT_EQ(NativeShellTarget(r.path), r.expected) << WideToUtf8(r.path);
    // A working folder is found as written only as a folder: a file of that name does not
    // make it one.
    const struct {
        std::wstring path;
        std::wstring expected;
    } folders[] = {
        {folder, folder},
        {both.Path(), NativeSystemPath(both.Path())},
        {L"", L""},
    };
    for (const auto& r : folders) EXPECT_EQ(NativeShellFolder(r.path), r.expected) << WideToUtf8(r.path);
    if (RunsUnderWow64()) {
        EXPECT_NE(NativeShellTarget(nativeOnly.Path()), nativeOnly.Path()) << "through Sysnative";
        EXPECT_NE(NativeSystemPath(both.Path()), both.Path()) << "the file reads still go to the native folder";
    }
}

// The Sysnative folder lies in the Windows folder that every session shares, which
// GetSystemWindowsDirectoryW names; on a terminal server GetWindowsDirectoryW names a
// private folder of the user's instead, without a Sysnative.
TEST(NativePaths, SysnativeLiesInTheSharedWindowsFolder) {
    wchar_t shared[MAX_PATH + 1] = {};
    const UINT n = GetSystemWindowsDirectoryW(shared, MAX_PATH + 1);
    ASSERT_GT(n, 0u);
    const std::wstring named = SystemFolder() + L"\\drivers\\x.sys";
    const std::wstring expected =
        RunsUnderWow64() ? std::wstring(shared, n) + L"\\Sysnative\\drivers\\x.sys" : named;
    EXPECT_EQ(NativeSystemPath(named), expected);
}

namespace {
// Folder calls as the system answers them: the folder and its length when it fits in the
// buffer, else the size needed (terminator included).
UINT Answer(const std::wstring& Folder, LPWSTR Buffer, UINT Size) {
    if (Folder.size() >= Size) return static_cast<UINT>(Folder.size() + 1);
    Folder.copy(Buffer, Folder.size());
    Buffer[Folder.size()] = L'\0';
    return static_cast<UINT>(Folder.size());
}
// What a terminal server answers a program that is not marked as aware of it:
// GetSystemWindowsDirectoryW the shared Windows folder, GetSystemDirectoryW the system
// folder in it (and GetWindowsDirectoryW the user's private C:\Users\u\WINDOWS, which
// has no Sysnative).
UINT WINAPI SharedWindows(LPWSTR b, UINT n) { return Answer(L"C:\\Windows", b, n); }
UINT WINAPI SharedSystem(LPWSTR b, UINT n) { return Answer(L"C:\\Windows\\system32", b, n); }
UINT WINAPI WithSeparator(LPWSTR b, UINT n) { return Answer(L"C:\\Windows\\", b, n); }
UINT WINAPI Fails(LPWSTR, UINT) { return 0; }
UINT WINAPI TooLong(LPWSTR b, UINT n) { return Answer(L"C:\\" + std::wstring(MAX_PATH, L'w'), b, n); }
}  // namespace

// On a terminal server the two Windows folder calls differ: Sysnative is reached through
// the shared folder, whatever the user's own Windows folder.
TEST(NativePaths, SysnativeLiesInTheSharedWindowsFolderOnATerminalServer) {
    // The documented call for the shared folder, not the per-session one.
    const TFolderCalls calls;
    EXPECT_EQ(calls.SharedWindowsFolder, &GetSystemWindowsDirectoryW);
    EXPECT_NE(calls.SharedWindowsFolder, &GetWindowsDirectoryW);
    EXPECT_EQ(calls.SystemFolder, &GetSystemDirectoryW);

    const std::wstring target = L"C:\\Windows\\System32\\OpenSSH\\ssh.exe";
    const struct {
        const char* what;
        bool wow64;
        TFolderCall windows, system;
        const wchar_t* expected;
    } rows[] = {
        {"shared folders", true, &SharedWindows, &SharedSystem, L"C:\\Windows\\Sysnative\\OpenSSH\\ssh.exe"},
        {"a trailing separator", true, &WithSeparator, &SharedSystem, L"C:\\Windows\\Sysnative\\OpenSSH\\ssh.exe"},
        // A folder not named: nothing is rewritten.
        {"a failed call", true, &Fails, &SharedSystem, target.c_str()},
        {"a folder past MAX_PATH", true, &TooLong, &SharedSystem, target.c_str()},
        {"no system folder", true, &SharedWindows, &Fails, target.c_str()},
        {"not under WOW64", false, &SharedWindows, &SharedSystem, target.c_str()},
    };
    for (const auto& r : rows) {
        const TSysnativeFolders f = SysnativeFoldersFrom(r.wow64, TFolderCalls{r.windows, r.system});
        EXPECT_EQ(SysnativePath(target, f), r.expected) << r.what;
    }
    const TSysnativeFolders shared = SysnativeFoldersFrom(true, TFolderCalls{&SharedWindows, &SharedSystem});
    EXPECT_EQ(shared.Windows, L"C:\\Windows");
    EXPECT_EQ(shared.System, L"C:\\Windows\\system32");
    EXPECT_EQ(SysnativeFoldersFrom(false, TFolderCalls{&SharedWindows, &SharedSystem}).Windows, L"");
}

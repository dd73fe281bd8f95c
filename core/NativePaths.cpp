/*
 * Rewrites paths in the system folder of a 32-bit process on 64-bit Windows so they reach the
 * 64-bit folder through Sysnative. The two folders are read once per process and cached, and each
 * public wrapper hands them to SysnativePath. ShellTargetPath keeps the written path whenever it
 * exists as seen from here.
 */
#include "NativePaths.h"

#include <windows.h>

namespace {

std::wstring FolderOf(TFolderCall Get) {
    wchar_t buffer[MAX_PATH + 1] = {};
    // The call's count excludes the terminator, so a count above MAX_PATH is the size a too-small
    // buffer needed, and the result is empty rather than a cut-off folder.
    const UINT n = Get ? Get(buffer, MAX_PATH + 1) : 0;
    return n > 0 && n <= MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

const TSysnativeFolders& ThisProcessFolders() {
    // A function-local static is initialised on first use, once, even when several threads call at
    // the same time.
    static const TSysnativeFolders folders = SysnativeFoldersFrom(RunsUnderWow64(), TFolderCalls{});
    return folders;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring WithoutTrailingSeparators(std::wstring Folder) {
    while (!Folder.empty() && IsSeparator(Folder.back())) Folder.pop_back();
    return Folder;
}

// Whether Text starts with Prefix, ignoring case; separators of either kind match.
bool StartsWithFolder(const std::wstring& Text, const std::wstring& Prefix) {
    if (Prefix.empty() || Text.size() < Prefix.size()) return false;
    for (std::size_t i = 0; i < Prefix.size(); ++i) {
        const wchar_t a = Text[i], b = Prefix[i];
        if (IsSeparator(a) && IsSeparator(b)) continue;
        // Each character is compared ordinally ignoring case, so "c:\windows\system32" matches
        // "C:\Windows\System32".
        if (CompareStringOrdinal(&a, 1, &b, 1, TRUE) != CSTR_EQUAL) return false;
    }
    return true;
}

}  // namespace

std::wstring SysnativePath(const std::wstring& Path, const TSysnativeFolders& Folders) {
    if (!Folders.UnderWow64) return Path;
    const std::wstring system = WithoutTrailingSeparators(Folders.System);
    const std::wstring windows = WithoutTrailingSeparators(Folders.Windows);
    // Stripping trailing separators lets a folder named "C:\Windows\System32\" still match the
    // path "C:\Windows\System32".
    if (system.empty() || windows.empty() || !StartsWithFolder(Path, system)) return Path;
    // The folder itself or something in it, not a longer name beside it ("System32x").
    if (Path.size() > system.size() && !IsSeparator(Path[system.size()])) return Path;
    // With System "C:\Windows\System32" and Windows "C:\Windows", "C:\Windows\System32\wsl.exe"
    // becomes "C:\Windows\Sysnative\wsl.exe".
    return windows + L"\\Sysnative" + Path.substr(system.size());
}

TSysnativeFolders SysnativeFoldersFrom(bool UnderWow64, const TFolderCalls& Calls) {
    TSysnativeFolders f;
    f.UnderWow64 = UnderWow64;
    if (UnderWow64) {
        f.Windows = FolderOf(Calls.SharedWindowsFolder);
        f.System = FolderOf(Calls.SystemFolder);
    }
    return f;
}

bool RunsUnderWow64() {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

std::wstring NativeSystemPath(const std::wstring& Path) {
    return SysnativePath(Path, ThisProcessFolders());
}

std::wstring ShellTargetPath(const std::wstring& Path, const TSysnativeFolders& Folders, const TPathFound& Found) {
    const std::wstring native = SysnativePath(Path, Folders);
    // When the path is left unchanged, Found is never called, so no file lookup is made.
    if (native == Path || Found(Path)) return Path;
    return native;
}

std::wstring NativeShellTarget(const std::wstring& Path) {
    return ShellTargetPath(Path, ThisProcessFolders(),
                           [](const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

std::wstring NativeShellFolder(const std::wstring& Folder) {
    return ShellTargetPath(Folder, ThisProcessFolders(), [](const std::wstring& p) {
        const DWORD attributes = GetFileAttributesW(p.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    });
}

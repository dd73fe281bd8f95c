// The 64-bit system folder seen from the 32-bit program. On 64-bit Windows a 32-bit
// process's file calls and shell starts under the system folder (%windir%\System32) are
// redirected to the 32-bit one (SysWOW64): a 64-bit-only file there (a driver, wsl.exe,
// ssh.exe) is not found. The virtual folder %windir%\Sysnative reaches the real one.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

// A call that names a folder as GetSystemDirectoryW does: its length in characters, 0 on
// failure, or the size needed when the buffer is too small.
using TFolderCall = UINT(WINAPI*)(LPWSTR, UINT);

// The calls that name the folders SysnativePath works with. The Windows folder is the
// shared one, which holds Sysnative: on a terminal server GetWindowsDirectoryW names a
// private Windows folder of the user's (C:\Users\u\WINDOWS) to a program not marked as
// terminal-server aware, and only GetSystemWindowsDirectoryW names the shared one.
struct TFolderCalls {
    TFolderCall SharedWindowsFolder = &GetSystemWindowsDirectoryW;
    TFolderCall SystemFolder = &GetSystemDirectoryW;
};

// The facts SysnativePath takes for one process.
struct TSysnativeFolders {
    bool UnderWow64 = false;
    std::wstring Windows, System;
};

// Path rewritten to reach the 64-bit system folder: when Folders.UnderWow64 and Path lies
// in Folders.System or a folder below it (compared ignoring case, "\" or "/" after the
// folder), the system folder part becomes Folders.Windows\Sysnative; any other path, and
// every path when not under WOW64, comes back as it is.
std::wstring SysnativePath(const std::wstring& Path, const TSysnativeFolders& Folders);

// The folders as Calls name them when UnderWow64 (each empty when its call fails or names
// a folder longer than MAX_PATH); none when not UnderWow64, where no path is rewritten.
TSysnativeFolders SysnativeFoldersFrom(bool UnderWow64, const TFolderCalls& Calls);

// Whether this process is a 32-bit one on 64-bit Windows (IsWow64Process); false in a
// 64-bit process, on 32-bit Windows and when the call fails.
bool RunsUnderWow64();

// SysnativePath with this process's facts: for the file tests and reads of paths that
// users name.
std::wstring NativeSystemPath(const std::wstring& Path);

// Whether a file or folder is at a path (as this process sees it): for the shell's targets,
// a file or a folder; for a program's working folder, a folder.
using TPathFound = std::function<bool(const std::wstring& Path)>;

// The path to hand the shell for a path that users name (a program, a document, a
// folder, a program's working folder): as written when this process finds it there,
// since the program that opens a document or a folder, or starts in that folder, may be
// a 64-bit one, which has no Sysnative; only a path it does not find goes through
// SysnativePath (a file of the 64-bit system folder alone, such as wsl.exe). Found is
// asked only where its answer changes the result, for a path that SysnativePath would
// rewrite: any other (another drive, a share, a URL, a bare name) goes as written
// without a look, which on a share whose server is down would wait for the share's
// time-out.
std::wstring ShellTargetPath(const std::wstring& Path, const TSysnativeFolders& Folders, const TPathFound& Found);

// ShellTargetPath with this process's folders, for a target (found: a file or a folder
// there) and for a program's working folder (found: a folder there).
std::wstring NativeShellTarget(const std::wstring& Path);
std::wstring NativeShellFolder(const std::wstring& Folder);

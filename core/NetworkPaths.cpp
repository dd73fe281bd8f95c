/*
 * Works out, from the path's text alone, which network server a path reaches. NetworkServerOf
 * supplies the current folder and QueryDosDevice lookups to NetworkServerOfPath, which starts
 * ServerOf at step zero. ServerOf turns slashes into backslashes and strips device prefixes, then
 * reads the server of a UNC path or passes a drive letter's target to ServerOfDriveTarget. That
 * function either follows a substituted folder back into ServerOf or picks the server behind a
 * redirector's parts. Each recursion adds a step, and past kMaxDriveSteps the answer is "".
 */
#include "NetworkPaths.h"

#include <windows.h>

#include <cwctype>
#include <vector>

#include "Utils.h"

namespace {

bool StartsWithNoCase(const std::wstring& Text, const std::wstring& Prefix) {
    return Text.size() >= Prefix.size() && SameTextIgnoreCase(Text.substr(0, Prefix.size()), Prefix);
}

// Splits on backslashes and skips empty pieces: "\\srv\share\" gives "srv" and "share", and ""
// gives none.
std::vector<std::wstring> Components(const std::wstring& Path) {
    std::vector<std::wstring> parts;
    std::size_t from = 0;
    while (from <= Path.size()) {
        const std::size_t end = Path.find(L'\\', from);
        const std::size_t stop = end == std::wstring::npos ? Path.size() : end;
        if (stop > from) parts.push_back(Path.substr(from, stop - from));
        if (end == std::wstring::npos) break;
        from = end + 1;
    }
    return parts;
}

// An empty name stays "", so a missing server never becomes a bare "\\".
std::wstring ServerName(const std::wstring& Server) { return Server.empty() ? std::wstring() : L"\\\\" + LowerText(Server); }

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// A subst drive can name another drive: a few steps are followed, never a loop.
constexpr int kMaxDriveSteps = 4;

// Declared ahead because ServerOfDriveTarget and ServerOf call each other.
std::wstring ServerOf(const std::wstring& Path, const std::wstring& Base, const TDosDeviceTarget& Target, int Steps);

// The server behind a drive's target in the object namespace.
std::wstring ServerOfDriveTarget(const std::wstring& Drive, const std::wstring& DeviceTarget, const TDosDeviceTarget& Target,
                                 int Steps) {
    // A drive substituted for a folder: "\??\C:\folder" or "\??\UNC\server\share".
    if (StartsWithNoCase(DeviceTarget, L"\\??\\")) return ServerOf(DeviceTarget.substr(4), L"", Target, Steps + 1);
    if (!StartsWithNoCase(DeviceTarget, L"\\Device\\")) return {};
    const std::vector<std::wstring> parts = Components(DeviceTarget);
    if (parts.size() < 2) return {};
    const std::wstring device = LowerText(parts[1]);
    // Lowered names ending in "redirector" match, so "LanmanRedirector" counts.
    const bool network = device == L"mup" || device == L"rdpdr" ||
                         (device.size() >= 10 && device.compare(device.size() - 10, 10, L"redirector") == 0);
    if (!network) return {};
    // The redirector's own parts (";LanmanRedirector", ";Z:0000000000012345") come first.
    for (std::size_t i = 2; i < parts.size(); ++i)
        if (parts[i][0] != L';') return ServerName(parts[i]);
    // A network device with no server part answers with the drive itself, e.g. "z:".
    return LowerText(Drive);
}

std::wstring ServerOf(const std::wstring& Path, const std::wstring& Base, const TDosDeviceTarget& Target, int Steps) {
    if (Steps > kMaxDriveSteps) return {};
    std::wstring path = Path;
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    if (StartsWithNoCase(path, L"\\\\?\\UNC\\") || StartsWithNoCase(path, L"\\\\.\\UNC\\")) path = L"\\\\" + path.substr(8);
    else if (StartsWithNoCase(path, L"\\\\?\\") || StartsWithNoCase(path, L"\\\\.\\")) path = path.substr(4);
    else if (StartsWithNoCase(path, L"UNC\\") && Steps > 0) path = L"\\\\" + path.substr(4);
    if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') {
        const std::vector<std::wstring> parts = Components(path);
        return parts.empty() ? std::wstring() : ServerName(parts[0]);
    }
    if (path.size() >= 2 && path[1] == L':' && IsDriveLetter(path[0])) {
        // The drive is upper-cased, so Target is always asked for a name like "Z:".
        const std::wstring drive = {static_cast<wchar_t>(std::towupper(path[0])), L':'};
        return Target ? ServerOfDriveTarget(drive, Target(drive), Target, Steps) : std::wstring();
    }
    // Relative to the base folder, or to the root of its drive.
    return Base.empty() ? std::wstring() : ServerOf(Base, L"", Target, Steps + 1);
}

std::wstring QueryDriveTarget(const std::wstring& Drive) {
    wchar_t target[1024];
    // On failure the answer is "". Only the first string of the result is kept.
    const DWORD n = QueryDosDeviceW(Drive.c_str(), target, static_cast<DWORD>(std::size(target)));
    return n == 0 ? std::wstring() : std::wstring(target);
}

// The current folder, ending in "\"; "" when Windows gives none.
std::wstring CurrentDirectory() {
    // The first call returns the size including the terminator. The second returns the length
    // without it, and n >= size means the folder grew in between.
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return {};
    std::wstring folder(size, L'\0');
    const DWORD n = GetCurrentDirectoryW(size, folder.data());
    if (n == 0 || n >= size) return {};
    folder.resize(n);
    if (folder.back() != L'\\') folder += L'\\';
    return folder;
}

}  // namespace

std::wstring NetworkServerOfPath(const std::wstring& Path, const std::wstring& Base, const TDosDeviceTarget& DosDeviceTarget) {
    return ServerOf(Path, Base, DosDeviceTarget, 0);
}

std::wstring NetworkServerOf(const std::wstring& Path) {
    // An empty path answers "" without asking Windows anything.
    if (Path.empty()) return {};
    return NetworkServerOfPath(Path, CurrentDirectory(), QueryDriveTarget);
}

// REG and REGEXIST: registry values and keys named by full paths, read through the
// registry accessor; the path rules they share with the registry watches.
#include "Registry.h"

#include <cstring>

#include "Includes.h"
#include "ItemSources.h"
#include "Log.h"
#include "Pipeline.h"
#include "Templates.h"
#include "TimeLimits.h"
#include "Utils.h"

namespace {

// The registry refuses key paths that start with a backslash.
std::wstring RelativeKey(const std::wstring& Key) {
    // Strips every leading backslash, so "\\Software" becomes "Software". A path of backslashes
    // only, or an empty one, becomes empty, and RegOpenKeyExW then opens the root key itself.
    const std::size_t first = Key.find_first_not_of(L'\\');
    return first == std::wstring::npos ? std::wstring() : Key.substr(first);
}

// ReadString and ReadInteger raise this when a value's stored type is not the one they read.
[[noreturn]] void RaiseInvalidType(const std::wstring& Name) {
    throw ERegistryException(L"Invalid data type for '" + Name + L"'");
}

// Raised when there is no current key or RegQueryValueExW fails.
[[noreturn]] void RaiseReadFailed(const std::wstring& Name) {
    throw ERegistryException(L"Failed to get data for '" + Name + L"'");
}

// Both string kinds are read as they are stored; RegQueryValueExW does not expand the variables of
// REG_EXPAND_SZ.
bool IsStringType(DWORD Type) { return Type == REG_SZ || Type == REG_EXPAND_SZ; }

// The item's path, root and host as the two routines take them.
struct TRegItemPath {
    // The predefined key, the path after the root's backslash, and the host, which is empty for
    // the local registry.
    HKEY Root = nullptr;
    std::wstring Rest;
    std::wstring Host;
};

// Out is written only on success. The host is kept only for HKEY_LOCAL_MACHINE and HKEY_USERS; any
// other root drops it. For example, "hkey_current_user\X" with host "srv" is read from this
// computer's registry.
bool ResolveItemPath(const std::wstring& Path, const std::wstring& Host, TRegItemPath& Out) {
    TRegItemPath path;
    if (!FindRegRoot(Path, path.Root, path.Rest)) return false;
    path.Host = RegRootReadRemotely(path.Root) ? RegHostName(Host) : std::wstring();
    Out = std::move(path);
    return true;
}

// The display template (default "%1") is filled from the first row of Data.Data.
void StoreRow(const TItemOptionArray& Options, TItemData& Data, std::wstring& Display, const wchar_t* Name,
              const Variant& Value, const std::wstring& Lid) {
    SetFieldNames(Data.Names, {Name});
    AddDataRow(Data.Data, {Value}, false);
    Display = FillDisplayTemplate(GetItemOption(Options, L"display", Variant(L"%1")).ToText(), Data.Data.front());
    WriteLog(L"GetRegistry: " + Lid + L" : " + Display, llData);
}

}  // namespace

// ---- paths ------------------------------------------------------------------------------------

const TRegRootName kRegRootNames[5] = {
    {L"hkey_classes_root", HKEY_CLASSES_ROOT},   {L"hkey_current_user", HKEY_CURRENT_USER},
    {L"hkey_local_machine", HKEY_LOCAL_MACHINE}, {L"hkey_users", HKEY_USERS},
    {L"hkey_current_config", HKEY_CURRENT_CONFIG},
};

// Matches the lowered path against each long root name followed by a backslash. Rest is cut from
// the original path, so its case is kept: "HKEY_Local_Machine\Software\X" gives HKEY_LOCAL_MACHINE
// and "Software\X". A bare root name or a short form like "HKLM\..." does not match, and Root and
// Rest are then left unchanged.
bool FindRegRoot(const std::wstring& Path, HKEY& Root, std::wstring& Rest) {
    const std::wstring lower = LowerAscii(Path);
    for (const TRegRootName& root : kRegRootNames) {
        const std::wstring prefix = std::wstring(root.Name) + L"\\";
        if (lower.compare(0, prefix.size(), prefix) != 0) continue;
        Root = root.Key;
        Rest = Path.substr(prefix.size());
        return true;
    }
    return false;
}

// Needs the whole name, compared after lowering ASCII letters. An empty or unknown name gives
// nullptr, which a registry watch shows as "<error>".
HKEY RegRootByName(const std::wstring& Name) {
    const std::wstring lower = LowerAscii(Name);
    for (const TRegRootName& root : kRegRootNames)
        if (lower == root.Name) return root.Key;
    return nullptr;
}

// Returns the lower-case name from the table. An unknown handle gives an empty name, and
// FullKeyName then returns KeyPath alone.
std::wstring RegRootName(HKEY Root) {
    for (const TRegRootName& root : kRegRootNames)
        if (root.Key == Root) return root.Name;
    return {};
}

// These are the roots the remote connection is used for; every other root is read locally.
bool RegRootReadRemotely(HKEY Root) { return Root == HKEY_LOCAL_MACHINE || Root == HKEY_USERS; }

// An empty host stays empty, meaning this computer. "srv" becomes "\\srv", while "\\srv" is
// returned as it is.
std::wstring RegHostName(const std::wstring& Host) {
    if (Host.empty() || Host.rfind(L"\\\\", 0) == 0) return Host;
    return L"\\\\" + Host;
}

// Splits at the last backslash or colon: "Software\App:Ver" gives key "Software\App" and value
// "Ver". A trailing separator leaves an empty value name, which the registry takes as the key's
// default value. With no separator, the key is empty (the root) and the whole path is the value
// name.
void SplitRegPath(const std::wstring& Path, std::wstring& KeyPath, std::wstring& ValueName) {
    const std::size_t cut = Path.find_last_of(L"\\:");
    if (cut == std::wstring::npos) {
        KeyPath.clear();
        ValueName = Path;
        return;
    }
    KeyPath = Path.substr(0, cut);
    ValueName = Path.substr(cut + 1);
}

// Only 32 and 64 select a view. Any other number gives 0, which is the view of the running
// process. The item's default wow option is 32.
REGSAM RegViewFlag(std::int32_t Wow) {
    switch (Wow) {
    case 32: return KEY_WOW64_32KEY;
    case 64: return KEY_WOW64_64KEY;
    default: return 0;
    }
}

// A DWORD above 0x7FFFFFFF is widened to 64 bits so it stays positive: 0xFFFFFFFF shows as
// 4294967295, not -1.
Variant RegIntegerValue(DWORD Value) {
    if (Value <= 0x7FFFFFFFu) return Variant(static_cast<std::int32_t>(Value));
    return Variant(static_cast<std::int64_t>(Value));
}

// Only these two architecture codes count as 64-bit.
bool IsNativeArchitecture64(WORD Architecture) {
    return Architecture == PROCESSOR_ARCHITECTURE_AMD64 || Architecture == PROCESSOR_ARCHITECTURE_IA64;
}

namespace {

// GetNativeSystemInfo is looked up at run time; unlike GetSystemInfo, it reports the machine's
// architecture to a 32-bit process under WOW64. If the module or the function is missing, the
// result is false.
bool QueryWindows64() {
    using NativeSystemInfoProc = void(WINAPI*)(LPSYSTEM_INFO);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return false;
    const auto proc = reinterpret_cast<NativeSystemInfoProc>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "GetNativeSystemInfo")));
    if (!proc) return false;
    SYSTEM_INFO info{};
    proc(&info);
    return IsNativeArchitecture64(info.wProcessorArchitecture);
}

// Computed once, during static initialization, before any watch thread asks for it.
const bool windows64 = QueryWindows64();

}  // namespace

// The watch thread adds KEY_WOW64_64KEY when this is true.
bool IsWindows64() { return windows64; }

// ---- the accessor -------------------------------------------------------------------------------

TRegDataType RegDataTypeOf(DWORD Type) {
    // Only REG_DWORD counts as an integer. REG_QWORD, REG_MULTI_SZ and every other type map to
    // Unknown.
    switch (Type) {
    case REG_SZ: return TRegDataType::String;
    case REG_EXPAND_SZ: return TRegDataType::ExpandString;
    case REG_DWORD: return TRegDataType::Integer;
    case REG_BINARY: return TRegDataType::Binary;
    default: return TRegDataType::Unknown;
    }
}

// The open key is closed and any remote root released before the switch, so no key opened under
// the old root stays current.
void TRegistryAccessor::SetRootKey(HKEY Root) {
    CloseKey();
    remoteRoot_.reset();
    root_ = Root;
}

// Must run while root_ is still the predefined key, since Connect is given root_. On failure
// nothing changes. On success the remote handle, owned by remoteRoot_, becomes the root for every
// later open.
bool TRegistryAccessor::RegistryConnect(const std::wstring& Host, TRegConnect Connect) {
    if (Host.empty()) return true;
    HKEY remote = nullptr;
    if (Connect(Host.c_str(), root_, &remote) != ERROR_SUCCESS) return false;
    CloseKey();
    remoteRoot_.reset(remote);
    root_ = remote;
    return true;
}

// The key is opened with the current access mask and closed at once. A key the caller may not open
// reads as missing, which is why ReadRegistryItem's message says "not found or access denied".
bool TRegistryAccessor::KeyExists(const std::wstring& Key) const {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root_, RelativeKey(Key).c_str(), 0, access_, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The previous key is closed first, so after a failed open no key is current and the value reads
// fail.
bool TRegistryAccessor::OpenKey(const std::wstring& Key) {
    CloseKey();
    HKEY key = nullptr;
    if (RegOpenKeyExW(root_, RelativeKey(Key).c_str(), 0, access_, &key) != ERROR_SUCCESS) return false;
    current_.reset(key);
    return true;
}

// A query with no type, buffer or size only tells whether the value exists.
bool TRegistryAccessor::ValueExists(const std::wstring& Name) const {
    if (!current_.valid()) return false;
    return RegQueryValueExW(current_.get(), Name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// No current key, or a failed query, gives Unknown, as an unlisted type does.
TRegDataType TRegistryAccessor::GetDataType(const std::wstring& Name) const {
    DWORD type = REG_NONE;
    if (!current_.valid() ||
        RegQueryValueExW(current_.get(), Name.c_str(), nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
        return TRegDataType::Unknown;
    return RegDataTypeOf(type);
}

// The first query only learns the type and the size in bytes.
std::wstring TRegistryAccessor::ReadString(const std::wstring& Name) const {
    if (!current_.valid()) RaiseReadFailed(Name);
    DWORD type = REG_NONE, size = 0;
    if (RegQueryValueExW(current_.get(), Name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        RaiseReadFailed(Name);
    if (!IsStringType(type)) RaiseInvalidType(Name);
    // The value may grow between the two queries: a few more tries with the size asked for.
    std::vector<BYTE> buffer;
    for (int attempt = 0;; ++attempt) {
        // One extra zeroed character, so data stored without a terminating NUL still ends within
        // the buffer.
        buffer.assign(static_cast<std::size_t>(size) + sizeof(wchar_t), 0);
        DWORD got = size;
        const LONG rc = RegQueryValueExW(current_.get(), Name.c_str(), nullptr, &type, buffer.data(), &got);
        // Up to four retries take the larger size the registry reported. A fifth ERROR_MORE_DATA
        // falls through to the read failure, so at most five reads follow the size query.
        if (rc == ERROR_MORE_DATA && attempt < 4) {
            size = got;
            continue;
        }
        if (rc != ERROR_SUCCESS) RaiseReadFailed(Name);
        if (!IsStringType(type)) RaiseInvalidType(Name);
        // The value may also shrink; then only the bytes returned count.
        size = got < size ? got : size;
        break;
    }
    // Whole characters only; the text ends at its first NUL or at the end of the data.
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(text.data(), buffer.data(), text.size() * sizeof(wchar_t));
    // For example, "ab" stored with its NUL is 6 bytes: 3 characters, cut to "ab". An odd count of
    // 7 bytes gives 3 characters.
    const std::size_t nul = text.find(L'\0');
    if (nul != std::wstring::npos) text.resize(nul);
    return text;
}

// The buffer holds 4 bytes, so larger data fails with ERROR_MORE_DATA and is reported as a read
// failure, not as an invalid type.
DWORD TRegistryAccessor::ReadInteger(const std::wstring& Name) const {
    if (!current_.valid()) RaiseReadFailed(Name);
    DWORD value = 0, type = REG_NONE, size = sizeof value;
    const LONG rc = RegQueryValueExW(current_.get(), Name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                     &size);
    if (rc != ERROR_SUCCESS) RaiseReadFailed(Name);
    if (type != REG_DWORD) RaiseInvalidType(Name);
    return value;
}

// ---- the routines -------------------------------------------------------------------------------

TRegRead ReadRegistryItem(HKEY Root, const std::wstring& Host, const std::wstring& Rest, REGSAM View,
                          TRegConnect Connect) {
    TRegRead read;
    // The accessor starts on the predefined root, and RegistryConnect swaps in the remote root
    // when a host is given.
    TRegistryAccessor registry(Root, KEY_READ);
    if (!registry.RegistryConnect(Host, Connect)) {
        read.Result = TRegReadResult::CannotConnect;
        return read;
    }
    // The WOW64 view bits are added after connecting, so they apply only to key opens.
    registry.SetAccess(KEY_READ | View);
    std::wstring keyPath, valueName;
    SplitRegPath(Rest, keyPath, valueName);
    if (!registry.KeyExists(keyPath)) {
        read.Result = TRegReadResult::KeyNotFound;
    } else if (!registry.OpenKey(keyPath)) {
        read.Result = TRegReadResult::KeyNotOpened;
    } else if (registry.ValueExists(valueName)) {
        switch (registry.GetDataType(valueName)) {
        case TRegDataType::String:
        case TRegDataType::ExpandString:
            read.Result = TRegReadResult::Text;
            read.Text = registry.ReadString(valueName);
            break;
        case TRegDataType::Integer:
            read.Result = TRegReadResult::Integer;
            read.Number = registry.ReadInteger(valueName);
            break;
        case TRegDataType::Binary: read.Result = TRegReadResult::Binary; break;
        case TRegDataType::Unknown: read.Result = TRegReadResult::Unknown; break;
        }
    }
    registry.CloseKey();
    return read;
}

// Rest is tried first as a key, with one trailing backslash removed, then as a key and value. For
// "Software\App\Ver", if the key Ver is missing, the value Ver of "Software\App" is checked.
bool RegistryItemExists(HKEY Root, const std::wstring& Host, const std::wstring& Rest, REGSAM View,
                        TRegConnect Connect) {
    TRegistryAccessor registry(Root, KEY_READ);
    if (!registry.RegistryConnect(Host, Connect)) return false;
    registry.SetAccess(KEY_READ | View);
    std::wstring asKey = Rest;
    if (!asKey.empty() && asKey.back() == L'\\') asKey.pop_back();
    if (registry.KeyExists(asKey)) return true;
    std::wstring keyPath, valueName;
    SplitRegPath(Rest, keyPath, valueName);
    const bool exists = registry.KeyExists(keyPath) && registry.OpenKey(keyPath) && registry.ValueExists(valueName);
    registry.CloseKey();
    return exists;
}

// Failures become texts prefixed with ErrorText. KeyNotOpened is shown with the text "Value not
// found".
Variant RegReadValue(const TRegRead& Read) {
    switch (Read.Result) {
    case TRegReadResult::CannotConnect: return Variant(ErrorText + L"Can't connect to host");
    case TRegReadResult::KeyNotFound: return Variant(ErrorText + L"Key not found or access denied");
    case TRegReadResult::KeyNotOpened: return Variant(ErrorText + L"Value not found");
    case TRegReadResult::NoValue: return Variant();
    case TRegReadResult::Text: return Variant(Read.Text);
    case TRegReadResult::Integer: return RegIntegerValue(Read.Number);
    case TRegReadResult::Binary: return Variant(ErrorText + L"Binary data type");
    case TRegReadResult::Unknown: return Variant(ErrorText + L"Unknown data type");
    }
    return Variant();
}

namespace {

// Runs Read here for the local registry; for a remote host, where the registry calls wait
// as long as the network lets them, abandonably within the item's time limit.
template <typename R>
R OnHost(const std::wstring& Host, const std::function<R(const std::atomic<bool>&)>& Read) {
    // Local reads run on this thread and are never abandoned, so the flag they get stays false.
    static const std::atomic<bool> notAbandoned{false};
    if (Host.empty()) return Read(notAbandoned);
    // The callers catch ETimeLimit around this call.
    return RunAbandonable(Read, ItemTimeLeftMs(), CurrentSourceOr(Host));
}

}  // namespace

// Binds the real RegConnectRegistryW. GatherRegistry takes the connect function as a parameter so
// that another one can be given.
void GetRegistry(TItemOptionArray Options, TItemData& Data, std::wstring& Display) {
    GatherRegistry(Options, Data, Display, RegConnectRegistryW);
}

// The item's source is its host option, empty for this computer, run in a multithreaded apartment.
TItemSource RemoteRegistrySource(const TConfigItem& Item) {
    return TItemSource{GetItemOption(Item.Options, L"host", Variant(L"")).ToText(), TSourceApartment::Multithreaded};
}

void GatherRegistry(const TItemOptionArray& Options, TItemData& Data, std::wstring& Display, TRegConnect Connect) {
    std::wstring path = GetItemOption(Options, L"value", Variant(L"")).ToText();
    const std::int32_t wow = GetItemOption(Options, L"wow", Variant(std::int32_t{32})).ToInt32();
    const std::wstring host = GetItemOption(Options, L"host", Variant(L"")).ToText();
    const std::wstring lid = GetItemOption(Options, L"lid", Variant(L"")).ToText();
    Display.clear();
    if (path.empty()) return;
    // One trailing backslash is removed. "hkey_local_machine\" becomes "hkey_local_machine", which
    // no root matches, so it reports "Root key not found".
    if (path.back() == L'\\') path.pop_back();

    TRegItemPath item;
    if (!ResolveItemPath(path, host, item)) {
        Display = ErrorText + L"Root key not found";
        WriteLog(L"GetRegistry: " + Display, llError);
        return;
    }

    Variant value;
    try {
        // The read owns copies of everything it uses: it may finish after this routine.
        const REGSAM view = RegViewFlag(wow);
        const std::function<TRegRead(const std::atomic<bool>&)> read = [item, view, Connect](const std::atomic<bool>&) {
            return ReadRegistryItem(item.Root, item.Host, item.Rest, view, Connect);
        };
        value = RegReadValue(OnHost(item.Host, read));
    } catch (const ETimeLimit& e) {
        WriteLog(L"GetRegistry: " + ErrorText + e.Message(), llError);
        value = Variant(ErrorText + L"Can't connect to host");
    }
    StoreRow(Options, Data, Display, L"value", value, lid);
}

void GetRegistryExists(TItemOptionArray Options, TItemData& Data, std::wstring& Display) {
    GatherRegistryExists(Options, Data, Display, RegConnectRegistryW);
}

void GatherRegistryExists(const TItemOptionArray& Options, TItemData& Data, std::wstring& Display,
                          TRegConnect Connect) {
    const std::wstring path = GetItemOption(Options, L"value", Variant(L"")).ToText();
    const std::int32_t wow = GetItemOption(Options, L"wow", Variant(std::int32_t{32})).ToInt32();
    const std::wstring host = GetItemOption(Options, L"host", Variant(L"")).ToText();
    const std::wstring lid = GetItemOption(Options, L"lid", Variant(L"")).ToText();
    Display.clear();
    // The path is not trimmed here; RegistryItemExists trims it for the key check.
    if (path.empty()) return;

    TRegItemPath item;
    if (!ResolveItemPath(path, host, item)) {
        Display = ErrorText + L"Invalid root key";
        WriteLog(L"GetRegistry: " + Display, llData);
        return;
    }

    bool exists = false;
    try {
        const REGSAM view = RegViewFlag(wow);
        const std::function<bool(const std::atomic<bool>&)> find = [item, view, Connect](const std::atomic<bool>&) {
            return RegistryItemExists(item.Root, item.Host, item.Rest, view, Connect);
        };
        exists = OnHost(item.Host, find);
    } catch (const ETimeLimit& e) {
        // A host that does not answer in time counts as one that cannot be reached.
        WriteLog(L"GetRegistry: " + ErrorText + e.Message(), llError);
    }
    // Stored as a boolean under the field "exists", false when the host did not answer in time.
    StoreRow(Options, Data, Display, L"exists", Variant(exists), lid);
}

// The WMI access layer: the COM calls at the top, the reading of values below.
#include "Wmi.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <functional>
#include <utility>

#include "Includes.h"
#include "ItemSources.h"
#include "Log.h"
#include "Templates.h"
#include "TimeLimits.h"
#include "Utils.h"

namespace {

// Formats the code as "0x" and eight upper-case hex digits, so every HRESULT fits the 16-character
// buffer with room for the NUL.
std::wstring HexCode(HRESULT Code) {
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(Code));
    return text;
}

// Prefers the system's message text with the hex code in parentheses; when the system has no text
// for the code, the message is "OLE error" and the code alone.
[[noreturn]] void RaiseOleError(HRESULT Code) {
    const std::wstring system = SystemErrorText(static_cast<unsigned long>(Code));
    throw EOleError(system.empty() ? L"OLE error " + HexCode(Code) : system + L" (" + HexCode(Code) + L")");
}

// Names the reason the locator could not be made; any other code reads "unknown error", and so
// does a success code that still left no locator object.
const wchar_t* LocatorFailureReason(HRESULT Code) {
    switch (Code) {
    case REGDB_E_CLASSNOTREG: return L"specified class is not registered";
    case E_UNEXPECTED: return L"unexpected error";
    case CLASS_E_NOAGGREGATION: return L"class cannot be created as part of an aggregate";
    case E_OUTOFMEMORY: return L"Out of memory";
    case E_INVALIDARG: return L"one or more arguments are invalid";
    default: return L"unknown error";
    }
}

// "\\server\namespace", the form the locator takes.
std::wstring NamespacePath(const std::wstring& Server, const std::wstring& Namespace) {
    // Leading backslashes are dropped and an empty namespace means root\cimv2; an empty server
    // means the local machine. For example, server "" and namespace "\root\wmi" give
    // "\\.\root\wmi".
    std::wstring name = Namespace;
    const std::size_t first = name.find_first_not_of(L'\\');
    name = first == std::wstring::npos ? std::wstring() : name.substr(first);
    if (name.empty()) name = L"root\\cimv2";
    return L"\\\\" + (Server.empty() ? std::wstring(L".") : Server) + L"\\" + name;
}

// The WMI service: a connection that gives no answer gives it up for every item that asks
// WMI. A query that gives no answer gives up only its item's own source.
const wchar_t kWmiSource[] = L"WMI";

// The name a query is given up under: its item's source, or the service outside any item.
std::wstring QuerySource() { return CurrentSourceOr(kWmiSource); }

// False also when the apartment type cannot be read, so such a thread takes the direct, untimed
// path in WMIConnect and WmiExecQuery.
bool InMultithreadedApartment() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    return SUCCEEDED(CoGetApartmentType(&type, &qualifier)) && type == APTTYPE_MTA;
}

// Null user, password, locale and authority connect with the caller's own credentials. A call that
// succeeds but hands back no services is raised as E_POINTER, so callers never see a null service
// from here.
ComPtr<IWbemServices> ConnectServer(IWbemLocator* Locator, const std::wstring& Path) {
    ComPtr<IWbemServices> services;
    const ComBstr path(Path.c_str());
    const HRESULT hr = Locator->ConnectServer(path.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.put());
    if (FAILED(hr) || !services) RaiseOleError(FAILED(hr) ? hr : E_POINTER);
    return services;
}

}  // namespace

// ---- the platform calls -------------------------------------------------------------------

namespace {

// The locator's class object of a thread between BeginWmiThread and EndWmiThread (plain
// pointers: a thread-local object with a destructor would outlive the thread's COM).
thread_local bool keepsLocatorClass = false;
// Holds one reference of its own, released only by EndWmiThread.
thread_local IClassFactory* locatorClass = nullptr;

}  // namespace

// The source is named after the item's keyword, e.g. "WMI (keyword)", and its calls need a
// multithreaded apartment.
TItemSource WmiKeywordSource(const TConfigItem& Item) {
    return TItemSource{L"WMI (" + AnsiToWide(Item.Keyword) + L")", TSourceApartment::Multithreaded};
}

// For example, namespace "root\wmi" and query "SELECT X FROM Y" give "WMI (root\wmi: SELECT X FROM
// Y)"; with no namespace option the prefix is left out.
TItemSource WmiQuerySource(const TConfigItem& Item) {
    const std::wstring space = GetItemOption(Item.Options, L"namespace", Variant(L"")).ToText();
    const std::wstring query = GetItemOption(Item.Options, L"query", Variant(L"")).ToText();
    return TItemSource{L"WMI (" + (space.empty() ? std::wstring() : space + L": ") + query + L")",
                       TSourceApartment::Multithreaded};
}

// Only marks the thread; the class object itself is fetched by the thread's first CreateLocator.
void BeginWmiThread() { keepsLocatorClass = true; }

// The flag is cleared before the release, so a later CreateLocator on this thread makes a fresh
// instance; the exchange makes a second call release nothing.
void EndWmiThread() {
    keepsLocatorClass = false;
    if (IClassFactory* factory = std::exchange(locatorClass, nullptr)) factory->Release();
}

// Outside a marked thread, each call creates a locator of its own. On a marked thread, the class
// object is fetched once and reused, so later calls only make an instance from it.
ComPtr<IWbemLocator> CreateLocator() {
    ComPtr<IWbemLocator> locator;
    HRESULT hr = S_OK;
    if (!keepsLocatorClass) {
        hr = CoCreateInstance(__uuidof(WbemLocator), nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWbemLocator),
                              reinterpret_cast<void**>(locator.put()));
    } else {
        // Only the first call on the thread fetches the class object; if it fails, locatorClass
        // stays null and the next call tries again.
        if (!locatorClass)
            hr = CoGetClassObject(__uuidof(WbemLocator), CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&locatorClass));
        if (SUCCEEDED(hr) && locatorClass)
            hr = locatorClass->CreateInstance(nullptr, __uuidof(IWbemLocator), reinterpret_cast<void**>(locator.put()));
    }
    // Both a failed HRESULT and a success with no object end here, as an Exception rather than an
    // EOleError.
    if (FAILED(hr) || !locator)
        throw Exception(std::wstring(L"Locator instance not created. ") + LocatorFailureReason(hr));
    return locator;
}

// Uses the caller's locator when one is given; otherwise it makes one that lives only for this
// call. Only EOleError is caught below, so a failure to create the locator reaches the caller as
// an Exception.
ComPtr<IWbemServices> WMIConnect(IWbemLocator* Locator, const std::wstring& Server, const std::wstring& Namespace) {
    ComPtr<IWbemLocator> own;
    if (!Locator) {
        own = CreateLocator();
        Locator = own.get();
    }
    ComPtr<IWbemServices> services;
    try {
        const std::wstring path = NamespacePath(Server, Namespace);
        if (InMultithreadedApartment()) {
            // A service that does not answer (at log-on, or a host that is down) must not
            // hold the caller: the connection is made on a thread of this apartment, whose
            // objects the caller may use, and given up at the item's time limit.
            Locator->AddRef();
            std::function<ComPtr<IWbemServices>(const std::atomic<bool>&)> call =
                [locator = ComPtr<IWbemLocator>(Locator), path](const std::atomic<bool>&) {
                    return ConnectServer(locator.get(), path);
                };
            // The call is given up under the service name, not the item's source, and the lambda
            // ignores the stop flag it is handed.
            services = RunAbandonable(std::move(call), ItemTimeLeftMs(), kWmiSource, TCallApartment::Multithreaded);
        } else {
            // An object of another apartment cannot be handed to this one: the connection
            // is made here, and only a source given up is not asked.
            CheckSourceCallable(kWmiSource);
            // This path has no time limit; it only refuses when the WMI source has already been
            // given up.
            services = ConnectServer(Locator, path);
        }
    } catch (const EOleError& e) {
        // The error is logged and a null service is returned; every caller in this file tests for
        // null before querying.
        WriteLog(L"WMIConnect: " + ErrorText + e.Message(), llError);
        return ComPtr<IWbemServices>();
    }
    // Calls on the services impersonate the caller; a refusal here shows at the query.
    CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    return services;
}

// The statement is converted from ANSI. Any failed ExecQuery raises the same fixed message, so the
// HRESULT is lost. On a thread outside the multithreaded apartment, the query runs directly with
// no time limit.
ComPtr<IEnumWbemClassObject> WmiExecQuery(IWbemServices* Services, const std::string& Statement, long Flags) {
    const std::wstring statement = AnsiToWide(Statement);
    const auto query = [statement, Flags](IWbemServices* services) {
        ComPtr<IEnumWbemClassObject> objects;
        const ComBstr language(L"WQL");
        const ComBstr text(statement.c_str());
        const HRESULT hr = services->ExecQuery(language.get(), text.get(), Flags, nullptr, objects.put());
        if (FAILED(hr)) throw EOleError(L"Invalid statement.  Please resubmit.");
        return objects;
    };
    if (!InMultithreadedApartment()) return query(Services);
    // A service that takes the query and never answers must not hold the item past its
    // time limit: the query runs where it can be given up, as a connection does.
    Services->AddRef();
    std::function<ComPtr<IEnumWbemClassObject>(const std::atomic<bool>&)> call =
        [services = ComPtr<IWbemServices>(Services), query](const std::atomic<bool>&) { return query(services.get()); };
    // Unlike a connection, a query is given up under QuerySource, so a hung query sets aside only
    // its own item's source.
    return RunAbandonable(std::move(call), ItemTimeLeftMs(), QuerySource(), TCallApartment::Multithreaded);
}

// Waits at most the item's remaining time for one object. A timeout with nothing delivered gives
// up the source and raises ETimeLimit. Every other outcome counts as an answer. False means the
// enumeration is exhausted: Next then returns a success code with zero objects.
bool WmiNextObject(IEnumWbemClassObject* Objects, ComPtr<IWbemClassObject>& Object) {
    ULONG returned = 0;
    // A provider that never delivers must not hold the collection thread: wait no longer
    // than the item has left.
    const HRESULT hr = Objects->Next(static_cast<long>(ItemTimeLeftMs()), 1, Object.put(), &returned);
    if (FAILED(hr)) RaiseOleError(hr);
    if (hr == WBEM_S_TIMEDOUT && returned == 0) {
        const std::wstring source = QuerySource();
        const std::wstring error = source + L" gave no object within " + TimeLimitText(ItemTimeLimitMs());
        NoteSourceGivenUp(source, error);
        throw ETimeLimit(error);
    }
    NoteSourceAnswered(QuerySource());
    return returned == 1 && Object;
}

// Walks only the non-system properties. The loop stops at the first result other than
// WBEM_S_NO_ERROR; the normal end, WBEM_S_NO_MORE_DATA, is a success code. Only a real failure is
// raised, and only after EndEnumeration has closed the walk.
TWmiObject WmiReadProperties(IWbemClassObject* Object) {
    TWmiObject properties;
    HRESULT hr = Object->BeginEnumeration(WBEM_FLAG_NONSYSTEM_ONLY);
    if (FAILED(hr)) RaiseOleError(hr);
    while (true) {
        ComBstr name;
        TWmiProperty property;
        CIMTYPE type = 0;
        hr = Object->Next(0, name.put(), property.Value.put(), &type, nullptr);
        if (hr != WBEM_S_NO_ERROR) break;
        property.Name = name.str();
        property.CimType = type;
        properties.push_back(std::move(property));
    }
    Object->EndEnumeration();
    if (FAILED(hr)) RaiseOleError(hr);
    return properties;
}

// A missing property gives false and leaves Property as it was. Any other failure raises. Property
// is replaced only once the read has fully succeeded.
bool WmiGetProperty(IWbemClassObject* Object, const std::wstring& Name, TWmiProperty& Property) {
    TWmiProperty found;
    CIMTYPE type = 0;
    const HRESULT hr = Object->Get(Name.c_str(), 0, found.Value.put(), &type, nullptr);
    if (hr == static_cast<HRESULT>(WBEM_E_NOT_FOUND)) return false;
    if (FAILED(hr)) RaiseOleError(hr);
    found.Name = Name;
    found.CimType = type;
    Property = std::move(found);
    return true;
}

// Queries the local machine and reads one property of the first object only. Text stays empty and
// Value stays 0 whenever a step fails or finds nothing.
void WmiQueryStr(const std::string& Namespace, const std::string& Statement, const std::string& Name,
                 std::string& Text, std::int32_t& Value) {
    Text.clear();
    Value = 0;
    try {
        const ComPtr<IWbemServices> services = WMIConnect(nullptr, L".", AnsiToWide(Namespace));
        if (!services) return;
        const ComPtr<IEnumWbemClassObject> objects = WmiExecQuery(services.get(), Statement);
        ComPtr<IWbemClassObject> object;
        TWmiProperty property;
        if (objects && WmiNextObject(objects.get(), object) && WmiGetProperty(object.get(), AnsiToWide(Name), property)) {
            Text = WmiPropertyToString(property);
            const VARTYPE vt = property.Value.vt();
            // Value is filled only for the types IsInt32CimType accepts or unsigned 64-bit, and
            // never from a null or empty value; other types give text alone.
            const bool integer = IsInt32CimType(property.CimType) || CimBaseType(property.CimType) == kCimUInt64;
            if (vt != VT_NULL && vt != VT_EMPTY && integer) Value = WmiPropertyToInt32(property);
        }
    } catch (const std::exception& e) {
        // Text may already hold the property's text when a later step fails. The result is then
        // logged again at data level below, whether or not an error occurred.
        WriteLog(L"WmiQueryStr: " + ErrorText + WmiErrorMessage(e) + L" : " + AnsiToWide(Text), llError);
    }
    WriteLog(L"WmiQueryStr: " + AnsiToWide(Text), llData);
}

// Values is sized to Names, one slot per name; entries already in place are kept. Only slots that
// WmiPickValues matches are changed, so on any failure the caller sees the values as they stood
// before the call.
void WmiQueryVal(const std::string& Namespace, const std::string& Statement, const std::vector<std::string>& Names,
                 std::vector<Variant>& Values) {
    Values.resize(Names.size());
    try {
        const ComPtr<IWbemServices> services = WMIConnect(nullptr, L".", AnsiToWide(Namespace));
        if (!services) return;
        const ComPtr<IEnumWbemClassObject> objects = WmiExecQuery(services.get(), Statement);
        if (!objects) {
            WriteLog(L"WmiQueryVal: ObjectSet not assigned", llDebug);
            return;
        }
        ComPtr<IWbemClassObject> object;
        if (!WmiNextObject(objects.get(), object)) return;
        WmiPickValues(WmiReadProperties(object.get()), Names, Values);
    } catch (const std::exception& e) {
        WriteLog(L"WmiQueryVal: " + ErrorText + WmiErrorMessage(e), llError);
    }
}

// ---- interpretation -------------------------------------------------------------------------

long CimBaseType(long CimType) { return CimType & ~static_cast<long>(CIM_FLAG_ARRAY); }

// The array flag is ignored, so an array counts by the type of its elements.
bool IsIntegerCimType(long CimType) {
    const long t = CimBaseType(CimType);
    return (t >= kCimSInt16 && t <= kCimReal64) || (t >= kCimSInt8 && t <= kCimUInt64);
}

bool IsInt32CimType(long CimType) {
    const long t = CimBaseType(CimType);
    return t == kCimSInt16 || t == kCimSInt32 || (t >= kCimSInt8 && t <= kCimSInt64);
}

// Tests the VARIANT's own type flag, not the CIM type.
bool IsWmiArray(const VARIANT& Value) { return (V_VT(&Value) & VT_ARRAY) != 0; }

// Maps one scalar VARIANT onto a Variant, widening where the target has no matching type. An
// array, whose type carries the VT_ARRAY bit, or any other type falls to the default and raises
// EVariantError.
Variant WmiValueToVariant(const VARIANT& Value, long CimType) {
    switch (V_VT(&Value)) {
    case VT_EMPTY: return Variant();
    case VT_NULL: return Variant::Null();
    case VT_I1: return Variant(static_cast<std::int16_t>(V_I1(&Value)));
    case VT_I2: return Variant(static_cast<std::int16_t>(V_I2(&Value)));
    case VT_I4:
    case VT_INT: {
        // For example, VT_I4 holding -1 with CIM type unsigned 32-bit reads as 4294967295 as a
        // 64-bit integer; with any other CIM type it stays -1.
        const std::int32_t v = V_VT(&Value) == VT_I4 ? V_I4(&Value) : V_INT(&Value);
        // WMI hands an unsigned 32-bit value over in a signed 32-bit slot.
        if (v < 0 && CimBaseType(CimType) == kCimUInt32)
            return Variant(static_cast<std::int64_t>(static_cast<std::uint32_t>(v)));
        return Variant(v);
    }
    case VT_UI1: return Variant(static_cast<std::uint8_t>(V_UI1(&Value)));
    case VT_UI2: return Variant(static_cast<std::int32_t>(V_UI2(&Value)));
    case VT_UI4:
    case VT_UINT: {
        const std::uint32_t v = V_VT(&Value) == VT_UI4 ? V_UI4(&Value) : V_UINT(&Value);
        // Unsigned 32-bit values above 2147483647 move to a 64-bit integer; unsigned 64-bit values
        // above the signed 64-bit range become a double and may lose their lowest digits.
        if (v > static_cast<std::uint32_t>(INT32_MAX)) return Variant(static_cast<std::int64_t>(v));
        return Variant(static_cast<std::int32_t>(v));
    }
    case VT_I8: return Variant(static_cast<std::int64_t>(V_I8(&Value)));
    case VT_UI8: {
        const unsigned long long v = V_UI8(&Value);
        if (v > static_cast<unsigned long long>(INT64_MAX)) return Variant(static_cast<double>(v));
        return Variant(static_cast<std::int64_t>(v));
    }
    case VT_R4: return Variant(V_R4(&Value));
    case VT_R8: return Variant(V_R8(&Value));
    // Passes the raw 64-bit count of the currency value, not a scaled number.
    case VT_CY: return Variant::FromCurrencyCount(V_CY(&Value).int64);
    case VT_DATE: return Variant::FromDate(V_DATE(&Value));
    case VT_BOOL: return Variant(V_BOOL(&Value) != VARIANT_FALSE);
    case VT_BSTR: {
        const BSTR s = V_BSTR(&Value);
        // The length comes from SysStringLen, so embedded NULs are kept; a null BSTR reads as
        // empty text.
        return Variant(s ? std::wstring(s, SysStringLen(s)) : std::wstring());
    }
    default: throw EVariantError(L"Invalid variant type conversion");
    }
}

// Visits each element of a one-dimensional array in index order, by value or by reference. A null
// array, one of more dimensions or unreadable bounds visits nothing, and so does an empty array,
// whose upper bound sits below its lower bound. Each element is copied into a ComVariant that
// lasts one pass.
void ForEachWmiArrayElement(const VARIANT& Value, const std::function<void(const VARIANT&)>& Visit) {
    if (!IsWmiArray(Value)) throw EVariantError(L"Invalid variant type conversion");
    SAFEARRAY* array = (V_VT(&Value) & VT_BYREF) ? *V_ARRAYREF(&Value) : V_ARRAY(&Value);
    if (!array || SafeArrayGetDim(array) != 1) return;
    const VARTYPE element = V_VT(&Value) & VT_TYPEMASK;
    LONG low = 0, high = -1;
    if (FAILED(SafeArrayGetLBound(array, 1, &low)) || FAILED(SafeArrayGetUBound(array, 1, &high))) return;
    for (LONG i = low; i <= high; ++i) {
        ComVariant item;
        VARIANT* slot = item.put();
        HRESULT hr;
        // VARIANT elements are copied whole. Scalar elements are copied into the union, and the
        // element type is then set by hand.
        if (element == VT_VARIANT) {
            hr = SafeArrayGetElement(array, &i, slot);
        } else {
            // Every scalar member of the VARIANT's union starts at the same address.
            hr = SafeArrayGetElement(array, &i, &V_I8(slot));
            if (SUCCEEDED(hr)) V_VT(slot) = element;
        }
        // A failed copy stops the walk and raises, so Visit may already have seen some of the
        // elements.
        if (FAILED(hr)) RaiseOleError(hr);
        Visit(*item.get());
    }
}

// Elements are joined with single spaces, and an element that cannot be converted shows as "?".
// For example, an integer array [1, 2, 3] gives "1 2 3".
std::wstring WmiArrayText(const VARIANT& Value, long CimType) {
    std::wstring text;
    bool first = true;
    ForEachWmiArrayElement(Value, [&](const VARIANT& element) {
        if (!first) text += L' ';
        first = false;
        try {
            text += WmiValueToVariant(element, CimType).ToText();
        } catch (const EVariantError&) {
            text += L'?';
        }
    });
    return text;
}

namespace {

// The text of one scalar value by its CIM type.
std::wstring ScalarText(const VARIANT& Value, long CimType) {
    const long type = CimBaseType(CimType);
    // An unsigned 32-bit value keeps its unsigned reading, whatever slot WMI used for it.
    if (type == kCimUInt32) return std::to_wstring(WmiValueToVariant(Value, CimType).ToInt64());
    if (IsInt32CimType(type)) return std::to_wstring(WmiValueToVariant(Value, CimType).ToInt32());
    switch (type) {
    case kCimString:
    case kCimUInt64:
    case kCimDateTime:
    case kCimBoolean:
        return WmiValueToVariant(Value, CimType).ToText();
    default:
        throw Exception(L"Unknown type");
    }
}

}  // namespace

// A null or empty value gives "<empty>". An array gives its elements' texts joined with spaces.
// Unlike WmiArrayText, an element that cannot be converted raises here instead of showing "?".
std::wstring WmiPropertyToText(const TWmiProperty& Property) {
    const VARIANT& value = *Property.Value.get();
    if (V_VT(&value) == VT_NULL || V_VT(&value) == VT_EMPTY) return L"<empty>";
    if (!IsWmiArray(value)) return ScalarText(value, Property.CimType);
    std::wstring text;
    bool first = true;
    ForEachWmiArrayElement(value, [&](const VARIANT& element) {
        if (!first) text += L' ';
        first = false;
        text += ScalarText(element, Property.CimType);
    });
    return text;
}

// The same text converted to ANSI, so characters outside the code page may not survive.
std::string WmiPropertyToString(const TWmiProperty& Property) { return WideToAnsi(WmiPropertyToText(Property)); }

// For example, unsigned 32-bit 4294967295 returns -1: the bits are kept and nothing raises.
std::int32_t WmiPropertyToInt32(const TWmiProperty& Property) {
    const Variant value = WmiValueToVariant(*Property.Value.get(), Property.CimType);
    // An unsigned 32-bit value past the signed range keeps its 32 bits, as WMI handed
    // them over, rather than failing the read.
    if (CimBaseType(Property.CimType) == kCimUInt32)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value.ToInt64()));
    return value.ToInt32();
}

// Splits a 25-character CIM date-time into its fields. The character at 14, the dot, is skipped,
// and the UTC offset keeps its sign as text. Null, empty or any other length gives false with
// Parts untouched.
bool ParseCimDateTime(const Variant& Value, TCimDateTime& Parts) {
    if (Value.IsNull() || Value.IsEmpty()) return false;
    const std::wstring text = Value.ToText();
    if (text.size() != 25) return false;
    auto number = [&](std::size_t from, std::size_t count) {
        std::int64_t v = 0;
        // A field that is not a number reads as 0 instead of failing the whole parse.
        if (!TryTextToInt64(text.substr(from, count), v) || v < INT_MIN || v > INT_MAX) return 0;
        return static_cast<int>(v);
    };
    TCimDateTime parts;
    parts.Year = number(0, 4);
    parts.Month = number(4, 2);
    parts.Day = number(6, 2);
    parts.Hour = number(8, 2);
    parts.Minute = number(10, 2);
    parts.Second = number(12, 2);
    parts.Microseconds = number(15, 6);
    parts.UtcOffset = text.substr(21, 4);
    Parts = parts;
    return true;
}

// Replaces each case-insensitive match of Placeholder in Text with the value's text. An optional
// format code can follow as "%name%[code]" or, when the placeholder ends in "%", sit inside it as
// "%name[code]%". A null value shows NullResultText. An empty placeholder returns Text unchanged.
std::wstring ReplaceValuePlaceholder(const std::wstring& Placeholder, const Variant& Value, const std::wstring& Text) {
    if (Placeholder.empty()) return Text;
    const Variant value = Value.IsNull() ? Variant(NullResultText) : Value;
    const std::wstring placeholder = LowerText(Placeholder);
    // "%name[code]%": the code written inside the closing "%".
    const bool inner = placeholder.size() > 1 && placeholder.back() == L'%';
    const std::wstring stem = inner ? placeholder.substr(0, placeholder.size() - 1) + L"[" : std::wstring();
    std::wstring text = Text;
    std::size_t from = 0;
    // The lower-case copy is rebuilt on each pass because a replacement shifts the positions. The
    // search resumes behind the inserted text, so a value that contains the placeholder is not
    // replaced again.
    while (from <= text.size()) {
        const std::wstring lower = LowerText(text);
        const std::size_t plain = lower.find(placeholder, from);
        std::size_t inside = inner ? lower.find(stem, from) : std::wstring::npos;
        std::size_t innerClose = std::wstring::npos;
        // The inner form counts only with "]%" after its code.
        while (inside != std::wstring::npos) {
            innerClose = text.find(L']', inside + stem.size());
            // Only a "]" followed directly by "%" closes the inner form. Otherwise the search
            // moves to the next occurrence of the stem.
            if (innerClose != std::wstring::npos && innerClose + 1 < text.size() && text[innerClose + 1] == L'%') break;
            inside = lower.find(stem, inside + 1);
            innerClose = std::wstring::npos;
        }
        if (plain == std::wstring::npos && inside == std::wstring::npos) break;

        std::size_t at, length;
        std::wstring code;
        bool formatted = false;
        // The earlier of the two forms wins. For example, with "%v%" in "a %V%[x] b %v[y]% c", the
        // plain form at 2 is taken first with code "x". The next pass then finds the inner form
        // with code "y".
        if (inside != std::wstring::npos && (plain == std::wstring::npos || inside < plain)) {
            at = inside;
            code = text.substr(inside + stem.size(), innerClose - inside - stem.size());
            length = innerClose + 2 - inside;
            formatted = true;
        } else {
            at = plain;
            length = placeholder.size();
            const std::size_t behind = at + length;
            if (behind < text.size() && text[behind] == L'[') {
                const std::size_t close = text.find(L']', behind + 1);
                if (close != std::wstring::npos) {
                    code = text.substr(behind + 1, close - behind - 1);
                    length = close + 1 - at;
                    formatted = true;
                }
            }
        }
        // Without a code, a null pointer is passed and the value is not formatted.
        const std::wstring valueText = PlaceholderValueText(text, at, value, formatted ? &code : nullptr);
        text.replace(at, length, valueText);
        from = at + valueText.size();
    }
    return text;
}

// For each property, only the first name that matches ignoring case receives the value, so a name
// listed twice fills only its first slot. Only scalar values of the types IsInt32CimType accepts
// are stored. Values must hold a slot for every name, or at() raises.
void WmiPickValues(const TWmiObject& Properties, const std::vector<std::string>& Names, std::vector<Variant>& Values) {
    for (const TWmiProperty& property : Properties) {
        for (std::size_t i = 0; i < Names.size(); ++i) {
            if (!SameTextIgnoreCase(AnsiToWide(Names[i]), property.Name)) continue;
            if (IsInt32CimType(property.CimType) && !IsWmiArray(*property.Value.get()))
                Values.at(i) = WmiValueToVariant(*property.Value.get(), property.CimType);
            break;
        }
    }
}

// A program Exception gives its own message. Any other exception widens what() byte by byte, so
// only ASCII text reads correctly.
std::wstring WmiErrorMessage(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
    const std::string what = e.what();
    return std::wstring(what.begin(), what.end());
}

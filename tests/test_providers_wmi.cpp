// The WMI access layer: value conversion on constructed VARIANTs, the datetime and
// placeholder helpers, and real queries against the classes the platform answers.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ComHandles.h"
#include "FixedDisks.h"
#include "Includes.h"
#include "SystemInfo.h"
#include "Templates.h"
#include "Utils.h"
#include "Wmi.h"
#include "WmiItems.h"
#include "test_providers_support.h"

namespace {

// ---- VARIANT fixtures ----------------------------------------------------------------------

TWmiProperty Prop(long cimType, const std::function<void(VARIANT&)>& fill, const wchar_t* name = L"P") {
    // The filler writes straight into the VARIANT that Value.put() exposes, so whatever it
    // allocates (a BSTR or a SAFEARRAY) ends up held by the returned property. The CIM type is set
    // separately from the VARIANT's own type, which lets a row pair, for example, kCimUInt16 with
    // a VT_I4 payload.
    TWmiProperty p;
    p.Name = name;
    p.CimType = cimType;
    fill(*p.Value.put());
    return p;
}
// Each maker captures its value by copy and returns a filler that runs later inside Prop. The
// filler sets the type tag and the matching union member together, so the VARIANT never carries a
// tag without its data.
auto I2(short v) { return [v](VARIANT& x) { V_VT(&x) = VT_I2; V_I2(&x) = v; }; }
auto I4(long v) { return [v](VARIANT& x) { V_VT(&x) = VT_I4; V_I4(&x) = v; }; }
auto UI1(unsigned char v) { return [v](VARIANT& x) { V_VT(&x) = VT_UI1; V_UI1(&x) = v; }; }
auto R4(float v) { return [v](VARIANT& x) { V_VT(&x) = VT_R4; V_R4(&x) = v; }; }
auto R8(double v) { return [v](VARIANT& x) { V_VT(&x) = VT_R8; V_R8(&x) = v; }; }
auto Bool(bool v) { return [v](VARIANT& x) { V_VT(&x) = VT_BOOL; V_BOOL(&x) = v ? VARIANT_TRUE : VARIANT_FALSE; }; }
// The closure keeps its own copy of the text, so the string outlives the call to Str and is still
// there when SysAllocString runs inside Prop.
auto Str(std::wstring v) { return [v](VARIANT& x) { V_VT(&x) = VT_BSTR; V_BSTR(&x) = SysAllocString(v.c_str()); }; }
// VT_NULL is a different case from Empty below. The tests expect both to read as "<empty>", but
// WmiValueToVariant turns them into Variant::Null() and Variant() respectively.
auto Null() { return [](VARIANT& x) { V_VT(&x) = VT_NULL; }; }
// Leaves the VARIANT exactly as put() hands it over; the "empty" rows depend on this.
auto Empty() { return [](VARIANT&) {}; }
// Builds a zero-based one-dimensional array. With no items it makes a zero-length array, which the
// "empty array" row expects to read as "".
auto StrArray(std::vector<std::wstring> items) {
    return [items](VARIANT& x) {
        SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(items.size()));
        for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
            ComBstr s(items[i].c_str());
            SafeArrayPutElement(a, &i, s.get());  // copies the string
        }
        // The array tag is set only after every element has been placed, once the VARIANT owns the
        // finished array.
        V_VT(&x) = VT_ARRAY | VT_BSTR;
        V_ARRAY(&x) = a;
    };
}
// SafeArrayPutElement takes a pointer to the element, so each value is first copied into a local
// of the array's element type.
auto I4Array(std::vector<long> items) {
    return [items](VARIANT& x) {
        SAFEARRAY* a = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(items.size()));
        for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
            long v = items[i];
            SafeArrayPutElement(a, &i, &v);
        }
        V_VT(&x) = VT_ARRAY | VT_I4;
        V_ARRAY(&x) = a;
    };
}
// Same pattern as I4Array, with doubles; the tests use it for rows where a real-valued array must
// fail to convert.
auto R8Array(std::vector<double> items) {
    return [items](VARIANT& x) {
        SAFEARRAY* a = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(items.size()));
        for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
            double v = items[i];
            SafeArrayPutElement(a, &i, &v);
        }
        V_VT(&x) = VT_ARRAY | VT_R8;
        V_ARRAY(&x) = a;
    };
}

// OR-ed into a scalar CIM type to mark an array property. IntegerCimTypes shows that the flag does
// not change whether a type counts as an integer.
constexpr long kArray = CIM_FLAG_ARRAY;
// A sentinel that a conversion row expects instead of text whenever WmiPropertyToString throws.
const char* const kRaises = "<raises>";

// Catches the library's base Exception, so every conversion error, overflow included, collapses
// into the sentinel.
std::string TextOrRaise(const TWmiProperty& p, std::string* className = nullptr) {
    try {
        return WmiPropertyToString(p);
    } catch (const Exception& e) {
        // Builds "ClassName Message", e.g. "Exception Unknown type" for a real32 property; callers
        // match on this form.
        if (className) *className = e.ClassName() + std::string(" ") + WideToAnsi(e.Message());
        return kRaises;
    }
}

}  // namespace

// ---- WmiPropertyToString ----------------------------------------------------------------------

TEST(WmiValues, PropertyToStringByCimType) {
    // The expected text in each row pins one rule. A uint32 held as VT_I4 -1 is read as its
    // unsigned bits, 2^32 - 1 = 4294967295. A sint64 arrives as text and must fit 32 bits, while
    // uint64 text passes through unchanged. Real, reference and char16 properties throw. A null
    // value reads as "<empty>" whatever the type. Array elements are joined by single spaces with
    // no quoting, so {"a","b c","d"} gives "a b c d".
    struct Row {
        const char* what;
        TWmiProperty property;
        std::string expected;
    } rows[] = {
        {"sint16", Prop(kCimSInt16, I2(-5)), "-5"},
        {"sint32", Prop(kCimSInt32, I4(-100000)), "-100000"},
        {"sint8", Prop(kCimSInt8, I2(-8)), "-8"},
        {"uint8", Prop(kCimUInt8, UI1(200)), "200"},
        {"uint16", Prop(kCimUInt16, I4(65535)), "65535"},
        {"uint32 in range", Prop(kCimUInt32, I4(2147483647)), "2147483647"},
        {"uint32 past the signed range", Prop(kCimUInt32, I4(-1)), "4294967295"},
        {"uint32 of 2^31", Prop(kCimUInt32, I4(-2147483647 - 1)), "2147483648"},
        {"uint32 in an unsigned slot", Prop(kCimUInt32, [](VARIANT& x) { V_VT(&x) = VT_UI4; V_UI4(&x) = 3000000000u; }),
         "3000000000"},
        {"sint32 stays signed", Prop(kCimSInt32, I4(-1)), "-1"},
        {"uint32 array", Prop(kCimUInt32 | kArray, I4Array({-1, 5})), "4294967295 5"},
        {"sint64 as text", Prop(kCimSInt64, Str(L"-42")), "-42"},
        {"sint64 beyond 32 bits", Prop(kCimSInt64, Str(L"4294967296")), kRaises},
        {"sint64 not a number", Prop(kCimSInt64, Str(L"x")), kRaises},
        {"uint64 as text", Prop(kCimUInt64, Str(L"18446744073709551615")), "18446744073709551615"},
        {"string", Prop(kCimString, Str(L"caf\u00E9 \u4E2D")), "caf\xE9 ?"},
        {"empty string", Prop(kCimString, Str(L"")), ""},
        {"boolean true", Prop(kCimBoolean, Bool(true)), "True"},
        {"boolean false", Prop(kCimBoolean, Bool(false)), "False"},
        {"datetime", Prop(kCimDateTime, Str(L"20240102030405.123456+060")), "20240102030405.123456+060"},
        {"real32", Prop(kCimReal32, R4(1.5f)), kRaises},
        {"real64", Prop(kCimReal64, R8(2.5)), kRaises},
        {"reference", Prop(kCimReference, Str(L"Win32_X.Name=\"a\"")), kRaises},
        {"char16", Prop(kCimChar16, I2(65)), kRaises},
        {"null", Prop(kCimSInt32, Null()), "<empty>"},
        {"null real", Prop(kCimReal64, Null()), "<empty>"},
        {"empty", Prop(kCimString, Empty()), "<empty>"},
        {"string array", Prop(kCimString | kArray, StrArray({L"a", L"b c", L"d"})), "a b c d"},
        {"uint16 array", Prop(kCimUInt16 | kArray, I4Array({1, 2, 3})), "1 2 3"},
        {"empty array", Prop(kCimString | kArray, StrArray({})), ""},
        {"real array", Prop(kCimReal64 | kArray, R8Array({1.5})), kRaises},
        {"null array", Prop(kCimString | kArray, Null()), "<empty>"},
    };
    // The row's label is streamed into the failure message so a failing case can be told apart.
    for (Row& r : rows) EXPECT_EQ(TextOrRaise(r.property), r.expected) << r.what;
}

// The conversion keeps the bits of a 32-bit unsigned value, so the VT_I4 -1 comes back as -1
// rather than 4294967295.
TEST(WmiValues, PropertyToInt32KeepsTheBitsOfAnUnsigned32BitValue) {
    EXPECT_EQ(WmiPropertyToInt32(Prop(kCimUInt32, I4(-1))), -1);
    EXPECT_EQ(WmiPropertyToInt32(Prop(kCimUInt32, I4(7))), 7);
    EXPECT_EQ(WmiPropertyToInt32(Prop(kCimSInt32, I4(-7))), -7);
    // 64-bit values arrive as text and are parsed. "4294967296" is 2^32, one past the unsigned
    // 32-bit range, and the conversion raises EIntOverflow for it.
    EXPECT_EQ(WmiPropertyToInt32(Prop(kCimUInt64, Str(L"12"))), 12);
    EXPECT_THROW(WmiPropertyToInt32(Prop(kCimUInt64, Str(L"4294967296"))), EIntOverflow);
}

TEST(WmiValues, PropertyToStringErrors) {
    std::string error;
    // A real32 has no text form here, and the base class reports it.
    TextOrRaise(Prop(kCimReal32, R4(1)), &error);
    EXPECT_EQ(error, "Exception Unknown type");
    TextOrRaise(Prop(kCimSInt64, Str(L"4294967296")), &error);
    // rfind(prefix, 0) == 0 is a starts-with test; only the class name is pinned, because the
    // message carries the offending value.
    EXPECT_EQ(error.rfind("EIntOverflow", 0), 0u) << error;
}

// ---- WmiValueToVariant ---------------------------------------------------------------------------

TEST(WmiValues, ValueToVariant) {
    // Each row pairs a raw VARIANT and CIM type with the Variant that WmiValueToVariant must
    // produce.
    struct Row {
        const char* what;
        TWmiProperty property;
        Variant expected;
    } rows[] = {
        {"sint16", Prop(kCimSInt16, I2(-5)), Variant(std::int16_t(-5))},
        {"sint32", Prop(kCimSInt32, I4(7)), Variant(std::int32_t(7))},
        {"uint8", Prop(kCimUInt8, UI1(255)), Variant(std::uint8_t(255))},
        {"uint32 small", Prop(kCimUInt32, I4(12)), Variant(std::int32_t(12))},
        {"uint32 above 2^31 keeps its value", Prop(kCimUInt32, I4(-1)), Variant(std::int64_t(4294967295LL))},
        {"sint32 negative stays negative", Prop(kCimSInt32, I4(-1)), Variant(std::int32_t(-1))},
        {"sint64 text stays text", Prop(kCimSInt64, Str(L"-9")), Variant(L"-9")},
        {"uint64 text stays text", Prop(kCimUInt64, Str(L"5")), Variant(L"5")},
        {"real32", Prop(kCimReal32, R4(0.5f)), Variant(0.5f)},
        {"real64", Prop(kCimReal64, R8(0.25)), Variant(0.25)},
        {"boolean", Prop(kCimBoolean, Bool(true)), Variant(true)},
        {"string", Prop(kCimString, Str(L"x y")), Variant(L"x y")},
        {"null", Prop(kCimString, Null()), Variant::Null()},
        {"empty", Prop(kCimString, Empty()), Variant()},
    };
    // Two checks run per row: one on equality and one on the exact variant type. For example, the
    // small uint32 12 must come back as int32, while -1 must widen to int64 4294967295 because it
    // does not fit a signed 32-bit value.
    for (Row& r : rows) {
        EXPECT_EQ(WmiValueToVariant(*r.property.Value.get(), r.property.CimType), r.expected) << r.what;
        EXPECT_EQ(WmiValueToVariant(*r.property.Value.get(), r.property.CimType).Type(), r.expected.Type()) << r.what;
    }
    // Arrays are refused by the scalar conversion with EVariantError; callers detect them with
    // IsWmiArray and read them through WmiArrayText instead.
    TWmiProperty array = Prop(kCimString | kArray, StrArray({L"a"}));
    EXPECT_THROW(WmiValueToVariant(*array.Value.get(), array.CimType), EVariantError);
    EXPECT_TRUE(IsWmiArray(*array.Value.get()));
    EXPECT_EQ(WmiArrayText(*array.Value.get(), array.CimType), L"a");
    // WmiArrayText applies the same unsigned reading to each element, so -1 becomes 4294967295.
    TWmiProperty uints = Prop(kCimUInt32 | kArray, I4Array({-1, 2}));
    EXPECT_EQ(WmiArrayText(*uints.Value.get(), uints.CimType), L"4294967295 2");
}

// The loop walks every type code from 0 to 110 and pins the exact integer set by number. With the
// array flag added, IsIntegerCimType must give the same answer, and the Int32 subset is checked
// separately.
TEST(WmiValues, IntegerCimTypes) {
    for (long t = 0; t <= 110; ++t) {
        const bool expected = (t >= 2 && t <= 5) || (t >= 16 && t <= 21);
        EXPECT_EQ(IsIntegerCimType(t), expected) << t;
        EXPECT_EQ(IsIntegerCimType(t | kArray), expected) << t;
        const bool int32 = t == 2 || t == 3 || (t >= 16 && t <= 20);
        EXPECT_EQ(IsInt32CimType(t), int32) << t;
    }
}

// ---- ParseCimDateTime -------------------------------------------------------------------------

TEST(WmiValues, ParseCimDateTime) {
    // The layout is yyyymmddHHMMSS.ffffff followed by a 4-character offset, 25 characters in all.
    // The sample splits into 2024-01-02 03:04:05 with 123456 microseconds and offset "+060".
    TCimDateTime parts;
    ASSERT_TRUE(ParseCimDateTime(Variant(L"20240102030405.123456+060"), parts));
    EXPECT_EQ(parts.Year, 2024);
    EXPECT_EQ(parts.Month, 1);
    EXPECT_EQ(parts.Day, 2);
    EXPECT_EQ(parts.Hour, 3);
    EXPECT_EQ(parts.Minute, 4);
    EXPECT_EQ(parts.Second, 5);
    EXPECT_EQ(parts.Microseconds, 123456);
    EXPECT_EQ(parts.UtcOffset, L"+060");

    // Parts that are not numbers give 0; the offset is taken as it stands.
    ASSERT_TRUE(ParseCimDateTime(Variant(L"2024**02030405.******-300"), parts));
    // Fields that are not digits give 0 instead of failing the parse; here the month "**" and the
    // fraction "******" both become 0.
    EXPECT_EQ(parts.Year, 2024);
    EXPECT_EQ(parts.Month, 0);
    EXPECT_EQ(parts.Day, 2);
    EXPECT_EQ(parts.Microseconds, 0);
    EXPECT_EQ(parts.UtcOffset, L"-300");

    // Kept so the loop can show that a rejected input leaves the output structure untouched.
    const TCimDateTime before = parts;
    // Offsets of 3 or 5 characters make the text 24 or 26 long and are rejected, as are null,
    // empty and the empty string.
    for (const Variant& v : {Variant(L"20240102030405.123456+06"), Variant(L"20240102030405.123456+0600"),
                             Variant::Null(), Variant(), Variant(L"")}) {
        EXPECT_FALSE(ParseCimDateTime(v, parts)) << WideToAnsi(v.ToText());
        EXPECT_EQ(parts.Year, before.Year);
        EXPECT_EQ(parts.UtcOffset, before.UtcOffset);
    }
}

// ---- ReplaceValuePlaceholder -------------------------------------------------------------------

TEST(WmiValues, ReplaceValuePlaceholder) {
    // The tests compare against texts built from the same Variant, so they hold in any locale.
    const Variant free = Variant(1234.5678);
    // This is the text for the bracketed format "1.2f", which can be attached either inside the
    // percent signs or right after them.
    const std::wstring formatted = FormatDisplayValue("1.2f", free).ToText();
    const std::wstring plain = free.ToText();
    struct Row {
        const wchar_t* placeholder;
        Variant value;
        std::wstring text, expected;
    } rows[] = {
        {L"%free%", free, L"a %FREE% b %free[1.2f]%", L"a " + plain + L" b " + formatted},
        {L"%free%", free, L"%free%[1.2f] and %Free%", formatted + L" and " + plain},
        {L"%free%", free, L"%free%[1.2f", plain + L"[1.2f"},  // no "]": plain text after the value
        {L"%free%", free, L"%free[1.2f", L"%free[1.2f"},      // neither form
        {L"%free%", free, L"no placeholder", L"no placeholder"},
        {L"%free%", free, L"", L""},
        {L"%x%", Variant(L"%x%"), L"%x%-%x%", L"%x%-%x%"},  // inserted text is not searched again
        {L"%x%", Variant(L"[1.2f]"), L"%x%%x%", L"[1.2f][1.2f]"},
        {L"%x%", Variant(true), L"<%X%>", L"<True>"},
        {L"%rowcount%", Variant(3.0), L"%rowcount% of %ROWCOUNT%", L"3 of 3"},
    };
    // The placeholder matches without regard to case, and each occurrence is replaced once.
    // Inserted text is not scanned again, so a value that itself contains "%x%" stays as it is.
    for (const Row& r : rows)
        EXPECT_EQ(ReplaceValuePlaceholder(r.placeholder, r.value, r.text), r.expected) << WideToAnsi(r.text);
}

// NullResultText is global and shared by every test. It is saved and then restored after an EXPECT
// (which does not abort), so the restore always runs.
TEST(WmiValues, ReplaceValuePlaceholderOfNull) {
    const std::wstring saved = NullResultText;
    NullResultText = L"<none>";
    // Both the exact-case and the upper-case occurrence take the null text.
    EXPECT_EQ(ReplaceValuePlaceholder(L"%p%", Variant::Null(), L"[%p%] %P%"), L"[<none>] <none>");
    NullResultText = saved;
}

// ---- WmiPickValues ------------------------------------------------------------------------------

TEST(WmiValues, PickValues) {
    // Property names are matched without regard to case, and each requested name fills the value
    // at the same index.
    TWmiObject object;
    object.push_back(Prop(kCimUInt32, I4(10), L"PageFaultsPersec"));
    object.push_back(Prop(kCimUInt64, Str(L"99"), L"Big"));
    object.push_back(Prop(kCimString, Str(L"s"), L"Text"));
    object.push_back(Prop(kCimSInt64, Str(L"-3"), L"Wide"));
    object.push_back(Prop(kCimUInt32, I4(-2), L"Wrapped"));
    object.push_back(Prop(kCimUInt16 | kArray, I4Array({1}), L"List"));

    // The entries start as "kept", so the test can tell an entry that was left alone from one that
    // was overwritten.
    std::vector<Variant> values = {Variant(L"kept"), Variant(L"kept"), Variant(L"kept")};
    // Entries 3 to 7 start as default Variants, the form a missing or refused property leaves
    // behind.
    values.resize(8);
    WmiPickValues(object, {"pagefaultspersec", "BIG", "text", "Missing", "WIDE", "wrapped", "list", "PageFaultsPerSec"},
                  values);
    EXPECT_EQ(values[0], Variant(std::int32_t(10)));
    EXPECT_EQ(values[1], Variant(L"kept"));  // uint64 leaves the entry as it was
    EXPECT_EQ(values[2], Variant(L"kept"));  // not an integer type
    EXPECT_TRUE(values[3].IsEmpty());
    EXPECT_EQ(values[4], Variant(L"-3"));    // the raw value: WMI's text of a sint64
    // The uint32 -2 widens to int64 as 2^32 - 2 = 4294967294.
    EXPECT_EQ(values[5], Variant(std::int64_t(4294967294LL)));
    EXPECT_TRUE(values[6].IsEmpty());        // arrays are not taken
    EXPECT_TRUE(values[7].IsEmpty());        // the first matching name wins
}

// ---- real queries -----------------------------------------------------------------------------

namespace {

// Each live test gets COM initialised on its thread and a log capture that is filled during the
// test and read by level.
class WmiLive : public ::testing::Test {
protected:
    // Constructed before the test body runs, so COM is ready for every WMI call in that test.
    ComInitialization com_;
    // It collects every log line of the test, so counts in a later step include lines from earlier
    // steps.
    LogCapture log_;
};

// Takes the first two characters of the Windows directory, e.g. "C:" from "C:\Windows", to query
// the drive the system lives on.
std::wstring SystemDrive() {
    wchar_t folder[MAX_PATH] = {};
    GetWindowsDirectoryW(folder, MAX_PATH);
    return std::wstring(folder, 2);  // "C:"
}

}  // namespace

// A null locator makes WMIConnect create its own locator. The empty namespace and both spellings
// of root\cimv2 must connect, which shows that namespace names match without regard to case.
TEST_F(WmiLive, ConnectsToTheDefaultAndNamedNamespaces) {
    ASSERT_TRUE(com_.ok());
    EXPECT_TRUE(CreateLocator());
    EXPECT_TRUE(WMIConnect(nullptr, L".", L""));
    EXPECT_TRUE(WMIConnect(nullptr, L".", L"root\\cimv2"));
    const ComPtr<IWbemLocator> locator = CreateLocator();
    EXPECT_TRUE(WMIConnect(locator.get(), L".", L"ROOT\\CIMV2"));
    // None of the connections may log an error.
    EXPECT_TRUE(log_.At(L"ERROR").empty());
}

// BeginWmiThread and EndWmiThread bracket the test's scope through KeptClass, so the end call runs
// even when an ASSERT leaves the block early.
TEST_F(WmiLive, AThreadThatKeepsTheLocatorClassStillGetsANewLocatorForEachConnection) {
    ASSERT_TRUE(com_.ok());
    struct KeptClass {
        KeptClass() { BeginWmiThread(); }
        ~KeptClass() { EndWmiThread(); }
    };
    {
        const KeptClass kept;
        const ComPtr<IWbemLocator> first = CreateLocator();
        const ComPtr<IWbemLocator> second = CreateLocator();
        ASSERT_TRUE(first);
        ASSERT_TRUE(second);
        // The two locators are distinct objects even while the class is kept for the thread.
        EXPECT_NE(first.get(), second.get()) << "a locator of its own for each connection";
        EXPECT_TRUE(WMIConnect(nullptr, L".", L"root\\cimv2"));
        EXPECT_TRUE(WMIConnect(second.get(), L".", L"root\\cimv2"));
    }
    // After the end the thread looks the class up for each locator again.
    EXPECT_TRUE(CreateLocator());
    EXPECT_TRUE(log_.At(L"ERROR").empty());
}

// Where the collection asks WMI: the connection is made on a thread of its own, and its
// services serve the asking thread.
TEST_F(WmiLive, ConnectsAndQueriesFromTheMultithreadedApartment) {
    // The connection, the query and every COM object live and die inside the worker thread, which
    // initialises its own multithreaded apartment. An ASSERT there only leaves the lambda, so the
    // caption stays empty and the check after join reports the failure.
    std::wstring caption;
    std::thread([&caption] {
        const ComInitialization com(COINIT_MULTITHREADED);
        ASSERT_TRUE(com.ok());
        const ComPtr<IWbemServices> services = WMIConnect(nullptr, L".", L"root\\cimv2");
        ASSERT_TRUE(services);
        const ComPtr<IEnumWbemClassObject> objects = WmiExecQuery(services.get(), "select * from Win32_OperatingSystem");
        ComPtr<IWbemClassObject> object;
        ASSERT_TRUE(WmiNextObject(objects.get(), object));
        TWmiProperty property;
        ASSERT_TRUE(WmiGetProperty(object.get(), L"Caption", property));
        // WmiPropertyToText yields wide text, so the caption needs no conversion.
        caption = WmiPropertyToText(property);
    }).join();
    EXPECT_FALSE(caption.empty());
    EXPECT_TRUE(log_.At(L"ERROR").empty());
}

// A failed connection returns an empty pointer and writes exactly one error line.
TEST_F(WmiLive, UnknownNamespaceIsLoggedAndGivesNothing) {
    EXPECT_FALSE(WMIConnect(nullptr, L".", L"root\\NoSuchNamespace"));
    const auto errors = log_.At(L"ERROR");
    ASSERT_EQ(errors.size(), 1u);
    // The line starts with "WMIConnect: " followed by the shared ErrorText prefix.
    EXPECT_EQ(errors[0].rfind(L"WMIConnect: " + ErrorText, 0), 0u) << WideToAnsi(errors[0]);
    // The HRESULT appears in upper-case hexadecimal within the line.
    EXPECT_NE(errors[0].find(L"0x8004100E"), std::wstring::npos) << WideToAnsi(errors[0]);
}

// A statement WMI refuses makes WmiExecQuery throw EOleError. FAIL() runs only when no exception
// arrives.
TEST_F(WmiLive, RefusedStatementRaisesInvalidStatement) {
    const ComPtr<IWbemServices> services = WMIConnect(nullptr, L".", L"root\\cimv2");
    ASSERT_TRUE(services);
    try {
        WmiExecQuery(services.get(), "select from where");
        FAIL() << "no error";
    } catch (const EOleError& e) {
        // The message is WMI's own description, double space included.
        EXPECT_EQ(e.Message(), L"Invalid statement.  Please resubmit.");
    }
}

// DeviceID identifies a logical disk, so the query yields exactly one object; the last step checks
// this.
TEST_F(WmiLive, ReadsPropertiesWithTheirCimTypes) {
    const ComPtr<IWbemServices> services = WMIConnect(nullptr, L".", L"root\\cimv2");
    ASSERT_TRUE(services);
    const ComPtr<IEnumWbemClassObject> objects =
        WmiExecQuery(services.get(), "select * from Win32_LogicalDisk where DeviceID='" + WideToAnsi(SystemDrive()) + "'");
    ComPtr<IWbemClassObject> object;
    ASSERT_TRUE(WmiNextObject(objects.get(), object));
    // Types stay 0 unless the property is seen, so a missing property fails the checks below.
    long sizeType = 0, driveType = 0, nameType = 0;
    for (const TWmiProperty& p : WmiReadProperties(object.get())) {
        if (p.Name == L"Size") sizeType = p.CimType;
        if (p.Name == L"DriveType") driveType = p.CimType;
        if (p.Name == L"DeviceID" || p.Name == L"DeviceId") nameType = p.CimType;
    }
    EXPECT_EQ(sizeType, kCimUInt64);
    EXPECT_EQ(driveType, kCimUInt32);
    EXPECT_EQ(nameType, kCimString);
    TWmiProperty property;
    // The lookup matches a lower-case name; DriveType 3 is the DRIVE_FIXED value that
    // QueryStrGivesTheFirstObjectsProperty compares against.
    EXPECT_TRUE(WmiGetProperty(object.get(), L"drivetype", property));
    EXPECT_EQ(WmiPropertyToString(property), "3");
    // The failed lookup returns false and leaves the property from the previous successful call as
    // it was.
    EXPECT_FALSE(WmiGetProperty(object.get(), L"NoSuchProperty", property));
    EXPECT_EQ(property.Name, L"drivetype");  // a missing property leaves the output alone
    // The enumerator has no second object, so WmiNextObject reports false.
    ComPtr<IWbemClassObject> second;
    EXPECT_FALSE(WmiNextObject(objects.get(), second));
}

// The expected file system name comes from the volume itself and not from WMI.
TEST_F(WmiLive, QueryStrGivesTheFirstObjectsProperty) {
    const std::wstring drive = SystemDrive();
    wchar_t fileSystem[MAX_PATH] = {};
    ASSERT_TRUE(GetVolumeInformationW((drive + L"\\").c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem,
                                      MAX_PATH));
    const std::string statement = "select * from Win32_LogicalDisk where DeviceID='" + WideToAnsi(drive) + "'";
    std::string text = "old";
    std::int32_t value = 7;
    // The property name is given in lower case; the value output is reset to 0 because a string
    // has no integer.
    WmiQueryStr("root\\cimv2", statement, "filesystem", text, value);  // WMI's lookup ignores case
    EXPECT_EQ(text, WideToAnsi(fileSystem));
    EXPECT_EQ(value, 0);  // a string has no integer value

    // An integer property fills both outputs, the text "3" and the value DRIVE_FIXED.
    WmiQueryStr("root\\cimv2", statement, "DriveType", text, value);
    EXPECT_EQ(text, "3");
    EXPECT_EQ(value, DRIVE_FIXED);

    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    // The first processor object's count is compared with the native system information.
    WmiQueryStr("root\\cimv2", "select * from Win32_Processor", "NumberOfLogicalProcessors", text, value);
    EXPECT_EQ(value, static_cast<std::int32_t>(info.dwNumberOfProcessors));
    EXPECT_EQ(text, std::to_string(info.dwNumberOfProcessors));

    // Each of the three calls logs one DATA line carrying its text.
    const auto data = log_.At(L"DATA");
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0], L"WmiQueryStr: " + std::wstring(fileSystem));
    EXPECT_TRUE(log_.At(L"ERROR").empty());
}

// A Size over 2^31 - 1 cannot go into the int32 output. The call sets the value to 0, logs one
// error ending in " : " and the text, and still logs the DATA line.
TEST_F(WmiLive, QueryStrOfAUint64TooLargeForItsIntegerLogsAndKeepsTheText) {
    // The disk's size in bytes, as WMI's text (the platform's figure may differ from
    // the volume's own, so only its form and range are checked).
    std::string text;
    std::int32_t value = 7;
    WmiQueryStr("root\\cimv2", "select * from Win32_LogicalDisk where DeviceID='" + WideToAnsi(SystemDrive()) + "'",
                "Size", text, value);
    // The text must parse as a 64-bit integer larger than the int32 maximum, which shows the value
    // is a real size that overflowed.
    std::int64_t size = 0;
    ASSERT_TRUE(TryTextToInt64(AnsiToWide(text), size)) << text;
    ASSERT_GT(size, 0x7FFFFFFFLL);
    EXPECT_EQ(value, 0);
    const auto errors = log_.At(L"ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(L"WmiQueryStr: " + ErrorText, 0), 0u);
    EXPECT_NE(errors[0].find(L" : " + AnsiToWide(text)), std::wstring::npos);
    EXPECT_EQ(log_.Count(L"DATA", L"WmiQueryStr: " + AnsiToWide(text)), 1);
}

// Logged lines accumulate over the whole test, so each count below includes the steps before it.
TEST_F(WmiLive, QueryStrWithoutObjectOrConnection) {
    std::string text = "old";
    std::int32_t value = 7;
    // No object: both outputs are reset, the DATA line is still written, and no error is logged.
    WmiQueryStr("root\\cimv2", "select * from Win32_NoSuchClass", "Caption", text, value);
    EXPECT_EQ(text, "");
    EXPECT_EQ(value, 0);
    EXPECT_EQ(log_.Count(L"DATA", L"WmiQueryStr: "), 1);
    EXPECT_TRUE(log_.At(L"ERROR").empty());

    // A missing property also empties the text and logs a DATA line.
    WmiQueryStr("root\\cimv2", "select * from Win32_Processor", "NoSuchProperty", text, value);
    EXPECT_EQ(text, "");
    EXPECT_EQ(log_.Count(L"DATA", L"WmiQueryStr: "), 2);

    // The outputs are reset to non-empty values so the next step has to clear them again.
    text = "old";
    value = 7;
    // The failed connection writes only WMIConnect's error, with no DATA line.
    WmiQueryStr("root\\NoSuchNamespace", "select * from Win32_Processor", "Caption", text, value);
    EXPECT_EQ(text, "");
    EXPECT_EQ(value, 0);
    EXPECT_EQ(log_.Count(L"DATA", L"WmiQueryStr: "), 2);  // a failed connection ends it at once
    ASSERT_EQ(log_.At(L"ERROR").size(), 1u);
    EXPECT_EQ(log_.At(L"ERROR")[0].rfind(L"WMIConnect: ", 0), 0u);

    // A refused statement is logged by WmiQueryStr itself, and a DATA line still follows.
    WmiQueryStr("root\\cimv2", "select from", "Caption", text, value);
    EXPECT_EQ(log_.Count(L"ERROR", L"WmiQueryStr: " + ErrorText + L"Invalid statement.  Please resubmit. : "), 1);
    EXPECT_EQ(log_.Count(L"DATA", L"WmiQueryStr: "), 3);
}

// The vector is resized to one entry per requested name; existing entries are kept unless a value
// replaces them.
TEST_F(WmiLive, QueryValTakesIntegerPropertiesOfTheFirstObject) {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    std::vector<Variant> values = {Variant(L"kept")};
    // Names match without regard to case. "FileSystem" is a string and "Missing" is absent, so
    // both stay as default Variants.
    WmiQueryVal("root\\cimv2", "select * from Win32_LogicalDisk where DeviceID='" + WideToAnsi(SystemDrive()) + "'",
                {"SIZE", "drivetype", "FileSystem", "Missing"}, values);
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0], Variant(L"kept"));  // uint64: left as it was
    EXPECT_EQ(values[1], Variant(std::int32_t(DRIVE_FIXED)));
    EXPECT_TRUE(values[2].IsEmpty());
    EXPECT_TRUE(values[3].IsEmpty());

    // With an empty vector, the single requested name makes it one entry long.
    values.clear();
    WmiQueryVal("root\\cimv2", "select * from Win32_Processor", {"numberoflogicalprocessors"}, values);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].ToInt64(), static_cast<std::int64_t>(info.dwNumberOfProcessors));
    EXPECT_TRUE(log_.At(L"ERROR").empty());
}

TEST_F(WmiLive, QueryValFailures) {
    // It starts longer than the name list, to show the resize down to two.
    std::vector<Variant> values = {Variant(L"a"), Variant(L"b"), Variant(L"c")};
    WmiQueryVal("root\\cimv2", "select from", {"x", "y"}, values);
    // A refused statement still resizes to the name count and keeps the first two entries.
    EXPECT_EQ(values, (std::vector<Variant>{Variant(L"a"), Variant(L"b")}));
    // WmiQueryVal logs the error itself, prefixed by its own name and ErrorText.
    EXPECT_EQ(log_.Count(L"ERROR", L"WmiQueryVal: " + ErrorText + L"Invalid statement.  Please resubmit."), 1);

    // A failed connection resizes too, here to one entry, and adds only WMIConnect's error line.
    WmiQueryVal("root\\NoSuchNamespace", "select * from Win32_Processor", {"x"}, values);
    EXPECT_EQ(values.size(), 1u);
    ASSERT_EQ(log_.At(L"ERROR").size(), 2u);
    EXPECT_EQ(log_.At(L"ERROR")[1].rfind(L"WMIConnect: ", 0), 0u);

    // A query that yields no object resizes the vector and logs no error.
    WmiQueryVal("root\\cimv2", "select * from Win32_Volume", {"x", "y"}, values);  // no object
    EXPECT_EQ(values.size(), 2u);
    EXPECT_EQ(log_.At(L"ERROR").size(), 2u);
}

// ---- WMI items: objects to rows and lines ---------------------------------------------------

namespace {

// Serves copies of the fixture objects and counts how many were read.
struct Source {
    // The objects are copied out one by one, so the fixtures stay unchanged for later checks.
    std::vector<TWmiObject> objects;
    // Counts the objects handed out; tests use it to prove that reading stopped early.
    std::size_t read = 0;
    // The returned source captures this, so the Source must outlive every call to it.
    TWmiObjectSource Next() {
        return [this](TWmiObject& o) {
            // Once all objects are served, it reports false to mark the end.
            if (read >= objects.size()) return false;
            o = objects[read++];
            return true;
        };
    }
};

// A minimal object with a string Name and a uint32 Size, in that order.
TWmiObject Disk(const wchar_t* name, long size) {
    TWmiObject o;
    o.push_back(Prop(kCimString, Str(name), L"Name"));
    o.push_back(Prop(kCimUInt32, I4(size), L"Size"));
    return o;
}

}  // namespace

// The row count is given as 3 and is repeated for each row in the display, joined by "|".
TEST(WmiItems, RowCountOnEveryLine) {
    Source src{{Disk(L"A", 1), Disk(L"B", 2), Disk(L"C", 3)}};
    TItemData data;
    EXPECT_EQ(WmiObjectsToDisplay(L"%rowcount%", 3, -1, src.Next(), data), L"3|3|3");
    // "Row Count" comes first, then the properties in object order.
    EXPECT_EQ(data.Names, (TWideStringArray{L"Row Count", L"Name", L"Size"}));
    ASSERT_EQ(data.Data.size(), 3u);
    // The row count stays an int32, while the uint32 Size becomes a double, 2.0.
    EXPECT_EQ(data.Data[1], (TVarArray{Variant(std::int32_t(3)), Variant(L"B"), Variant(2.0)}));
}

// Integers turn into doubles before formatting. The uint32 -1 becomes 4294967295.0 and uint64 text
// is parsed into a double.
TEST(WmiItems, IntegersBecomeDoublesAndTakeFormats) {
    TWmiObject o;
    o.push_back(Prop(kCimUInt32, I4(-1), L"Big"));
    o.push_back(Prop(kCimUInt64, Str(L"12345"), L"Wide"));
    o.push_back(Prop(kCimUInt64, Str(L"junk"), L"Bad"));
    o.push_back(Prop(kCimReal32, R4(0.5f), L"Half"));
    o.push_back(Prop(kCimBoolean, Bool(true), L"Flag"));
    Source src{{o}};
    TItemData data;
    // With no row count given (nullopt), no "Row Count" column appears.
    const std::wstring text =
        WmiObjectsToDisplay(L"%big% %Wide[1.1f]% %bad% %half% %flag%", std::nullopt, -1, src.Next(), data);
    // The expected text uses the same formatter, so the check holds under any locale.
    const std::wstring wide = FormatDisplayValue("1.1f", Variant(12345.0)).ToText();
    // Text that does not parse as a number becomes null and is shown as NullResultText; the
    // boolean reads "True".
    EXPECT_EQ(text, Variant(4294967295.0).ToText() + L" " + wide + L" " + NullResultText + L" " +
                        Variant(0.5).ToText() + L" True");
    ASSERT_EQ(data.Data.size(), 1u);
    EXPECT_EQ(data.Data[0], (TVarArray{Variant(4294967295.0), Variant(12345.0), Variant::Null(), Variant(0.5),
                                       Variant(true)}));
    EXPECT_EQ(data.Names, (TWideStringArray{L"Big", L"Wide", L"Bad", L"Half", L"Flag"}));
}

TEST(WmiItems, NumbersGoIntoACalculationWithADecimalPointInADecimalCommaLocale) {
    // The locale uses a decimal comma with a dot for thousands, to show which output follows the
    // locale and which does not.
    NumberFormat comma;
    comma.DecimalSeparator = L',';
    comma.ThousandSeparator = L'.';
    // This changes a global setting; it is restored from the system before the checks run.
    SetLocaleNumberFormat(comma);
    // Inside {{ }} every number is written with a decimal point whatever the locale. "2,5" held as
    // text turns into 2.5, the K format turns 2500 into 2.5, 1e-7 is written without an exponent,
    // and non-numeric text like an address stays as it is.
    TWmiObject o;
    o.push_back(Prop(kCimString, Str(L"2,5"), L"Text"));        // a number held as text
    o.push_back(Prop(kCimReal64, R8(2.5), L"Real"));
    o.push_back(Prop(kCimUInt32, I4(2500), L"Clock"));
    o.push_back(Prop(kCimString, Str(L"10.0.0.1"), L"Address"));
    o.push_back(Prop(kCimReal64, R8(1234.5), L"Large"));
    o.push_back(Prop(kCimReal64, R8(1e-7), L"Tiny"));
    Source src{{o}};
    TItemData data;
    const std::wstring text = WmiObjectsToDisplay(
        L"{{%Text%*2}} {{%Real%*2}} {{%Real[1.1f]%*2}} {{%Clock%[1.1K]*2}} %Text% {{%Address%}} "
        L"{{%Large[1.1n]%}} %Large[1.1n]% {{%Tiny%}}",
        std::nullopt, -1, src.Next(), data);
    // Persian: "/" before the decimals.
    comma.DecimalSeparator = L'/';
    // The slash separator shows that the decimal point inside {{ }} is not just the comma swapped
    // out.
    comma.ThousandSeparator = L',';
    SetLocaleNumberFormat(comma);
    Source persian{{o}};
    // The same data is reused; outside braces the formatted 2.5 shows the slash, "2/5".
    const std::wstring slash = WmiObjectsToDisplay(L"{{%Real[1.1f]%*2}} %Real[1.1f]%", std::nullopt, -1, persian.Next(), data);
    // Restores the system's number format before any expectation, so later tests run in the real
    // locale.
    RefreshLocaleNumberFormat();
    // Outside braces the locale applies: the text "2,5" is shown unchanged and the n format groups
    // 1234.5 as "1.234,5".
    EXPECT_EQ(text, L"{{2.5*2}} {{2.5*2}} {{2.5*2}} {{2.5*2}} 2,5 {{10.0.0.1}} {{1234.5}} 1.234,5 {{0.0000001}}");
    EXPECT_EQ(slash, L"{{2.5*2}} 2/5");
}

TEST(WmiItems, DateTimePartsAndNull) {
    // A 25-character datetime splits into _year, _month, _day, _hour, _minute, _second, _msecond
    // and _utcoffset entries, placed before the whole value.
    TWmiObject o;
    o.push_back(Prop(kCimDateTime, Str(L"20240102030405.123456+060"), L"InstallDate"));
    o.push_back(Prop(kCimDateTime, Str(L"20240102030405.123456+00"), L"Short"));  // 24 characters: not split
    o.push_back(Prop(kCimString, Null(), L"Missing"));
    Source src{{o}};
    TItemData data;
    // Part suffixes match without regard to case. _msecond carries all six fractional digits,
    // 123456, and a property that was not split leaves its placeholder in the text.
    const std::wstring text = WmiObjectsToDisplay(
        L"%InstallDate_year%-%installdate_month%-%InstallDate_day% %InstallDate_hour%:%InstallDate_minute%:"
        L"%InstallDate_second%.%InstallDate_msecond% %InstallDate_utcoffset% / %InstallDate% / %Short_year% / %Missing%",
        std::nullopt, -1, src.Next(), data);
    EXPECT_EQ(text, L"2024-1-2 3:4:5.123456 +060 / 20240102030405.123456+060 / %Short_year% / " + NullResultText);
    // Only the well-formed datetime gets part columns; "Short" keeps a single column.
    EXPECT_EQ(data.Names,
              (TWideStringArray{L"InstallDate_year", L"InstallDate_month", L"InstallDate_day", L"InstallDate_hour",
                                L"InstallDate_minute", L"InstallDate_second", L"InstallDate_msecond",
                                L"InstallDate_utcoffset", L"InstallDate", L"Short", L"Missing"}));
    ASSERT_EQ(data.Data.size(), 1u);
    EXPECT_EQ(data.Data[0],
              (TVarArray{Variant(std::int32_t(2024)), Variant(std::int32_t(1)), Variant(std::int32_t(2)),
                         Variant(std::int32_t(3)), Variant(std::int32_t(4)), Variant(std::int32_t(5)),
                         Variant(std::int32_t(123456)), Variant(L"+060"), Variant(L"20240102030405.123456+060"),
                         Variant(L"20240102030405.123456+00"), Variant::Null()}));
}

// Each row gives a maxRows value, the rows expected and the display. 0 still takes one row, -1
// means no limit, and 9 is capped by the five objects available.
TEST(WmiItems, MaxRows) {
    struct Row {
        std::int32_t maxRows;
        std::size_t rows;
        std::wstring text;
    } rows[] = {{2, 2, L"A|B"}, {0, 1, L"A"}, {1, 1, L"A"}, {-1, 5, L"A|B|C|D|E"}, {9, 5, L"A|B|C|D|E"}};
    // Each row gets a fresh source because the previous one is used up.
    for (const Row& r : rows) {
        Source src{{Disk(L"A", 1), Disk(L"B", 2), Disk(L"C", 3), Disk(L"D", 4), Disk(L"E", 5)}};
        TItemData data;
        EXPECT_EQ(WmiObjectsToDisplay(L"%Name%", std::nullopt, r.maxRows, src.Next(), data), r.text) << r.maxRows;
        EXPECT_EQ(data.Data.size(), r.rows) << r.maxRows;
        // Reading stops as soon as the limit is reached, so the object count equals the row count.
        EXPECT_EQ(src.read, r.rows) << r.maxRows;  // no further object is read
    }
    // An empty source yields an empty display and neither names nor rows.
    Source none;
    TItemData data;
    EXPECT_EQ(WmiObjectsToDisplay(L"%rowcount%", 0, -1, none.Next(), data), L"");
    EXPECT_TRUE(data.Data.empty());
    EXPECT_TRUE(data.Names.empty());
}

TEST(WmiItems, ArrayPropertiesFailOnlyWhenNamed) {
    // An array property is stored in the row as its space-joined text but cannot be shown in a
    // display line.
    TWmiObject o;
    o.push_back(Prop(kCimString, Str(L"x"), L"Name"));
    o.push_back(Prop(kCimString | kArray, StrArray({L"a", L"b"}), L"List"));
    {
        // Two copies of the object give two rows joined by "|".
        Source src{{o, o}};
        TItemData data;
        EXPECT_EQ(WmiObjectsToDisplay(L"%Name%", std::nullopt, -1, src.Next(), data), L"x|x");
        ASSERT_EQ(data.Data.size(), 2u);
        // The array lands in the row as "a b" even though the line does not name it.
        EXPECT_EQ(data.Data[0], (TVarArray{Variant(L"x"), Variant(L"a b")}));
    }
    // Naming the array in any form, plain, with a format or with trailing brackets, throws
    // EVariantError from WmiObjectsToDisplay.
    for (const wchar_t* line : {L"%Name% %list%", L"%List[1.2f]%", L"%List%[s]"}) {
        Source src{{o, o}};
        TItemData data;
        EXPECT_THROW(WmiObjectsToDisplay(line, std::nullopt, -1, src.Next(), data), EVariantError) << WideToAnsi(line);
        // The throw comes during the first object, so the second is never reached.
        ASSERT_EQ(data.Data.size(), 1u);  // the row begun so far stays
        // Its names stand over its values, the failed property's included.
        EXPECT_EQ(data.Names, (TWideStringArray{L"Name", L"List"})) << WideToAnsi(line);
        // Names and values stay the same length, so a partial row still lines up column by column.
        EXPECT_EQ(data.Names.size(), data.Data[0].size()) << WideToAnsi(line);
    }
    // With the row count and a split datetime before the failing property.
    TWmiObject dated;
    // With the row count and split datetime columns before it, the failing property must still be
    // last and aligned.
    dated.push_back(Prop(kCimDateTime, Str(L"20240102030405.123456+060"), L"When"));
    dated.push_back(Prop(kCimString | kArray, StrArray({L"a"}), L"List"));
    Source src{{dated}};
    TItemData data;
    // A row count of 1 adds the "Row Count" column ahead of the datetime parts.
    EXPECT_THROW(WmiObjectsToDisplay(L"%rowcount% %List%", 1, -1, src.Next(), data), EVariantError);
    ASSERT_EQ(data.Data.size(), 1u);
    EXPECT_EQ(data.Names.size(), data.Data[0].size());
    EXPECT_EQ(data.Names.back(), L"List");
}

// The display line goes through the 8-bit code page, so é survives and the CJK character becomes
// "?".
TEST(WmiItems, LinesPassThroughThe8BitCodePage) {
    TWmiObject o;
    o.push_back(Prop(kCimString, Str(L"caf\u00E9 \u4E2D"), L"Name"));
    Source src{{o}};
    TItemData data;
    // The row keeps the full text; only the display line is narrowed.
    EXPECT_EQ(WmiObjectsToDisplay(L"%Name%", std::nullopt, -1, src.Next(), data), L"caf\u00E9 ?");
    EXPECT_EQ(data.Data[0][0], Variant(L"caf\u00E9 \u4E2D"));  // the row keeps WMI's text
}

// Per the table, values from 50000 through 59999 choose Win32_DisplayControllerConfiguration, and
// every other value, 0 and negatives included, chooses Win32_VideoController.
TEST(WmiItems, DisplayControllerStatement) {
    struct Row {
        std::int64_t version;
        const char* cls;
    } rows[] = {{51000, "Win32_DisplayControllerConfiguration"}, {50000, "Win32_DisplayControllerConfiguration"},
                {59999, "Win32_DisplayControllerConfiguration"}, {60000, "Win32_VideoController"},
                {61000, "Win32_VideoController"}, {100000, "Win32_VideoController"},
                {0, "Win32_VideoController"}, {-10000, "Win32_VideoController"}};
    // The version is passed as a currency-count Variant, the same form GetOsCurrentVersion
    // supplies in the live test below.
    for (const Row& r : rows)
        EXPECT_EQ(DisplayControllerStatement(Variant::FromCurrencyCount(r.version)), std::string("select * from ") + r.cls)
            << r.version;
}

// ---- WMI items against the platform --------------------------------------------------------------

namespace {

// Holds what a gather procedure writes.
struct Gathered {
    TItemData data;
    // Preset, so a test can tell whether the procedure wrote a display.
    std::wstring display = L"leftover";
};

// Seeds names and rows with "old" entries, so tests can see that the procedure replaces or clears
// them.
Gathered RunWmiItem(TGatherProc proc, std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> options) {
    Gathered g;
    g.data.Names = {L"old"};
    g.data.Data = {{Variant(L"old")}};
    // OptionsOf turns the name/value pairs into the option list the procedure reads.
    proc(OptionsOf(options), g.data, g.display);
    return g;
}

}  // namespace

// The query is given as a bare class name and the display mixes a property with the row count
// placeholder.
TEST_F(WmiLive, CustomWmiCountsAndFillsProperties) {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    const Gathered g = RunWmiItem(GetCustomWMI, {{L"query", L"Win32_Processor"},
                                                 {L"namespace", L"root\\cimv2"},
                                                 {L"lid", L"cpu"},
                                                 {L"display", L"%NumberOfLogicalProcessors% of %ROWCOUNT%"}});
    ASSERT_FALSE(g.data.Data.empty());
    const std::wstring count = std::to_wstring(g.data.Data.size());
    // Only the first display line is compared; rows are joined by "|".
    EXPECT_EQ(g.display.substr(0, g.display.find(L'|')), std::to_wstring(info.dwNumberOfProcessors) + L" of " + count);
    // Using %ROWCOUNT% puts "Row Count" first among the names.
    EXPECT_EQ(g.data.Names.front(), L"Row Count");
    // The lid option appears in the DATA line together with the final display.
    EXPECT_EQ(log_.Count(L"DATA", L"GetCustomWMI: lid:cpu Result: " + g.display), 1);
    EXPECT_TRUE(log_.At(L"ERROR").empty());
}

// %wmiclass% in the query is replaced by the variable's value before it goes to WMI.
TEST_F(WmiLive, CustomWmiDefaultDisplayAndVariablesInTheQuery) {
    SetVariable(L"wmiclass", L"Win32_LogicalDisk");
    // With no display option, each row shows the row count, e.g. "3|3|3" for three disks.
    const Gathered all = RunWmiItem(GetCustomWMI, {{L"query", L"%wmiclass%"}});
    ASSERT_FALSE(all.data.Data.empty());
    const std::wstring n = std::to_wstring(all.data.Data.size());
    std::wstring expected;
    for (std::size_t i = 0; i < all.data.Data.size(); ++i) expected += (i ? L"|" : L"") + n;
    EXPECT_EQ(all.display, expected);

    // The expanded variable works inside a fuller query with a where clause.
    const Gathered drive = RunWmiItem(
        GetCustomWMI,
        {{L"query", (L"%wmiclass% where DeviceID='" + SystemDrive() + L"'").c_str()}, {L"display", L"%DeviceID%:%DriveType%"}});
    EXPECT_EQ(drive.display, SystemDrive() + L":3");
    ASSERT_EQ(drive.data.Data.size(), 1u);
    // The variables are global; clearing them keeps the next test from seeing wmiclass.
    UserVariables.Clear();
}

// InstallDate gets split into parts automatically; the display uses "|" to give three lines for
// the single row.
TEST_F(WmiLive, CustomWmiDateTimeOfTheOperatingSystem) {
    const Gathered g = RunWmiItem(GetCustomWMI, {{L"query", L"Win32_OperatingSystem"},
                                                 {L"display", L"%InstallDate_year%|%InstallDate%|%BuildNumber%"}});
    ASSERT_EQ(g.data.Data.size(), 1u);
    TWideStringArray lines;
    SplitDisplayLine(g.display, lines);
    ASSERT_EQ(lines.size(), 3u);
    // The unsplit datetime keeps its 25-character WMI form, and _year must be its first four
    // characters.
    EXPECT_EQ(lines[1].size(), 25u);
    EXPECT_EQ(lines[0], lines[1].substr(0, 4));
    // The version call is deprecated, so its warning is silenced around this one call only.
    OSVERSIONINFOW version{sizeof version};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ASSERT_TRUE(GetVersionExW(&version));
#pragma GCC diagnostic pop
    // BuildNumber must agree with the build that the version call reports.
    EXPECT_EQ(lines[2], std::to_wstring(version.dwBuildNumber));
}

// Logged lines accumulate over the test, so the counts below include earlier steps.
TEST_F(WmiLive, CustomWmiFailures) {
    // The refused query leaves no rows and an empty display; the lid appears in both the error and
    // the DATA line.
    const Gathered bad = RunWmiItem(GetCustomWMI, {{L"query", L"where where"}, {L"lid", L"L1"}});
    EXPECT_EQ(bad.display, L"");
    EXPECT_TRUE(bad.data.Data.empty());
    EXPECT_EQ(log_.Count(L"ERROR", L"GetCustomWMI: lid: L1 " + ErrorText + L"Invalid statement.  Please resubmit. Result: "),
              1);
    EXPECT_EQ(log_.Count(L"DATA", L"GetCustomWMI: lid:L1 Result: "), 1);

    // A failed connection clears the seeded names and rows and adds only WMIConnect's error, with
    // no new DATA line.
    const Gathered nowhere = RunWmiItem(GetCustomWMI, {{L"query", L"Win32_Processor"}, {L"namespace", L"root\\Nowhere"}});
    EXPECT_EQ(nowhere.display, L"");
    EXPECT_TRUE(nowhere.data.Data.empty());
    EXPECT_TRUE(nowhere.data.Names.empty());
    EXPECT_EQ(log_.At(L"ERROR").size(), 2u);  // only WMIConnect's line
    EXPECT_EQ(log_.At(L"DATA").size(), 1u);

    // A class with no objects gives an empty display and no rows.
    const Gathered empty = RunWmiItem(GetCustomWMI, {{L"query", L"Win32_NoSuchClass"}});
    EXPECT_EQ(empty.display, L"");
    EXPECT_TRUE(empty.data.Data.empty());
}

// The same statement goes through WmiQueryStr, so the item's caption can be checked against WMI's
// own answer.
TEST_F(WmiLive, DisplayControllerIsTheVideoControllersCaption) {
    std::string caption;
    std::int32_t unused = 0;
    WmiQueryStr("root\\cimv2", DisplayControllerStatement(GetOsCurrentVersion()), "Caption", caption, unused);
    ASSERT_FALSE(caption.empty());
    // %1 in the display stands for the caption.
    const Gathered g = RunWmiItem(GetDisplayController, {{L"display", L"[%1]"}});
    EXPECT_EQ(g.display, L"[" + AnsiToWide(caption) + L"]");
    EXPECT_EQ(g.data.Names, TWideStringArray{L"display controller"});
    EXPECT_EQ(g.data.Data, TDataArray{{Variant(AnsiToWide(caption))}});
    // The DATA line carries the finished display.
    EXPECT_EQ(log_.Count(L"DATA", L"Display Controller: " + g.display), 1);
}

// ---- DISKIO samples ------------------------------------------------------------------------------

TEST(WmiDiskIo, SamplesMoveToPreviousOnEachStore) {
    // The samples are global; clearing them first keeps earlier tests from leaking entries in.
    ClearDiskIoSamples();
    // The first store for a name sets the previous values equal to the current ones, so no rate
    // comes out yet.
    StoreDiskIoSample("C:", 100, 200, 5000);
    StoreDiskIoSample("D:", 1, 2, 5000);
    ASSERT_EQ(DiskIoSamples().size(), 2u);
    const DiskIo::TDiskItem& c = DiskIoSamples()[0];
    EXPECT_EQ(c.BytesRead, 100);
    EXPECT_EQ(c.PrevBytesRead, 100);
    EXPECT_EQ(c.Tick, 5000u);
    EXPECT_EQ(c.PrevTick, 5000u);
    std::int64_t r = -1, w = -1;
    EXPECT_FALSE(DiskIoRates(c, r, w));  // the first sample gives no rate

    // Storing again under a known name moves the current values into the previous ones.
    StoreDiskIoSample("C:", 5100, 1200, 7500);
    // "c:" is a new entry, so the list grows to three.
    StoreDiskIoSample("c:", 9, 9, 7500);  // names compare exactly
    ASSERT_EQ(DiskIoSamples().size(), 3u);
    const DiskIo::TDiskItem& c2 = DiskIoSamples()[0];
    EXPECT_EQ(c2.PrevBytesRead, 100);
    EXPECT_EQ(c2.BytesRead, 5100);
    EXPECT_EQ(c2.PrevBytesWritten, 200);
    EXPECT_EQ(c2.BytesWritten, 1200);
    EXPECT_EQ(c2.PrevTick, 5000u);
    EXPECT_EQ(c2.Tick, 7500u);
    // Reads gave 5000 bytes over 2500 ms, 2000 per second; writes gave 1000 bytes, 400 per second.
    ASSERT_TRUE(DiskIoRates(c2, r, w));
    EXPECT_EQ(r, 2000);  // 5000 bytes in 2500 ms
    EXPECT_EQ(w, 400);

    // The drive's counters started again: no rate for that step, the next from the new values.
    StoreDiskIoSample("C:", 300, 1300, 10000);
    // The outputs are preset to -1 to show that a refused rate leaves them untouched.
    r = w = -1;
    EXPECT_FALSE(DiskIoRates(DiskIoSamples()[0], r, w));
    EXPECT_EQ(r, -1);
    EXPECT_EQ(w, -1);
    // From the reset values, 2000 read bytes and 1000 written bytes over 2000 ms give 1000 and 500
    // per second.
    StoreDiskIoSample("C:", 2300, 2300, 12000);
    ASSERT_TRUE(DiskIoRates(DiskIoSamples()[0], r, w));
    EXPECT_EQ(r, 1000);
    EXPECT_EQ(w, 500);
    // Clearing at the end keeps the global list empty for other tests.
    ClearDiskIoSamples();
    EXPECT_TRUE(DiskIoSamples().empty());
}

// Bytes per second over the milliseconds between the samples, the remainder dropped.
TEST(WmiDiskIo, Rates) {
    // The last rows use values where a plain 64-bit multiply by 1000 would overflow, so the
    // expected figures demand arithmetic that stays in range.
    constexpr std::int64_t kMax = INT64_MAX;
    constexpr std::int64_t k2p62 = std::int64_t{1} << 62;
    struct Row {
        const char* what;
        std::uint32_t prevTick, tick;
        std::int64_t prevRead, read, prevWritten, written;
        bool ok;
        std::int64_t readRate, writeRate;
    } rows[] = {
        {"1000 ms are too few", 0, 1000, 0, 1000, 0, 0, false, 0, 0},
        {"1001 ms", 0, 1001, 0, 1000, 0, 0, true, 999, 0},
        {"1999 ms", 0, 1999, 0, 1000, 0, 0, true, 500, 0},
        {"2000 ms", 0, 2000, 0, 1000, 0, 0, true, 500, 0},
        {"2500 ms are 2.5 seconds", 0, 2500, 0, 1000, 0, 5000, true, 400, 2000},
        {"3000 ms", 0, 3000, 0, 1000, 0, 0, true, 333, 0},
        {"the same tick", 10, 10, 0, 5, 0, 0, false, 0, 0},
        {"the tick counter wrapped: 2000 ms lie between", 0xFFFFFE0Cu, 1500, 0, 2000, 0, 0, true, 1000, 0},
        {"the read counter went back", 0, 4000, 4000, 0, 0, 4000, false, 0, 0},
        {"the write counter went back", 0, 4000, 0, 4000, 4000, 3999, false, 0, 0},
        {"8 GiB in 2500 ms", 0, 2500, 0, std::int64_t{1} << 33, 0, 0, true, 3435973836, 0},
        {"counts near 2^62", 0, 2500, k2p62, k2p62 + 10000, k2p62 - 1, k2p62 + 3999, true, 4000, 1600},
        {"a step of the whole 64-bit range", 0, 1001, 0, kMax, 1, kMax, true, 9214157878975800006, 9214157878975800005},
        {"the longest interval", 1, 0, 0, kMax, 0, 0, true, 2147483648499, 0},
    };
    for (const Row& r : rows) {
        // The fields go in aggregate order: name, read, written, previous read, previous written,
        // tick, previous tick.
        DiskIo::TDiskItem item{"C:", r.read, r.written, r.prevRead, r.prevWritten, r.tick, r.prevTick};
        // -7 is a sentinel that must survive every refused case.
        std::int64_t read = -7, write = -7;
        EXPECT_EQ(DiskIoRates(item, read, write), r.ok) << r.what;
        EXPECT_EQ(read, r.ok ? r.readRate : -7) << r.what;
        EXPECT_EQ(write, r.ok ? r.writeRate : -7) << r.what;
    }
}

TEST(WmiDiskIo, LetterMatchesTheDrivesOwnInstance) {
    // A volume without a letter whose name begins with H comes first: it is not drive H.
    ClearDiskIoSamples();
    // "HarddiskVolume1" and "Cache" begin with the letters looked up but are not drive instances.
    StoreDiskIoSample("HarddiskVolume1", 1, 1, 0);
    StoreDiskIoSample("H:", 2, 2, 0);
    StoreDiskIoSample("C:", 3, 3, 0);
    StoreDiskIoSample("Cache", 4, 4, 0);
    // A letter finds only the instance named with that letter and a colon.
    ASSERT_TRUE(FindDiskIoSample(L"H"));
    EXPECT_EQ(FindDiskIoSample(L"H")->Name, "H:");
    EXPECT_EQ(FindDiskIoSample(L"C")->Name, "C:");
    EXPECT_EQ(FindDiskIoSample(L"D"), nullptr);
    // An empty letter finds nothing.
    EXPECT_EQ(FindDiskIoSample(L""), nullptr);
    ClearDiskIoSamples();
}

namespace {

// Builds an instance with a Name and a queue length whose value and CIM type the caller chooses.
TWmiObject DiskQueueObject(const wchar_t* name, const std::function<void(VARIANT&)>& queue, long queueType = kCimUInt32) {
    TWmiObject o;
    o.push_back(Prop(kCimString, Str(name), L"Name"));
    o.push_back(Prop(queueType, queue, L"CurrentDiskQueueLength"));
    return o;
}

}  // namespace

// The first instance whose name matches is used. Its queue of 3 comes back scaled by 10000, as
// 30000.
TEST(WmiDiskIo, QueueOfTheDrivesOwnInstance) {
    Source src{{DiskQueueObject(L"HarddiskVolume1", I4(9)), DiskQueueObject(L"H:", I4(3)),
                DiskQueueObject(L"H:", I4(5))}};
    // Reading stops at the match, so the later "H:" with queue 5 is never reached.
    EXPECT_EQ(DiskQueueOf(L"H", src.Next()), std::optional<std::int64_t>(3 * 10000));
    EXPECT_EQ(src.read, 2u);  // no further object is read
    // With no matching instance the result is empty rather than 0.
    Source other{{DiskQueueObject(L"HarddiskVolume1", I4(9)), DiskQueueObject(L"C:", I4(1))}};
    EXPECT_FALSE(DiskQueueOf(L"H", other.Next()).has_value());
}

TEST(WmiDiskIo, AQueueLengthThatCannotBeReadIsPassedOver) {
    // A queue length of a type that has no text, or one past every integer range: the
    // drive is found, and its queue is 0 without an error.
    const TWmiObject unreadable[] = {
        DiskQueueObject(L"C:", R8(1.5), kCimReal64),
        DiskQueueObject(L"C:", Str(L"99999999999"), kCimSInt64),
        DiskQueueObject(L"C:", Null()),
    };
    // Each case puts a readable "C:" second; reading only one object shows that the unreadable
    // match still ends the search.
    for (const TWmiObject& o : unreadable) {
        Source src{{o, DiskQueueObject(L"C:", I4(4))}};
        std::optional<std::int64_t> queue;
        EXPECT_NO_THROW(queue = DiskQueueOf(L"C", src.Next()));
        EXPECT_EQ(queue, std::optional<std::int64_t>(0));
        EXPECT_EQ(src.read, 1u);
    }
    // A matching instance without the queue property also gives 0.
    TWmiObject noQueue;
    noQueue.push_back(Prop(kCimString, Str(L"C:"), L"Name"));
    Source src{{noQueue}};
    EXPECT_EQ(DiskQueueOf(L"C", src.Next()), std::optional<std::int64_t>(0));
}

// These checks assume the host has no raw disk counters, as the test's own comment says.
TEST_F(WmiLive, DiskQueueAndDiskIoWithoutCounters) {
    // The platform here publishes no raw disk counters: no queue, no sample, no row.
    ClearDiskIoSamples();
    // The text output is cleared and the queue comes back as a zero currency count.
    std::wstring text = L"old";
    EXPECT_EQ(GetDiskQueue(L"C", text), Variant::FromCurrencyCount(0));
    EXPECT_EQ(text, L"");
    EXPECT_EQ(log_.Count(L"DATA", L"GetDiskQueue: "), 1);

    TItemData data;
    std::wstring display = L"old";
    // Each of the two calls logs a DATA line and stores no sample.
    GetDiskIOForLetter(L"C", TItemOptionArray{}, data, display);
    GetDiskIOForLetter(L"C", TItemOptionArray{}, data, display);
    EXPECT_EQ(display, L"");
    EXPECT_TRUE(data.Data.empty());
    EXPECT_TRUE(DiskIoSamples().empty());
    EXPECT_EQ(log_.Count(L"DATA", L"GetDiskIO: "), 2);
    EXPECT_TRUE(log_.At(L"ERROR").empty());

    // An empty letter returns before logging.
    GetDiskIOForLetter(L"", TItemOptionArray{}, data, display);  // no drive: nothing, not even a log line
    EXPECT_EQ(log_.Count(L"DATA", L"GetDiskIO: "), 2);
}

// Both the samples and the drive list are global, so both are cleared first.
TEST_F(WmiLive, DiskIoPicksItsDriveFromTheDriveList) {
    ClearDiskIoSamples();
    ClearDriveList();
    TItemData data;
    std::wstring display = L"old";
    // With no drive list yet, the option's index selects nothing and nothing is logged.
    GetDiskIO(OptionsOf({{L"num", L"0"}}), data, display);  // no list yet: no drive
    EXPECT_EQ(display, L"");
    EXPECT_TRUE(log_.At(L"DATA").empty());

    // After the refresh the list must hold at least one drive for the index to select.
    RefreshDriveList(false);
    ASSERT_FALSE(DriveList().empty());
    // A filter that no drive passes also selects nothing and logs nothing.
    GetDiskIO(OptionsOf({{L"num", L"0"}, {L"filter", L"#"}}), data, display);  // nothing passes the filter
    EXPECT_TRUE(log_.At(L"DATA").empty());
    // Index 0 now selects a drive, so one DATA line appears, but without counters there is still
    // no row.
    GetDiskIO(OptionsOf({{L"num", L"0"}}), data, display);
    EXPECT_EQ(display, L"");
    EXPECT_EQ(log_.Count(L"DATA", L"GetDiskIO: "), 1);
    EXPECT_TRUE(data.Data.empty());
    // Clears the global list so later tests start without one.
    ClearDriveList();
}

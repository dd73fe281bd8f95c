// Numbers inside user-function calls ("{{...}}") in every locale: what the values, the
// variables and the arguments hand over, and what the evaluator can read of it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "Includes.h"
#include "NumberFormatFor.h"
#include "TemplateSettings.h"
#include "Templates.h"
#include "Utils.h"
#include "Wmi.h"

namespace {

class CalculationNumbers : public TemplateSettingsTest {};

// A text, the user's decimal separator and what the text hands over to a calculation.
struct NumberText {
    const wchar_t* text;
    wchar_t decimal;
    const wchar_t* expected;
};

template <std::size_t N>
void ExpectNumberTexts(const NumberText (&Rows)[N]) {
    for (const NumberText& r : Rows)
        EXPECT_EQ(ExpressionNumberText(r.text, r.decimal), r.expected) << WideToUtf8(r.text);
}

}  // namespace

TEST_F(CalculationNumbers, NumbersInTheUsersFormatGoIntoTheEvaluatorInItsNotation) {
    const NumberText rows[] = {
        {L"2,5", L',', L"2.5"},
        {L"-0,25", L',', L"(-0.25)"},
        {L" 12,75 ", L',', L" 12.75 "},
        {L"3", L',', L"3"},
        {L"2.5", L',', L"2.5"},      // already the evaluator's notation
        {L"1,2,3", L',', L"1,2,3"},  // not one number
        {L",5", L',', L",5"},
        {L"5,", L',', L"5,"},
        {L"2,5*2", L',', L"2,5*2"},  // an expression, not a number
        {L"abc", L',', L"abc"},
        {L"2,5", L'.', L"2,5"},      // in a locale with a decimal point nothing changes
        {L"2\u066b5", L'\u066b', L"2.5"},
        {L"10.0.0.1", L',', L"10.0.0.1"},  // an address and a version are no numbers
        {L"6.1.7601", L',', L"6.1.7601"},
        {L"1.234,5", L',', L"1.234,5"},    // thousands separators: not one plain number
        {L"512/1024", L'/', L"512/1024"},  // a separator that is an operator: a division
        {L"2/5", L'/', L"2/5"},
        {L"2-5", L'-', L"2-5"},
        {L"2+5", L'+', L"2+5"},
        {L"2*5", L'*', L"2*5"},
        {L"2^5", L'^', L"2^5"},
    };
    ExpectNumberTexts(rows);
    const struct {
        const wchar_t* text;
        std::size_t at;
        bool inside;
    } calls[] = {
        {L"{{%v%}}", 2, true}, {L"a %v% {{b}}", 2, false}, {L"{{a}} %v%", 6, false},
        {L"{{a %v%", 4, false}, {L"{{half::%v%}} x", 8, true}, {L"%v%", 0, false},
    };
    for (const auto& c : calls) EXPECT_EQ(InsideUserFunctionCall(c.text, c.at), c.inside) << WideToUtf8(c.text);
}

TEST_F(CalculationNumbers, UserFunctionsInALocaleWithADecimalComma) {
    const NumberFormatFor comma(L',', L'.');
    UserFunctions = {L"half=%1/2", L"avg=(%1+%2)/2"};
    SetVariable(L"v", ExpandUserFunctions(L"{{5/2}}"));
    EXPECT_EQ(ExpandVariables(L"%v%"), L"2,5") << "a variable holds the user's format";
    const std::wstring line = L"A {{5/2}} B %v% C {{half::%v%}} D {{half::3}}";
    EXPECT_EQ(ExpandUserFunctions(ExpandVariables(line)), L"A 2,5 B 2,5 C 1,25 D 1,5");
    // An argument the user wrote in the format, a variable inside an inline expression, a
    // template value inside a call.
    EXPECT_EQ(ExpandUserFunctions(L"{{avg::2,5:3,5}}"), L"3");
    EXPECT_EQ(ExpandUserFunctions(ExpandVariables(L"{{%v%*2}} {{Max(%v%,1)}}")), L"5 2,5");
    EXPECT_EQ(ExpandUserFunctions(FillDisplayTemplate(L"%1 {{%1*2}}", {Variant(1.25)})), L"1,25 2,5");
    UserFunctions.clear();
}

TEST_F(CalculationNumbers, NumbersFromEverySourceGoIntoACalculationWithADecimalPoint) {
    const NumberFormatFor comma(L',', L'.');
    UserFunctions = {L"twice=%1*2", L"same=%1"};
    const struct {
        const wchar_t* tmpl;
        Variant value;
        const wchar_t* shown;
    } rows[] = {
        {L"{{%1*2}}", Variant(L"2,5"), L"5"},                       // a text value
        {L"{{twice::%1}}", Variant(L"2,5"), L"5"},
        {L"{{%1[1.1f]*2}}", Variant(2.5), L"5"},                    // a formatted value
        {L"{{%1[1.2K]*2}}", Variant(std::int32_t{2500}), L"5"},
        {L"{{%1[1.1n]*2}}", Variant(2.5), L"5"},
        {L"{{%1*2}}", Variant(2.5), L"5"},                          // number values
        {L"{{%1*2}}", Variant::FromCurrencyCount(25000), L"5"},
        {L"{{%1*2}}", Variant(2.5f), L"5"},
        {L"%1 {{%1*2}} %1[1.1f]", Variant(L"2,5"), L"2,5 5 2,5"},  // outside a call: the user's format
        {L"{{%1}}", Variant(L"1.234,5"), L"[Error] "},              // not one plain number
    };
    for (const auto& r : rows)
        EXPECT_EQ(ExpandUserFunctions(FillDisplayTemplate(r.tmpl, {r.value})), r.shown) << WideToUtf8(r.tmpl);
    // A text that is not one plain number reaches the calculation as it is.
    EXPECT_EQ(FillDisplayTemplate(L"{{same::%1}} {{%2}}", {Variant(L"10.0.0.1"), Variant(L"6.1.7601")}),
              L"{{same::10.0.0.1}} {{6.1.7601}}");
    for (const wchar_t* text : {L"10.0.0.1", L"6.1.7601"}) {
        SetVariable(L"address", text);
        EXPECT_EQ(ExpandVariables(L"%address% {{%address%}}"), std::wstring(text) + L" {{" + text + L"}}");
        EXPECT_EQ(ExpandVariables(L"{{same::%address%}}"), std::wstring(L"{{same::") + text + L"}}");
    }
    // Read with the thousands point dropped, the address would be the number 10001.
    EXPECT_EQ(EvaluateUserFunction(L"same", "", {L"10.0.0.1"}), L"[Error] ");
}

TEST_F(CalculationNumbers, FormattedNumbersGoIntoACalculationWithoutTheLocalesSeparators) {
    const struct {
        wchar_t decimal, thousand;
        const wchar_t* tmpl;
        Variant value;
        const wchar_t* filled;
    } rows[] = {
        // A decimal comma and a thousands point (de-DE): outside the call the user's format.
        {L',', L'.', L"{{%1[1.1n]}} %1[1.1n]", Variant(1234.5), L"{{1234.5}} 1.234,5"},
        {L',', L'.', L"{{%1[1.2f]}}", Variant(L"1234,5"), L"{{1234.50}}"},
        {L',', L'.', L"{{%1[1.1K]}}", Variant(std::int32_t{1234500}), L"{{1234.5}}"},
        {L',', L'.', L"{{%1[1.1B]}}", Variant(std::int32_t{1234500}), L"{{1.2M}}"},
        // Persian: "/" before the decimals.
        {L'/', L',', L"{{%1[1.1f]}} %1[1.1f]", Variant(2.5), L"{{2.5}} 2/5"},
        {L'/', L',', L"{{%1[1.1n]}} %1[1.1n]", Variant(1234.5), L"{{1234.5}} 1,234/5"},
        // A decimal point and a thousands comma: grouping only outside the call.
        {L'.', L',', L"{{%1[1.1n]}} %1[1.1n]", Variant(1234567.5), L"{{1234567.5}} 1,234,567.5"},
        // Past the range of the fixed digits: still no exponent inside a call.
        {L',', L'.', L"{{%1[1.1f]}}", Variant(1e20), L"{{100000000000000000000}}"},
        // A text that is not one plain number passes as it is.
        {L',', L'.', L"{{%1}} {{%2}}", Variant(L"10.0.0.1"), L"{{10.0.0.1}} {{%2}}"},
    };
    for (const auto& r : rows) {
        const NumberFormatFor format(r.decimal, r.thousand);
        EXPECT_EQ(FillDisplayTemplate(r.tmpl, {r.value}), r.filled) << WideToUtf8(r.tmpl) << " with " << char(r.decimal);
    }
    const NumberFormatFor german(L',', L'.');
    EXPECT_EQ(ExpandUserFunctions(FillDisplayTemplate(L"{{%1[1.1n]*2}} {{%2}}", {Variant(1234.5), Variant(L"6.1.7601")})),
              L"2469 [Error] ");
    const NumberFormatFor persian(L'/', L',');
    // "2/5*2" would be 0,8.
    EXPECT_EQ(ExpandUserFunctions(FillDisplayTemplate(L"{{%1[1.1f]*2}}", {Variant(2.5)})), L"5");
}

TEST_F(CalculationNumbers, NumbersGoIntoACalculationWithoutAnExponent) {
    // The evaluator reads no exponent: "1E-7" would be an error there.
    const NumberFormatFor comma(L',', L'.');
    const struct {
        Variant value;
        const wchar_t* text;
    } rows[] = {
        {Variant(1e-7), L"0.0000001"},
        {Variant(-1.25e-5), L"(-0.0000125)"},
        {Variant(1e20), L"100000000000000000000"},
        {Variant(1.5e15), L"1500000000000000"},
        {Variant(123456789012345678.0), L"123456789012346000"},
        {Variant(2.5), L"2.5"},
        {Variant(0.0), L"0"},
        {Variant(1e-7f), L"0.00000010000000116861"},
        {Variant::FromCurrencyCount(1), L"0.0001"},
        {Variant(L"1E-7"), L"0.0000001"},  // a text in the program's own form too
    };
    for (const auto& r : rows) EXPECT_EQ(ExpressionValueText(r.value), r.text) << WideToUtf8(r.text);
    EXPECT_EQ(ExpandUserFunctions(FillDisplayTemplate(L"{{%1*10000000}} {{%2/100000000000000000000}}",
                                                      {Variant(1e-7), Variant(1e20)})),
              L"1 1");
}

TEST_F(CalculationNumbers, ADecimalSeparatorThatIsAnOperatorIsNeverConverted) {
    // Windows' Persian format writes 0.5 as "0/5".
    const NumberFormatFor persian(L'/', L',');
    UserFunctions = {L"f=%1"};
    EXPECT_EQ(ExpandUserFunctions(L"{{f::512/1024}}"), L"0/5");
    EXPECT_EQ(ExpandUserFunctions(L"{{512/1024}}"), L"0/5");
    SetVariable(L"ratio", L"512/1024");
    EXPECT_EQ(ExpandUserFunctions(ExpandVariables(L"{{%ratio%*2}}")), L"1");
    // A number value goes in as a number: "2/5*2" would be a division.
    EXPECT_EQ(ExpandUserFunctions(FillDisplayTemplate(L"{{%1*2}} %1", {Variant(2.5)})), L"5 2/5");
    EXPECT_EQ(ExpandUserFunctions(FillDisplayTemplate(L"{{%1*2}}", {Variant::FromCurrencyCount(25000)})), L"5");
}

// A negative number keeps its sign wherever it goes into a calculation: after an operator
// and under "^", from every source.
TEST_F(CalculationNumbers, NegativeNumbersKeepTheirSignAfterAnyOperator) {
    const NumberText numbers[] = {
        {L"-5", L'.', L"(-5)"},
        {L"-2.5", L'.', L"(-2.5)"},
        {L"-2,5", L',', L"(-2.5)"},
        {L" -5 ", L'.', L" (-5) "},
        {L"+5", L'.', L"5"},
        {L"5", L'.', L"5"},
        {L"-", L'.', L"-"},
        {L"--5", L'.', L"--5"},
        {L"-5-3", L'.', L"-5-3"},      // an expression, not a number
        {L"-0/5", L'/', L"-0/5"},      // a separator that is an operator: never converted
        {L"-10.0.0.1", L'.', L"-10.0.0.1"},
    };
    ExpectNumberTexts(numbers);

    UserFunctions = {L"sq=%1^2", L"neg=-%1", L"sum=%1+%2"};
    const struct {
        const wchar_t* tmpl;
        Variant value;
        const wchar_t* shown;
    } rows[] = {
        {L"{{100+%1}}", Variant(std::int32_t{-5}), L"95"},
        {L"{{100+%1}}", Variant(L"-5"), L"95"},                       // a text value
        {L"{{100-%1}}", Variant(-5.0), L"105"},
        {L"{{%1^2}}", Variant(std::int32_t{-3}), L"9"},
        {L"{{%1^3}}", Variant(std::int32_t{-3}), L"-27"},
        {L"{{2*%1}}", Variant::FromCurrencyCount(-25000), L"-5"},
        {L"{{%1[1.1f]^2}}", Variant(-1.5), L"2.25"},                  // a formatted value
        {L"{{%1}}", Variant(std::int32_t{-5}), L"-5"},
        {L"{{sq::%1}}", Variant(std::int32_t{-3}), L"9"},             // through a user function
        {L"{{neg::%1}}", Variant(std::int32_t{-3}), L"3"},
        {L"{{sum::%1:%1}}", Variant(std::int32_t{-3}), L"-6"},
        {L"%1 {{1+%1}}", Variant(std::int32_t{-3}), L"-3 -2"},        // outside the call as it is
    };
    for (const auto& r : rows)
        EXPECT_EQ(ExpandUserFunctions(FillDisplayTemplate(r.tmpl, {r.value})), r.shown) << WideToUtf8(r.tmpl);
    // An argument written in the call, a variable, a WMI property.
    EXPECT_EQ(ExpandUserFunctions(L"{{sq::-3}} {{sum::-1:-2}}"), L"9 -3");
    SetVariable(L"minus", L"-3");
    EXPECT_EQ(ExpandUserFunctions(ExpandVariables(L"{{%minus%^2}} {{sq::%minus%}} {{10+%minus%}} %minus%")),
              L"9 9 7 -3");
    EXPECT_EQ(ExpandUserFunctions(ReplaceValuePlaceholder(L"%bias%", Variant(std::int32_t{-60}), L"{{100+%bias%}}")),
              L"40");
    EXPECT_EQ(ExpandUserFunctions(ReplaceValuePlaceholder(L"%bias%", Variant(std::int32_t{-60}), L"{{%bias[1.1f]%*2}}")),
              L"-120");
    // In a locale with a decimal comma as well.
    const NumberFormatFor comma(L',', L'.');
    EXPECT_EQ(ExpandUserFunctions(FillDisplayTemplate(L"{{100+%1}} {{%2^2}}", {Variant(L"-2,5"), Variant(-1.5)})),
              L"97,5 2,25");
}

// A number the program itself wrote with an exponent ("5E-5": below 1E-4 and from 1E15)
// and a variable stored it: inside a calculation it is the number it says.
TEST_F(CalculationNumbers, NumbersWrittenWithAnExponentAreReadInACalculation) {
    const NumberText numbers[] = {
        {L"5E-5", L'.', L"0.00005"},
        {L"1.5E15", L'.', L"1500000000000000"},
        {L"1,5E15", L',', L"1500000000000000"},
        {L"-1,25E-5", L',', L"(-0.0000125)"},
        {L"1E20", L'.', L"100000000000000000000"},
        {L"1E+015", L'.', L"1000000000000000"},         // as .NET and PowerShell write it
        {L"2.5e-1", L'.', L"0.25"},
        {L"12.5E1", L'.', L"125"},
        {L"12.5E0", L'.', L"12.5"},
        {L"5E", L'.', L"5E"},
        {L"5E-", L'.', L"5E-"},
        {L"E5", L'.', L"E5"},
        {L"5E5x", L'.', L"5E5x"},
        {L"1E99999", L'.', L"1E99999"},                 // past every number's range: left as it is
    };
    ExpectNumberTexts(numbers);

    for (const bool comma : {false, true}) {
        const NumberFormatFor format(comma ? L',' : L'.', comma ? L'.' : L',');
        // What a value of 5E-5 shows as, stored by "set" and read back in a calculation.
        SetVariable(L"small", Variant(5e-5).ToText());
        SetVariable(L"large", Variant(-1.5e15).ToText());
        ASSERT_EQ(ExpandVariables(L"%small% %large%"), comma ? L"5E-5 -1,5E15" : L"5E-5 -1.5E15");
        EXPECT_EQ(ExpandUserFunctions(ExpandVariables(L"{{%small%*100000}} {{%large%/1000000000000000}}")),
                  comma ? L"5 -1,5" : L"5 -1.5");
        EXPECT_EQ(ExpandUserFunctions(FillDisplayTemplate(L"{{%1*2}}", {Variant(Variant(5e-5).ToText())})),
                  comma ? L"0,0001" : L"0.0001");
    }
}

// Option lookup, display templates, display lines and user variables.
#include "Templates.h"

#include <string_view>

#include "Checked.h"
#include "Errors.h"
#include "Log.h"
#include "Utils.h"

TUserVariableList UserVariables;

Variant GetItemOption(const TItemOptionArray& Options, const std::wstring& Name, const Variant& Default) {
    const std::wstring wanted = LowerText(Name);
    for (const TItemOption& option : Options) {
        if (!option.Name.empty() && LowerText(option.Name) == wanted) return option.Value;
    }
    return Default;
}

void SetItemOption(TItemOptionArray& Options, const std::wstring& Name, const Variant& Value) {
    const std::wstring wanted = LowerText(Name);
    for (TItemOption& option : Options) {
        if (!option.Name.empty() && LowerText(option.Name) == wanted) {
            option.Value = Value;
            return;
        }
    }
}

std::wstring FillDisplayTemplate(const std::wstring& Template, const TVarArray& Row) {
    std::wstring text = Template;
    // Highest number first, so that "%12" is filled before "%1" could match its beginning.
    for (long long n = static_cast<long long>(Row.size()); n >= 1; --n) {
        const std::wstring tag = L"%" + std::to_wstring(n);
        std::size_t at = text.find(tag);
        while (at != std::wstring::npos) {
            const std::size_t behind = at + tag.size();
            std::size_t length = tag.size();
            std::wstring code;
            bool formatted = false;
            if (behind < text.size() && text[behind] == L'[') {
                const std::size_t close = text.find(L']', behind + 1);
                // Without a closing "]" the "[" is plain text behind an unformatted value.
                if (close != std::wstring::npos) {
                    code = text.substr(behind + 1, close - behind - 1);
                    formatted = true;
                    length = close + 1 - at;
                }
            }
            const std::wstring valueText = PlaceholderValueText(text, at, CheckedAt(Row, n - 1), formatted ? &code : nullptr);
            text.replace(at, length, valueText);
            // Resume behind the inserted value: a value holding its own placeholder ends.
            at = text.find(tag, at + valueText.size());
        }
    }
    return text;
}

bool IsNumericVariant(const Variant& Value) {
    switch (Value.Type()) {
    case VarType::SmallInt: case VarType::Integer: case VarType::Single: case VarType::Double:
    case VarType::Currency: case VarType::Boolean: case VarType::Byte:
        return true;
    default:
        return false;
    }
}

void SplitDisplayLine(const std::wstring& Text, TWideStringArray& Lines) {
    Lines.clear();
    try {
        std::size_t from = 0;
        while (true) {
            const std::size_t bar = Text.find(L'|', from);
            if (bar == std::wstring::npos) break;
            Lines.push_back(Text.substr(from, bar - from));
            from = bar + 1;
        }
        if (from < Text.size()) Lines.push_back(Text.substr(from));
    } catch (const std::exception& e) {
        // The lines made so far stay.
        WriteLog(L"SplitDisplayLine: " + ExceptionText(e), llError);
    }
}

void TUserVariableList::Set(const std::wstring& Name, const std::wstring& Value) {
    std::lock_guard guard(lock_);
    for (TUserVariable& v : items_) {
        if (v.Name == Name) {
            v.Value = Variant(Value);
            return;
        }
    }
    items_.push_back(TUserVariable{Name, Variant(Value)});
}

bool TUserVariableList::Find(const std::wstring& Name, Variant& Value) const {
    std::lock_guard guard(lock_);
    for (const TUserVariable& v : items_) {
        if (v.Name == Name) {
            Value = v.Value;
            return true;
        }
    }
    return false;
}

std::vector<TUserVariable> TUserVariableList::Snapshot() const {
    std::lock_guard guard(lock_);
    return items_;
}

std::size_t TUserVariableList::Count() const {
    std::lock_guard guard(lock_);
    return items_.size();
}

void TUserVariableList::Clear() {
    std::lock_guard guard(lock_);
    items_.clear();
}

void SetVariable(const std::wstring& Name, const std::wstring& Value) { UserVariables.Set(Name, Value); }

namespace {

// Bounds on one expansion beside the nesting depth: variables that refer to each other
// could otherwise multiply the work or the text at every level.
constexpr int kMaxNestedExpansions = 256;
constexpr std::size_t kMaxExpandedLength = 1u << 20;

struct ExpansionState {
    const std::vector<TUserVariable>& Vars;
    int NestedLeft = kMaxNestedExpansions;
    bool Stopped = false;  // the text grew past its bound: leave everything as it is
};

// The length of text once every reference (ignoring case) is replaced by value.
std::size_t ReplacedLength(const std::wstring& text, const std::wstring& ref, const std::wstring& value) {
    const std::wstring lowerText = LowerText(text);
    const std::wstring lowerRef = LowerText(ref);
    std::size_t count = 0;
    for (std::size_t at = lowerText.find(lowerRef); at != std::wstring::npos; at = lowerText.find(lowerRef, at + lowerRef.size()))
        ++count;
    return text.size() - count * ref.size() + count * value.size();
}

// Every reference (ignoring case) replaced by Value; inside a user-function call a number
// goes in as the evaluator reads it.
std::wstring ReplaceReferences(const std::wstring& Text, const std::wstring& Ref, const std::wstring& Value) {
    const std::wstring lowerText = LowerText(Text), lowerRef = LowerText(Ref);
    const std::wstring inCall = ExpressionNumberText(Value);
    std::wstring out;
    std::size_t from = 0;
    for (std::size_t at = lowerText.find(lowerRef); at != std::wstring::npos; at = lowerText.find(lowerRef, from)) {
        out.append(Text, from, at - from);
        out += InsideUserFunctionCall(Text, at) ? inCall : Value;
        from = at + Ref.size();
    }
    out.append(Text, from, std::wstring::npos);
    return out;
}

std::wstring ExpandAt(const std::wstring& text, int depth, ExpansionState& state) {
    std::wstring out = text;
    // Each further pass goes one level deeper, so repeated passes end at the same depth.
    for (int level = depth; level < kMaxVariableNesting && !state.Stopped; ++level) {
        bool found = false;
        for (const TUserVariable& var : state.Vars) {
            const std::wstring ref = L"%" + var.Name + L"%";
            if (out.find(ref) == std::wstring::npos) continue;
            found = true;
            std::wstring value = var.Value.ToText();
            if (level + 1 < kMaxVariableNesting && state.NestedLeft > 0) {
                --state.NestedLeft;
                value = ExpandAt(value, level + 1, state);
                if (state.Stopped) return out;
            }
            value = ExpandUserFunctions(value);
            if (ReplacedLength(out, ref, value) > kMaxExpandedLength) {
                state.Stopped = true;
                return out;
            }
            out = ReplaceReferences(out, ref, value);
        }
        if (!found) break;
    }
    return out;
}

}  // namespace

std::wstring ExpandVariables(const std::wstring& Text) {
    // One read of the list; the expansion then works on its own copy.
    const std::vector<TUserVariable> vars = UserVariables.Snapshot();
    if (vars.empty()) return Text;
    ExpansionState state{vars};
    return ExpandAt(Text, 0, state);
}

namespace {

// The largest exponent written out: the range of the evaluator's 80-bit numbers.
constexpr long long kMaxExponent = 4932;

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Digits with the decimal point moved by Exponent places, in fixed notation: "15" with
// one whole digit and the exponent 15 gives "1500000000000000", "5" with -5 "0.00005".
std::wstring FixedDigits(const std::wstring& Whole, const std::wstring& Fraction, long long Exponent) {
    const std::wstring digits = Whole + Fraction;
    const long long point = static_cast<long long>(Whole.size()) + Exponent;
    const auto count = static_cast<long long>(digits.size());
    if (point <= 0) return L"0." + std::wstring(static_cast<std::size_t>(-point), L'0') + digits;
    if (point >= count) return digits + std::wstring(static_cast<std::size_t>(point - count), L'0');
    return digits.substr(0, static_cast<std::size_t>(point)) + L"." + digits.substr(static_cast<std::size_t>(point));
}

}  // namespace

std::wstring ExpressionNumberText(const std::wstring& Text, wchar_t DecimalSeparator) {
    // A separator that is one of the evaluator's operators is never read as one: "2/5"
    // is a division there.
    const bool separatorIsOperator = std::wstring_view(L"+-*/^").find(DecimalSeparator) != std::wstring_view::npos;
    std::size_t begin = 0, end = Text.size();
    while (begin < end && (Text[begin] == L' ' || Text[begin] == L'\t')) ++begin;
    while (end > begin && (Text[end - 1] == L' ' || Text[end - 1] == L'\t')) --end;
    std::size_t i = begin;
    wchar_t sign = 0;
    if (i < end && (Text[i] == L'-' || Text[i] == L'+')) sign = Text[i++];
    // Digits, then one separator (the user's or ".") with digits on both sides, then an
    // exponent as this program and others write one ("5E-5", "1.5E15", "1E+015").
    std::wstring whole, fraction;
    while (i < end && IsDigit(Text[i])) whole += Text[i++];
    if (whole.empty()) return Text;
    if (i < end && (Text[i] == L'.' || (Text[i] == DecimalSeparator && !separatorIsOperator))) {
        ++i;
        while (i < end && IsDigit(Text[i])) fraction += Text[i++];
        if (fraction.empty()) return Text;
    }
    long long exponent = 0;
    if (i < end && (Text[i] == L'E' || Text[i] == L'e')) {
        ++i;
        const bool down = i < end && Text[i] == L'-';
        if (i < end && (Text[i] == L'-' || Text[i] == L'+')) ++i;
        if (i == end) return Text;
        for (; i < end && IsDigit(Text[i]); ++i) {
            exponent = exponent * 10 + (Text[i] - L'0');
            if (exponent > kMaxExponent) return Text;
        }
        if (down) exponent = -exponent;
    }
    if (i != end) return Text;
    std::wstring number = exponent != 0 ? FixedDigits(whole, fraction, exponent)
                                        : (fraction.empty() ? whole : whole + L"." + fraction);
    // The evaluator takes a sign only at the start of an expression: "100+-5" and
    // "-3^2" would be an error and -9, "100+(-5)" and "(-3)^2" are 95 and 9.
    if (sign == L'-') number = L"(-" + number + L")";
    return Text.substr(0, begin) + number + Text.substr(end);
}

std::wstring ExpressionNumberText(const std::wstring& Text) {
    return ExpressionNumberText(Text, LocaleNumberFormat().DecimalSeparator);
}

std::wstring ExpressionValueText(const Variant& Value) {
    // A number value in fixed notation with a point, then as any number text.
    switch (Value.Type()) {
    case VarType::Single: case VarType::Double: return ExpressionNumberText(FloatToFixedText(Value.ToExtended(), L'.'), L'.');
    case VarType::Currency: return ExpressionNumberText(CurrencyToText(Value.CurrencyCount(), L'.'), L'.');
    default: return ExpressionNumberText(Value.ToText());
    }
}

std::wstring PlaceholderValueText(const std::wstring& Text, std::size_t At, const Variant& Value,
                                  const std::wstring* Code) {
    // Inside a calculation a number goes in as the evaluator reads it.
    const bool inCall = InsideUserFunctionCall(Text, At);
    const Variant shown =
        Code ? FormatDisplayValue(*Code, Value, inCall ? TNumberNotation::Expression : TNumberNotation::Display) : Value;
    return inCall ? ExpressionValueText(shown) : shown.ToText();
}

bool InsideUserFunctionCall(const std::wstring& Text, std::size_t At) {
    if (At < 2) return false;
    const std::size_t open = Text.rfind(L"{{", At - 2);
    if (open == std::wstring::npos) return false;
    const std::size_t close = Text.find(L"}}", open + 2);
    return close != std::wstring::npos && close >= At;
}

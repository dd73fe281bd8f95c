/*
 * Reads, for each line, the lowered name its "set" option sets and the lowered texts of its
 * options that hold a '%'. WaitsForSetter then holds a line back until an earlier setter it refers
 * to has delivered its value.
 */
#include "LineVariables.h"

#include "Utils.h"

TLineVariables LineVariablesOf(const TItemOptionArray& Options) {
    TLineVariables vars;
    for (const TItemOption& option : Options) {
        if (option.Name.empty()) continue;
        std::wstring text;
        try {
            text = option.Value.ToText();
        } catch (...) {
            continue;  // a value without a text reads no variable
        }
        // When several options are named "set", the last one wins.
        if (SameTextIgnoreCase(option.Name, L"set")) vars.Sets = LowerText(text);
        if (text.find(L'%') == std::wstring::npos) continue;
        // The newline keeps the end of one option and the start of the next from forming a
        // "%name%" between them.
        vars.Reads += LowerText(text);
        vars.Reads += L'\n';
    }
    return vars;
}

bool WaitsForSetter(const std::vector<TLineVariables>& Lines, std::size_t Index,
                    const std::function<bool(std::size_t)>& Collected, const std::set<std::wstring>& Delivered) {
    if (Index >= Lines.size() || Lines[Index].Reads.empty()) return false;
    for (std::size_t setter = 0; setter < Index; ++setter) {
        const std::wstring& name = Lines[setter].Sets;
        if (name.empty() || Delivered.count(name) || !Collected(setter)) continue;
        if (Lines[Index].Reads.find(L"%" + name + L"%") != std::wstring::npos) return true;
    }
    return false;
}

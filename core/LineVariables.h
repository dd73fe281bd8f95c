// The user variables between the lines: which variable a line sets (its "set" option) and
// which a line reads ("%name%" in any of its options). A line that reads a variable whose
// setter stands before it in the lines waits for that setter's first value since the
// collection began or its times were reset: it is collected once, with the value, rather
// than once without it and again with it.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ItemTypes.h"

// What one line's options say about variables, in lower case (names ignore case).
struct TLineVariables {
    std::wstring Sets;   // the "set" option; "" for none
    std::wstring Reads;  // every option's text, for the "%name%" references it holds
    bool operator==(const TLineVariables&) const = default;
};

TLineVariables LineVariablesOf(const TItemOptionArray& Options);

// Whether line Index waits: it reads "%name%" of a line before it that is collected now
// (Collected) and sets name, while name has not been Delivered.
bool WaitsForSetter(const std::vector<TLineVariables>& Lines, std::size_t Index,
                    const std::function<bool(std::size_t)>& Collected, const std::set<std::wstring>& Delivered);

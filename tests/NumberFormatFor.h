// The user's number format set for a test's lifetime.
#pragma once

#include "Variant.h"

// Makes the given separators the user's number format; the system's own again afterwards.
class NumberFormatFor {
public:
    NumberFormatFor(wchar_t decimal, wchar_t thousand) {
        NumberFormat f;
        f.DecimalSeparator = decimal;
        f.ThousandSeparator = thousand;
        SetLocaleNumberFormat(f);
    }
    ~NumberFormatFor() { RefreshLocaleNumberFormat(); }
};

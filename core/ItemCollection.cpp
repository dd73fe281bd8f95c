#include "ItemCollection.h"

#include <windows.h>

#include <algorithm>
#include <limits>

#include "Checked.h"
#include "Includes.h"
#include "Pipeline.h"
#include "Templates.h"
#include "TimeLimits.h"

namespace {

std::uint32_t SystemTick() { return GetTickCount(); }

std::int32_t CountBars(const std::wstring& Text, std::size_t End) {
    return static_cast<std::int32_t>(std::count(Text.begin(), Text.begin() + static_cast<std::ptrdiff_t>(End), L'|'));
}

// Whether a value meets a threshold of T (already divided by 10000). The value is
// converted to a number first: text that is no number, and null, meet nothing.
bool ThresholdMet(const Variant& Value, double T) {
    if (T == 0) return false;
    double v;
    try {
        v = Value.ToDouble();
    } catch (...) {
        return false;
    }
    return T > 0 ? v >= T : v <= -T;
}

}  // namespace

bool IsItemDue(std::uint32_t LastTick, std::int32_t Interval, std::uint32_t Now) {
    if (LastTick == 0) return true;
    if (Interval <= 0) return false;
    const std::uint32_t elapsed = Now - LastTick;  // modulo 2^32: right across the wrap
    return static_cast<std::uint64_t>(elapsed) >= static_cast<std::uint64_t>(Interval) * 1000u;
}

bool GetItemData(TConfigItem& Item, TTickSource Tick, const std::function<void(bool Result)>& Report) {
    if (!Item.GatherProc) return false;
    bool result = false;
    {
        // A source given up while the item is gathered is first left alone for its interval.
        const TItemInterval interval(static_cast<DWORD>(std::clamp<std::int64_t>(
            static_cast<std::int64_t>(Item.Interval) * 1000, 0, std::numeric_limits<DWORD>::max())));
        result = DoProc(Item.GatherProc, Item.Options, Item.ItemData);
    }
    Item.LineColors.clear();
    if (Item.ItemData.Lines.empty()) {
        if (!Item.HideNoResult)
            Item.ItemData.Lines = {NoResultsText};
        else if (Item.Hidden == 0)
            Item.Hidden = 2;
    } else {
        ApplyThresholdColors(Item);
        if (Item.Hidden == 2) Item.Hidden = 0;
    }
    // 0 means "never collected": a collection at the tick count's zero is stamped 1 ms on.
    const std::uint32_t now = (Tick ? Tick : SystemTick)();
    Item.LastTick = now != 0 ? now : 1;
    Item.Collected = true;
    if (Report) Report(result);
    return result;
}

void ApplyThresholdColors(TConfigItem& Item) {
    const std::wstring display = GetItemOption(Item.Options, L"display", Variant(L"%1")).ToText();
    const std::int32_t linesPerRow = CheckedAdd<std::int32_t>(1, CountBars(display, display.size()));
    const bool wmi = Item.Keyword == "WMI";
    const TItemData& data = Item.ItemData;
    for (int rule = 2; rule >= 0; --rule) {
        const TThreshold& threshold = Item.Thresholds[static_cast<std::size_t>(rule)];
        if (threshold.Level <= 0) continue;
        const auto level = static_cast<std::size_t>(threshold.Level);
        const double t = static_cast<double>(threshold.Value) / 10000.0;
        std::wstring tag;
        if (wmi) {
            if (data.Names.size() < level) continue;
            tag = data.Names[level - 1];
        } else {
            tag = L"%" + std::to_wstring(threshold.Level);
        }
        const std::size_t at = display.find(tag);
        if (tag.empty() || at == std::wstring::npos) continue;
        const std::int32_t lineInRow = CountBars(display, at);
        for (std::size_t r = 0; r < data.Data.size(); ++r) {
            const TVarArray& row = data.Data[r];
            if (row.size() < level || row[level - 1].IsEmpty()) continue;
            if (!ThresholdMet(row[level - 1], t)) continue;
            const std::int32_t line =
                CheckedAdd(CheckedMul(CheckedCast<std::int32_t>(r), linesPerRow), lineInRow);
            Item.LineColors.push_back({line, threshold.Color});
        }
    }
}

void MoveResultFields(TConfigItem& Target, TConfigItem& Source) {
    Target.ItemData = std::move(Source.ItemData);
    Target.Collected = Source.Collected;
    Target.LastTick = Source.LastTick;
    Target.Hidden = Source.Hidden;
    Target.LineColors = std::move(Source.LineColors);
}


#include "CollectorHooks.h"

#include "Checked.h"
#include "ConfigItems.h"
#include "Configuration.h"
#include "ItemCollection.h"
#include "ItemLines.h"
#include "Log.h"
#include "Templates.h"
#include "Utils.h"

std::atomic<std::int32_t> CurrentPage{-1};
void* CollectorMainFormAddress = nullptr;

namespace {

bool IndexInItems(std::int32_t Index) {
    return Index >= 0 && static_cast<std::size_t>(Index) < ConfigItems.size();
}

}  // namespace

bool CollectedOnPage(const TConfigItem& Item, std::int32_t Page) {
    return Item.Active && (Item.AlwaysCollect || Item.Page == Page);
}

void CollectorCountHook(TCollector*, std::int32_t& Count) {
    Count = CheckedCast<std::int32_t>(ConfigItems.size());
}

bool CollectorFetchHook(TCollector*, std::int32_t Index, TConfigItem& Item) {
    if (!IndexInItems(Index)) return false;
    const auto i = static_cast<std::size_t>(Index);
    {
        const TConfigItem& live = ConfigItems[i];
        if (!live.AlwaysCollect && live.Page != CurrentPage.load()) return false;
    }
    const std::int32_t instance = ConfigItems[i].InstanceNo;
    const double crc = static_cast<double>(ConfigItems[i].LineCrc);
    // In this order, so that on an item line that fills the slots "crc32" goes first.
    SetConfigItemOption(Index, L"item", Variant(Index));
    SetConfigItemOption(Index, L"config",
                        Variant(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&ConfigItems))));
    SetConfigItemOption(Index, L"num", Variant(instance));
    SetConfigItemOption(Index, L"mainform",
                        Variant(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(CollectorMainFormAddress))));
    SetConfigItemOption(Index, L"crc32", Variant(crc));
    // Everything but the result rows, which a collection starts without: they stay in the
    // live item (moved aside for the copy, and back, whatever the copy raises).
    TConfigItem& live = ConfigItems[i];
    struct TAside {
        TItemData& Place;
        TItemData Data;
        ~TAside() { Place = std::move(Data); }
    } aside{live.ItemData, std::move(live.ItemData)};
    live.ItemData = TItemData{};
    Item = live;
    return true;
}

void CollectorStoreHook(TCollector*, std::int32_t Index, TConfigItem& Item) {
    if (!IndexInItems(Index)) return;
    TConfigItem& live = ConfigItems[static_cast<std::size_t>(Index)];
    MoveResultFields(live, Item);
    // An IF item switches the item after it on or off with its first value.
    const TDataArray& rows = live.ItemData.Data;
    if (Item.Keyword != "IF" || rows.empty() || rows.front().empty()) return;
    const auto next = static_cast<std::size_t>(Index) + 1;
    if (next >= ConfigItems.size()) return;
    try {
        ConfigItems[next].Active = rows.front().front().ToBool();
    } catch (...) {
        // A value that is no boolean leaves the next item as it is.
    }
}

void CollectorReportHook(TCollector*, const TConfigItem& Item, const std::wstring& Text) {
    const std::wstring lid = GetItemOption(Item.Options, L"lid", Variant(L"")).ToText();
    WriteLog(AnsiToWide(Item.Keyword) + L" (" + lid + L") " + Text, llData);
}


// The window thread's side of the collection: the four hooks through which a collection
// thread counts the items, takes copies of them, stores its results and reports them,
// and the page whose items are collected.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "ItemTypes.h"

class TCollector;

// The 1-based page shown; -1 until the first reload sets it. Owned by the main loop;
// the collection thread reads it to skip the items of a page just left.
extern std::atomic<std::int32_t> CurrentPage;
// Address of the main form's global variable, handed to the items as option "mainform"
// (0 while no main form unit registers it).
extern void* CollectorMainFormAddress;

// Whether an item is collected while Page is shown: active, and on that page or collected
// whatever the page.
bool CollectedOnPage(const TConfigItem& Item, std::int32_t Page);

// The hooks; count, fetch and store run on the window thread.
void CollectorCountHook(TCollector* Sender, std::int32_t& Count);
// Adds "item", "config", "num", "mainform" and "crc32" to the live item (those that fit)
// and copies it, but its result rows (ItemData), into Item, when the item is collected whatever the page or is on
// CurrentPage, and returns true; otherwise Item is left as it is and the result is false.
bool CollectorFetchHook(TCollector* Sender, std::int32_t Index, TConfigItem& Item);
// Moves the result fields of Item into the live item, then applies the IF rule.
void CollectorStoreHook(TCollector* Sender, std::int32_t Index, TConfigItem& Item);
// Logs "KEYWORD (lid) Text" at level DATA, from the collected copy (on the thread that
// collected it).
void CollectorReportHook(TCollector* Sender, const TConfigItem& Item, const std::wstring& Text);

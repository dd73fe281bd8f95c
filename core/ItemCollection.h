// One collection of one item, outside any thread: the due rule, the pipeline run with the
// no-result and hidden states, and the threshold colours of the lines.
#pragma once

#include <cstdint>
#include <functional>

#include "ItemTypes.h"

// The millisecond tick count that stamps and times the collections (GetTickCount).
using TTickSource = std::uint32_t (*)();

// Whether an item collected at LastTick is due at Now. Never collected (LastTick 0) is
// due; otherwise only a positive Interval makes it due again, once Interval seconds have
// passed. The elapsed time is the unsigned difference, so it holds across the wrap of the
// 32-bit tick count.
bool IsItemDue(std::uint32_t LastTick, std::int32_t Interval, std::uint32_t Now);

// One collection of Item: runs its pipeline (with Item's interval as the first back-off
// of a source given up meanwhile), sets the no-result line or the hidden state, the
// threshold colours, LastTick (from Tick; none: GetTickCount) and Collected, then hands
// the result to Report when given. False without a gathering routine (nothing is touched
// or reported) or when the pipeline failed.
bool GetItemData(TConfigItem& Item, TTickSource Tick, const std::function<void(bool Result)>& Report = {});

// LineColors gets one (line, colour) pair per threshold rule met by a value of a row,
// for the line of the display template that shows that value. A value that is not a
// number never meets a rule.
void ApplyThresholdColors(TConfigItem& Item);

// The result fields of Source (ItemData, Collected, LastTick, Hidden, LineColors) into
// Target, moved; no other field changes.
void MoveResultFields(TConfigItem& Target, TConfigItem& Source);

// The item pipeline: one collection of one item, and the result routines through which
// gathering routines fill an item's result. Its CSV output is CsvOutput.h's.
#pragma once

#include <string>
#include <vector>

#include "Errors.h"
#include "ItemTypes.h"
#include "Variant.h"

// Raised by a gathering routine whose source has no value yet but will have one soon (a
// file watch before its watcher's first check): the collection is not done, without an
// error line, and the item stays due for the next pass.
VISTREL_EXCEPTION(ENothingYet, Exception)

// Collects one item: stamps the collection time, empties the field names and rows, runs
// the gathering routine within the item time limit (TItemTimeLimit), expands variables
// and user functions, applies the "set" option, splits the display lines and appends CSV
// output ("csv", "csvdatatype").
// False when a step raised; the error is logged as "DoProc: " + ErrorText + class + " " +
// message + " Step:" + step, but for ENothingYet, which is not an error and says nothing.
bool DoProc(TGatherProc Routine, TItemOptionArray Options, TItemData& Data);

// Names becomes exactly Values.
void SetFieldNames(TWideStringArray& Names, const std::vector<std::wstring>& Values);
// Appends a row of copies of Values, or (Append false) makes it the only row.
void AddDataRow(TDataArray& Rows, const std::vector<Variant>& Values, bool Append);

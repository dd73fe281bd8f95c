// The item pipeline: one collection of one item, and the result routines through which
// gathering routines fill an item's result.
#pragma once

#include <string>
#include <vector>

#include "ItemTypes.h"
#include "Variant.h"

// Collects one item: stamps the collection time, empties the field names and rows, runs
// the gathering routine within the item time limit (TItemTimeLimit), expands variables
// and user functions, applies the "set" option, splits the display lines and appends CSV
// output ("csv", "csvdatatype").
// False when a step raised; the error is logged as "DoProc: " + ErrorText + class + " " +
// message + " Step:" + step.
bool DoProc(TGatherProc Routine, TItemOptionArray Options, TItemData& Data);

// Names becomes exactly Values.
void SetFieldNames(TWideStringArray& Names, const std::vector<std::wstring>& Values);
// Appends a row of copies of Values, or (Append false) makes it the only row.
void AddDataRow(TDataArray& Rows, const std::vector<Variant>& Values, bool Append);

// Appends the item's result to a CSV file in the system code page, with a header line
// when the file is new; LinesLayout writes the display lines instead of the value rows.
// A double quote inside a field is doubled. Writers of one file take turns (its open,
// write and close under a lock of that file alone). Never raises: file errors are
// swallowed, and the answer tells whether the whole text was written (false for an empty
// file name).
bool WriteCsv(const std::wstring& FileName, const TItemData& Data, bool LinesLayout);
// WriteCsv that says why: empty when the whole text was written, else Windows' reason.
std::wstring CsvWriteFailure(const std::wstring& FileName, const TItemData& Data, bool LinesLayout);
// WriteCsv for an item's "csv" option: a file that cannot be written is an ERROR line
// "WriteCsv: " + ErrorText + "Cannot write \"" + file + "\": " + Windows' reason, once per
// file until a write to it succeeds again.
void WriteItemCsv(const std::wstring& FileName, const TItemData& Data, bool LinesLayout);

// The name under which writers of one file meet: its full path in upper case, with "\"
// for "/".
std::wstring CsvFileKey(const std::wstring& FileName);

// Called with the file's name while the file's lock is held, before it is opened; none in
// the program. Tests hold a write there.
using TCsvWriteHook = void (*)(const std::wstring& FileName);
extern TCsvWriteHook CsvWriteHook;

// A value's text in a CSV field (8-bit, the system code page); empty and null give "".
std::string VariantToCsvText(const Variant& Value);

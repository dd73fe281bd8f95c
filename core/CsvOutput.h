// CSV output: an item's result appended to a CSV file, as its "csv" option asks and as a
// data dump writes it.
#pragma once

#include <string>

#include "ItemTypes.h"
#include "Variant.h"

// Appends the item's result to a CSV file in the system code page, with a header line when
// the file is new; LinesLayout writes the display lines instead of the value rows. A double
// quote inside a field is doubled. Writers of one file take turns (its open, write and
// close under a lock of that file alone), and an open that another program's open refuses
// for sharing is tried again for a short while. Never raises: the answer is empty when the
// whole text was written, else why it was not (Windows' reason; "no file name" for none).
std::wstring WriteCsv(const std::wstring& FileName, const TItemData& Data, bool LinesLayout);

// WriteCsv for an item's "csv" option. A file on this computer is written at once; a file
// on a network share is written behind the item by its server's writer (WriteBehind.h), in
// the order of the collections, so that a share that stalls holds neither the item nor
// anything else. Rows that would pass the bound of what waits for a server are dropped.
// A file that cannot be written, or whose rows were dropped, is one ERROR line "WriteCsv: "
// + ErrorText + "Cannot write \"" + file + "\": " + Windows' reason (or the count of rows
// dropped, with the reason when both came), said again only after a write to it has
// succeeded with nothing dropped in between.
void WriteItemCsv(const std::wstring& FileName, const TItemData& Data, bool LinesLayout);

// The name under which writers of one file meet: its full path in upper case, with "\"
// for "/".
std::wstring CsvFileKey(const std::wstring& FileName);

// Called with the file's name while the file's lock is held, before each attempt to open
// it; none in the program. Tests hold a write there.
using TCsvWriteHook = void (*)(const std::wstring& FileName);
extern TCsvWriteHook CsvWriteHook;

// How long an open refused for sharing (another writer of the file, the desktop program
// and the screen saver on one configuration) is tried again before the write fails.
constexpr unsigned kCsvSharingRetryMs = 100;

// A value's text in a CSV field (8-bit, the system code page); empty and null give "".
std::string VariantToCsvText(const Variant& Value);

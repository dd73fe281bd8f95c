#include "Pipeline.h"

#include <windows.h>

#include "CsvOutput.h"
#include "Errors.h"
#include "Includes.h"
#include "Log.h"
#include "OutputPaths.h"
#include "Templates.h"
#include "TimeLimits.h"
#include "Utils.h"

bool DoProc(TGatherProc Routine, TItemOptionArray Options, TItemData& Data) {
    const wchar_t* step = L"run procedure";
    std::wstring display;
    try {
        Data.TimeCollected = NowDateTime();
        // The routine starts from no result: one that makes no row (its process is gone,
        // its source vanished, the read failed) leaves none, and no field names, of an
        // earlier collection to the CSV output, the thresholds and the charts.
        Data.Names.clear();
        Data.Data.clear();
        if (Routine) {
            // Every wait inside the routine takes its bound from this limit.
            const TItemTimeLimit limit;
            Routine(Options, Data, display);
        }

        step = L"process results";
        if (!display.empty()) {
            step = L"replacevariables";
            display = ExpandUserFunctions(ExpandVariables(display));
        }
        const std::wstring variable = GetItemOption(Options, L"set", Variant(L"")).ToText();
        if (!variable.empty()) SetVariable(variable, display);

        step = L"split lines";
        SplitDisplayLine(display, Data.Lines);

        const std::wstring csv = GetItemOption(Options, L"csv", Variant(L"")).ToText();
        const std::int32_t csvDataType = GetItemOption(Options, L"csvdatatype", Variant(std::int32_t{0})).ToInt32();
        // A file named without a folder goes beside the program, wherever it was started.
        if (!csv.empty()) WriteItemCsv(ConfiguredOutputPath(csv), Data, csvDataType == 1);
        return true;
    } catch (const ENothingYet&) {
        return false;
    } catch (const std::exception& e) {
        WriteLog(L"DoProc: " + ErrorText + ExceptionText(e) + L" Step:" + step, llError);
    } catch (...) {
        WriteLog(L"DoProc: " + ErrorText + L"Exception Unknown exception Step:" + step, llError);
    }
    return false;
}

void SetFieldNames(TWideStringArray& Names, const std::vector<std::wstring>& Values) { Names = Values; }

void AddDataRow(TDataArray& Rows, const std::vector<Variant>& Values, bool Append) {
    if (!Append) Rows.clear();
    Rows.push_back(TVarArray(Values.begin(), Values.end()));
}

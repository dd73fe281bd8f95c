/*
 * Registers the memory, page-file and disk gathering routines under their item names, gives
 * PAGEFAULTS and LOGICALDRIVES the WMI keyword source, and installs RefreshDriveList as the
 * drive-list refresh hook. Initialization sets up the logical-drive state, and finalization clears
 * the drive list before tearing that state down.
 */
#include "MemoryDisks.h"

#include "FixedDisks.h"
#include "ItemTypes.h"
#include "LogicalDrives.h"
#include "MainLoop.h"
#include "Memory.h"
#include "Wmi.h"

void RegisterMemoryDiskProviders() {
    RegisterGatherProc("PHYSICALRAM", GetPhysicalRam);
    RegisterGatherProc("VIRTUALMEMORY", GetVirtualMemory);
    RegisterGatherProc("PAGEFILE", GetPageFile);
    RegisterGatherProc("PAGEFAULTS", GetPageFaults);
    RegisterGatherProc("LOGICALDRIVES", GetLogicalDrives2);
    RegisterGatherProc("FIXEDDISK", GetFixedDisk);
    // Both ask WMI, and keep samples only they use.
    RegisterItemSource("PAGEFAULTS", WmiKeywordSource);
    RegisterItemSource("LOGICALDRIVES", WmiKeywordSource);
    RefreshDriveListHook = RefreshDriveList;
}

void InitializeMemoryDiskProviders() { LogicalDrivesInitialization(); }

void FinalizeMemoryDiskProviders() {
    ClearDriveList();
    LogicalDrivesFinalization();
}

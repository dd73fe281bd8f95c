// Which source an item is gathered from (TItemSource, ItemTypes.h), and the name of the
// source whose item the calling thread gathers now.
//
// An item's keyword may name a source of its own (a web server, a remote host, a WMI query,
// the sample a keyword keeps). Every other item reads this computer only, unless it reads
// or writes a file on a network share: a share whose server went away keeps each look at
// a file waiting for the network's time-out, so such items are gathered from a source per
// server.
#pragma once

#include <functional>
#include <string>

#include "ItemTypes.h"

// Item's source: its keyword's own (SourceOf) when that names one; else the server of the
// CSV file its "csv" option names, when that lies on a network share; else the source of
// the items that read this computer only ("").
TItemSource ItemSource(const TConfigItem& Item);

// The source of an item that reads or writes the file Path: the file's server when Path
// lies on a network share, else none (an empty name).
TItemSource FileSource(const std::wstring& Path);

// The target of an MS-DOS drive name ("Z:") in the object namespace, as QueryDosDevice
// gives it ("\Device\LanmanRedirector\;Z:0000000000012345\server\share"); "" when there
// is none.
using TDosDeviceTarget = std::function<std::wstring(const std::wstring& Drive)>;

// The server that Path lies on, as "\\server" in lower case; "" for a path on this
// computer. A UNC path ("\\server\share\x", "//server/share", "\\?\UNC\server\share") names
// its server; a drive letter is looked up (DosDeviceTarget): a drive of a network
// redirector names its server behind the redirector's own parts (those that begin with
// ";"), and a drive substituted for a folder (subst, "\??\...") is that folder's. A
// relative path is taken under Base. Decides from the text alone: nothing is opened.
std::wstring NetworkServerOfPath(const std::wstring& Path, const std::wstring& Base,
                                 const TDosDeviceTarget& DosDeviceTarget);
// NetworkServerOfPath with this computer's drives and the program's folder as the base.
std::wstring NetworkServerOf(const std::wstring& Path);

// The source whose item this thread gathers, from construction to destruction (the source
// threads set it around each item).
class TCurrentSource {
public:
    explicit TCurrentSource(const std::wstring& Name);
    ~TCurrentSource();
    TCurrentSource(const TCurrentSource&) = delete;
    TCurrentSource& operator=(const TCurrentSource&) = delete;

private:
    const std::wstring* outer_;
    std::wstring name_;
};
// The name of the source whose item this thread gathers; Fallback outside any item, or
// for an item of the source of this computer's items. Routines give up a source under
// this name (TimeLimits.h), so that its back-off holds exactly its own items.
std::wstring CurrentSourceOr(const std::wstring& Fallback);

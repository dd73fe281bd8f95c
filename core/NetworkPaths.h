// Which server a path lies on: a file on a network share whose server went away keeps each
// look at it waiting for the network's time-out, so such files are read and written on
// threads of their own, one per server.
#pragma once

#include <functional>
#include <string>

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
// NetworkServerOfPath with this computer's drives and the current folder as the base: the
// server that an open of Path reaches.
std::wstring NetworkServerOf(const std::wstring& Path);


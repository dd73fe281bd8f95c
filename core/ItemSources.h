// Which source an item is gathered from (TItemSource, ItemTypes.h), and the name of the
// source whose item the calling thread gathers now.
//
// A source is a sequence: the state a provider keeps (a sample, a list of monitors, a
// connection) is touched by its routines one at a time, all on the sequence of their
// keyword's source. An item's keyword may name a source of its own (a web server, a remote
// host, a WMI query, the sample a keyword keeps, the server of the file it reads); every
// other item reads this computer only and is gathered by the collection thread, in order.
// Where an item's output goes (its CSV file) decides nothing about where it is gathered:
// rows for a file on a share are written behind the item (CsvOutput.h).
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "ItemTypes.h"
#include "NetworkPaths.h"

// Item's source: its keyword's own (SourceOf) when that names one, else the source of the
// items that read this computer only ("").
TItemSource ItemSource(const TConfigItem& Item);

// The source of an item that reads or writes the file Path: the file's server when Path
// lies on a network share, else none (an empty name).
TItemSource FileSource(const std::wstring& Path);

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

// The sources whose routines have used a provider's state that belongs to one source (a
// list of monitors, a sample): a second source is a fault of the collection, said once in
// the log under What.
class TSourceState {
public:
    explicit TSourceState(std::wstring What) : what_(std::move(What)) {}
    // Called by each routine that uses the state.
    void Use();
    std::set<std::wstring> Users() const;
    void Forget();

private:
    const std::wstring what_;
    mutable std::mutex lock_;
    std::set<std::wstring> users_;
};

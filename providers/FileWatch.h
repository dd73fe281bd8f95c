// The watches behind FILE items: one polling watcher per active FILE item, which reads
// the watch's current value (first line, size, times or version of the file) on its own
// thread and hands it to the window thread to keep. The window thread builds, re-points
// and frees the watches; the FILE gathering routine reads their values from the
// collection thread through the list's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ChangeNotify2.h"
#include "ItemWatches.h"
#include "Utils.h"
#include "Variant.h"

// Whether a watch made at tick Made whose watcher has (Checked) or has not handed over its
// first check is still waited for at tick Now: until the check, for at most the item time
// limit.
bool AwaitsFirstCheck(bool Checked, std::uint32_t Made, std::uint32_t Now);

class TWatchItem {
public:
    // Creates the watcher and starts it. Value is the no-results text until the watcher's
    // first check is handed over. Window thread only: the change handler runs on the
    // creating thread.
    TWatchItem(const std::wstring& Name, std::uint32_t ItemId, std::int32_t Interval, const std::wstring& WatchType,
               const std::wstring& FileName);
    // Tells the watcher's thread to end and waits for it (unless TakeNotifier took it).
    ~TWatchItem();
    TWatchItem(const TWatchItem&) = delete;
    TWatchItem& operator=(const TWatchItem&) = delete;

    // The watched path (also the watcher's); clears Changed.
    void SetFileName(const std::wstring& Path);
    // The watcher's change handler (window thread): stores the value that the watcher's
    // thread has read (WatchValueOf) as Value, the no-results text for no or an empty
    // value.
    void Notify();

    const std::wstring Name;       // the item's label (for the log)
    const std::wstring WatchType;  // "text", "size", "time", "version" or anything else
    const std::uint32_t ItemId;    // the owning item's LineCrc
    std::wstring FileName() const;
    Variant Value() const;
    bool Changed() const { return changed_; }
    // Its watcher has not handed over its first check yet, within the item time limit of
    // the watch's making (a watcher whose read does not return is not waited for longer).
    bool FirstCheckPending() const;
    TChangeNotify2& Notifier() { return *notifier_; }
    // The watcher, for a free of many watchers at once; the watch stays without one.
    std::unique_ptr<TChangeNotify2> TakeNotifier() { return std::move(notifier_); }

    // Runs on the thread that reads a watched file's contents (first line, version), with
    // the file's path, before the read (tests stand in a read that does not return with
    // it). None: nothing runs.
    static inline void (*BeforeRead)(const std::wstring& Path) = nullptr;

private:
    // The value the watcher's thread read last, until the window thread stores it. Shared
    // with the watcher's handler, which may outlive the watch.
    struct TReadValue {
        std::mutex Lock;
        Variant Value;
    };

    mutable std::mutex lock_;  // Value and FileName, read from the collection thread
    std::wstring fileName_;
    Variant value_;
    std::atomic<bool> changed_{false};
    std::atomic<bool> checked_{false};
    const std::uint32_t made_;
    std::shared_ptr<TReadValue> read_;
    std::unique_ptr<TChangeNotify2> notifier_;
};

// The watch list. Changes (Add, Clear) on the window thread; lookups from any thread.
class TWatchItems {
public:
    TWatchItems() = default;
    ~TWatchItems();
    TWatchItems(const TWatchItems&) = delete;
    TWatchItems& operator=(const TWatchItems&) = delete;

    void Add(const std::wstring& Name, const std::wstring& FileName, const std::wstring& WatchType,
             std::int32_t Interval, std::uint32_t ItemId);
    // Frees every watch. The watchers are ended together, outside the list's lock, so a
    // lookup never waits for a watcher's thread, and all of them within one bound
    // (TChangeNotify2::FreeAll).
    void Clear();
    std::size_t Count() const;
    // The watch at Index, or none. Window thread only (the pointer is valid until Clear).
    TWatchItem* GetItem(std::size_t Index) const;
    // The value of the first watch, in list order, whose ItemId equals Id, and whether its
    // first check is pending (TWatchItem::FirstCheckPending); false when none. Count
    // receives the number of watches.
    bool FindValue(std::uint32_t Id, Variant& Value, std::size_t& Count, bool& Pending) const;
    std::vector<TFileWatchName> Names() const;

private:
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<TWatchItem>> items_;
};

// The one list, alive for the whole run.
extern TWatchItems* const WatchItems;

// The flags a watch type gives its watcher: "text", "time" and "version" watch the last
// write, "size" the size; anything else nothing (only a size change reports).
std::int32_t WatchFlagsOf(const std::wstring& WatchType);
// "W: " last-write time ", A: " last-access time, both local time in the system's
// date-time format (file times as 64-bit counts of 100 ns since 1601, UTC).
std::wstring WatchTimesText(std::uint64_t LastWrite, std::uint64_t LastAccess);
// The first line of a text file's leading bytes: their encoding is decided as every text
// file's is (DetectTextEncoding: byte-order mark, UTF-16, UTF-8, the 8-bit code page),
// from the bytes given; the line ends at its first CR or LF unit and is cut at 1 Mi
// characters. Only the line is decoded.
std::wstring FirstTextLine(std::string_view Bytes);
// Whether the bytes, in the encoding they show, hold the end of their first line.
bool HoldsFirstLineEnd(std::string_view Bytes);
// The leading bytes of a file that its first line needs: read in pieces
// (ReadFileStartUntil) up to the one that holds the end of the first line, or to the
// file's end or kMaxTextFileBytes. A growing log costs a page a look, not the whole file.
// False when the file cannot be read.
bool ReadFirstLineBytes(const std::wstring& FileName, TFileStart& Start);
// The first line of a file: FirstTextLine of ReadFirstLineBytes; false when the file
// cannot be read.
bool ReadFirstLine(const std::wstring& FileName, std::wstring& Line);
// The value a watch of WatchType takes from a check of the file at Path that saw Size and
// the times (Size kSizeUnreadable: the path was missing or unreadable): the first line
// ("text", read here), the size, the times text, the version text (read here), or
// Previous for any other type; an empty value for no result (an unreadable path). Runs on
// the watcher's thread.
Variant WatchValueOf(const std::wstring& WatchType, const std::wstring& Path, std::int64_t Size,
                     std::uint64_t LastWrite, std::uint64_t LastAccess, const Variant& Previous);

// The watch wiring's seams (ItemWatches): rebuild, list and re-point the file watches.
void RebuildFileWatches(const std::vector<TFileWatchEntry>& Entries);
std::vector<TFileWatchName> ListFileWatches();
void RenameFileWatch(std::size_t Index, const std::wstring& FileName);
// Installs the three seams above.
void InstallFileWatchHooks();
// Program end: frees every watch and the list (window thread).
void FreeFileWatches();

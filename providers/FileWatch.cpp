// File watches: a polling watcher per FILE item, the value it reads and the watch keeps.
#include "FileWatch.h"

#include <algorithm>

#include "Checked.h"
#include "Includes.h"
#include "Log.h"
#include "NativePaths.h"
#include "TimeLimits.h"
#include "Utils.h"

namespace {

// A first line longer than this is cut.
constexpr std::size_t kMaxFirstLine = 1u << 20;

bool SameType(const std::wstring& type, const wchar_t* name) { return LowerAscii(type) == name; }

// Splits the 64-bit file time into the FILETIME low and high halves and converts UTC to local time
// in the system's current time zone. It returns 0 when either conversion fails.
double LocalDateTimeOf(std::uint64_t fileTime) {
    FILETIME utc{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
    SYSTEMTIME u{}, local{};
    if (!FileTimeToSystemTime(&utc, &u) || !SystemTimeToTzSpecificLocalTime(nullptr, &u, &local)) return 0;
    return EncodeDateTime(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond,
                          local.wMilliseconds);
}

// The function-local static is built on first use and destroyed at program exit, when its
// destructor clears any watches still in it.
TWatchItems& TheList() {
    static TWatchItems list;
    return list;
}

}  // namespace

// The pointer is bound once at static initialization, so every user of WatchItems reaches the same
// list.
TWatchItems* const WatchItems = &TheList();

// The flags pick which change the watcher reports. "text", "time" and "version" values depend on
// the file's contents or times, so the last write drives them, while "size" needs only the size;
// the type names are matched ignoring ASCII case.
std::int32_t WatchFlagsOf(const std::wstring& WatchType) {
    if (SameType(WatchType, L"text") || SameType(WatchType, L"time") || SameType(WatchType, L"version"))
        return cnLastWrite;
    if (SameType(WatchType, L"size")) return cnSize;
    return 0;
}

std::wstring WatchTimesText(std::uint64_t LastWrite, std::uint64_t LastAccess) {
    return L"W: " + DateTimeToText(LocalDateTimeOf(LastWrite)) + L", A: " + DateTimeToText(LocalDateTimeOf(LastAccess));
}

namespace {

// Where the first line of text bytes in Encoding ends: the offset of its first CR or LF
// unit (a UTF-16 unit whose low byte is that of CR or LF, U+010A, ends no line); npos
// when they hold none.
std::size_t FirstLineEnd(std::string_view Text, TTextEncoding Encoding) {
    // For UTF-16 the scan goes by two-byte units, taking the low byte from the odd offset when
    // big-endian. Every other encoding is searched byte by byte for CR or LF.
    const bool bigEndian = Encoding == TTextEncoding::Utf16BigEndian;
    if (!bigEndian && Encoding != TTextEncoding::Utf16LittleEndian) return Text.find_first_of("\r\n");
    // Only whole units are stepped through, so a trailing odd byte is never looked at. For
    // example, little-endian bytes "A\0\r\0" give low '\r' and high 0 at i=2, so the line ends at
    // offset 2.
    for (std::size_t i = 0; i + 1 < Text.size(); i += 2) {
        const char low = Text[bigEndian ? i + 1 : i], high = Text[bigEndian ? i : i + 1];
        if (high == '\0' && (low == '\r' || low == '\n')) return i;
    }
    return std::string_view::npos;
}

}  // namespace

// The encoding is detected over all the given bytes, and only the text up to the first line end is
// decoded, or the whole text when there is none.
std::wstring FirstTextLine(std::string_view Bytes) {
    const TTextLayout layout = DetectTextEncoding(Bytes);
    const std::string_view text = TextBytesOf(Bytes, layout);
    std::wstring line = DecodeText(text.substr(0, FirstLineEnd(text, layout.Encoding)), layout.Encoding);
    // The cut counts decoded characters, not bytes.
    if (line.size() > kMaxFirstLine) line.resize(kMaxFirstLine);
    return line;
}

// This is the stop test that ReadFirstLineBytes gives ReadFileStartUntil, and it detects the
// encoding again on each prefix it is shown.
bool HoldsFirstLineEnd(std::string_view Bytes) {
    const TTextLayout layout = DetectTextEncoding(Bytes);
    return FirstLineEnd(TextBytesOf(Bytes, layout), layout.Encoding) != std::string_view::npos;
}

bool ReadFirstLineBytes(const std::wstring& FileName, TFileStart& Start) {
    return ReadFileStartUntil(FileName, kMaxTextFileBytes, &HoldsFirstLineEnd, Start);
}

bool ReadFirstLine(const std::wstring& FileName, std::wstring& Line) {
    TFileStart start;
    if (!ReadFirstLineBytes(FileName, start)) return false;
    Line = FirstTextLine(start.Bytes);
    return true;
}

Variant WatchValueOf(const std::wstring& WatchType, const std::wstring& Path, std::int64_t Size,
                     std::uint64_t LastWrite, std::uint64_t LastAccess, const Variant& Previous) {
    // An unreadable path gives an empty value, which Notify turns into the no-results text.
    if (Size == kSizeUnreadable) return Variant();
    Variant value = Previous;
    const bool reads = SameType(WatchType, L"text") || SameType(WatchType, L"version");
    // BeforeRead runs only for the two types that open the file, before they read it.
    if (reads && TWatchItem::BeforeRead) TWatchItem::BeforeRead(Path);
    if (SameType(WatchType, L"text")) {
        std::wstring line;
        // A missing or unreadable file keeps Previous, so a text watch goes on showing its last
        // line.
        if (FileExists(Path) && ReadFirstLine(Path, line)) value = Variant(line);
    } else if (SameType(WatchType, L"size")) {
        // The size is scaled by 10000 as a currency count, so a 1500-byte file shows as 1500;
        // CheckedMul raises instead of overflowing.
        value = Variant::FromCurrencyCount(CheckedMul<std::int64_t>(Size, 10000));
    } else if (SameType(WatchType, L"time")) {
        // A zero last-write time keeps the previous value.
        if (LastWrite != 0) value = Variant(WatchTimesText(LastWrite, LastAccess));
    } else if (SameType(WatchType, L"version")) {
        value = Variant(GetFileVersionText(Path));
    }
    return value;
}

// ---- one watch ------------------------------------------------------------------------

TWatchItem::TWatchItem(const std::wstring& Name, std::uint32_t ItemId, std::int32_t Interval,
                       const std::wstring& WatchType, const std::wstring& FileName)
    : Name(Name), WatchType(WatchType), ItemId(ItemId), fileName_(FileName), value_(Variant(NoResultsText)),
      made_(GetTickCount()), read_(std::make_shared<TReadValue>()), notifier_(std::make_unique<TChangeNotify2>(true)) {
    // The watcher gets the native form of the path, while fileName_ keeps the path as given.
    notifier_->SetFileName(NativeSystemPath(FileName));
    notifier_->Flags = WatchFlagsOf(WatchType);
    notifier_->Interval = Interval;
    // The file is read on the watcher's thread; the window thread only stores the value.
    // The handler holds the slot it fills, not the watch: a watcher left to end on its
    // own may finish a read after the watch is gone.
    notifier_->OnChangeSeen = [read = read_, type = WatchType](TChangeNotify2* sender) {
        Variant value;
        {
            std::lock_guard lock(read->Lock);
            value = read->Value;
        }
        value = WatchValueOf(type, sender->FileName(), sender->Size, sender->LastWriteTime, sender->LastAccessTime,
                             value);
        std::lock_guard lock(read->Lock);
        read->Value = value;
    };
    notifier_->OnChange = [this](TChangeNotify2*) { Notify(); };
    changed_ = false;
    // The watcher is started only after its path, flags, interval and both handlers are set.
    notifier_->Resume();
}

// TChangeNotify2::Free receives an empty pointer after TakeNotifier.
TWatchItem::~TWatchItem() { TChangeNotify2::Free(std::move(notifier_)); }

std::wstring TWatchItem::FileName() const {
    std::lock_guard lock(lock_);
    return fileName_;
}

Variant TWatchItem::Value() const {
    std::lock_guard lock(lock_);
    return value_;
}

// The watch's own copy of the path is updated under lock_ first and the watcher's afterwards.
// Changed reads false until the next Notify.
void TWatchItem::SetFileName(const std::wstring& Path) {
    {
        std::lock_guard lock(lock_);
        fileName_ = Path;
    }
    notifier_->SetFileName(NativeSystemPath(Path));
    changed_ = false;
}

// The slot is copied under its own lock and then stored under lock_, so the two locks are never
// held together.
void TWatchItem::Notify() {
    Variant value;
    {
        std::lock_guard lock(read_->Lock);
        value = read_->Value;
    }
    // The reloaded texts belong to the window thread: no result becomes its text here.
    if (value.IsEmpty() || (value.IsString() && value.Str().empty())) value = Variant(NoResultsText);
    {
        std::lock_guard lock(lock_);
        value_ = value;
    }
    WriteLog(L"File Notify: [" + Name + L"] " + value.ToText(), llData);
    changed_ = true;
    // Setting checked_ ends FirstCheckPending for good.
    checked_ = true;
}

bool TWatchItem::FirstCheckPending() const { return AwaitsFirstCheck(checked_, made_, GetTickCount()); }

// Unsigned subtraction keeps this right across a GetTickCount wrap: with Made 0xFFFFFF00 and Now
// 0x100 it gives 0x200.
bool AwaitsFirstCheck(bool Checked, std::uint32_t Made, std::uint32_t Now) {
    return !Checked && Now - Made < kItemTimeLimitMs;
}

// ---- the list -------------------------------------------------------------------------

TWatchItems::~TWatchItems() { Clear(); }

void TWatchItems::Add(const std::wstring& Name, const std::wstring& FileName, const std::wstring& WatchType,
                      std::int32_t Interval, std::uint32_t ItemId) {
    // The watch, which starts its watcher, is made before the list lock is taken, so lookups do
    // not wait for it.
    auto item = std::make_unique<TWatchItem>(Name, ItemId, Interval, WatchType, FileName);
    std::lock_guard lock(lock_);
    items_.push_back(std::move(item));
}

// The list is swapped out under the lock, so lookups see it empty at once. The notifiers are taken
// newest first and freed together, and only then are the watches destroyed, with no notifier left
// to free.
void TWatchItems::Clear() {
    std::vector<std::unique_ptr<TWatchItem>> gone;
    {
        std::lock_guard lock(lock_);
        gone.swap(items_);
    }
    std::vector<std::unique_ptr<TChangeNotify2>> notifiers;
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) notifiers.push_back((*it)->TakeNotifier());
    TChangeNotify2::FreeAll(std::move(notifiers));
    while (!gone.empty()) gone.pop_back();
}

std::size_t TWatchItems::Count() const {
    std::lock_guard lock(lock_);
    return items_.size();
}

TWatchItem* TWatchItems::GetItem(std::size_t Index) const {
    std::lock_guard lock(lock_);
    return Index < items_.size() ? items_[Index].get() : nullptr;
}

// The watch's own lock is taken while the list lock is held: the list lock comes first, then the
// watch lock.
bool TWatchItems::FindValue(std::uint32_t Id, Variant& Value, std::size_t& Count, bool& Pending) const {
    std::lock_guard lock(lock_);
    Count = items_.size();
    for (const auto& item : items_)
        if (item->ItemId == Id) {
            Value = item->Value();
            Pending = item->FirstCheckPending();
            return true;
        }
    return false;
}

std::vector<TFileWatchName> TWatchItems::Names() const {
    std::lock_guard lock(lock_);
    std::vector<TFileWatchName> names;
    names.reserve(items_.size());
    for (const auto& item : items_) names.push_back({item->ItemId, item->FileName()});
    return names;
}

// ---- the main loop's seams -------------------------------------------------------------

void RebuildFileWatches(const std::vector<TFileWatchEntry>& Entries) {
    // Every old watch is ended before any new one starts, and the new ones keep the order of
    // Entries, which is the order GetItem's index follows.
    WatchItems->Clear();
    for (const TFileWatchEntry& e : Entries) WatchItems->Add(e.Name, e.FileName, e.WatchType, e.Interval, e.ItemId);
}

std::vector<TFileWatchName> ListFileWatches() { return WatchItems->Names(); }

void RenameFileWatch(std::size_t Index, const std::wstring& FileName) {
    // An Index past the end of the list does nothing.
    if (TWatchItem* item = WatchItems->GetItem(Index)) item->SetFileName(FileName);
}

void InstallFileWatchHooks() {
    // The hooks are set when the providers register, and they point at the three functions above.
    RebuildFileWatchesHook = RebuildFileWatches;
    ListFileWatchesHook = ListFileWatches;
    RenameFileWatchHook = RenameFileWatch;
}

void FreeFileWatches() {
    WatchItems->Clear();
}

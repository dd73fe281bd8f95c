/*
 * Works out which source an item or a file is gathered from, and keeps, for each thread, the name
 * of the source whose item it gathers now. TCurrentSource objects form a stack for each thread,
 * linked through outer_, so a nested scope restores the name around it. TSourceState gathers the
 * source names that used one shared state and logs once, when a second name appears.
 */
#include "ItemSources.h"

#include "Includes.h"
#include "Log.h"


namespace {

// Top of this thread's stack of TCurrentSource names; null outside any of them.
thread_local const std::wstring* currentSource = nullptr;

}  // namespace

TItemSource FileSource(const std::wstring& Path) {
    if (Path.empty()) return {};
    return TItemSource{NetworkServerOf(Path), TSourceApartment::SingleThreaded};
}

TItemSource ItemSource(const TConfigItem& Item) {
    if (!Item.SourceOf) return {};
    TItemSource own = Item.SourceOf(Item);
    return own.Name.empty() ? TItemSource{} : own;
}

TCurrentSource::TCurrentSource(const std::wstring& Name) : outer_(currentSource), name_(Name) { currentSource = &name_; }

// Puts back the enclosing name, so these objects must end in the reverse order of their
// construction.
TCurrentSource::~TCurrentSource() { currentSource = outer_; }

std::wstring CurrentSourceOr(const std::wstring& Fallback) {
    return currentSource && !currentSource->empty() ? *currentSource : Fallback;
}

void TSourceState::Use() {
    const std::wstring source = CurrentSourceOr(L"");
    std::wstring said;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        // Only the step to exactly two users logs; repeated names and any third source add nothing
        // to the log.
        if (!users_.insert(source).second || users_.size() != 2) return;
        for (const std::wstring& user : users_) said += (said.empty() ? L"\"" : L" and \"") + user + L"\"";
    }
    WriteLog(what_ + L": " + ErrorText + L"used by the routines of two sources: " + said, llError);
}

std::set<std::wstring> TSourceState::Users() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return users_;
}

void TSourceState::Forget() {
    const std::lock_guard<std::mutex> guard(lock_);
    users_.clear();
}

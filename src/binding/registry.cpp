/*
 * Counts registrations per R object under one mutex, so that R's own preserve and release calls
 * happen only on the first registration and the last release.
 */
#include "registry.h"

#include <mutex>
#include <unordered_map>

#include "unwind.h"

namespace minkpix::binding {
namespace {

struct Registry {
    std::mutex lock;
    std::unordered_map<SEXP, std::size_t> counts;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void protect_object(SEXP object) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto [it, inserted] = r.counts.try_emplace(object, 0);
    if (inserted) {
        try {
            unwind_protect([object] { R_PreserveObject(object); });
        } catch (...) {
            // Without this an entry with count 0 would remain, and the next registration would
            // skip R_PreserveObject.
            r.counts.erase(it);
            throw;
        }
    }
    // An object passed as both input and output reaches 2 here and is released only when the count
    // is back at 0.
    ++it->second;
}

void release_object(SEXP object) noexcept {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.counts.find(object);
    // An object that was never registered is ignored.
    if (it == r.counts.end()) {
        return;
    }
    if (--it->second == 0) {
        r.counts.erase(it);
        R_ReleaseObject(object);  // never allocates, so it cannot jump
    }
}

}  // namespace minkpix::binding

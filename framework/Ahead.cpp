/*
 * Keeps a registry of every live piece of work declared ahead: each adds itself when made and
 * removes itself when destroyed, and BeginAheadWork begins each one that is registered.
 */
#include "Ahead.h"

#include <algorithm>
#include <vector>

namespace framework::detail {
namespace {

std::vector<AheadWork *> &declared() {
    // A function-local static is built on first use, so it already exists when declared work in
    // other files registers during static initialization.
    static std::vector<AheadWork *> works;
    return works;
}

} // namespace

AheadWork::AheadWork() {
    declared().push_back(this);
}

AheadWork::~AheadWork() {
    std::vector<AheadWork *> &works = declared();
    works.erase(std::remove(works.begin(), works.end(), this), works.end());
}

void BeginAheadWork() {
    for (AheadWork *work : declared())
        work->begin();
}

} // namespace framework::detail

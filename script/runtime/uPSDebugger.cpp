/*
 * Turns the compiler's debug text into records by routine and uses them to map code offsets to
 * source positions. loadDebugText fills the records and entryAt searches them. A position reaches
 * the current fields in one of two ways: perInstructionHook stores it when a line entry is
 * reached, or refreshPosition works it out when a getter asks; wantsInstructionHook chooses
 * through lazyPosition_. The records point at routines of the loaded script, so clear() drops
 * both, and debug text has to be read after its script.
 */
#include "uPSDebugger.h"

#include "uPSStream.h"

#include <algorithm>

namespace nelvora::ps {

// TPSCustomDebugExec ----------------------------------------------------------------------------

TPSCustomDebugExec::~TPSCustomDebugExec() {
    clearDebugInfo();
}

void TPSCustomDebugExec::clear() {
    TPSExec::clear();
    clearDebugInfo();
}

void TPSCustomDebugExec::clearDebugInfo() {
    debugList_.clear();
    lazyPosition_ = false;
    routineNames_.clear();
    globalNames_.clear();
    // Both caches must go with debugList_: current_ points into it, and a stale lastProc_ would
    // make perInstructionHook skip its search after new debug text is read.
    lastProc_ = nullptr;
    current_ = nullptr;
    sourcePosition_ = 0;
    currentRow_ = 0;
    currentColumn_ = 0;
    fileName_.clear();
}

// upper_bound finds the first entry beyond `at`, one step back gives the last entry not beyond it,
// and the loop goes back over equal offsets. With offsets 0, 5, 5, 9 and `at` 7 it finds the 9,
// steps to the second 5 and ends at the first.
const TPositionData* TPSRoutineDebugInfo::entryAt(std::uint32_t at) const {
    auto it = std::upper_bound(
        byOffset.begin(), byOffset.end(), at,
        [&](std::uint32_t a, std::uint32_t i) { return a < lineEntries[i].codeOffset; });
    if (it == byOffset.begin()) return nullptr;
    --it;
    const std::uint32_t offset = lineEntries[*it].codeOffset;
    while (it != byOffset.begin() && lineEntries[*(it - 1)].codeOffset == offset)
        --it;
    return &lineEntries[*it];
}

const TPSRoutineDebugInfo* TPSCustomDebugExec::debugInfoOf(const TPSProcRec* routine) const {
    for (const auto& d : debugList_)
        if (d->routine == routine) return d.get();
    return nullptr;
}

const TPositionData* TPSCustomDebugExec::positionAt(const TPSProcRec* routine,
                                                    std::uint32_t at) const {
    const TPSRoutineDebugInfo* d = debugInfoOf(routine);
    return d ? d->entryAt(at) : nullptr;
}

// Const because the getters reach it through refreshPosition; the fields it writes are mutable.
// Nil resets them all, so nothing of an earlier position is left.
void TPSCustomDebugExec::setCurrent(const TPositionData* e) const {
    sourcePosition_ = e ? e->sourcePosition : 0;
    currentRow_ = e ? e->row : 0;
    currentColumn_ = e ? e->column : 0;
    if (e)
        fileName_ = e->fileName;
    else
        fileName_.clear();
}

void TPSCustomDebugExec::refreshPosition() const {
    if (!lazyPosition_) return;
    setCurrent(positionAt(currentProc(), instructionPosition()));
}

namespace {

// A name list: each name's bytes followed by the byte 1, the list ended by the byte 0.
bool readNames(TPSByteReader& r, std::vector<std::string>& out) {
    for (;;) {
        std::uint8_t b = 0;
        if (!r.U8(b)) return false;
        // Only a 0 where a name would start ends the list; within a name it is kept as a
        // character.
        if (b == 0) return true;
        std::string name;
        while (b != 1) {
            name.push_back(static_cast<char>(b));
            if (!r.U8(b)) return false;
        }
        out.push_back(std::move(name));
    }
}

bool readText1(TPSByteReader& r, std::string& out) {
    std::uint8_t b = 0;
    for (;;) {
        if (!r.U8(b)) return false;
        if (b == 1) return true;
        out.push_back(static_cast<char>(b));
    }
}

} // namespace

void TPSCustomDebugExec::loadDebugText(std::string_view text) {
    clearDebugInfo();
    if (status() == TPSStatus::NotLoaded) return;
    TPSByteReader r(text);
    std::uint32_t lastNo = InvalidVal;
    TPSRoutineDebugInfo* last = nullptr;
    // The record of routine n: the one used last while the number repeats, else the newest
    // record of that routine, else a new one. Nil ends reading.
    auto routineRecord = [&](std::uint32_t n) -> TPSRoutineDebugInfo* {
        if (n == InvalidVal || n >= procs().size()) return nullptr;
        if (last && n == lastNo) return last;
        const TPSProcRec* p = procs()[n].get();
        TPSRoutineDebugInfo* found = nullptr;
        for (auto it = debugList_.rbegin(); it != debugList_.rend() && !found; ++it)
            if ((*it)->routine == p) found = it->get();
        if (!found) {
            debugList_.push_back(std::make_unique<TPSRoutineDebugInfo>());
            found = debugList_.back().get();
            found->routine = p;
        }
        lastNo = n;
        last = found;
        return found;
    };
    std::uint8_t tag = 0;
    while (r.U8(tag)) {
        switch (tag) {
        case 0:
            if (!readNames(r, routineNames_)) return;
            break;
        case 1:
            if (!readNames(r, globalNames_)) return;
            break;
        case 2:
        case 3: {
            std::uint32_t n = 0;
            if (!r.U32(n)) return;
            TPSRoutineDebugInfo* rec = routineRecord(n);
            if (!rec) return;
            if (!readNames(r, tag == 2 ? rec->paramNames : rec->localNames)) return;
            break;
        }
        case 4: {
            TPositionData d;
            std::uint32_t n = 0;
            if (!readText1(r, d.fileName) || !r.U32(n) || !r.U32(d.codeOffset) ||
                !r.U32(d.sourcePosition) || !r.U32(d.row) || !r.U32(d.column))
                return;
            TPSRoutineDebugInfo* rec = routineRecord(n);
            if (!rec) return;
            // Kept ordered by offset as it grows: entries come in code order, so this is
            // normally an append.
            const auto index = static_cast<std::uint32_t>(rec->lineEntries.size());
            // upper_bound puts a new entry behind those with the same offset, so the first of
            // equals stays first, as entryAt expects. Offsets arriving as 0, 9, 5 give the indexes
            // 0, 2, 1.
            const auto at = std::upper_bound(rec->byOffset.begin(), rec->byOffset.end(),
                                             d.codeOffset, [&](std::uint32_t o, std::uint32_t i) {
                                                 return o < rec->lineEntries[i].codeOffset;
                                             });
            rec->lineEntries.push_back(std::move(d));
            rec->byOffset.insert(at, index);
            break;
        }
        // The length of an unknown record cannot be told, so nothing after it could be read in
        // step.
        default: clearDebugInfo(); return;
        }
    }
}

// TPSDebugExec ----------------------------------------------------------------------------------

bool TPSDebugExec::load(std::string_view data) {
    const bool ok = TPSCustomDebugExec::load(data);
    debugPaused_ = false;
    return ok;
}

void TPSDebugExec::stop() {
    // Cleared first, so that the waiting loop in perInstructionHook can end when idleHook calls
    // stop().
    debugPaused_ = false;
    TPSCustomDebugExec::stop();
}

void TPSDebugExec::pause() {
    debugPaused_ = true;
}

void TPSDebugExec::clearDebugInfo() {
    TPSCustomDebugExec::clearDebugInfo();
    debugPaused_ = false;
}

bool TPSDebugExec::wantsInstructionHook() const {
    // Decided once per run: without hooks the position is found on demand instead.
    const bool follow = debugEnabled && (sourceLineHook || idleHook);
    // With debugEnabled off neither way is active: this stays false and the getters return the
    // stored fields unchanged.
    lazyPosition_ = debugEnabled && !follow;
    return follow || TPSCustomDebugExec::wantsInstructionHook();
}

void TPSDebugExec::perInstructionHook() {
    TPSCustomDebugExec::perInstructionHook();
    if (!debugEnabled) return;
    const TPSProcRec* proc = currentProc();
    if (proc != lastProc_) {
        lastProc_ = proc;
        current_ = nullptr;
        for (const auto& d : debugList_)
            if (d->routine == proc) {
                current_ = d.get();
                break;
            }
    }
    if (current_) {
        const std::uint32_t at = currentPosition();
        // Only the exact start of a statement counts: with entries at 0 and 5, an instruction at 3
        // leaves the position alone and calls no hook.
        if (const TPositionData* e = current_->entryAt(at); e && e->codeOffset == at) {
            setCurrent(e);
            sourceLineReached();
        }
    } else {
        // A routine without a record has no source position, so the one of the routine before it
        // must not linger.
        sourcePosition_ = 0;
        currentRow_ = 0;
        currentColumn_ = 0;
        fileName_.clear();
    }
    // Comes after the line report, so a sourceLineHook that calls pause() holds the run at that
    // very line. idleHook is called over and over until the flag is cleared, for example by
    // stop().
    while (debugPaused_ && idleHook)
        idleHook(*this);
}

void TPSDebugExec::sourceLineReached() {
    if (sourceLineHook)
        sourceLineHook(*this, fileName_, sourcePosition_, currentRow_, currentColumn_);
}

} // namespace nelvora::ps

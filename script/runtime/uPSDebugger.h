#pragma once
// The debug executor: the executor with the compiler's debug information (routine, variable,
// parameter and local names, and line entries mapping code offsets to source positions). It
// offers two hooks: one called when a line entry is reached, one that holds a paused run. While
// either hook is set the run follows the source position before every instruction; without
// them the run pays nothing for positions, and the current position is worked out from the
// routine and code offset (the statement that holds the instruction) when someone asks for it.

#include "uPSRuntime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nelvora::ps {

// One line entry: the statement starting at codeOffset in its routine.
struct TPositionData {
    std::string fileName;
    std::uint32_t codeOffset = 0;
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    std::uint32_t sourcePosition = 0;
};

struct TPSRoutineDebugInfo {
    const TPSProcRec* routine = nullptr;
    std::vector<std::string> paramNames;
    std::vector<std::string> localNames;
    std::vector<TPositionData> lineEntries;
    // Indexes into lineEntries ordered by code offset (the first of equal offsets first), for
    // the binary search of entryAt.
    std::vector<std::uint32_t> byOffset;
    // The line entry of the statement holding code offset `at`: the entry with the greatest
    // offset not above `at` (the first of several at that offset); nil when there is none.
    const TPositionData* entryAt(std::uint32_t at) const;
};

class TPSCustomDebugExec : public TPSExec {
public:
    TPSCustomDebugExec() = default;
    ~TPSCustomDebugExec() override;

    void clear() override;
    // Forgets every debug record, the name lists and the current position.
    virtual void clearDebugInfo();
    // Reads the debug text the compiler produced; ignored (beyond clearing) while no script is
    // loaded. A record with an unknown tag clears everything read; a record that is cut off or
    // names no routine of the table ends reading and keeps what came before.
    void loadDebugText(std::string_view text);

    const std::vector<std::string>& routineNames() const { return routineNames_; }
    const std::vector<std::string>& globalNames() const { return globalNames_; }
    const std::vector<std::unique_ptr<TPSRoutineDebugInfo>>& routineDebugList() const {
        return debugList_;
    }
    // The current source position: the last line entry reached while the hooks follow the run;
    // otherwise the statement holding the current instruction (or, after a runtime error, the
    // failing one).
    std::uint32_t sourcePosition() const {
        refreshPosition();
        return sourcePosition_;
    }
    std::uint32_t currentRow() const {
        refreshPosition();
        return currentRow_;
    }
    std::uint32_t currentColumn() const {
        refreshPosition();
        return currentColumn_;
    }
    const std::string& fileName() const {
        refreshPosition();
        return fileName_;
    }
    // The debug record of a routine (the first one listed), nil when it has none.
    const TPSRoutineDebugInfo* debugInfoOf(const TPSProcRec* routine) const;
    // The line entry of the statement holding code offset `at` of `routine`; nil when none.
    const TPositionData* positionAt(const TPSProcRec* routine, std::uint32_t at) const;

protected:
    // Runs sourceLineHook (in TPSDebugExec) with the current position.
    virtual void sourceLineReached() {}

    // Fills the current fields from the executor's position when the run does not follow it.
    void refreshPosition() const;
    void setCurrent(const TPositionData* e) const;

    const TPSProcRec* lastProc_ = nullptr;
    const TPSRoutineDebugInfo* current_ = nullptr;
    std::vector<std::unique_ptr<TPSRoutineDebugInfo>> debugList_;
    std::vector<std::string> routineNames_;
    std::vector<std::string> globalNames_;
    // True while positions are worked out on demand (set when a run without hooks starts).
    mutable bool lazyPosition_ = false;
    mutable std::uint32_t sourcePosition_ = 0;
    mutable std::uint32_t currentRow_ = 0;
    mutable std::uint32_t currentColumn_ = 0;
    mutable std::string fileName_;
};

class TPSDebugExec : public TPSCustomDebugExec {
public:
    using IdleHook = std::function<void(TPSDebugExec&)>;
    using SourceLineHook =
        std::function<void(TPSDebugExec&, const std::string& fileName, std::uint32_t position,
                           std::uint32_t row, std::uint32_t column)>;

    TPSDebugExec() = default;

    bool load(std::string_view data) override;
    // Ends a paused run too.
    void stop() override;
    // Holds the run inside the per-instruction hook (calling idleHook) instead of leaving the
    // run loop; without an idleHook the run goes on at once.
    void pause() override;
    void clearDebugInfo() override;
    void perInstructionHook() override;

    bool debugPaused() const { return debugPaused_; }
    bool debugEnabled = true;
    IdleHook idleHook;
    SourceLineHook sourceLineHook;

protected:
    // Only a debugger (a line or idle hook) needs the position before every instruction.
    bool wantsInstructionHook() const override;
    void sourceLineReached() override;

private:
    bool debugPaused_ = false;
};

} // namespace nelvora::ps

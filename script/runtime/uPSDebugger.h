#pragma once
// The debug executor: the executor with the compiler's debug information (routine, variable,
// parameter and local names, and line entries mapping code offsets to source positions). While
// a script runs it keeps the current source position up to date before every instruction and
// offers two hooks: one called when a line entry is reached, one that holds a paused run.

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
    std::uint32_t sourcePosition() const { return sourcePosition_; }
    std::uint32_t currentRow() const { return currentRow_; }
    std::uint32_t currentColumn() const { return currentColumn_; }
    const std::string& fileName() const { return fileName_; }

protected:
    // Runs sourceLineHook (in TPSDebugExec) with the current position.
    virtual void sourceLineReached() {}

    const TPSProcRec* lastProc_ = nullptr;
    const TPSRoutineDebugInfo* current_ = nullptr;
    std::vector<std::unique_ptr<TPSRoutineDebugInfo>> debugList_;
    std::vector<std::string> routineNames_;
    std::vector<std::string> globalNames_;
    std::uint32_t sourcePosition_ = 0;
    std::uint32_t currentRow_ = 0;
    std::uint32_t currentColumn_ = 0;
    std::string fileName_;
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
    bool wantsInstructionHook() const override {
        return debugEnabled || TPSCustomDebugExec::wantsInstructionHook();
    }
    void sourceLineReached() override;

private:
    bool debugPaused_ = false;
};

} // namespace nelvora::ps

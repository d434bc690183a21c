#pragma once
// The filters a run set up with IIRinit, kept for the IIR view and nelvora-run --filters: where
// each was initialised and the coefficients it held at its last step.
//
// The script owns the filter records and may reuse or free them at any time, so nothing here
// points into script memory after the call that reported it: each step copies the (few)
// coefficients it just used.

#include "uFilterMath.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nelvora::host {

struct TWatchedFilter {
    const void* record = nullptr; // identity only, never dereferenced
    std::int32_t row = 0;         // the script line of its IIRinit (1-based; 0 unknown)
    TFilterCoefficients coefficients;
    std::int64_t steps = 0;
};

class TFilterWatch {
public:
    // A run starts with no filters.
    void Clear();
    // IIRinit on the record at `record`, called from script line `row`. Initialising the same
    // record again keeps one entry, moved to that line.
    void NoteInit(const void* record, std::int32_t row);
    // One step of the filter at `record` with the coefficients it used. Runs once per sample,
    // so the coefficients are taken at the first step and then every kCopyPeriod steps: a
    // script sets them right after IIRinit and changes them, if at all, at the pace of a
    // control (a slider, an envelope), which the view then follows within a few milliseconds.
    void NoteStep(const void* record, std::span<const double> a, std::span<const double> b) {
        if (last_ < filters_.size() && filters_[last_].record == record) {
            TWatchedFilter& f = filters_[last_];
            if (f.steps++ % kCopyPeriod == 0) CopyCoefficients(f, a, b);
            return;
        }
        NoteStepSlow(record, a, b);
    }
    static constexpr std::int64_t kCopyPeriod = 64;

    const std::vector<TWatchedFilter>& Filters() const { return filters_; }

    // What a learner calls the filter: the first argument of the IIRinit call on its line
    // ("d" for "  IIRinit(d.xs, 0, 2, [0, -sin(w)*32512]);"), or "" when the line has none.
    static std::string VariableOnLine(std::string_view line);

    // One block per filter: its line and variable, coefficients, poles, zeros and the response
    // in dB at `points` frequencies from 0 to fs/2, as comma-separated values.
    std::string Csv(std::span<const std::string> scriptLines, double sampleRate,
                    std::size_t points = 512) const;

private:
    TWatchedFilter* Find(const void* record);
    void NoteStepSlow(const void* record, std::span<const double> a, std::span<const double> b);
    static void CopyCoefficients(TWatchedFilter& f, std::span<const double> a,
                                 std::span<const double> b);

    std::vector<TWatchedFilter> filters_;
    std::size_t last_ = 0; // the entry of the previous step: a loop steps the same filter
};

} // namespace nelvora::host

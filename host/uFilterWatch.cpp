/*
 * Keeps one entry per filter record address, from initialisation to export as a table.
 * Initialising adds or renews an entry, steps look it up and refresh its coefficients at
 * intervals, and the export derives roots and response from the last copy alone. Entries stay in
 * order of first initialisation, which gives the filter numbers in the table.
 */
#include "uFilterWatch.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace nelvora::host {

void TFilterWatch::Clear() {
    filters_.clear();
    last_ = 0;
}

TWatchedFilter* TFilterWatch::Find(const void* record) {
    // After Clear the index is 0 with no entries, so the bound is tested first. An index, unlike a
    // pointer, stays right when adding an entry moves the storage.
    if (last_ < filters_.size() && filters_[last_].record == record) return &filters_[last_];
    for (std::size_t i = 0; i < filters_.size(); ++i)
        if (filters_[i].record == record) {
            last_ = i;
            return &filters_[i];
        }
    return nullptr;
}

void TFilterWatch::NoteInit(const void* record, std::int32_t row) {
    TWatchedFilter* f = Find(record);
    if (!f) {
        filters_.emplace_back();
        filters_.back().record = record;
        last_ = filters_.size() - 1;
        f = &filters_.back();
    }
    f->row = row;
    // Counting from 0 again makes the very next step copy its coefficients; until then a renewed
    // entry still holds its earlier ones.
    f->steps = 0;
}

void TFilterWatch::NoteStepSlow(const void* record, std::span<const double> a,
                                std::span<const double> b) {
    TWatchedFilter* f = Find(record);
    if (!f) return; // a record the watch was not told of (the watch was cleared meanwhile)
    // The count is tested before it grows, so counts 0, 64 and 128 copy. Find has already moved
    // last_, so further steps of this record take the inline path.
    if (f->steps++ % kCopyPeriod == 0) CopyCoefficients(*f, a, b);
}

void TFilterWatch::CopyCoefficients(TWatchedFilter& f, std::span<const double> a,
                                    std::span<const double> b) {
    // assign() reuses the vectors' storage: no allocation once the sizes have been seen.
    f.coefficients.a.assign(a.begin(), a.end());
    f.coefficients.b.assign(b.begin(), b.end());
}

// Lowering works byte by byte, so positions found in the copy hold in line too, and cutting from
// line keeps the script's case. "IIRINIT( Lp.XS , 0)" yields " Lp.XS ", then "Lp.XS", then "Lp".
std::string TFilterWatch::VariableOnLine(std::string_view line) {
    constexpr std::string_view kCall = "iirinit";
    std::string lower(line);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t at = lower.find(kCall);
    if (at == std::string::npos) return {};
    at = line.find('(', at + kCall.size());
    if (at == std::string_view::npos) return {};
    const std::size_t end = line.find_first_of(",)", at + 1);
    if (end == std::string_view::npos) return {};
    std::string_view v = line.substr(at + 1, end - at - 1);
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front())))
        v.remove_prefix(1);
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back())))
        v.remove_suffix(1);
    // The routines take the record's first field: "d.xs" is the filter d.
    if (v.size() > 3) {
        std::string tail(v.substr(v.size() - 3));
        for (char& c : tail)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (tail == ".xs") v.remove_suffix(3);
    }
    return std::string(v);
}

std::string TFilterWatch::Csv(std::span<const std::string> scriptLines, double sampleRate,
                              std::size_t points) const {
    // One table in long form, so that a notebook can select by filter and kind: coefficients
    // (kind a or b, value in re), poles and zeros (re, im, radius, angle as a frequency), the
    // response peak and the response itself (frequency and level).
    std::string out = "filter,variable,line,kind,index,re,im,radius,frequency_hz,level_db\n";
    char buf[256];
    for (std::size_t i = 0; i < filters_.size(); ++i) {
        const TWatchedFilter& f = filters_[i];
        const std::string var =
            f.row >= 1 && static_cast<std::size_t>(f.row) <= scriptLines.size()
                ? VariableOnLine(scriptLines[static_cast<std::size_t>(f.row) - 1])
                : std::string();
        // Each fmt holds four commas, so the five columns after index stay aligned even where some
        // are blank.
        auto row = [&](const char* kind, std::size_t index, const char* fmt, auto... values) {
            int n = std::snprintf(buf, sizeof buf, "%zu,%s,%d,%s,%zu,", i + 1, var.c_str(), f.row,
                                  kind, index);
            if (n > 0 && static_cast<std::size_t>(n) < sizeof buf)
                std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), fmt, values...);
            out += buf;
            out += '\n';
        };
        for (std::size_t k = 0; k < f.coefficients.a.size(); ++k)
            row("a", k, "%.17g,,,,", f.coefficients.a[k]);
        for (std::size_t k = 0; k < f.coefficients.b.size(); ++k)
            row("b", k, "%.17g,,,,", f.coefficients.b[k]);
        // std::arg lies between -pi and pi, so the lower root of a conjugate pair gets a negative
        // frequency: at 44100 Hz a root at -i gives -11025.
        auto roots = [&](const char* kind, const std::vector<std::complex<double>>& r) {
            for (std::size_t k = 0; k < r.size(); ++k)
                row(kind, k, "%.17g,%.17g,%.17g,%.6f,", r[k].real(), r[k].imag(), std::abs(r[k]),
                    std::arg(r[k]) * sampleRate / (2 * std::numbers::pi));
        };
        roots("pole", FilterPoles(f.coefficients));
        roots("zero", FilterZeros(f.coefficients));
        row("peak", 0, ",,,%.6f,", FilterPeakFrequency(f.coefficients, sampleRate));
        const std::vector<double> db = FilterResponseDb(f.coefficients, points);
        // Dividing by the count less one puts the last row at half the rate: three levels at 44100
        // Hz fall on 0, 11025 and 22050.
        for (std::size_t k = 0; k < db.size(); ++k)
            row("response", k, ",,,%.4f,%.3f",
                sampleRate / 2 * static_cast<double>(k) / static_cast<double>(db.size() - 1),
                db[k]);
    }
    return out;
}

} // namespace nelvora::host

#pragma once

// A run view that shows nothing: benchmarks run scripts without a window.

#include "uRunView.h"

#include <string>
#include <string_view>
#include <vector>

namespace nelvora::bench {

struct NullRunView : host::TRunView {
    std::vector<std::string> EditorLines() const override { return {}; }
    std::string EditorText() const override { return {}; }
    void SetBookmark(int, int, int) override {}
    void ClearBookmark(int) override {}
    void Msg(const std::string&) override {}
    void AppendReport(const std::string&) override {}
    void ClearMessages() override {}
    void SetRunCaption(std::string_view) override {}
};

} // namespace nelvora::bench

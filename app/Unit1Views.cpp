// The analysis tabs of the main window: FFT (the spectrum around the waveform cursor) and IIR
// (the response and poles of the filters the last run set up).
#include "Unit1.h"

#include "uFilterWatch.h"

#include <string>
#include <vector>

void TForm1::CreateAnalysisTabs() {
    SpectrumView = new nelvora::TSpectrumView(WaveView);
    SpectrumView->setObjectName(QStringLiteral("TabSpectrum"));
    FilterView = new nelvora::TFilterView;
    FilterView->setObjectName(QStringLiteral("TabFilters"));
    PageControl1->addTab(SpectrumView, QStringLiteral("FFT"));
    PageControl1->addTab(FilterView, QStringLiteral("IIR"));
    // The line behind a sample: shown beside the waveform readout, and a click on the waveform
    // takes the editor there.
    WaveView.SampleNote = [this](std::int32_t sample) -> std::string {
        const std::int32_t row = HostPart.RowOfSample(static_cast<std::size_t>(sample));
        return row > 0 ? "  " + std::to_string(row) + "行" : std::string();
    };
    WaveView.OnSampleClick = [this](std::int32_t sample) {
        const std::int32_t row = HostPart.RowOfSample(static_cast<std::size_t>(sample));
        if (row <= 0) return;
        SynEdit1->SetCaretXY({row, 1});
        SynEdit1->setFocus();
    };
    // The filters change while a run steps them: show the latest coefficients whenever the
    // learner turns to the tab, not only when the output ends.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int) {
        if (PageControl1->currentWidget() == FilterView) UpdateFilterView();
    });
}

void TForm1::UpdateFilterView() {
    if (!FilterView) return;
    const std::vector<std::string> lines = EditorLines();
    std::vector<nelvora::TFilterViewItem> items;
    for (const auto& f : HostPart.Filters.Filters()) {
        std::string name;
        if (f.row >= 1 && static_cast<std::size_t>(f.row) <= lines.size())
            name = nelvora::host::TFilterWatch::VariableOnLine(
                lines[static_cast<std::size_t>(f.row) - 1]);
        if (name.empty()) name = "?";
        items.push_back({name + " (" + std::to_string(f.row) + "行)", f.coefficients});
    }
    FilterView->SetFilters(std::move(items), WaveView.SampleRate());
}

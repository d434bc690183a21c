// The FFT and IIR tabs after F9 on the demonstration lesson (offscreen, software device): drawn
// as pictures and checked for their main features, the spectrum's peak at 880 Hz and the
// resonator's two poles, not pixel by pixel.
#include "MainThread.h"
#include "window_fixture.h"

#include <QImage>
#include <QListWidget>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

using namespace nelvora;

namespace {

class AnalysisTabsTest : public test::WindowTest {
protected:
    void RunTheDemonstrationLesson() {
        form_->Button1Click();
        for (int round = 0; round < 1500 && !HasOutEnd(); ++round) {
            MainThreadQueue::Instance().WaitForWork(20);
            nelvora::ProcessMessages();
        }
        ASSERT_TRUE(HasOutEnd());
    }
    bool HasOutEnd() const {
        const auto lines = form_->MemoLines();
        return std::find(lines.begin(), lines.end(), "OutEnd") != lines.end();
    }
    // The picture a learner sees, kept beside the test's other output.
    QImage Picture(QWidget* w, const char* name) {
        QCoreApplication::processEvents();
        const QImage image = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        image.save(QString::fromStdString(::testing::TempDir() + name));
        return image;
    }
    static bool HasColourNear(const QImage& img, QPointF at, QRgb colour, int radius) {
        for (int y = int(at.y()) - radius; y <= int(at.y()) + radius; ++y)
            for (int x = int(at.x()) - radius; x <= int(at.x()) + radius; ++x)
                if (img.valid(x, y) && (img.pixel(x, y) | 0xFF000000) == colour) return true;
        return false;
    }
};

TEST_F(AnalysisTabsTest, SpectrumPeaksAt880HzWhereTheTraceIsHighest) {
    RunTheDemonstrationLesson();
    form_->PageControl1->setCurrentWidget(form_->SpectrumView);
    form_->SpectrumView->Refresh();
    ASSERT_FALSE(form_->SpectrumView->Peaks().empty());
    EXPECT_NEAR(form_->SpectrumView->Peaks()[0].frequency, 880.0,
                form_->SpectrumView->Spectrum().BinHz());

    auto* plot = form_->SpectrumView->Plot();
    const QImage img = Picture(plot, "nelvora_fft_tab.png");
    // The column where the trace climbs highest is the column of 880 Hz.
    int bestX = -1, bestY = img.height();
    for (int x = 0; x < img.width(); ++x)
        for (int y = 0; y < bestY; ++y)
            if ((img.pixel(x, y) | 0xFF000000) == TSpectrumPlot::kTraceColour) {
                bestX = x, bestY = y;
                break;
            }
    ASSERT_GE(bestX, 0);
    EXPECT_NEAR(bestX, plot->XOfFrequency(880.0), 2.0);

    // The logarithmic axis moves the peak but keeps it on 880 Hz.
    form_->SpectrumView->SetLogAxis(true);
    EXPECT_NEAR(plot->FrequencyOfX(plot->XOfFrequency(880.0)), 880.0, 1e-6);
    EXPECT_GT(plot->XOfFrequency(880.0), plot->XOfFrequency(440.0));
}

TEST_F(AnalysisTabsTest, FilterTabListsTheResonatorWithItsPolesAndPeak) {
    RunTheDemonstrationLesson();
    form_->PageControl1->setCurrentWidget(form_->FilterView);
    QListWidget* list = form_->FilterView->List();
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("d (11行)"));

    auto* plot = form_->FilterView->Plot();
    EXPECT_NEAR(plot->PeakHz(), 880.0, 0.05);
    const double r = std::exp(-1.0 / 8000 / 0.3);
    ASSERT_EQ(plot->Poles().size(), 2u);
    const QImage img = Picture(plot, "nelvora_iir_tab.png");
    for (const auto& p : plot->Poles()) {
        EXPECT_NEAR(std::abs(p), r, 1e-9);
        EXPECT_NEAR(std::fabs(std::arg(p)), 2 * std::numbers::pi * 880 / 8000, 1e-9);
        EXPECT_TRUE(HasColourNear(img, plot->PointOf(p), TFilterPlot::kPoleColour, 2));
    }
    // The poles sit just inside the unit circle, at the angle of 880 Hz above and below.
    const QPointF upper = plot->PointOf(plot->Poles()[1]);
    EXPECT_LT(upper.y(), plot->PlaneArea().center().y());
    EXPECT_TRUE(HasColourNear(img,
                              QPointF(plot->XOfFrequency(880.0), plot->ResponseArea().top() + 20),
                              TFilterPlot::kPoleColour, 1)); // the dashed peak marker
}

} // namespace

namespace {

TEST_F(AnalysisTabsTest, EachSampleKnowsTheLineOfItsCallAndAClickGoesThere) {
    RunTheDemonstrationLesson();
    // Every sample of the demonstration lesson comes from "while IIRout(d.xs,0) do;".
    ASSERT_GT(form_->WaveView.Count(), 1000u);
    for (std::size_t i : {std::size_t{0}, std::size_t{500}, form_->WaveView.Count() - 1})
        EXPECT_EQ(form_->HostPart.RowOfSample(i), 14) << i;
    ASSERT_TRUE(form_->WaveView.SampleNote);
    EXPECT_EQ(form_->WaveView.SampleNote(10), "  14行");

    // Two calls on two lines, taking turns: the samples alternate between the lines.
    form_->SynEdit1->SetText("var i: Integer;\n"
                             "procedure Main();\n"
                             "begin\n"
                             "  for i := 1 to 3000 do begin\n"
                             "    OutData(1000);\n"
                             "    OutData(-1000);\n"
                             "  end;\n"
                             "end;\n");
    RunTheDemonstrationLesson();
    EXPECT_EQ(form_->HostPart.RowOfSample(0), 5);
    EXPECT_EQ(form_->HostPart.RowOfSample(1), 6);
    EXPECT_EQ(form_->HostPart.RowOfSample(4001), 6);
    EXPECT_EQ(form_->HostPart.RowOfSample(1000000), 0); // beyond the take

    ASSERT_TRUE(form_->WaveView.OnSampleClick);
    form_->WaveView.OnSampleClick(3);
    EXPECT_EQ(form_->SynEdit1->CaretXY().Row, 6);
}

} // namespace

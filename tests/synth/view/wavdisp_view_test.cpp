#include "uWavDisp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <vector>

using namespace nelvora;

namespace {

class QtEnvironment : public testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test_synth_view";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};
[[maybe_unused]] testing::Environment* const qtEnvironment =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

constexpr int kW = 400, kH = 145;

// A paint box as the main window has one: white, with handlers of its own that count their calls.
class CountingBox : public QWidget {
public:
    CountingBox() {
        resize(kW, kH);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::white);
        setPalette(p);
        setAutoFillBackground(true);
    }
    int paints = 0, moves = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
    void mouseMoveEvent(QMouseEvent*) override { ++moves; }
};

class CountingView : public TWavDispOnPaintBox {
public:
    int repaints = 0;

protected:
    void RequestRepaint() override {
        ++repaints;
        TWavDispOnPaintBox::RequestRepaint();
    }
};

// A mouse move over the box; without a button held only a box that tracks the mouse sees it.
void MoveMouse(QWidget& box, int x, Qt::MouseButtons buttons = Qt::NoButton) {
    QMouseEvent move(QEvent::MouseMove, QPointF(x, 50), box.mapToGlobal(QPointF(x, 50)),
                     Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&box, &move);
}

// 5000 samples of silence, then 5400 of a full square wave at half scale.
std::vector<std::int16_t> SilenceThenSquare() {
    std::vector<std::int16_t> s(10400, 0);
    for (std::size_t i = 5000; i < s.size(); ++i)
        s[i] = (i % 2) ? 16384 : -16384;
    return s;
}

QImage Paint(TWavDispOnPaintBox& view, int x) {
    QImage image(kW, kH, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    view.PaintWave(painter, image.size(), x);
    return image;
}

int CountPixels(const QImage& image, QRgb colour, QRect area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += image.pixel(x, y) == colour;
    return n;
}

constexpr QRgb kWhite = 0xFFFFFFFF;

} // namespace

TEST(WavDispView, PaintsOverviewCursorAndTrace) {
    TWavDispOnPaintBox view;
    view.ResetHistory(8000);
    view.AddSamples16(SilenceThenSquare());

    // Mouse at the left: detail of the silent start (trace along the middle row 72), the overview
    // shows the square wave in its right half, the cursor stands in column 0.
    QImage image = Paint(view, 0);
    EXPECT_EQ(view.Cursor(), 0);
    EXPECT_EQ(image.pixel(300, 50),
              TWavDispOnPaintBox::kOverviewColour); // y(16384)=36..y(-16384)=108
    EXPECT_EQ(image.pixel(300, 30), kWhite);
    EXPECT_EQ(image.pixel(100, 50), kWhite); // the silent half of the overview
    EXPECT_EQ(image.pixel(200, 72), TWavDispOnPaintBox::kTraceColour);
    EXPECT_EQ(image.pixel(0, 140), TWavDispOnPaintBox::kCursorColour);
    EXPECT_EQ(CountPixels(image, TWavDispOnPaintBox::kCursorColour, QRect(1, 0, kW - 1, kH)), 0);
    // The readout is written right of the cursor, from the second row down.
    EXPECT_GT(CountPixels(image, 0xFF000000, QRect(0, 1, 100, 30)), 0);

    // Dragged past the right edge: the newest samples in detail, no cursor.
    image = Paint(view, 1000);
    EXPECT_EQ(view.Cursor(), kW);
    EXPECT_EQ(CountPixels(image, TWavDispOnPaintBox::kCursorColour, image.rect()), 0);
    // Even samples at -16384 (row 108), odd ones at 16384 (row 36).
    EXPECT_EQ(image.pixel(200, 108), TWavDispOnPaintBox::kTraceColour);
    EXPECT_EQ(image.pixel(201, 36), TWavDispOnPaintBox::kTraceColour);
}

TEST(WavDispView, EmptyHistoryDrawsOnlyTheTraceAlongTheTop) {
    TWavDispOnPaintBox view;
    view.ResetHistory(8000);
    const QImage image = Paint(view, 100);
    EXPECT_EQ(CountPixels(image, TWavDispOnPaintBox::kTraceColour, QRect(0, 0, kW, 1)), kW);
    EXPECT_EQ(CountPixels(image, kWhite, QRect(0, 1, kW, kH - 1)), kW * (kH - 1));
}

TEST(WavDispView, DrawsOnAttachedBoxAndFollowsTheMouse) {
    CountingBox box;
    CountingView view;
    view.ResetHistory(8000);
    view.AttachPaintBox(&box, 8000);
    EXPECT_TRUE(box.hasMouseTracking());
    view.AddSamples16(SilenceThenSquare());
    EXPECT_EQ(view.repaints, 1);

    MoveMouse(box, 300); // into the square wave's stretch
    EXPECT_EQ(view.Cursor(), 300);
    EXPECT_EQ(box.moves, 1); // the box's own handler still runs
    MoveMouse(box, 300);     // same column: no repaint
    EXPECT_EQ(view.repaints, 2);

    const QImage image = box.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_GE(box.paints, 1);
    EXPECT_EQ(image.pixel(201, 36), TWavDispOnPaintBox::kTraceColour);
    EXPECT_EQ(image.pixel(view.Cursor(), 140), TWavDispOnPaintBox::kCursorColour);
}

TEST(WavDispView, AttachingElsewhereGivesTheFirstBoxItsHandlersBack) {
    CountingBox first, second;
    TWavDispOnPaintBox view;
    view.ResetHistory(8000);
    view.AttachPaintBox(&first, 8000);
    view.AttachPaintBox(&first, 8000); // again: harmless
    view.AttachPaintBox(&second, 8000);
    EXPECT_EQ(view.PaintBox(), &second);
    EXPECT_FALSE(first.hasMouseTracking());
    EXPECT_TRUE(second.hasMouseTracking());

    MoveMouse(first, 123, Qt::LeftButton); // a drag reaches the box's own handler
    EXPECT_EQ(first.moves, 1);
    EXPECT_NE(view.Cursor(), 123);
    const QImage image = first.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_GE(first.paints, 1);
    EXPECT_EQ(CountPixels(image, kWhite, image.rect()), kW * kH); // the view no longer draws there

    MoveMouse(second, 123);
    EXPECT_EQ(view.Cursor(), 123);
    EXPECT_EQ(second.moves, 1);

    view.AttachPaintBox(nullptr, 8000);
    EXPECT_FALSE(second.hasMouseTracking());
    EXPECT_EQ(view.PaintBox(), nullptr);
}

TEST(WavDispView, SurvivesItsPaintBoxGoingAway) {
    TWavDispOnPaintBox view;
    view.ResetHistory(8000);
    {
        CountingBox box;
        view.AttachPaintBox(&box, 8000);
    }
    EXPECT_EQ(view.PaintBox(), nullptr);
    const std::int16_t block[] = {1, 2, 3};
    view.AddSamples16(block);
    EXPECT_EQ(view.Count(), 3u);
}

TEST(WavDispView, GoingAwayGivesTheBoxItsHandlersBack) {
    CountingBox box;
    {
        TWavDispOnPaintBox view;
        view.ResetHistory(8000);
        view.AttachPaintBox(&box, 8000);
    }
    EXPECT_FALSE(box.hasMouseTracking());
    const QImage image = box.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(CountPixels(image, kWhite, image.rect()), kW * kH);
    MoveMouse(box, 10, Qt::LeftButton);
    EXPECT_EQ(box.moves, 1);
}

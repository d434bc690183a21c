/*
 * Draws a sample history on a widget it does not own, by filtering that widget's events. Hooks
 * forwards paint, mouse-move and press events to the view; a move stores the new column in CursorX
 * and requests a repaint, and the paint event leads to PaintWave. WavDispLayout turns width,
 * sample count and column into the cursor's sample and the detail stretch, for painting and clicks
 * alike.
 */
#include "uWavDisp.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <cmath>

namespace nelvora {

// Sees the paint box's events before the box does and lets every one of them through, so the
// box's own handlers still run after the view's.
class TWavDispOnPaintBox::Hooks : public QObject {
public:
    explicit Hooks(TWavDispOnPaintBox& view) : view_(view) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != view_.FPaintBox) return false;
        if (event->type() == QEvent::Paint) {
            view_.PaintBoxPaint(watched);
        } else if (event->type() == QEvent::MouseMove) {
            auto* move = static_cast<QMouseEvent*>(event);
            // Floored rather than truncated, so -0.5 becomes column -1 and not 0.
            const QPointF at = move->position();
            view_.PaintBoxMouseMove(watched, move->modifiers(),
                                    static_cast<int>(std::floor(at.x())),
                                    static_cast<int>(std::floor(at.y())));
        } else if (event->type() == QEvent::MouseButtonPress && view_.OnSampleClick) {
            auto* press = static_cast<QMouseEvent*>(event);
            const auto n = static_cast<std::int32_t>(view_.Count());
            // Computed from the press position itself, so a click does not depend on an earlier
            // move having set CursorX.
            const TWavDispLayout l = WavDispLayout(
                view_.FPaintBox->width(), n, static_cast<int>(std::floor(press->position().x())));
            if (l.hasCursor) view_.OnSampleClick(l.sample);
        }
        return false;
    }

private:
    TWavDispOnPaintBox& view_;
};

TWavDispOnPaintBox::TWavDispOnPaintBox() : FHooks(std::make_unique<Hooks>(*this)) {}

TWavDispOnPaintBox::~TWavDispOnPaintBox() {
    Detach();
}

// FPaintBox is a QPointer and turns null if the box is destroyed first, in which case there is
// nothing to give back.
void TWavDispOnPaintBox::Detach() {
    if (FPaintBox) {
        FPaintBox->removeEventFilter(FHooks.get());
        FPaintBox->setMouseTracking(FSavedMouseTracking);
    }
    FPaintBox = nullptr;
}

void TWavDispOnPaintBox::AttachPaintBox(QWidget* box, std::int32_t sampleRate) {
    FSampleRate = sampleRate;
    // Must come before the tracking flag is saved: re-attaching the same box would otherwise save
    // the true set below as the box's own setting.
    Detach();
    if (!box) return;
    FPaintBox = box;
    // The cursor follows the mouse without a button held, as a paint box's mouse move does.
    FSavedMouseTracking = box->hasMouseTracking();
    box->setMouseTracking(true);
    box->installEventFilter(FHooks.get());
}

void TWavDispOnPaintBox::PaintBoxMouseMove(QObject*, Qt::KeyboardModifiers, int x, int) {
    if (x == CursorX) return;
    CursorX = x;
    RequestRepaint();
}

void TWavDispOnPaintBox::PaintBoxPaint(QObject*) {
    if (!FPaintBox) return;
    // Qt allows painting on a widget only during its paint event; the filter calls this while that
    // event is being delivered.
    QPainter painter(FPaintBox);
    PaintWave(painter, FPaintBox->size(), CursorX);
}

void TWavDispOnPaintBox::RequestRepaint() {
    if (FPaintBox) FPaintBox->update();
}

void TWavDispOnPaintBox::PaintWave(QPainter& painter, QSize size, int x) {
    const int w = size.width(), h = size.height();
    if (w < 1) return;
    const std::span<const std::int16_t> samples = Samples();
    const auto n = static_cast<std::int32_t>(samples.size());
    const TWavDispLayout layout = WavDispLayout(w, n, x);
    // Writes the normalised column back, so Cursor() reports the one drawn.
    CursorX = layout.cursorX;
    auto y = [h](std::int32_t v) { return WavDispY(v, h); };

    // The painter may belong to a caller, so its pen and hints are restored at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);

    painter.setPen(QColor::fromRgb(kOverviewColour));
    const auto columns = WavDispOverview(samples, w, layout.span);
    for (int j = 0; j < static_cast<int>(columns.size()); ++j)
        painter.drawLine(j, y(columns[j].lo), j, y(columns[j].hi));

    if (layout.hasCursor) {
        painter.setPen(QColor::fromRgb(kCursorColour));
        painter.drawLine(CursorX, 0, CursorX, h);
        std::string readout = WavDispReadout(layout.sample, FSampleRate, samples[layout.sample]);
        if (SampleNote) readout += SampleNote(layout.sample);
        const QString text = QString::fromStdString(readout);
        const QFontMetrics metrics = painter.fontMetrics();
        const QRect box(CursorX, 1, metrics.horizontalAdvance(text), metrics.height());
        painter.fillRect(box, Qt::white);
        painter.setPen(Qt::black);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignTop, text);
    }

    // Columns past the newest sample run along the top edge.
    QPolygon trace(w);
    for (int j = 0; j < w; ++j) {
        // With 1000 samples, a start of 900 and 300 columns, the first 100 columns show samples
        // and the other 200 lie at y = 0. The 64-bit sum cannot overflow near the end of the
        // 32-bit range.
        const std::int64_t i = std::int64_t{layout.start} + j;
        trace.setPoint(j, j, i < n ? y(samples[static_cast<std::size_t>(i)]) : 0);
    }
    painter.setPen(QColor::fromRgb(kTraceColour));
    painter.drawPolyline(trace);
    painter.restore();
}

} // namespace nelvora

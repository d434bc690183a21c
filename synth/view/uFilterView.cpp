/*
 * Shows a run's filters in a list and, for the chosen one, a response curve above a z-plane.
 * SetFilters takes over the filter data, rebuilds the list and calls ShowSelected, which hands the
 * plot a pointer into filters_ and writes the peak to the readout. The plot derives curve, roots
 * and peak once in SetFilter and paints from those stored results. Drawing and hovering share the
 * same geometry functions, so what the mouse hits is what was drawn. Because the plot holds only a
 * pointer, any change to filters_ has to be followed by ShowSelected.
 */
#include "uFilterView.h"

#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nelvora {

namespace {
// paintEvent spreads these points evenly across the response area, so the count sets the
// resolution: at 48000 Hz neighbours lie 24000 / 1023, about 23.5 Hz, apart.
constexpr std::size_t kResponsePoints = 1024;
// The corner of a drawn cross is hypot(4, 4), about 5.7 pixels, from its centre, so this radius
// covers the whole mark.
constexpr double kHoverPixels = 6;
} // namespace

TFilterView::TFilterView(QWidget* parent) : QWidget(parent) {
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("FilterList"));
    list_->setMaximumHeight(64);
    readout_ = new QLabel(this);
    readout_->setObjectName(QStringLiteral("FilterReadout"));
    plot_ = new TFilterPlot(this);
    plot_->setObjectName(QStringLiteral("FilterPlot"));
    plot_->OnReadout = [this](const QString& t) { readout_->setText(t); };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(list_);
    layout->addWidget(readout_);
    layout->addWidget(plot_, 1);
    connect(list_, &QListWidget::currentRowChanged, this, [this] { ShowSelected(); });
    // Comes last because it writes to the list, the plot and the readout; it leaves the
    // placeholder row showing.
    SetFilters({}, 0);
}

void TFilterView::SetFilters(std::vector<TFilterViewItem> filters, double sampleRate) {
    // Read before the list is cleared, which would lose the current row.
    const int keep = static_cast<int>(filters.size()) == list_->count() ? Selected() : 0;
    // The old coefficients go here, so the plot's pointer is stale until ShowSelected replaces it.
    // Nothing in between may paint or query the plot.
    filters_ = std::move(filters);
    sampleRate_ = sampleRate;
    // Rebuilding the list would otherwise emit currentRowChanged for half-built states. It also
    // mutes setCurrentRow below, hence the explicit ShowSelected at the end.
    QSignalBlocker block(list_);
    list_->clear();
    for (const auto& f : filters_)
        list_->addItem(QString::fromStdString(f.title));
    if (filters_.empty())
        list_->addItem(QStringLiteral("(IIRinitで初期化したフィルタはありません)"));
    // The placeholder counts as one row, so going from no filters to one looks like an unchanged
    // count with Selected() at -1; the maximum turns that into row 0.
    list_->setCurrentRow(filters_.empty() ? -1 : std::max(keep, 0));
    ShowSelected();
}

int TFilterView::Selected() const {
    return list_->currentRow();
}

// Goes through the list, whose signal then updates the plot; selecting the current row again
// changes nothing.
void TFilterView::Select(int index) {
    list_->setCurrentRow(index);
}

void TFilterView::ShowSelected() {
    const int i = Selected();
    // Rejects both -1 and a click on the placeholder, which is row 0 while filters_ is empty.
    const bool valid = i >= 0 && i < static_cast<int>(filters_.size());
    plot_->SetFilter(valid ? &filters_[static_cast<std::size_t>(i)].coefficients : nullptr,
                     sampleRate_);
    // PeakHz is valid only after SetFilter above has computed it.
    readout_->setText(valid ? QStringLiteral("ピーク %1 Hz").arg(plot_->PeakHz(), 0, 'f', 1)
                            : QString());
}

// --- the plot ---

TFilterPlot::TFilterPlot(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setMinimumHeight(200);
}

// Does not copy the coefficients: f must stay valid until the next call. With null or a rate of 0
// the results stay empty, which paintEvent takes as nothing to show.
void TFilterPlot::SetFilter(const TFilterCoefficients* f, double sampleRate) {
    f_ = f;
    fs_ = sampleRate;
    responseDb_.clear();
    poles_.clear();
    zeros_.clear();
    peakHz_ = 0;
    topDb_ = kTopDb;
    if (f_ && fs_ > 0) {
        responseDb_ = FilterResponseDb(*f_, kResponsePoints);
        poles_ = FilterPoles(*f_);
        zeros_ = FilterZeros(*f_);
        peakHz_ = FilterPeakFrequency(*f_, fs_);
        // A resonator of the lessons peaks far above 0 dB: the scale follows it in 20 dB steps.
        const double top = *std::max_element(responseDb_.begin(), responseDb_.end());
        // A 47 dB peak gives 20 * ceil(2.35) = 60; a 12 dB peak gives 20, and the maximum keeps
        // 40.
        topDb_ = std::max(kTopDb, 20.0 * std::ceil(top / 20.0));
    }
    update();
}

// Takes 42% of the height, less 14 pixels above and 16 below for the frequency labels; the left 34
// hold the dB labels. A 300 x 400 widget gives a 260 x 138 area ending at y = 152.
QRectF TFilterPlot::ResponseArea() const {
    const double h = std::max(height() * 0.42, 40.0);
    return QRectF(34, 14, std::max(width() - 40, 1), h - 30);
}

// The largest centred square that fits below the response: at 300 x 400 it starts at y = 174 with
// side min(292, 222) = 222. The minimum of 20 keeps PlaneScale's divisor positive.
QRectF TFilterPlot::PlaneArea() const {
    const double top = ResponseArea().bottom() + 22;
    const double side = std::max(std::min(width() - 8.0, height() - top - 4), 20.0);
    return QRectF((width() - side) / 2, top, side, side);
}

double TFilterPlot::XOfFrequency(double hz) const {
    const QRectF a = ResponseArea();
    return a.left() + std::clamp(fs_ > 0 ? hz / (fs_ / 2) : 0.0, 0.0, 1.0) * a.width();
}

// The range stays 100 dB tall and moves with topDb_: with a top of 60 the bottom is -40, and 10 dB
// lands halfway. Levels outside it flatten onto the edges.
double TFilterPlot::YOfLevel(double db) const {
    const QRectF a = ResponseArea();
    const double bottom = topDb_ + (kBottomDb - kTopDb);
    return a.top() + std::clamp((topDb_ - db) / (topDb_ - bottom), 0.0, 1.0) * a.height();
}

double TFilterPlot::PlaneScale() const {
    // Leaves a 10% margin around the unit circle: in a 222 pixel square its radius is 222 / 2.2,
    // about 101 pixels. A root at radius 2 raises the extent to 2.2 and halves the circle.
    double extent = 1.1;
    for (const auto& z : poles_)
        extent = std::max(extent, std::abs(z) * 1.1);
    for (const auto& z : zeros_)
        extent = std::max(extent, std::abs(z) * 1.1);
    return 2 * extent / PlaneArea().width();
}

QPointF TFilterPlot::PointOf(std::complex<double> z) const {
    const QPointF c = PlaneArea().center();
    const double s = PlaneScale();
    // The imaginary part is subtracted because screen y grows downwards.
    return {c.x() + z.real() / s, c.y() - z.imag() / s};
}

void TFilterPlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF a = ResponseArea();
    if (!f_ || responseDb_.empty()) {
        p.setPen(Qt::darkGray);
        p.drawText(rect(), Qt::AlignCenter,
                   QStringLiteral("IIRinitを使う教材を実行すると表示します"));
        return;
    }
    p.setPen(QColor(0xC0, 0xC0, 0xC0));
    // topDb_ is a multiple of 20, so the labels are too; the default scale draws six lines from 40
    // to -60.
    for (double db = topDb_; db >= topDb_ + (kBottomDb - kTopDb); db -= 20) {
        p.drawLine(QPointF(a.left(), YOfLevel(db)), QPointF(a.right(), YOfLevel(db)));
        p.drawText(QRectF(0, YOfLevel(db) - 7, a.left() - 3, 14), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(db, 'f', 0));
    }
    p.drawRect(a);
    p.setPen(Qt::darkGray);
    p.drawText(QRectF(a.right() - 80, a.bottom() + 1, 80, 14), Qt::AlignRight,
               QStringLiteral("%1 Hz").arg(fs_ / 2, 0, 'f', 0));
    p.drawText(QRectF(a.left(), a.bottom() + 1, 40, 14), Qt::AlignLeft, QStringLiteral("0"));

    QPolygonF curve;
    for (std::size_t i = 0; i < responseDb_.size(); ++i)
        curve << QPointF(a.left() + a.width() * static_cast<double>(i) /
                                        static_cast<double>(responseDb_.size() - 1),
                         YOfLevel(responseDb_[i]));
    p.setPen(QColor::fromRgb(kResponseColour));
    p.drawPolyline(curve);
    // The peak marker.
    const double px = XOfFrequency(peakHz_);
    p.setPen(QPen(QColor::fromRgb(kPoleColour), 1, Qt::DashLine));
    p.drawLine(QPointF(px, a.top()), QPointF(px, a.bottom()));
    p.drawText(QRectF(px + 3, a.top() + 1, 90, 14), Qt::AlignLeft,
               QStringLiteral("%1 Hz").arg(peakHz_, 0, 'f', 1));

    // The z-plane: axes, the unit circle, zeros as circles and poles as crosses.
    const QRectF plane = PlaneArea();
    const QPointF c = plane.center();
    const double unit = 1.0 / PlaneScale();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QColor(0xC0, 0xC0, 0xC0));
    p.drawLine(QPointF(plane.left(), c.y()), QPointF(plane.right(), c.y()));
    p.drawLine(QPointF(c.x(), plane.top()), QPointF(c.x(), plane.bottom()));
    p.setPen(Qt::black);
    p.drawEllipse(c, unit, unit);
    p.setPen(QPen(QColor::fromRgb(kZeroColour), 1.5));
    for (const auto& z : zeros_)
        p.drawEllipse(PointOf(z), 4, 4);
    // Poles are drawn over zeros, the same precedence the hover gives them.
    p.setPen(QPen(QColor::fromRgb(kPoleColour), 1.5));
    for (const auto& z : poles_) {
        const QPointF q = PointOf(z);
        p.drawLine(q + QPointF(-4, -4), q + QPointF(4, 4));
        p.drawLine(q + QPointF(-4, 4), q + QPointF(4, -4));
    }
}

void TFilterPlot::mouseMoveEvent(QMouseEvent* e) {
    if (!OnReadout || !f_) return;
    const QPointF m = e->position();
    if (ResponseArea().contains(m)) {
        // The inverse of XOfFrequency, so the readout agrees with the axis and the peak marker.
        const double hz =
            std::clamp((m.x() - ResponseArea().left()) / ResponseArea().width(), 0.0, 1.0) * fs_ /
            2;
        // Evaluates the filter at the mouse's own frequency instead of picking a stored point. The
        // argument is an angle per sample: 6000 Hz at 48000 Hz gives pi / 4.
        const double db =
            20 * std::log10(std::abs(FilterResponse(*f_, 2 * std::numbers::pi * hz / fs_)));
        OnReadout(QStringLiteral("%1 Hz  %2 dB").arg(hz, 0, 'f', 1).arg(db, 0, 'f', 1));
        return;
    }
    auto near = [&](const std::vector<std::complex<double>>& roots, const char* kind) {
        for (const auto& z : roots) {
            const QPointF d = PointOf(z) - m;
            if (std::hypot(d.x(), d.y()) <= kHoverPixels) {
                OnReadout(QString::fromUtf8(kind) + QString::fromStdString(PoleReadout(z, fs_)));
                return true;
            }
        }
        return false;
    };
    // Zeros are tried only when no pole is in reach; if neither is hit, the last readout stays.
    if (!near(poles_, "極 ")) near(zeros_, "零点 ");
}

} // namespace nelvora

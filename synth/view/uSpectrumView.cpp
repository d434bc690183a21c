/*
 * Computes the spectrum of the samples around the waveform cursor and plots it with its strongest
 * peaks. Refresh does the computing, called by a timer while the view is visible, on showing, and
 * when the window size changes; it returns early when its key of sample count, cursor sample,
 * window size and rate is unchanged. The results live in spectrum_ and peaks_, which the plot
 * reads through pointers. The log switch goes straight to the plot, since it alters only how
 * frequencies map to pixels.
 */
#include "uSpectrumView.h"

#include "uWavDisp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace nelvora {

namespace {
constexpr int kSizes[] = {1024, 2048, 4096, 8192, 16384};
// Ten checks a second; a tick that finds the same key ends without computing a spectrum.
constexpr int kRefreshMs = 100;
} // namespace

TSpectrumView::TSpectrumView(TWavDispOnPaintBox& wave, QWidget* parent)
    : QWidget(parent), wave_(wave) {
    size_ = new QComboBox(this);
    size_->setObjectName(QStringLiteral("SpectrumSize"));
    // The length is stored as item data as well as text, so WindowSize and SetWindowSize work with
    // the number, not the row.
    for (int n : kSizes)
        size_->addItem(QString::number(n), n);
    // Selects 4096. This and the filling above precede the connect below, so Refresh is not called
    // before plot_ exists.
    size_->setCurrentIndex(2);
    size_->setToolTip(QStringLiteral("FFTの窓の長さ(サンプル数)"));
    log_ = new QCheckBox(QStringLiteral("log"), this);
    log_->setObjectName(QStringLiteral("SpectrumLog"));
    log_->setToolTip(QStringLiteral("周波数軸を対数にします"));
    readout_ = new QLabel(this);
    readout_->setObjectName(QStringLiteral("SpectrumReadout"));
    plot_ = new TSpectrumPlot(this);
    plot_->setObjectName(QStringLiteral("SpectrumPlot"));
    plot_->OnReadout = [this](const QString& t) { readout_->setText(t); };

    auto* bar = new QHBoxLayout;
    bar->addWidget(size_);
    bar->addWidget(log_);
    bar->addWidget(readout_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addLayout(bar);
    layout->addWidget(plot_, 1);

    connect(size_, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    connect(log_, &QCheckBox::toggled, this, [this](bool on) { plot_->SetLog(on); });
    // Only created here; showEvent starts it.
    timer_ = new QTimer(this);
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, [this] { Refresh(); });
}

void TSpectrumView::SetWindowSize(int samples) {
    // findData returns -1 for a length not on offer, and the request is then ignored.
    const int i = size_->findData(samples);
    if (i >= 0) size_->setCurrentIndex(i);
}
void TSpectrumView::SetLogAxis(bool log) {
    log_->setChecked(log);
}
int TSpectrumView::WindowSize() const {
    return size_->currentData().toInt();
}
bool TSpectrumView::LogAxis() const {
    return log_->isChecked();
}

// Uses the same layout function and box width as the waveform's painting, so the spectrum is
// centred on the sample under the drawn cursor. Without a box or samples it returns 0.
std::int32_t TSpectrumView::CursorSample() const {
    const QWidget* box = wave_.PaintBox();
    const auto n = static_cast<std::int32_t>(wave_.Count());
    if (!box || n == 0) return 0;
    return WavDispLayout(box->width(), n, wave_.Cursor()).sample;
}

void TSpectrumView::Refresh() {
    const Key key{wave_.Count(), CursorSample(), WindowSize(), wave_.SampleRate()};
    // shown_ starts empty, so the first call gets past this test even with no samples.
    if (shown_ && *shown_ == key) return;
    shown_ = key;
    // The empty spectrum makes the plot show its hint instead of a trace.
    if (key.count == 0 || key.rate <= 0) {
        spectrum_ = {};
        peaks_.clear();
    } else {
        spectrum_ = SpectrumAround(wave_.Samples(), static_cast<std::size_t>(key.centre),
                                   static_cast<std::size_t>(key.size), key.rate);
        peaks_ = StrongestPeaks(spectrum_, kPeakLabels, -80.0);
    }
    // The pointers are the same each time, but the call is still needed: it requests the repaint.
    plot_->SetData(&spectrum_, &peaks_, LogAxis());
}

void TSpectrumView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Fills the plot at once instead of leaving old data up until the first tick.
    Refresh();
    timer_->start();
}

void TSpectrumView::hideEvent(QHideEvent* e) {
    // Stops the polling while hidden; showEvent catches up on what changed meanwhile.
    timer_->stop();
    QWidget::hideEvent(e);
}

// --- the plot ---

TSpectrumPlot::TSpectrumPlot(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setMinimumHeight(120);
}

// Keeps the pointers, not copies: both objects must outlive their use here, and the plot has to be
// told again when their contents change.
void TSpectrumPlot::SetData(const TSpectrum* s, const std::vector<TSpectrumPeak>* peaks, bool log) {
    s_ = s;
    peaks_ = peaks;
    log_ = log;
    update();
}

void TSpectrumPlot::SetLog(bool log) {
    log_ = log;
    update();
}

QRectF TSpectrumPlot::Area() const {
    // Room for the dB scale on the left and the frequency scale below.
    return QRectF(34, 14, std::max(width() - 40, 1), std::max(height() - 30, 1));
}

double TSpectrumPlot::XOfFrequency(double hz) const {
    const QRectF a = Area();
    const double nyquist = s_ && s_->sampleRate > 0 ? s_->sampleRate / 2 : 1.0;
    double t = hz / nyquist;
    if (log_) {
        // The upper end is at least twice the lower, so hi - lo stays above zero even without a
        // sample rate.
        const double lo = std::log10(kLogLowHz), hi = std::log10(std::max(nyquist, kLogLowHz * 2));
        // Frequencies below 20 Hz, including 0, sit on the left edge, which also keeps log10 off
        // zero. With a nyquist of 24000, 1000 Hz gives (3 - 1.301) / 3.079 = 0.55 of the width,
        // against 0.04 on the linear axis.
        t = (std::log10(std::max(hz, kLogLowHz)) - lo) / (hi - lo);
    }
    return a.left() + std::clamp(t, 0.0, 1.0) * a.width();
}

// The inverse of XOfFrequency; both must use the same ends. Positions in the margins read as the
// nearest end, and the left edge of the log axis is 20 Hz, not 0.
double TSpectrumPlot::FrequencyOfX(double x) const {
    const QRectF a = Area();
    const double nyquist = s_ && s_->sampleRate > 0 ? s_->sampleRate / 2 : 1.0;
    const double t = std::clamp((x - a.left()) / a.width(), 0.0, 1.0);
    if (!log_) return t * nyquist;
    const double lo = std::log10(kLogLowHz), hi = std::log10(std::max(nyquist, kLogLowHz * 2));
    // Halfway along a 20 to 24000 Hz axis this gives their geometric mean, about 693 Hz.
    return std::pow(10.0, lo + t * (hi - lo));
}

double TSpectrumPlot::YOfLevel(double db) const {
    const QRectF a = Area();
    // -30 dB gives 30 / 120, a quarter of the way down; levels above 0 stay on the top edge.
    return a.top() + std::clamp(-db / -kBottomDb, 0.0, 1.0) * a.height();
}

void TSpectrumPlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF a = Area();
    p.setPen(QColor(0xC0, 0xC0, 0xC0));
    for (double db = 0; db >= kBottomDb; db -= 20) {
        p.drawLine(QPointF(a.left(), YOfLevel(db)), QPointF(a.right(), YOfLevel(db)));
        p.drawText(QRectF(0, YOfLevel(db) - 7, a.left() - 3, 14), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(db, 'f', 0));
    }
    p.drawRect(a);
    // Checked after the dB grid and frame are drawn, so an empty plot still shows its scale.
    if (!s_ || s_->levelDb.size() < 2) {
        p.setPen(Qt::darkGray);
        p.drawText(a, Qt::AlignCenter,
                   QStringLiteral("実行すると、カーソル付近のスペクトルを表示します"));
        return;
    }
    // Frequency ticks: every kHz on the linear axis, decades on the log axis.
    const double nyquist = s_->sampleRate / 2;
    std::vector<double> ticks;
    if (log_) {
        for (double d = 100; d < nyquist; d *= 10)
            ticks.push_back(d);
    } else {
        // A nyquist of 24000 gets ticks at 5k, 10k, 15k and 20k; one of 8000 gets 1k to 7k.
        const double step = nyquist > 10000 ? 5000 : 1000;
        for (double f = step; f < nyquist; f += step)
            ticks.push_back(f);
    }
    for (double f : ticks) {
        const double x = XOfFrequency(f);
        p.setPen(QColor(0xE0, 0xE0, 0xE0));
        p.drawLine(QPointF(x, a.top()), QPointF(x, a.bottom()));
        p.setPen(Qt::darkGray);
        p.drawText(QRectF(x - 30, a.bottom() + 1, 60, 14), Qt::AlignCenter,
                   f >= 1000 ? QString::number(f / 1000) + QStringLiteral("k")
                             : QString::number(f));
    }
    // One point per column: the highest level among the bins the column covers, so a narrow
    // peak is never lost between columns.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor::fromRgb(kTraceColour));
    QPolygonF trace;
    const int left = static_cast<int>(std::ceil(a.left())), right = static_cast<int>(a.right());
    for (int x = left; x <= right; ++x) {
        // Each column spans half a pixel either side, so neighbours share a boundary bin and none
        // between them is skipped. Low on the log axis several columns can fall in one bin and
        // draw a flat step.
        std::size_t b0 = s_->BinOf(FrequencyOfX(x - 0.5)), b1 = s_->BinOf(FrequencyOfX(x + 0.5));
        if (b1 < b0) std::swap(b0, b1);
        double level = s_->levelDb[b0];
        for (std::size_t b = b0; b <= b1; ++b)
            level = std::max(level, s_->levelDb[b]);
        trace << QPointF(x, YOfLevel(level));
    }
    p.drawPolyline(trace);
    if (peaks_) {
        p.setPen(QColor::fromRgb(kPeakColour));
        for (const TSpectrumPeak& pk : *peaks_) {
            // Placed by the peak's own frequency and level, not by the trace's whole-pixel
            // columns, so a circle can sit slightly off the line.
            const QPointF at(XOfFrequency(pk.frequency), YOfLevel(pk.levelDb));
            p.drawEllipse(at, 3, 3);
            p.drawText(QRectF(at.x() - 50, at.y() - 15, 100, 13), Qt::AlignCenter,
                       QString::number(pk.frequency, 'f', 1) + QStringLiteral(" Hz"));
        }
    }
}

void TSpectrumPlot::mouseMoveEvent(QMouseEvent* e) {
    if (!s_ || s_->levelDb.empty() || !OnReadout) return;
    const double hz = FrequencyOfX(e->position().x());
    // Reads the single bin under the mouse, so it can be lower than the trace, which draws the
    // column's maximum.
    OnReadout(QString::fromStdString(SpectrumReadout(hz, s_->levelDb[s_->BinOf(hz)])));
}

} // namespace nelvora

#pragma once
// The FFT tab: the magnitude spectrum of the take around the waveform view's cursor.
//
// The learner picks the window length (1024 to 16384 samples) and a linear or logarithmic
// frequency axis; the plot follows the cursor of the waveform view and the take as it grows,
// labels the strongest peaks, and reads out frequency and level under the mouse.

#include "uSpectrum.h"

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

class QComboBox;
class QCheckBox;
class QLabel;
class QTimer;

namespace nelvora {

class TWavDispOnPaintBox;

class TSpectrumPlot;

class TSpectrumView : public QWidget {
public:
    // wave is not owned and must outlive the view.
    TSpectrumView(TWavDispOnPaintBox& wave, QWidget* parent = nullptr);

    // Recomputes the spectrum when the take, the cursor or the settings changed since the last
    // time; the view does it itself on a timer while it is visible.
    void Refresh();

    void SetWindowSize(int samples); // one of 1024, 2048, 4096, 8192, 16384
    void SetLogAxis(bool log);
    int WindowSize() const;
    bool LogAxis() const;

    const TSpectrum& Spectrum() const { return spectrum_; }
    const std::vector<TSpectrumPeak>& Peaks() const { return peaks_; }
    TSpectrumPlot* Plot() const { return plot_; }

    static constexpr int kPeakLabels = 3;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    std::int32_t CursorSample() const;

    TWavDispOnPaintBox& wave_;
    QComboBox* size_ = nullptr;
    QCheckBox* log_ = nullptr;
    QLabel* readout_ = nullptr;
    TSpectrumPlot* plot_ = nullptr;
    QTimer* timer_ = nullptr;
    TSpectrum spectrum_;
    std::vector<TSpectrumPeak> peaks_;
    struct Key {
        std::size_t count;
        std::int32_t centre;
        int size;
        std::int32_t rate;
        bool operator==(const Key&) const = default;
    };
    std::optional<Key> shown_;
};

// The plot itself: level in dB (0 at the top, kBottomDb at the bottom) over 0 to fs/2.
class TSpectrumPlot : public QWidget {
public:
    explicit TSpectrumPlot(QWidget* parent = nullptr);
    void SetData(const TSpectrum* s, const std::vector<TSpectrumPeak>* peaks, bool log);
    void SetLog(bool log);
    bool Log() const { return log_; }

    // Where a frequency and a level are drawn, and back: what the readout and the tests use.
    double XOfFrequency(double hz) const;
    double FrequencyOfX(double x) const;
    double YOfLevel(double db) const;

    std::function<void(const QString&)> OnReadout;

    static constexpr double kBottomDb = -120.0;
    static constexpr double kLogLowHz = 20.0;
    static constexpr QRgb kTraceColour = 0xFF0050C0;
    static constexpr QRgb kPeakColour = 0xFFD00000;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    QRectF Area() const;

    const TSpectrum* s_ = nullptr;
    const std::vector<TSpectrumPeak>* peaks_ = nullptr;
    bool log_ = false;
};

} // namespace nelvora

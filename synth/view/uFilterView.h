#pragma once
// The IIR tab: the filters the last run set up with IIRinit, and for the selected one the
// magnitude response from 0 to fs/2 with its peak marked, and the poles and zeros in the z-plane
// with the unit circle. Hovering a pole or zero reads out its radius and its angle as a frequency.

#include "uFilterMath.h"

#include <QColor>
#include <QWidget>

#include <complex>
#include <functional>
#include <string>
#include <vector>

class QListWidget;
class QLabel;

namespace nelvora {

// One filter as the view shows it.
struct TFilterViewItem {
    std::string title; // "d (10行)"
    TFilterCoefficients coefficients;
};

class TFilterPlot;

class TFilterView : public QWidget {
public:
    explicit TFilterView(QWidget* parent = nullptr);

    // The filters of the run that just ended, at the sample rate of that run. Keeps the
    // selection when the same number of filters comes again (the learner re-running a lesson).
    void SetFilters(std::vector<TFilterViewItem> filters, double sampleRate);

    int Selected() const;
    void Select(int index);
    TFilterPlot* Plot() const { return plot_; }
    QListWidget* List() const { return list_; }

private:
    void ShowSelected();

    QListWidget* list_ = nullptr;
    QLabel* readout_ = nullptr;
    TFilterPlot* plot_ = nullptr;
    std::vector<TFilterViewItem> filters_;
    double sampleRate_ = 0;
};

// The response (upper part) and the z-plane (lower part) of one filter.
class TFilterPlot : public QWidget {
public:
    explicit TFilterPlot(QWidget* parent = nullptr);
    void SetFilter(const TFilterCoefficients* f, double sampleRate);

    const std::vector<std::complex<double>>& Poles() const { return poles_; }
    const std::vector<std::complex<double>>& Zeros() const { return zeros_; }
    double PeakHz() const { return peakHz_; }

    // Where things are drawn: what the hover and the tests use.
    QRectF ResponseArea() const;
    QRectF PlaneArea() const;
    double XOfFrequency(double hz) const;
    double YOfLevel(double db) const;
    QPointF PointOf(std::complex<double> z) const;

    std::function<void(const QString&)> OnReadout;

    static constexpr double kTopDb = 40.0, kBottomDb = -60.0;
    static constexpr QRgb kResponseColour = 0xFF0050C0;
    static constexpr QRgb kPoleColour = 0xFFD00000;
    static constexpr QRgb kZeroColour = 0xFF008000;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    double PlaneScale() const; // z-plane units per pixel: the unit circle and every root fit

    const TFilterCoefficients* f_ = nullptr;
    double fs_ = 0;
    std::vector<double> responseDb_;
    std::vector<std::complex<double>> poles_, zeros_;
    double peakHz_ = 0;
    double topDb_ = kTopDb;
};

} // namespace nelvora

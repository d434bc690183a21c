/*
 * Evaluates a recursive filter from its taps, both as a frequency response and as roots in the
 * z-plane. FilterResponse is the base of the first half: the dB curve samples it evenly, and the
 * peak search calls it repeatedly. PolynomialRoots is the base of the second half, with poles and
 * zeros differing only in the coefficients they pass. The functions share no state.
 */
#include "uFilterMath.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace nelvora {

namespace {
constexpr double kMinDb = -160.0;

// A magnitude of 0 has a logarithm of minus infinity, which the floor turns into -160 dB.
double Db(double magnitude) {
    return std::max(20.0 * std::log10(magnitude), kMinDb);
}

// Angles run from -pi to pi, so the member of a conjugate pair below the real axis comes first.
// Real roots 0.5 and 0.9 share angle 0 and are ordered by radius.
void SortRoots(std::vector<std::complex<double>>& r) {
    std::sort(r.begin(), r.end(), [](auto x, auto y) {
        const double ax = std::arg(x), ay = std::arg(y);
        if (std::fabs(ax - ay) > 1e-12) return ax < ay;
        return std::abs(x) < std::abs(y);
    });
}
} // namespace

std::complex<double> FilterResponse(const TFilterCoefficients& f, double omega) {
    const std::complex<double> zInv = std::polar(1.0, -omega);
    std::complex<double> num = f.a.empty() ? 1.0 : 0.0, den = 1.0, p = 1.0;
    for (double ai : f.a) {
        num += ai * p;
        p *= zInv;
    }
    // Feedback starts one sample back, so the power restarts at z^-1, not 1. With a = {1} and b =
    // {0.5}, omega 0 gives 1 / 0.5 = 2, and omega pi gives 1 / 1.5.
    p = zInv;
    for (double bi : f.b) {
        den -= bi * p;
        p *= zInv;
    }
    return num / den;
}

std::vector<double> FilterResponseDb(const TFilterCoefficients& f, std::size_t points) {
    // Keeps the divisor points - 1 above zero, so a request for 0 or 1 points returns two values.
    points = std::max<std::size_t>(points, 2);
    std::vector<double> db(points);
    for (std::size_t i = 0; i < points; ++i) {
        const double omega =
            std::numbers::pi * static_cast<double>(i) / static_cast<double>(points - 1);
        db[i] = Db(std::abs(FilterResponse(f, omega)));
    }
    return db;
}

double FilterPeakFrequency(const TFilterCoefficients& f, double sampleRate) {
    // A coarse scan finds the peak's neighbourhood; a golden-section search then narrows it to
    // well below a hertz, which a narrow resonance (r close to 1) needs.
    constexpr std::size_t kCoarse = 4096;
    std::size_t best = 0;
    double bestMag = -1;
    for (std::size_t i = 0; i <= kCoarse; ++i) {
        const double m =
            std::abs(FilterResponse(f, std::numbers::pi * static_cast<double>(i) / kCoarse));
        // The strict comparison keeps the lowest frequency among equal maxima.
        if (m > bestMag) bestMag = m, best = i;
    }
    const double step = std::numbers::pi / kCoarse;
    // One scan step either side brackets the peak, cut to 0..pi. At 8000 Hz a step is about 0.98
    // Hz.
    double lo = std::max(0.0, (static_cast<double>(best) - 1) * step);
    double hi = std::min(std::numbers::pi, (static_cast<double>(best) + 1) * step);
    const double g = (std::sqrt(5.0) - 1) / 2;
    // Each pass keeps about 0.618 of the interval, the side holding the larger response, so 80
    // passes shrink it to the limit of double precision.
    for (int it = 0; it < 80; ++it) {
        const double m1 = hi - g * (hi - lo), m2 = lo + g * (hi - lo);
        if (std::abs(FilterResponse(f, m1)) < std::abs(FilterResponse(f, m2)))
            lo = m1;
        else
            hi = m2;
    }
    return (lo + hi) / 2 * sampleRate / (2 * std::numbers::pi);
}

std::vector<std::complex<double>> PolynomialRoots(std::span<const double> c) {
    std::size_t first = 0;
    // Leading zeros would make the division by c[0] below fail. {0, 1, -3, 2} becomes {1, -3, 2},
    // with matrix rows (3, -2) and (1, 0) and roots 1 and 2.
    while (first < c.size() && c[first] == 0.0)
        ++first;
    c = c.subspan(first);
    if (c.size() < 2) return {};
    const Eigen::Index n = static_cast<Eigen::Index>(c.size() - 1);
    // The eigenvalues of the companion matrix are the roots (a balanced QR iteration, as the
    // usual root finders do it).
    Eigen::MatrixXd m = Eigen::MatrixXd::Zero(n, n);
    for (Eigen::Index j = 0; j < n; ++j)
        m(0, j) = -c[static_cast<std::size_t>(j + 1)] / c[0];
    for (Eigen::Index i = 1; i < n; ++i)
        m(i, i - 1) = 1.0;
    Eigen::EigenSolver<Eigen::MatrixXd> solver(m, false);
    std::vector<std::complex<double>> roots;
    // A failed iteration gives an empty list, the same result as a constant polynomial.
    if (solver.info() != Eigen::Success) return roots;
    for (Eigen::Index i = 0; i < n; ++i)
        roots.push_back(solver.eigenvalues()[i]);
    SortRoots(roots);
    return roots;
}

// Multiplying the denominator by z^ys gives the polynomial: b = {1.5, -0.7} becomes {1, -1.5,
// 0.7}, a conjugate pair of radius sqrt(0.7), about 0.837.
std::vector<std::complex<double>> FilterPoles(const TFilterCoefficients& f) {
    std::vector<double> c{1.0};
    for (double bi : f.b)
        c.push_back(-bi);
    return PolynomialRoots(c);
}

std::vector<std::complex<double>> FilterZeros(const TFilterCoefficients& f) {
    return PolynomialRoots(f.a);
}

// The angle's sign is dropped, so both poles of a conjugate pair read the same; pi/4 at 8000 Hz
// reads 1000.0 Hz.
std::string PoleReadout(std::complex<double> p, double sampleRate) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "r=%.4f  %.1f Hz", std::abs(p),
                  std::fabs(std::arg(p)) * sampleRate / (2 * std::numbers::pi));
    return buf;
}

} // namespace nelvora

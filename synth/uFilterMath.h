#pragma once
// What a filter of the IIR routines does, computed from its coefficients: the response on the
// unit circle and the poles and zeros, for the IIR view and nelvora-run --filters.
//
// The IIR routines compute  s(n) = sum b[i] s(n-1-i)  +  sum a[i] u(n-i), so
//
//          a[0] + a[1] z^-1 + ... + a[xs-1] z^-(xs-1)
//   H(z) = -------------------------------------------
//          1 - b[0] z^-1 - b[1] z^-2 - ... - b[ys-1] z^-ys
//
// A filter without input taps (xs = 0, as the oscillators of the lessons are) rings from its
// initial history alone; its response is taken as that of the feedback part, numerator 1, which
// is the shape of the ring's spectrum.

#include <complex>
#include <span>
#include <string>
#include <vector>

namespace nelvora {

struct TFilterCoefficients {
    std::vector<double> a; // input taps
    std::vector<double> b; // feedback taps
};

// H at angular frequency omega (radians per sample).
std::complex<double> FilterResponse(const TFilterCoefficients& f, double omega);

// |H| in dB at `points` frequencies evenly from 0 to fs/2 (both included); points >= 2.
std::vector<double> FilterResponseDb(const TFilterCoefficients& f, std::size_t points);

// The frequency in Hz where |H| peaks, refined on a fine grid: the marker of the IIR view.
double FilterPeakFrequency(const TFilterCoefficients& f, double sampleRate);

// Roots of z^ys - b[0] z^(ys-1) - ... - b[ys-1] (the poles) and of a[0] z^(n-1) + ... (the
// zeros, leading zero coefficients dropped). Each list is sorted by angle, then radius.
std::vector<std::complex<double>> FilterPoles(const TFilterCoefficients& f);
std::vector<std::complex<double>> FilterZeros(const TFilterCoefficients& f);

// Roots of the polynomial c[0] x^n + c[1] x^(n-1) + ... + c[n] (c[0] != 0).
std::vector<std::complex<double>> PolynomialRoots(std::span<const double> c);

// A point of the z-plane read as the learner thinks of it: "r=0.9996  880.0 Hz".
std::string PoleReadout(std::complex<double> p, double sampleRate);

} // namespace nelvora

#pragma once
// Scalar split, merge and ldl (see fft.hpp), inline so that the signer's recursions can run them at
// a fixed small degree without a call; fft::split, fft::merge and fft::ldl give the same bits.
#include <cstddef>

#include "fndsa/internal/fft_roots.hpp"

namespace fndsa::internal::fft {

// m = n/2 complex values in f, m >= 2.
inline void split_scalar(double* f0, double* f1, const double* f, std::size_t m) {
  const std::size_t hm = m / 2;
  for (std::size_t j = 0; j < hm; ++j) {
    const double ar = f[2 * j], ai = f[2 * j + m];
    const double br = f[2 * j + 1], bi = f[2 * j + 1 + m];
    f0[j] = (ar + br) * 0.5;
    f0[j + hm] = (ai + bi) * 0.5;
    // (a - b) / (2 w) = (a - b) conj(w) / 2
    const double dr = (ar - br) * 0.5, di = (ai - bi) * 0.5;
    const double wr = kRootRe[hm + j], wi = -kRootIm[hm + j];
    f1[j] = dr * wr - di * wi;
    f1[j + hm] = dr * wi + di * wr;
  }
}

inline void merge_scalar(double* f, const double* f0, const double* f1, std::size_t m) {
  const std::size_t hm = m / 2;
  for (std::size_t j = 0; j < hm; ++j) {
    const double wr = kRootRe[hm + j], wi = kRootIm[hm + j];
    const double xr = f1[j], xi = f1[j + hm];
    const double vr = xr * wr - xi * wi;
    const double vi = xr * wi + xi * wr;
    const double ur = f0[j], ui = f0[j + hm];
    f[2 * j] = ur + vr;
    f[2 * j + m] = ui + vi;
    f[2 * j + 1] = ur - vr;
    f[2 * j + 1 + m] = ui - vi;
  }
}

// m >= 1 complex values.
inline void ldl_scalar(const double* g00, const double* g01, const double* g11, double* l10,
                       double* d11, std::size_t m) {
  for (std::size_t j = 0; j < m; ++j) {
    // g00 and g11 have real values.
    const double inv = 1.0 / g00[j];
    const double cr = g01[j], ci = g01[j + m];
    l10[j] = cr * inv;
    l10[j + m] = -ci * inv;
    d11[j] = g11[j] - (cr * cr + ci * ci) * inv;
    d11[j + m] = 0;
  }
}

}  // namespace fndsa::internal::fft

#include "fndsa/internal/fft.hpp"

#include "fndsa/internal/cpu.hpp"
#include "fndsa/internal/fft_inline.hpp"
#include "fndsa/internal/fft_roots.hpp"

namespace fndsa::internal::fft {

// Node constants of the factor tree of y^m - i over the complex numbers (m = n/2; the FFT of a
// real f is the evaluation of g(y) = sum (f_k + i f_(k+m)) y^k at the roots of y^m = i).
// Heap order: node 1 is y^m - i, the children of node k are y^(h/2) - z[2k] and y^(h/2) - z[2k+1]
// with z[2k]^2 = z[k] and z[2k + 1] = -z[2k]. Value j of the FFT form of degree n is the value
// at z[m + j]; values 2j and 2j + 1 are at opposite roots, whose common square is root j of the
// half degree, which is what split and merge rely on. Only the even nodes are needed:
// z[2k] = kRootRe[k] + i kRootIm[k].

void fft(double* a, unsigned logn) {
  run_chosen([&] {
    const std::size_t m = (std::size_t{1} << logn) >> 1;
    if (m <= 1) return;
    double* re = a;
    double* im = a + m;
    for (std::size_t groups = 1, h = m / 2; h >= 1; groups *= 2, h /= 2) {
      for (std::size_t g = 0; g < groups; ++g) {
        const double wr = kRootRe[groups + g];
        const double wi = kRootIm[groups + g];
        const std::size_t base = 2 * h * g;
        for (std::size_t j = base; j < base + h; ++j) {
          const double xr = re[j + h];
          const double xi = im[j + h];
          const double vr = xr * wr - xi * wi;
          const double vi = xr * wi + xi * wr;
          const double ur = re[j];
          const double ui = im[j];
          re[j] = ur + vr;
          im[j] = ui + vi;
          re[j + h] = ur - vr;
          im[j + h] = ui - vi;
        }
      }
    }
  });
}

void ifft(double* a, unsigned logn) {
  run_chosen([&] {
    const std::size_t m = (std::size_t{1} << logn) >> 1;
    if (m <= 1) return;
    double* re = a;
    double* im = a + m;
    for (std::size_t groups = m / 2, h = 1; groups >= 1; groups /= 2, h *= 2) {
      for (std::size_t g = 0; g < groups; ++g) {
        // Divide by the root: multiply by its conjugate.
        const double wr = kRootRe[groups + g];
        const double wi = -kRootIm[groups + g];
        const std::size_t base = 2 * h * g;
        for (std::size_t j = base; j < base + h; ++j) {
          const double ur = re[j];
          const double ui = im[j];
          const double xr = re[j + h];
          const double xi = im[j + h];
          re[j] = ur + xr;
          im[j] = ui + xi;
          const double dr = ur - xr;
          const double di = ui - xi;
          re[j + h] = dr * wr - di * wi;
          im[j + h] = dr * wi + di * wr;
        }
      }
    }
    const double s = 1.0 / static_cast<double>(m);
    for (std::size_t j = 0; j < 2 * m; ++j) a[j] *= s;
  });
}

void add(double* a, const double* b, unsigned logn) {
  run_chosen([&] {
    const std::size_t n = std::size_t{1} << logn;
    for (std::size_t j = 0; j < n; ++j) a[j] += b[j];
  });
}

void sub(double* a, const double* b, unsigned logn) {
  run_chosen([&] {
    const std::size_t n = std::size_t{1} << logn;
    for (std::size_t j = 0; j < n; ++j) a[j] -= b[j];
  });
}

void mulconst(double* a, double x, unsigned logn) {
  run_chosen([&] {
    const std::size_t n = std::size_t{1} << logn;
    for (std::size_t j = 0; j < n; ++j) a[j] *= x;
  });
}

// In FFT form, logn 0 is a single real value; from logn 1 on, m = n/2 complex values.
void adj(double* a, unsigned logn) {
  run_chosen([&] {
    const std::size_t m = (std::size_t{1} << logn) >> 1;
    for (std::size_t j = m; j < 2 * m; ++j) a[j] = -a[j];
  });
}

void mul(double* a, const double* b, unsigned logn) {
  run_chosen([&] {
    const std::size_t m = (std::size_t{1} << logn) >> 1;
    if (m == 0) {
      a[0] *= b[0];
      return;
    }
    for (std::size_t j = 0; j < m; ++j) {
      const double ar = a[j], ai = a[j + m], br = b[j], bi = b[j + m];
      a[j] = ar * br - ai * bi;
      a[j + m] = ar * bi + ai * br;
    }
  });
}

void mul_adj(double* a, const double* b, unsigned logn) {
  run_chosen([&] {
    const std::size_t m = (std::size_t{1} << logn) >> 1;
    if (m == 0) {
      a[0] *= b[0];
      return;
    }
    for (std::size_t j = 0; j < m; ++j) {
      const double ar = a[j], ai = a[j + m], br = b[j], bi = -b[j + m];
      a[j] = ar * br - ai * bi;
      a[j + m] = ar * bi + ai * br;
    }
  });
}

void mul_self_adj(double* a, unsigned logn) {
  run_chosen([&] {
    const std::size_t m = (std::size_t{1} << logn) >> 1;
    if (m == 0) {
      a[0] *= a[0];
      return;
    }
    for (std::size_t j = 0; j < m; ++j) {
      a[j] = a[j] * a[j] + a[j + m] * a[j + m];
      a[j + m] = 0;
    }
  });
}

void mul_real(double* a, const double* b, unsigned logn) {
  run_chosen([&] {
    const std::size_t m = (std::size_t{1} << logn) >> 1;
    if (m == 0) {
      a[0] *= b[0];
      return;
    }
    for (std::size_t j = 0; j < m; ++j) {
      a[j] *= b[j];
      a[j + m] *= b[j];
    }
  });
}

void div(double* a, const double* b, unsigned logn) {
  run_chosen([&] {
    const std::size_t m = (std::size_t{1} << logn) >> 1;
    if (m == 0) {
      a[0] /= b[0];
      return;
    }
    for (std::size_t j = 0; j < m; ++j) {
      const double ar = a[j], ai = a[j + m], br = b[j], bi = b[j + m];
      const double d = 1.0 / (br * br + bi * bi);
      a[j] = (ar * br + ai * bi) * d;
      a[j + m] = (ai * br - ar * bi) * d;
    }
  });
}

void inv_norm2(double* d, const double* a, const double* b, unsigned logn) {
  run_chosen([&] {
    const std::size_t m = (std::size_t{1} << logn) >> 1;
    if (m == 0) {
      d[0] = 1.0 / (a[0] * a[0] + b[0] * b[0]);
      return;
    }
    for (std::size_t j = 0; j < m; ++j) {
      d[j] = 1.0 / (a[j] * a[j] + a[j + m] * a[j + m] + b[j] * b[j] + b[j + m] * b[j + m]);
    }
  });
}

void norm2(double* d, const double* a, const double* b, unsigned logn) {
  run_chosen([&] {
    const std::size_t m = (std::size_t{1} << logn) >> 1;
    if (m == 0) {
      d[0] = a[0] * a[0] + b[0] * b[0];
      return;
    }
    for (std::size_t j = 0; j < m; ++j) {
      d[j] = a[j] * a[j] + a[j + m] * a[j + m] + b[j] * b[j] + b[j + m] * b[j + m];
      d[j + m] = 0;
    }
  });
}

#if FNDSA_HAVE_AVX2
namespace {

// The same operations in the same order, four values to a vector (m/2 a multiple of 4).

// The even and the odd entries of p[0..8).
FNDSA_AVX2 void deinterleave(const double* p, __m256d& even, __m256d& odd) {
  const __m256d x0 = _mm256_loadu_pd(p);
  const __m256d x1 = _mm256_loadu_pd(p + 4);
  even = _mm256_permute4x64_pd(_mm256_unpacklo_pd(x0, x1), 0xD8);
  odd = _mm256_permute4x64_pd(_mm256_unpackhi_pd(x0, x1), 0xD8);
}

// p[0..8) := e0 o0 e1 o1 e2 o2 e3 o3
FNDSA_AVX2 void interleave(double* p, __m256d even, __m256d odd) {
  const __m256d lo = _mm256_unpacklo_pd(even, odd);
  const __m256d hi = _mm256_unpackhi_pd(even, odd);
  _mm256_storeu_pd(p, _mm256_permute2f128_pd(lo, hi, 0x20));
  _mm256_storeu_pd(p + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
}

FNDSA_AVX2 void split_avx2(double* f0, double* f1, const double* f, std::size_t m) {
  const std::size_t hm = m / 2;
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d sign = _mm256_set1_pd(-0.0);
  for (std::size_t j = 0; j < hm; j += 4) {
    __m256d ar, br, ai, bi;
    deinterleave(f + 2 * j, ar, br);
    deinterleave(f + 2 * j + m, ai, bi);
    _mm256_storeu_pd(f0 + j, _mm256_mul_pd(_mm256_add_pd(ar, br), half));
    _mm256_storeu_pd(f0 + j + hm, _mm256_mul_pd(_mm256_add_pd(ai, bi), half));
    const __m256d dr = _mm256_mul_pd(_mm256_sub_pd(ar, br), half);
    const __m256d di = _mm256_mul_pd(_mm256_sub_pd(ai, bi), half);
    const __m256d wr = _mm256_loadu_pd(kRootRe + hm + j);
    const __m256d wi = _mm256_xor_pd(_mm256_loadu_pd(kRootIm + hm + j), sign);
    _mm256_storeu_pd(f1 + j, _mm256_sub_pd(_mm256_mul_pd(dr, wr), _mm256_mul_pd(di, wi)));
    _mm256_storeu_pd(f1 + j + hm, _mm256_add_pd(_mm256_mul_pd(dr, wi), _mm256_mul_pd(di, wr)));
  }
}

FNDSA_AVX2 void merge_avx2(double* f, const double* f0, const double* f1, std::size_t m) {
  const std::size_t hm = m / 2;
  for (std::size_t j = 0; j < hm; j += 4) {
    const __m256d wr = _mm256_loadu_pd(kRootRe + hm + j);
    const __m256d wi = _mm256_loadu_pd(kRootIm + hm + j);
    const __m256d xr = _mm256_loadu_pd(f1 + j);
    const __m256d xi = _mm256_loadu_pd(f1 + j + hm);
    const __m256d vr = _mm256_sub_pd(_mm256_mul_pd(xr, wr), _mm256_mul_pd(xi, wi));
    const __m256d vi = _mm256_add_pd(_mm256_mul_pd(xr, wi), _mm256_mul_pd(xi, wr));
    const __m256d ur = _mm256_loadu_pd(f0 + j);
    const __m256d ui = _mm256_loadu_pd(f0 + j + hm);
    interleave(f + 2 * j, _mm256_add_pd(ur, vr), _mm256_sub_pd(ur, vr));
    interleave(f + 2 * j + m, _mm256_add_pd(ui, vi), _mm256_sub_pd(ui, vi));
  }
}

}  // namespace
#endif

void split(double* f0, double* f1, const double* f, unsigned logn) {
  const std::size_t m = (std::size_t{1} << logn) >> 1;
  if (m == 1) {
    // f(x) = f0 + x f1 has the single value f0 + i f1.
    f0[0] = f[0];
    f1[0] = f[1];
#if FNDSA_HAVE_AVX2
  } else if (m >= 8 && use_avx2()) {
    split_avx2(f0, f1, f, m);
#endif
  } else {
    split_scalar(f0, f1, f, m);
  }
}

void merge(double* f, const double* f0, const double* f1, unsigned logn) {
  const std::size_t m = (std::size_t{1} << logn) >> 1;
  if (m == 1) {
    f[0] = f0[0];
    f[1] = f1[0];
#if FNDSA_HAVE_AVX2
  } else if (m >= 8 && use_avx2()) {
    merge_avx2(f, f0, f1, m);
#endif
  } else {
    merge_scalar(f, f0, f1, m);
  }
}

void ldl(const double* g00, const double* g01, const double* g11, double* l10, double* d11,
         unsigned logn) {
  run_chosen([&] {
    const std::size_t m = (std::size_t{1} << logn) >> 1;
    if (m == 0) {
      l10[0] = g01[0] / g00[0];
      d11[0] = g11[0] - g01[0] * g01[0] / g00[0];
      return;
    }
    ldl_scalar(g00, g01, g11, l10, d11, m);
  });
}

}  // namespace fndsa::internal::fft

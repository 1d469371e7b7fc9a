#pragma once
// Floating-point FFT over R[x]/(x^n + 1), n = 2^logn, logn in 0..10 (double precision, never
// contracted into fused multiply-adds).
//
// A real polynomial of degree < n is an array of n doubles. Its FFT form holds its values at
// the n/2 roots of x^n + 1 with positive imaginary part (the other half are their conjugates):
// the first n/2 doubles are the real parts, the last n/2 the imaginary parts. The order of the
// roots is internal but fixed, and split/merge work on it; FFT-form arrays combine only with
// FFT-form arrays of the same logn.
//
// All functions work in place on the first argument unless noted; arrays must not overlap
// except where the same pointer is passed on purpose as stated.
#include <cstddef>

namespace fndsa::internal::fft {

// Coefficients to FFT form and back.
void fft(double* a, unsigned logn);
void ifft(double* a, unsigned logn);

// Coefficient-wise; valid in either form.
void add(double* a, const double* b, unsigned logn);
void sub(double* a, const double* b, unsigned logn);
void mulconst(double* a, double x, unsigned logn);

// FFT form only (at logn 0 the FFT form is the single real coefficient itself).
void adj(double* a, unsigned logn);                        // a := adj(a) (conjugate)
void mul(double* a, const double* b, unsigned logn);       // a := a b
void mul_adj(double* a, const double* b, unsigned logn);   // a := a adj(b)
void mul_self_adj(double* a, unsigned logn);               // a := a adj(a) (real values)
void mul_real(double* a, const double* b, unsigned logn);  // a := a b, b with real values
void div(double* a, const double* b, unsigned logn);       // a := a / b
// d := 1 / (a adj(a) + b adj(b)); only the n/2 real parts of d are written.
void inv_norm2(double* d, const double* a, const double* b, unsigned logn);
// d := a adj(a) + b adj(b) (real values; imaginary half set to zero).
void norm2(double* d, const double* a, const double* b, unsigned logn);

// f (FFT form, degree n) to f0, f1 (FFT form, degree n/2) with f(x) = f0(x^2) + x f1(x^2),
// and back. f0 and f1 each hold n/2 doubles.
void split(double* f0, double* f1, const double* f, unsigned logn);
void merge(double* f, const double* f0, const double* f1, unsigned logn);

// The LDL decomposition of the self-adjoint 2x2 Gram matrix [[g00, g01], [adj(g01), g11]]
// (FFT form; g00 and g11 self-adjoint, i.e. with real values): l10 := adj(g01) / g00, d11 := g11 -
// |g01|^2 / g00 (d00 is g00 itself).
void ldl(const double* g00, const double* g01, const double* g11, double* l10, double* d11,
         unsigned logn);

}  // namespace fndsa::internal::fft

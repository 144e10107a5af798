// Deterministic floating-point helpers for settings conversion and filter design.
//
// Everything that ends up in the audio (gains, coefficients) is computed here
// from IEEE additions, multiplications, divisions and exact scalings only, so the
// Linux and the 32-bit Windows builds (SSE2 math, no contraction) produce the
// same bits. libm's pow/exp/sin may differ in the last place between C runtimes,
// and a truncated gain one unit off would change the output samples.
#pragma once

#include <cmath>
#include <cstdint>

namespace tessel::detmath {

inline constexpr double kLn2 = 0.69314718055994530942;
inline constexpr double kLn10 = 2.30258509299404568402;
inline constexpr double kPi = 3.14159265358979323846;

// base^n for an integer n, by binary exponentiation.
constexpr double IPow(double base, int n) {
    bool invert = n < 0;
    unsigned e = invert ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
    double result = 1.0;
    double square = base;
    while (e != 0) {
        if (e & 1u) result *= square;
        square *= square;
        e >>= 1;
    }
    return invert ? 1.0 / result : result;
}

// e^x. Range reduction x = k ln2 + r with |r| <= ln2/2, then a Taylor series.
inline double Exp(double x) {
    if (x > 709.0) return HUGE_VAL;
    if (x < -745.0) return 0.0;
    double kd = x / kLn2;
    int k = static_cast<int>(kd < 0 ? kd - 0.5 : kd + 0.5);
    double r = x - k * kLn2;
    double term = 1.0;
    double sum = 1.0;
    for (int i = 1; i < 24; ++i) {
        term *= r / i;
        sum += term;
    }
    return std::ldexp(sum, k);
}

// Natural logarithm of x > 0: x = m * 2^e with m in [sqrt(1/2), sqrt(2)), then
// ln m = 2 atanh((m - 1) / (m + 1)) by its odd series.
inline double Log(double x) {
    if (!(x > 0.0)) return -HUGE_VAL;
    int e = 0;
    double m = std::frexp(x, &e);  // m in [0.5, 1)
    if (m < 0.70710678118654752440) {
        m *= 2.0;
        --e;
    }
    double t = (m - 1.0) / (m + 1.0);
    double t2 = t * t;
    double term = t;
    double sum = 0.0;
    for (int i = 1; i < 60; i += 2) {
        sum += term / i;
        term *= t2;
    }
    return 2.0 * sum + e * kLn2;
}

inline double Log10(double x) {
    return Log(x) / kLn10;
}

// base^y for a real exponent.
inline double Pow(double base, double y) {
    double n = static_cast<double>(static_cast<int64_t>(y));
    if (n == y && std::fabs(y) < 2147483647.0) return IPow(base, static_cast<int>(y));
    return Exp(y * Log(base));
}

namespace detail {
// sin and cos of |r| <= pi/4 by their Taylor series.
inline double SinSmall(double r) {
    double r2 = r * r;
    double term = r;
    double sum = r;
    for (int i = 1; i < 14; ++i) {
        term *= -r2 / ((2 * i) * (2 * i + 1));
        sum += term;
    }
    return sum;
}
inline double CosSmall(double r) {
    double r2 = r * r;
    double term = 1.0;
    double sum = 1.0;
    for (int i = 1; i < 14; ++i) {
        term *= -r2 / ((2 * i - 1) * (2 * i));
        sum += term;
    }
    return sum;
}
}  // namespace detail

// sin x and cos x, reduced to a quadrant with pi/2 split in two parts so that
// arguments of a few thousand radians stay accurate.
inline void SinCos(double x, double* s, double* c) {
    constexpr double kHalfPiHi = 1.57079632673412561417;  // first 33 bits of pi/2
    constexpr double kHalfPiLo = 6.07710050650619224932e-11;
    double qd = x / (kPi / 2);
    int64_t q = static_cast<int64_t>(qd < 0 ? qd - 0.5 : qd + 0.5);
    double r = (x - static_cast<double>(q) * kHalfPiHi) - static_cast<double>(q) * kHalfPiLo;
    double sr = detail::SinSmall(r);
    double cr = detail::CosSmall(r);
    switch (static_cast<int>(q & 3)) {
        case 0:
            *s = sr;
            *c = cr;
            break;
        case 1:
            *s = cr;
            *c = -sr;
            break;
        case 2:
            *s = -sr;
            *c = -cr;
            break;
        default:
            *s = -cr;
            *c = sr;
            break;
    }
}

inline double Sin(double x) {
    double s, c;
    SinCos(x, &s, &c);
    return s;
}

inline double Cos(double x) {
    double s, c;
    SinCos(x, &s, &c);
    return c;
}

// Double-double numbers: the unevaluated sum hi + lo with |lo| at most half an
// ulp of hi, about 106 significant bits. They are built from error-free
// transformations (Knuth's two-sum, Dekker's split product) that rely on every
// operation being one correctly rounded IEEE double operation: no fused
// multiply-add, no excess precision, no reassociation, which is how both
// targets compile. Used where a truncated setting must be the truncation of the
// exact value, also when that value lies within 1e-14 of an integer.
struct DoubleDouble {
    double hi;
    double lo;
};

namespace detail {
// a + b exactly, as a sum and its rounding error.
inline DoubleDouble TwoSum(double a, double b) {
    const double s = a + b;
    const double v = s - a;
    return {s, (a - (s - v)) + (b - v)};
}
// The same for |a| >= |b|.
inline DoubleDouble QuickTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}
// a * b exactly: Dekker's split of each factor into two 26-bit halves.
inline DoubleDouble TwoProduct(double a, double b) {
    constexpr double kSplitter = 134217729.0;  // 2^27 + 1
    const double ca = kSplitter * a;
    const double ah = ca - (ca - a);
    const double al = a - ah;
    const double cb = kSplitter * b;
    const double bh = cb - (cb - b);
    const double bl = b - bh;
    const double p = a * b;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}
}  // namespace detail

inline DoubleDouble Add(DoubleDouble a, DoubleDouble b) {
    DoubleDouble s = detail::TwoSum(a.hi, b.hi);
    const DoubleDouble t = detail::TwoSum(a.lo, b.lo);
    s = detail::QuickTwoSum(s.hi, s.lo + t.hi);
    return detail::QuickTwoSum(s.hi, s.lo + t.lo);
}

inline DoubleDouble Mul(DoubleDouble a, DoubleDouble b) {
    const DoubleDouble p = detail::TwoProduct(a.hi, b.hi);
    return detail::QuickTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// a / b by three correction steps of the double quotient.
inline DoubleDouble Div(DoubleDouble a, DoubleDouble b) {
    const double q1 = a.hi / b.hi;
    DoubleDouble r = Add(a, Mul({-q1, 0.0}, b));
    const double q2 = r.hi / b.hi;
    r = Add(r, Mul({-q2, 0.0}, b));
    const double q3 = r.hi / b.hi;
    return Add(detail::QuickTwoSum(q1, q2), {q3, 0.0});
}

// base^n for an integer n, by binary exponentiation; a negative n divides once
// at the end.
inline DoubleDouble IPow(DoubleDouble base, int n) {
    const bool invert = n < 0;
    unsigned e = invert ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
    DoubleDouble result{1.0, 0.0};
    DoubleDouble square = base;
    while (e != 0) {
        if (e & 1u) result = Mul(result, square);
        e >>= 1;
        if (e != 0) square = Mul(square, square);
    }
    return invert ? Div({1.0, 0.0}, result) : result;
}

// Truncation toward zero into a 32-bit integer, saturating instead of invoking
// undefined behaviour for values outside the range.
constexpr int32_t TruncToInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Truncation of hi + lo toward zero, saturating like TruncToInt(double). A
// whole hi with a lo of the other sign lies just inside the next integer.
inline int32_t TruncToInt(DoubleDouble v) {
    if (!(v.hi == v.hi)) return 0;
    if (v.hi > 2147483648.0) return INT32_MAX;
    if (v.hi < -2147483649.0) return INT32_MIN;
    auto t = static_cast<int64_t>(v.hi);
    if (static_cast<double>(t) == v.hi) {
        if (v.hi > 0.0 && v.lo < 0.0) --t;
        if (v.hi < 0.0 && v.lo > 0.0) ++t;
    }
    if (t > INT32_MAX) return INT32_MAX;
    if (t < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(t);
}

}  // namespace tessel::detmath

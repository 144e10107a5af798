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

// Truncation toward zero into a 32-bit integer, saturating instead of invoking
// undefined behaviour for values outside the range.
constexpr int32_t TruncToInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace tessel::detmath

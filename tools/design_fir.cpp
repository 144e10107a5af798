// Designs the five band filters of the linear-phase crossover and writes them
// as a C++ table (engine/fir_tables.inc).
//
//   design_fir > engine/fir_tables.inc
//
// The crossover (design 2) splits a channel into five bands:
//   bands 1..3: decimate by 4 -> FIR k (51 taps at fs/4) -> interpolate by 4
//   band 4:     FIR 4 (51 taps at fs), delayed by 144 samples
//   band 5:     FIR 5 (25 taps at fs), delayed by 157 samples
// All paths are linear-phase with the same total delay of 169 samples, so the
// sum of the bands is a real (zero-phase) amplitude times that delay, and the
// aim is for that amplitude to be 1 at every frequency:
//
//   A_D(w) A_I(w) (F1 + F2 + F3)(4w) + F4(w) + F5(w) = 1
//
// with A_D and A_I the amplitudes of the decimator and of the interpolator's
// 80-tap prototype (both taken from the converter tables, so this program and
// the engine use the same filters).
//
// Each filter is symmetric with 16-bit taps. Its first six taps and its centre
// tap are fixed values of the product; the centre taps set each band's width
// (band edges near 416, 1195, 2806 and 5588 Hz at 44.1 kHz). The remaining taps
// are chosen by one weighted least-squares problem over all five filters:
//   - the summed response of the five bands against 1 (weight 1, 0..fs/2);
//   - each band against its ideal brick-wall band (weight 0.02, transition
//     regions around each edge left free), to keep the bands' shapes;
// subject to each filter's tap sum (FIR 1: 32768, unity at DC; FIR 2..5: 0).
// The solution is rounded to integers and each sum restored exactly (FIR 2 and
// FIR 4 have odd centre taps, so their sums can only come to +-1).
//
// Double precision and the C library's cos are fine here: this runs once on a
// development machine and its output is kept in the repository.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/rate_converter.h"

namespace {

constexpr int kFilters = 5;
constexpr int kLength[kFilters] = {51, 51, 51, 51, 25};
// Rate factor: filters 1..3 run at a quarter of the rate.
constexpr int kRate[kFilters] = {4, 4, 4, 1, 1};
constexpr int kFirstTaps[kFilters][6] = {
    {-6, -8, -11, -17, -25, -35}, {6, 7, 8, 11, 18, 29},       {-1, 1, 5, 9, 6, -4},
    {0, -1, -3, -7, -11, -18},    {-7, -16, -38, -56, 5, 245},
};
constexpr int kCentreTap[kFilters] = {2474, 4627, 9578, 4179, 24464};
// Tap sums the least-squares problem is held to (FIR 2 and 4 round to +-1).
constexpr double kSum[kFilters] = {32768.0, 0.0, 0.0, 0.0, 0.0};

constexpr int kGrid = 2048;  // frequencies from 0 to fs/2
constexpr double kShapeWeight = 0.1;
constexpr double kTransition = 0.006;  // half-width of the free region around an edge, in fs

constexpr double kPi = 3.14159265358979323846;

struct Tap {
    int filter;
    int index;  // index in the first half (0 .. centre - 1)
};

// Zero-phase amplitude of a symmetric FIR h[0..n-1] (Q15) at w radians.
double Amplitude(const int32_t* h, int n, double w) {
    double centre = (n - 1) / 2.0;
    double a = 0.0;
    for (int i = 0; i < n; ++i) a += h[i] * std::cos((centre - i) * w);
    return a / 32768.0;
}

// Band edges in cycles per full-rate sample, from the centre taps: a band of a
// brick-wall design has centre tap 2 * width * 32768 at its own rate.
void BandEdges(double edges[4]) {
    double low = 0.0;
    for (int k = 0; k < 3; ++k) {
        low += kCentreTap[k] / 65536.0 / 4.0;
        edges[k] = low;
    }
    edges[3] = (32768.0 - kCentreTap[4]) / 65536.0;
}

bool Solve(std::vector<std::vector<double>>& a, std::vector<double>& b) {
    const size_t n = b.size();
    for (size_t col = 0; col < n; ++col) {
        size_t pivot = col;
        for (size_t r = col + 1; r < n; ++r) {
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        }
        if (std::fabs(a[pivot][col]) < 1e-300) return false;
        std::swap(a[col], a[pivot]);
        std::swap(b[col], b[pivot]);
        for (size_t r = col + 1; r < n; ++r) {
            double f = a[r][col] / a[col][col];
            if (f == 0.0) continue;
            for (size_t c = col; c < n; ++c) a[r][c] -= f * a[col][c];
            b[r] -= f * b[col];
        }
    }
    for (size_t i = n; i-- > 0;) {
        double s = b[i];
        for (size_t c = i + 1; c < n; ++c) s -= a[i][c] * b[c];
        b[i] = s / a[i][i];
    }
    return true;
}

}  // namespace

int main() {
    using tessel::FindConversionSet;
    const tessel::ConversionSet* dec = FindConversionSet(tessel::kKeyDecimate4);
    const tessel::ConversionSet* interp = FindConversionSet(tessel::kKeyInterpolate4);
    if (dec == nullptr || interp == nullptr) return 1;
    // The interpolator's prototype: phase p, tap k is prototype[4 (N - 1 - k) + p].
    std::vector<int32_t> prototype(static_cast<size_t>(interp->taps * interp->phases));
    for (int p = 0; p < interp->phases; ++p) {
        for (int k = 0; k < interp->taps; ++k) {
            prototype[static_cast<size_t>(4 * (interp->taps - 1 - k) + p)] =
                interp->coefficients[p * interp->taps + k];
        }
    }

    double edges[4];
    BandEdges(edges);

    // Unknowns: the free taps (indices 6 .. centre - 1 of each filter).
    std::vector<Tap> taps;
    for (int k = 0; k < kFilters; ++k) {
        for (int i = 6; i < (kLength[k] - 1) / 2; ++i) taps.push_back({k, i});
    }
    const size_t nFree = taps.size();
    const size_t n = nFree + kFilters;

    std::vector<std::vector<double>> normal(n, std::vector<double>(n, 0.0));
    std::vector<double> rhs(n, 0.0);

    // Adds w * (m . x + c - t)^2 to the objective.
    auto addRow = [&](const std::vector<double>& m, double c, double t, double w) {
        for (size_t i = 0; i < nFree; ++i) {
            if (m[i] == 0.0) continue;
            for (size_t j = 0; j < nFree; ++j) normal[i][j] += w * m[i] * m[j];
            rhs[i] += w * m[i] * (t - c);
        }
    };

    for (int g = 0; g <= kGrid; ++g) {
        const double nu = 0.5 * g / kGrid;
        const double w = 2.0 * kPi * nu;
        const double path = Amplitude(dec->coefficients, dec->taps, w) *
                            Amplitude(prototype.data(), static_cast<int>(prototype.size()), w) /
                            4.0;
        double pathOf[kFilters];
        double fixedOf[kFilters];
        std::vector<std::vector<double>> rowOf(kFilters, std::vector<double>(nFree, 0.0));
        for (int k = 0; k < kFilters; ++k) {
            pathOf[k] = kRate[k] == 4 ? path : 1.0;
            const int c = (kLength[k] - 1) / 2;
            const double wk = w * kRate[k];
            double fixed = kCentreTap[k];
            for (int i = 0; i < 6; ++i) fixed += 2.0 * kFirstTaps[k][i] * std::cos((c - i) * wk);
            fixedOf[k] = pathOf[k] * fixed / 32768.0;
        }
        for (size_t t = 0; t < nFree; ++t) {
            const int k = taps[t].filter;
            const int c = (kLength[k] - 1) / 2;
            rowOf[static_cast<size_t>(k)][t] =
                pathOf[k] * 2.0 * std::cos((c - taps[t].index) * w * kRate[k]) / 32768.0;
        }
        // The summed response against 1.
        std::vector<double> sum(nFree, 0.0);
        double sumFixed = 0.0;
        for (int k = 0; k < kFilters; ++k) {
            for (size_t t = 0; t < nFree; ++t) sum[t] += rowOf[static_cast<size_t>(k)][t];
            sumFixed += fixedOf[k];
        }
        addRow(sum, sumFixed, 1.0, 1.0);
        // Each band against its brick-wall band, transitions left free.
        for (int k = 0; k < kFilters; ++k) {
            const double lo = k == 0 ? -1.0 : edges[k - 1];
            const double hi = k == kFilters - 1 ? 1.0 : edges[k];
            bool nearEdge = std::fabs(nu - lo) < kTransition || std::fabs(nu - hi) < kTransition;
            if (k >= 3) {
                // The full-rate filters are short: wider transitions.
                nearEdge =
                    std::fabs(nu - lo) < 4 * kTransition || std::fabs(nu - hi) < 4 * kTransition;
            }
            if (nearEdge) continue;
            // Shapes are judged on the filters themselves: FIR 1..3 over their
            // own band (0 .. fs/8), FIR 4 and 5 over 0 .. fs/2.
            if (kRate[k] == 4 && nu > 0.125) continue;
            const double target = (nu > lo && nu < hi) ? 1.0 : 0.0;
            std::vector<double> own = rowOf[static_cast<size_t>(k)];
            for (double& v : own) v /= pathOf[k];
            addRow(own, fixedOf[k] / pathOf[k], target, kShapeWeight);
        }
    }

    // Sum constraints: 2 * (sum of the free taps) = kSum - fixed part.
    for (int k = 0; k < kFilters; ++k) {
        double fixed = kCentreTap[k];
        for (int i = 0; i < 6; ++i) fixed += 2.0 * kFirstTaps[k][i];
        const size_t row = nFree + static_cast<size_t>(k);
        for (size_t t = 0; t < nFree; ++t) {
            if (taps[t].filter != k) continue;
            normal[row][t] = 2.0;
            normal[t][row] = 2.0;
        }
        rhs[row] = kSum[k] - fixed;
    }
    if (!Solve(normal, rhs)) {
        std::fprintf(stderr, "design_fir: singular system\n");
        return 1;
    }

    // Round and restore each sum: move the taps with the largest rounding
    // residual by one unit until the half sum is the integer nearest the target.
    std::vector<std::vector<int32_t>> fir(kFilters);
    for (int k = 0; k < kFilters; ++k) {
        const int len = kLength[k];
        const int c = (len - 1) / 2;
        std::vector<double> half(static_cast<size_t>(c), 0.0);
        for (int i = 0; i < 6; ++i) half[static_cast<size_t>(i)] = kFirstTaps[k][i];
        for (size_t t = 0; t < nFree; ++t) {
            if (taps[t].filter == k) half[static_cast<size_t>(taps[t].index)] = rhs[t];
        }
        std::vector<int32_t> h(static_cast<size_t>(c));
        long halfSum = 0;
        for (int i = 0; i < c; ++i) {
            h[static_cast<size_t>(i)] =
                static_cast<int32_t>(std::lround(half[static_cast<size_t>(i)]));
            halfSum += h[static_cast<size_t>(i)];
        }
        const long wanted = std::lround((kSum[k] - kCentreTap[k]) / 2.0);
        while (halfSum != wanted) {
            const int dir = halfSum < wanted ? 1 : -1;
            int best = -1;
            double bestResidual = -1.0;
            for (int i = 6; i < c; ++i) {
                double residual = (half[static_cast<size_t>(i)] - h[static_cast<size_t>(i)]) * dir;
                if (residual > bestResidual) {
                    bestResidual = residual;
                    best = i;
                }
            }
            h[static_cast<size_t>(best)] += dir;
            halfSum += dir;
        }
        fir[static_cast<size_t>(k)].resize(static_cast<size_t>(len));
        for (int i = 0; i < c; ++i) {
            fir[static_cast<size_t>(k)][static_cast<size_t>(i)] = h[static_cast<size_t>(i)];
            fir[static_cast<size_t>(k)][static_cast<size_t>(len - 1 - i)] =
                h[static_cast<size_t>(i)];
        }
        fir[static_cast<size_t>(k)][static_cast<size_t>(c)] = kCentreTap[k];
    }

    // Resulting summed amplitude (LTI part), for the header.
    double worst = 0.0;
    double worstNu = 0.0;
    for (int g = 0; g <= kGrid; ++g) {
        const double nu = 0.5 * g / kGrid;
        const double w = 2.0 * kPi * nu;
        const double path = Amplitude(dec->coefficients, dec->taps, w) *
                            Amplitude(prototype.data(), static_cast<int>(prototype.size()), w) /
                            4.0;
        double s = 0.0;
        for (int k = 0; k < kFilters; ++k) {
            s += (kRate[k] == 4 ? path : 1.0) *
                 Amplitude(fir[static_cast<size_t>(k)].data(), kLength[k], w * kRate[k]);
        }
        const double db = 20.0 * std::log10(std::fabs(s));
        if (std::fabs(db) > std::fabs(worst)) {
            worst = db;
            worstNu = nu;
        }
    }

    // Each filter's largest response outside its band and transitions, in dB.
    double stopband[kFilters];
    for (int k = 0; k < kFilters; ++k) {
        const double lo = k == 0 ? -1.0 : edges[k - 1];
        const double hi = k == kFilters - 1 ? 1.0 : edges[k];
        const double margin = (kRate[k] == 4 ? 2 : 8) * kTransition;
        const double top = kRate[k] == 4 ? 0.125 : 0.5;
        double worstStop = 0.0;
        for (int g = 0; g <= kGrid; ++g) {
            const double nu = top * g / kGrid;
            if (nu > lo - margin && nu < hi + margin) continue;
            double a = std::fabs(Amplitude(fir[static_cast<size_t>(k)].data(), kLength[k],
                                           2.0 * kPi * nu * kRate[k]));
            if (a > worstStop) worstStop = a;
        }
        stopband[k] = 20.0 * std::log10(worstStop + 1e-12);
    }

    std::printf("// Generated by tools/design_fir.cpp (build target design_fir):\n");
    std::printf("//   design_fir > engine/fir_tables.inc\n");
    std::printf("// Do not edit by hand; change the program and run it again.\n");
    std::printf("//\n");
    std::printf("// Band filters of the linear-phase crossover, Q15 (32768 = 1.0), symmetric.\n");
    std::printf("// FIR 1..3 run at fs/4 between the decimator and the interpolators, FIR 4 and\n");
    std::printf("// FIR 5 at fs. Least-squares design of the summed five-band response against\n");
    std::printf("// 1 (weight 1) and of each band against its brick-wall band (weight %.2f),\n",
                kShapeWeight);
    std::printf("// first six taps, centre taps and tap sums held fixed. Band edges (fs = 1):\n");
    std::printf("// %.6f %.6f %.6f %.6f. Largest deviation of the summed amplitude\n", edges[0],
                edges[1], edges[2], edges[3]);
    std::printf("// (linear part of the chain): %+.3f dB at %.4f fs.\n", worst, worstNu);
    std::printf("// Largest response outside each band's own band and transitions (dB):\n//");
    for (int k = 0; k < kFilters; ++k) std::printf(" %.1f", stopband[k]);
    std::printf(".\n");
    for (int k = 0; k < kFilters; ++k) {
        long sum = 0;
        for (int32_t v : fir[static_cast<size_t>(k)]) sum += v;
        std::printf("\n// FIR %d: %d taps, sum %ld.\ninline constexpr int32_t kFir%d[%d] = {",
                    k + 1, kLength[k], sum, k + 1, kLength[k]);
        for (int i = 0; i < kLength[k]; ++i) {
            if (i % 10 == 0) std::printf("\n   ");
            std::printf(" %d,", fir[static_cast<size_t>(k)][static_cast<size_t>(i)]);
        }
        std::printf("\n};\n");
    }
    return 0;
}

/*
 * Computes where the dB numbers of a moving meter scale fall, and holds the fixed label columns.
 * Layout turns a scale kind and its bound byte into a starting position and a spacing.
 * ComputeScaleMarks zooms and shifts these, then walks the numbers from top to bottom in steps of
 * 6. GetFixedScaleSet and FixedScaleLabelY serve the fixed columns from a constant table that
 * nothing modifies.
 */
#include "ui/scale.h"

#include <cmath>

namespace tessel::ui {
namespace {

struct KindLayout {
    double y0;   // top number's position before zoom
    double d;    // spacing between numbers before zoom
    int top;     // first (top) number
    int bottom;  // last number
};

// Kinds that share a case draw alike. Kinds 4, 5, 8 and 9 use 255 - v, so a larger v moves their
// numbers up instead of down. Example: kind 4 with v = 255 starts at (0 x 0.8359375) - 187 = -187
// and steps 26.75.
bool Layout(int kind, int v, KindLayout* out) {
    switch (kind) {
        case 0: *out = {v * 1.3334000033335 - 186.0, 26.75, 42, -42}; return true;
        case 1: *out = {v * 0.7960199004975125 - 186.0, 26.75, 42, -42}; return true;
        case 2:
        case 6: *out = {2.0 * v - 199.0, 40.0, 30, -30}; return true;
        case 3:
        case 7: *out = {1.2 * v - 160.0, 40.0, 24, -24}; return true;
        case 4:
        case 5: *out = {(255 - v) * 0.8359375 - 187.0, 26.75, 42, -42}; return true;
        case 8:
        case 9: *out = {(255 - v) * 0.53125 - 113.0, 17.0, 42, -42}; return true;
        default: return false;
    }
}

const char* const kSet0[] = {"0",   "-6",  "-12", "-18", "-24", "-30",
                             "-36", "-42", "-48", "-54", "-60"};
const char* const kSet1[] = {"36", "30", "24", "18", "12", "6", "0"};
const char* const kSet2[] = {"0",   ".5",  "1.0", "1.5", "2.0", "2.5", "3.0",
                             "3.5", "4.0", "4.5", "5.0", "5.5", "6.0"};
const char* const kSet3[] = {"0", "1.5", "3.0", "4.5", "6.0", "7.5", "9.0", "10.5", "12.0"};
const char* const kSet4[] = {"24", "18", "12", "6", "0"};
const char* const kSet5[] = {"0", "-6", "-12", "-18", "-24"};

// N is taken from the array's own length, so each set's count always matches its labels.
template <int N>
constexpr FixedScaleSet MakeSet(const char* const (&labels)[N], double spacing) {
    return {labels, N, spacing};
}

const FixedScaleSet kSets[kFixedScaleSetCount] = {
    MakeSet(kSet0, 16.0), MakeSet(kSet1, 26.75), MakeSet(kSet2, 13.0),
    MakeSet(kSet3, 20.0), MakeSet(kSet4, 40.0),  MakeSet(kSet5, 40.0),
};

}  // namespace

// Negative zooms also fall below kMinZoom and draw as zoom 1.
double EffectiveZoom(double zoom) {
    return zoom < kMinZoom ? 1.0 : zoom;
}

ScaleMarks ComputeScaleMarks(int kind, int v, double zoom, double offset) {
    ScaleMarks result;
    KindLayout layout{};
    if (!Layout(kind, v, &layout)) return result;
    const double z = EffectiveZoom(zoom);
    double position = (layout.y0 - offset) * z;
    const double step = layout.d * z;
    // Continuing the kind-4 example at zoom 1 and offset 0: numbers 42 down to 6 lie at -187 to
    // -26.5 and are skipped. Then 0 lands at -187 + 7 x 26.75 = 0.25 and gets y = 0 + 8 = 8.
    for (int number = layout.top; number >= layout.bottom; number -= 6, position += step) {
        if (position < -1.0) continue;
        if (result.count == kMaxScaleMarks) break;
        // The cast truncates toward zero, so every position between -1 and 1 gives y 8.
        result.marks[result.count++] = {number, static_cast<int>(position) + 8};
    }
    return result;
}

const FixedScaleSet* GetFixedScaleSet(int set) {
    if (set < 0 || set >= kFixedScaleSetCount) return nullptr;
    return &kSets[set];
}

// Only the offset i * spacing is truncated. With set 1 (spacing 26.75), label 3 sits 80 pixels
// below y.
int FixedScaleLabelY(const FixedScaleSet& set, int y, int i) {
    return y + static_cast<int>(i * set.spacing);
}

}  // namespace tessel::ui

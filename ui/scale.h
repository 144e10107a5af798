// The dB scales beside the large meter bars: the moving scale (numbers that follow an
// operating point of the core) and the fixed label columns.
#pragma once

#include <cstdint>

namespace tessel::ui {

inline constexpr int kScaleKindCount = 10;

// A zoom below this counts as no zoom (1.0): a scale created without one draws as zoom 1.
inline constexpr double kMinZoom = 0.001;

struct ScaleMark {
    int number;  // the dB number drawn ("%i")
    int y;       // the text baseline: the number's position + 8
};

// At most 15 numbers (42 ... -42 in steps of 6).
inline constexpr int kMaxScaleMarks = 15;

struct ScaleMarks {
    ScaleMark marks[kMaxScaleMarks];
    int count = 0;
};

// The numbers a scale of `kind` (0-9) draws for its bound byte v with zoom and offset.
// Numbers whose position lies above -1 (outside the window) are left out; an unknown
// kind draws nothing.
ScaleMarks ComputeScaleMarks(int kind, int v, double zoom, double offset);

// The zoom actually used (values below 0.001 mean 1.0).
double EffectiveZoom(double zoom);

// Fixed scale sets 0-5: columns of right-aligned labels 12 pixels tall.
inline constexpr int kFixedScaleSetCount = 6;
inline constexpr int kFixedScaleLabelHeight = 12;
struct FixedScaleSet {
    const char* const* labels;
    int count;
    double spacing;
};
const FixedScaleSet* GetFixedScaleSet(int set);
// The top of label i of a set whose first label sits at y (truncated to whole pixels).
int FixedScaleLabelY(const FixedScaleSet& set, int y, int i);

}  // namespace tessel::ui

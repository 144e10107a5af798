// Label kinds: how a control turns the raw value of its field into the text it shows.
//
// Kinds 0-37 compute a number that the control's caption formats ("Attack: %.0f");
// kinds 39-52 write the whole text themselves and ignore the caption. The arithmetic
// is plain C++ so that it is tested natively; the slider only calls LabelText.
#pragma once

#include <cstddef>

namespace tessel::ui {

inline constexpr int kLabelKindCount = 53;  // kinds 0 .. 52
inline constexpr int kFirstTextKind = 39;   // from here the kind writes the whole text

// The number kind 0-37 shows for field value x (kind 0: x itself). Kind 38 and the
// text kinds return x unchanged; unknown kinds too.
double LabelNumber(int kind, int x);

// Kind 13's ratio number: 1.04^x rounded to tenths, fifths, halves or whole numbers.
double RatioNumber(int x);

// Rounds v to the nearest 1/denominator, halves away from zero.
double RoundToFraction(double v, int denominator);

// True when the caption holds exactly one floating-point conversion (%f, %e, %g and
// their flags, width and precision) and otherwise only "%%": only such a caption is
// used as a format; any other caption is shown as it stands.
bool IsNumberFormat(const char* caption);

// Writes the text of a control with label kind `kind`, caption `caption` and field
// value x into out (always terminated, cut to size). Returns out.
char* LabelText(int kind, const char* caption, int x, char* out, std::size_t size);

}  // namespace tessel::ui

/*
 * Turns a control's raw field value into the text it shows. LabelNumber maps a value to a number
 * by a per-kind formula, mostly a linear scale or a decibel curve rounded by RoundToFraction.
 * LabelText either writes a fixed or self-formatted text for kinds 39-52 or, for any other kind,
 * formats LabelNumber's result with the caption when IsNumberFormat accepts it. All text goes
 * through CopyText or snprintf, which cut it to the buffer and terminate it.
 */
#include "ui/label_kinds.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace tessel::ui {
namespace {

// The factor the captions use to turn log10 of an amplitude ratio into decibels
// (a hair under 20; kept as it is so that shown numbers stay the same).
constexpr double kDbFactor = 19.93158;

double Pow(double base, int x) {
    return std::pow(base, static_cast<double>(x));
}

// A minus zero would print as "-0.00"; every shown number is a plain zero instead.
double NoNegativeZero(double v) {
    // Adding +0.0 turns -0.0 into +0.0 and leaves every other value as it is, e.g.
    // RoundToFraction(-0.1, 4) rounds to -0.0 and comes back as 0.
    return v + 0.0;
}

void CopyText(const char* text, char* out, std::size_t size) {
    if (size == 0) return;
    std::size_t n = std::strlen(text);
    // Text longer than size - 1 is cut, so CopyText("Disabled", out, 4) leaves "Dis".
    if (n >= size) n = size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// Formats one double with a format that IsNumberFormat accepted (or one of the fixed
// formats below). The format is not a literal, so the warning is switched off here only.
void FormatNumber(const char* format, double value, char* out, std::size_t size) {
    if (size == 0) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::snprintf(out, size, format, value);
#pragma GCC diagnostic pop
    // snprintf already truncates and terminates; only on a negative result is the buffer cleared
    // here.
    if (n < 0) out[0] = '\0';
}

const char* const kCrossfadeTexts[] = {"X-fade: Very Slow",  "X-fade: Slow",
                                       "X-fade: Medium",     "X-fade: Quick",
                                       "X-fade: Very Quick", "X-fade: Instant"};
const char* const kProgramNames[] = {"One",  "Two", "Three", "Four",
                                     "Five", "Six", "Seven", "Eight"};

}  // namespace

double RoundToFraction(double v, int denominator) {
    // std::round rounds halves away from zero: v = 1.3 with denominator 4 gives round(5.2) = 5, so
    // 1.25.
    return NoNegativeZero(std::round(v * denominator) / denominator);
}

double RatioNumber(int x) {
    double r = Pow(1.04, x);
    // The steps get coarser as the ratio grows: x = 30 gives about 3.243, within 3.6, so it rounds
    // to tenths and shows 3.2.
    if (r <= 3.6) return RoundToFraction(r, 10);
    if (r <= 6.9) return RoundToFraction(r, 5);
    if (r <= 20.0) return RoundToFraction(r, 2);
    return RoundToFraction(r, 1);
}

double LabelNumber(int kind, int x) {
    const double v = x;
    switch (kind) {
        case 0: return v;
        // Linear kinds map the field range onto a signed scale: kind 1 at x = 50 gives 0.24 * 50 -
        // 12 = 0.
        case 1: return RoundToFraction(0.24 * v - 12.0, 4);
        case 2: return RoundToFraction(12.0 - 0.24 * v, 4);
        case 3: return RoundToFraction(0.12 * v - 6.0, 4);
        case 4: return RoundToFraction(0.18 * v, 4);
        case 5: return RoundToFraction(0.24 * v, 4);
        case 6: return RoundToFraction(0.36 * v, 2);
        case 7: return RoundToFraction(12.0 - 0.12 * v, 4);
        case 8: return RoundToFraction(0.12 * v, 4);
        case 9: return RoundToFraction(0.3 * v, 4);
        case 10: return RoundToFraction(12.0 - 0.155 * v, 4);
        case 11: return RoundToFraction(0.06 * v - 3.0, 4);
        case 12: return RoundToFraction(0.3 * v - 30.0, 4);
        case 13: return RatioNumber(x);
        case 14: return RoundToFraction(0.18 * v - 18.0, 4);
        case 15: return RoundToFraction(kDbFactor * std::log10(Pow(1.03527, x)), 1);
        case 16: return NoNegativeZero(-v);
        case 17: return RoundToFraction(kDbFactor * std::log10(Pow(1.02101213, x)), 4);
        case 18:
            return RoundToFraction(kDbFactor * std::log10(Pow(1.02812, x) * 1024.0 / 4096.0), 4);
        case 19:
            return RoundToFraction(-kDbFactor * std::log10(Pow(1.01808, x) * 1024.0 / 4096.0), 4);
        case 20:
            return RoundToFraction(kDbFactor * std::log10(Pow(1.01396, x) * 2048.0 / 4096.0), 4);
        case 21:
            return RoundToFraction(kDbFactor * std::log10(Pow(1.00696, x) * 2896.0 / 4096.0), 4);
        case 22:
            return RoundToFraction(kDbFactor * std::log10(Pow(1.035264923841, x) * 128.0 / 4096.0),
                                   4);
        // Integer arithmetic: x = 30 gives (100 - 30) / 14 = 5 and so 3; x = 100 gives 8.
        case 23: return 8 - (100 - x) / 14;  // whole-number division, toward zero
        case 24: return 9 - (100 - x) / 12;
        case 25: return RoundToFraction(0.36 * v - 36.0, 2);
        case 26: return RoundToFraction(0.48 * v - 48.0, 2);
        case 27: return RoundToFraction(0.24 * v - 24.0, 4);
        // Only 1, 2 and 3 are remapped (to 2, 3 and 5); every other value shows as it is.
        case 28: return x == 1 ? 2.0 : x == 2 ? 3.0 : x == 3 ? 5.0 : v;
        case 29: return RoundToFraction(0.72 * v - 36.0, 2);
        case 30: return RoundToFraction(0.48 * v - 36.0, 4);
        case 31: return RoundToFraction(0.48 * v - 24.0, 4);
        case 32: return RoundToFraction(0.9 * v - 90.0, 1);
        // x = 1 gives exactly 0, while x = 0 gives -4.42.
        case 33: return NoNegativeZero((Pow(1.0001, x) - 1.0001) * 44200.0);
        case 34: return Pow(1.020353, x) * 3000.0;
        case 35:
        case 36: {
            const double base = kind == 35 ? 1.042466 : 1.035265;
            const double db =
                20.0 * std::log10(Pow(base, x) * v * 128.0 * 0.01 / 4096.0 + 0.000031);
            // Tenths up to x = 50, halves above.
            return RoundToFraction(db, x <= 50 ? 1 : 2);
        }
        case 37: return RoundToFraction(0.36 * v - 18.0, 2);
        default: return v;
    }
}

bool IsNumberFormat(const char* caption) {
    if (caption == nullptr) return false;
    int conversions = 0;
    for (const char* p = caption; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        // A doubled percent sign is a literal and does not count as a conversion.
        if (*p == '%') continue;
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        // Anything after flags, width and precision other than f, F, e, E, g or G, such as a
        // length modifier or %d, rejects the caption, so snprintf is only handed a format whose
        // one conversion takes the single double passed.
        if (*p == '\0' || std::strchr("fFeEgG", *p) == nullptr) return false;
        ++conversions;
    }
    // Zero conversions also fail: "100%%" is shown as it stands instead of being formatted.
    return conversions == 1;
}

char* LabelText(int kind, const char* caption, int x, char* out, std::size_t size) {
    if (size == 0) return out;
    // Starting empty means a null caption in the default case leaves an empty text.
    out[0] = '\0';
    // Picks between a fixed text and a formatted number; the int value passed by kinds 40 and 41
    // becomes a double here, so their %.01f conversion gets the type it expects.
    const auto fixedOrNumber = [&](bool fixed, const char* fixedText, const char* format,
                                   double number) {
        if (fixed)
            CopyText(fixedText, out, size);
        else
            FormatNumber(format, number, out, size);
    };
    switch (kind) {
        // x = 100 shows the infinite ratio; every other value shows the rounded RatioNumber.
        case 39: fixedOrNumber(x == 100, "Ratio: Inf:1", "Ratio: %.1f:1", RatioNumber(x)); break;
        case 40:
            if (x == 0)
                CopyText("Downward Expansion disabled", out, size);
            else
                fixedOrNumber(x == 6, "Downward Expansion enabled up to 5.1 channels",
                              "Downward Expansion enabled up to %.01f channels", x);
            break;
        case 41:
            if (x == 0)
                CopyText("Disabled", out, size);
            else
                fixedOrNumber(x == 6, "Enabled up to 5.1 channels", "Enabled up to %.01f channels",
                              x);
            break;
        case 42: {
            // Only 0-5 have a text; a field outside shows the nearest end of the scale.
            const int i = x < 0 ? 0 : x > 5 ? 5 : x;
            CopyText(kCrossfadeTexts[i], out, size);
            break;
        }
        case 43: fixedOrNumber(x == 100, "Inf:1", "%.1f:1", RatioNumber(x)); break;
        case 44:
            fixedOrNumber(x == 0, "High pass filter: Off", "High pass filter: %.0f hz",
                          LabelNumber(33, x));
            break;
        case 45:
            fixedOrNumber(x == 100, "Low pass filter: Off", "Low pass filter: %.0f hz",
                          LabelNumber(34, x));
            break;
        case 46:
            fixedOrNumber(x == 0, "Ext L/R Mix: Off", "Ext L/R Mix: %+.1f dB", LabelNumber(35, x));
            break;
        case 47:
            fixedOrNumber(x == 0, "Ext Surround Mix: Off", "Ext Surround Mix: %+.1f dB",
                          LabelNumber(35, x));
            break;
        case 48:
            fixedOrNumber(x == 0, "Ext Center Mix: Off", "Ext Center Mix: %+.1f dB",
                          LabelNumber(35, x));
            break;
        case 49:
            fixedOrNumber(x == 0, "Ext LFE Mix: Off", "Ext LFE Mix: %+.1f dB", LabelNumber(35, x));
            break;
        case 50:
            if (x == 0)
                CopyText("Manual Duck Level: Full", out, size);
            else
                fixedOrNumber(x == 100, "Manual Duck Level: None", "Manual Duck Level: %+.1f dB",
                              LabelNumber(36, x));
            break;
        case 51:
            if (x >= 1 && x <= 8) {
                CopyText("Destination Pgm: ", out, size);
                // The program name is appended after the prefix into the room left, so x = 3 gives
                // "Destination Pgm: Three"; a buffer too small for the prefix gets no name.
                const std::size_t used = std::strlen(out);
                CopyText(kProgramNames[x - 1], out + used, size - used);
            } else {
                CopyText("Destination Pgm: None", out, size);
            }
            break;
        case 52: fixedOrNumber(x == 0, "HPF: Off", "HPF: %.0f hz", LabelNumber(33, x)); break;
        default:
            // Kinds outside 39-52, unknown ones included, fall here: a caption such as "Attack:
            // %.0f" formats the kind's number, and any other caption is copied as is.
            if (IsNumberFormat(caption))
                FormatNumber(caption, LabelNumber(kind, x), out, size);
            else if (caption != nullptr)
                CopyText(caption, out, size);
            break;
    }
    return out;
}

}  // namespace tessel::ui

// Fixed-point helpers of the engine.
//
// Samples and states are int32. A product that the arithmetic defines as a
// 32-bit product wraps like the 32-bit machine word it was designed for; these
// helpers compute it in 64 bits and keep the low word, which C++20 defines as
// modulo 2^32, so neither build relies on undefined signed overflow.
// Right shifts of negative values are arithmetic (floor), as C++20 defines them.
//
// The few products that the controls can drive past 32 bits (gains times loud
// samples, the AGC's attack and release steps) use the saturating forms below
// instead: where the product fits they give exactly what Mul32 gives, so only
// results that used to wrap change.
//
// TESSEL_COUNT_WRAPS (a test build only) makes Mul32 count, per thread, every
// product whose value leaves the 32-bit range, and turns the SIMD forms of the
// stages off so that every product passes through it.
#pragma once

#include <cstdint>
#if defined(TESSEL_COUNT_WRAPS)
#include <source_location>
#include <type_traits>
#endif

// The SIMD forms of the stages (each computes what its plain loop computes).
#if defined(__SSE2__) && !defined(TESSEL_COUNT_WRAPS)
#define TESSEL_ENGINE_SSE2 1
#else
#define TESSEL_ENGINE_SSE2 0
#endif

namespace tessel {

#if defined(TESSEL_COUNT_WRAPS)
namespace wrapcount {
// Products that wrapped on this thread since the last Reset, and the first few
// distinct places where they were computed.
struct Place {
    const char* file = nullptr;
    uint32_t line = 0;
};
struct Counts {
    static constexpr int kPlaces = 8;
    uint64_t wrapped = 0;
    Place places[kPlaces] = {};
    int placeCount = 0;
};
inline thread_local Counts tCounts;
inline void Reset() {
    tCounts = Counts{};
}
inline const Counts& Current() {
    return tCounts;
}
inline void Note(const std::source_location& where) {
    ++tCounts.wrapped;
    for (int i = 0; i < tCounts.placeCount; ++i) {
        if (tCounts.places[i].line == where.line() && tCounts.places[i].file == where.file_name())
            return;
    }
    if (tCounts.placeCount < Counts::kPlaces) {
        tCounts.places[tCounts.placeCount++] = {where.file_name(), where.line()};
    }
}
}  // namespace wrapcount

// a * b as a wrapping 32-bit product (counted when it wraps).
constexpr int32_t Mul32(int32_t a, int32_t b,
                        const std::source_location where = std::source_location::current()) {
    const int64_t p = static_cast<int64_t>(a) * b;
    if (!std::is_constant_evaluated() && p != static_cast<int32_t>(p)) wrapcount::Note(where);
    return static_cast<int32_t>(p);
}
#else
// a * b as a wrapping 32-bit product.
constexpr int32_t Mul32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<int64_t>(a) * b);
}
#endif

// A 64-bit value held to the int32 range.
constexpr int32_t Saturate32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

// a * b held to the int32 range: Mul32 wherever that fits.
constexpr int32_t MulSat32(int32_t a, int32_t b) {
    return Saturate32(static_cast<int64_t>(a) * b);
}

// a + b and a - b, wrapping.
constexpr int32_t Add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<int64_t>(a) + b);
}
constexpr int32_t Sub32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<int64_t>(a) - b);
}

// x << n as a wrapping 32-bit shift.
constexpr int32_t Shl32(int32_t x, int n) {
    return static_cast<int32_t>(static_cast<uint32_t>(x) << n);
}

// One-pole step: s + (((in - s) * a) >> 8), a out of 256.
constexpr int32_t OnePoleQ8(int32_t s, int32_t in, int32_t a) {
    return Add32(s, Mul32(Sub32(in, s), a) >> 8);
}

constexpr int32_t Clamp32(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

constexpr int32_t ClampSample16(int32_t v) {
    return Clamp32(v, -32768, 32767);
}

// Stage states that are limited to +-2^23 after each block.
inline constexpr int32_t kStateLimit = 8388608;
constexpr int32_t ClampState(int32_t v) {
    return Clamp32(v, -kStateLimit, kStateLimit);
}

}  // namespace tessel

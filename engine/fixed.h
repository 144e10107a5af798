// Fixed-point helpers of the engine.
//
// Samples and states are int32. A product that the arithmetic defines as a
// 32-bit product wraps like the 32-bit machine word it was designed for; these
// helpers compute it in 64 bits and keep the low word, which C++20 defines as
// modulo 2^32, so neither build relies on undefined signed overflow.
// Right shifts of negative values are arithmetic (floor), as C++20 defines them.
#pragma once

#include <cstdint>

namespace tessel {

// a * b as a wrapping 32-bit product.
constexpr int32_t Mul32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<int64_t>(a) * b);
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

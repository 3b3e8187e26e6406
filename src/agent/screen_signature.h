#pragma once
// The screen signature: a 32 × 18 RGBA thumbnail that later steps compare to tell whether the screen
// changed between planning a step and acting on it. Stored signatures are compared with fresh ones,
// so its filter is fixed exactly.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dorv {

inline constexpr std::uint32_t kSignatureWidth = 32;
inline constexpr std::uint32_t kSignatureHeight = 18;
inline constexpr std::size_t kSignatureBytes = kSignatureWidth * kSignatureHeight * 4;

// `rgba` holds width × height pixels, rows top-down, R, G, B, A.
std::vector<std::uint8_t> screen_signature(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height);

// Mean absolute byte difference: the sum over the common length of |a[i] − b[i]|, divided by the
// length of `earlier` (at least 1).
double signature_difference(std::span<const std::uint8_t> earlier, std::span<const std::uint8_t> later);

}  // namespace dorv

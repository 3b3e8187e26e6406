// A separable triangle filter, vertical pass first, in single precision; the horizontal pass rounds
// to bytes, halves away from zero.
#include "agent/screen_signature.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace dorv {
namespace {

struct Tap {
  std::size_t first = 0;       // first source index
  std::vector<float> weights;  // normalised, one per source from `first` on
};

// The sources and weights of each of `outputs` samples taken from `inputs` samples.
std::vector<Tap> triangle_taps(std::size_t inputs, std::size_t outputs) {
  const float ratio = static_cast<float>(inputs) / static_cast<float>(outputs);
  const float support = std::max(1.0f, ratio);
  std::vector<Tap> taps(outputs);
  for (std::size_t j = 0; j < outputs; ++j) {
    const float centre = (static_cast<float>(j) + 0.5f) * ratio;
    const auto floor_start = static_cast<std::int64_t>(std::floor(centre - support));
    const std::size_t first =
        std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(0, floor_start)), inputs - 1);
    const auto ceil_end = static_cast<std::int64_t>(std::ceil(centre + support));
    const std::size_t end = std::max(
        first + 1, std::min<std::size_t>(inputs, static_cast<std::size_t>(std::max<std::int64_t>(0, ceil_end))));
    Tap& tap = taps[j];
    tap.first = first;
    float sum = 0.0f;
    for (std::size_t i = first; i < end; ++i) {
      const float weight = std::max(0.0f, 1.0f - std::fabs((static_cast<float>(i) - (centre - 0.5f)) / support));
      tap.weights.push_back(weight);
      sum += weight;
    }
    if (sum > 0.0f) {
      for (float& weight : tap.weights) weight /= sum;
    }
  }
  return taps;
}

}  // namespace

std::vector<std::uint8_t> screen_signature(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height) {
  if (width == kSignatureWidth && height == kSignatureHeight) return {rgba.begin(), rgba.end()};
  const std::size_t row_values = static_cast<std::size_t>(width) * 4;

  // Vertical: height rows to 18, kept as floats. Each source row is turned into floats once and
  // added to the two or three output rows it weighs in, in the order of the rows, which leaves
  // every sum exactly as a pass per output row would make it.
  std::vector<float> rows(kSignatureHeight * row_values, 0.0f);
  const std::vector<Tap> vertical = triangle_taps(height, kSignatureHeight);
  struct Share {
    std::size_t output;
    float weight;
  };
  std::vector<std::vector<Share>> shares(height);
  for (std::size_t j = 0; j < kSignatureHeight; ++j) {
    for (std::size_t k = 0; k < vertical[j].weights.size(); ++k) {
      shares[vertical[j].first + k].push_back({j, vertical[j].weights[k]});
    }
  }
  std::vector<float> source(row_values);
  for (std::size_t i = 0; i < height; ++i) {
    if (shares[i].empty()) continue;
    const std::uint8_t* __restrict in = &rgba[i * row_values];
    float* __restrict values = source.data();
    for (std::size_t v = 0; v < row_values; ++v) values[v] = static_cast<float>(in[v]);
    for (const Share& share : shares[i]) {
      float* __restrict out = &rows[share.output * row_values];
      for (std::size_t v = 0; v < row_values; ++v) out[v] += share.weight * values[v];
    }
  }

  // Horizontal: width columns to 32, rounded to bytes.
  std::vector<std::uint8_t> signature(kSignatureBytes);
  const std::vector<Tap> horizontal = triangle_taps(width, kSignatureWidth);
  for (std::size_t j = 0; j < kSignatureHeight; ++j) {
    const float* in = &rows[j * row_values];
    for (std::size_t i = 0; i < kSignatureWidth; ++i) {
      for (std::size_t channel = 0; channel < 4; ++channel) {
        float value = 0.0f;
        for (std::size_t k = 0; k < horizontal[i].weights.size(); ++k) {
          value += horizontal[i].weights[k] * in[(horizontal[i].first + k) * 4 + channel];
        }
        signature[(j * kSignatureWidth + i) * 4 + channel] =
            static_cast<std::uint8_t>(std::round(std::clamp(value, 0.0f, 255.0f)));
      }
    }
  }
  return signature;
}

double signature_difference(std::span<const std::uint8_t> earlier, std::span<const std::uint8_t> later) {
  const std::size_t common = std::min(earlier.size(), later.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < common; ++i) sum += std::abs(int{earlier[i]} - int{later[i]});
  return sum / static_cast<double>(std::max<std::size_t>(1, earlier.size()));
}

}  // namespace dorv

#include "agent/area_scaler.h"

#include <algorithm>
#include <cmath>

namespace dorv {
namespace {

constexpr int kWeightOne = 256;

// Weights of one output in 256ths that sum to exactly 256: each rounded, the rounding's remainder
// given to the largest.
std::vector<std::uint16_t> quantised(const std::vector<double>& exact) {
  std::vector<std::uint16_t> weights(exact.size());
  int sum = 0;
  std::size_t largest = 0;
  for (std::size_t k = 0; k < exact.size(); ++k) {
    weights[k] = static_cast<std::uint16_t>(std::lround(exact[k] * kWeightOne));
    sum += weights[k];
    if (exact[k] > exact[largest]) largest = k;
  }
  weights[largest] = static_cast<std::uint16_t>(weights[largest] + (kWeightOne - sum));
  return weights;
}

struct OneOutput {
  std::uint32_t first = 0;
  std::vector<double> exact;
};

// The box [j·r, (j+1)·r) of source coordinates, each source pixel weighted by its overlap.
OneOutput averaged(std::uint32_t from, std::uint32_t to, std::uint32_t j) {
  const double ratio = static_cast<double>(from) / to;
  const double begin = j * ratio, end = std::min<double>(from, (j + 1) * ratio);
  OneOutput output;
  output.first = static_cast<std::uint32_t>(std::floor(begin));
  const auto last = std::min<std::uint32_t>(from, static_cast<std::uint32_t>(std::ceil(end)));
  for (std::uint32_t i = output.first; i < std::max(last, output.first + 1); ++i) {
    const double covered = std::min<double>(i + 1, end) - std::max<double>(i, begin);
    output.exact.push_back(std::max(0.0, covered) / ratio);
  }
  return output;
}

// The two source pixels nearest the output's centre, blended linearly; the edges hold.
OneOutput blended(std::uint32_t from, std::uint32_t to, std::uint32_t j) {
  if (from == 1) return {0, {1.0}};
  const double centre = (j + 0.5) * from / to - 0.5;
  double lower = std::floor(centre), fraction = centre - lower;
  if (lower < 0) lower = 0, fraction = 0;
  if (lower >= from - 1) lower = from - 2, fraction = 1;
  return {static_cast<std::uint32_t>(lower), {1.0 - fraction, fraction}};
}

}  // namespace

AxisTaps axis_taps(std::uint32_t from, std::uint32_t to) {
  std::vector<OneOutput> outputs(to);
  for (std::uint32_t j = 0; j < to; ++j) {
    if (from == to)
      outputs[j] = {j, {1.0}};
    else
      outputs[j] = to < from ? averaged(from, to, j) : blended(from, to, j);
  }
  AxisTaps taps{from, to, 1, std::vector<std::uint32_t>(to), {}};
  for (const OneOutput& output : outputs) {
    taps.per_output = std::max(taps.per_output, static_cast<std::uint32_t>(output.exact.size()));
  }
  taps.weight.assign(std::size_t{to} * taps.per_output, 0);
  for (std::uint32_t j = 0; j < to; ++j) {
    // Padded to the common count: an output near the end starts earlier, its first weights zero,
    // so that no tap reads past the last source pixel.
    const std::vector<std::uint16_t> weights = quantised(outputs[j].exact);
    const std::uint32_t first = std::min(outputs[j].first, from - taps.per_output);
    const std::uint32_t skip = outputs[j].first - first;
    taps.first[j] = first;
    for (std::size_t k = 0; k < weights.size(); ++k) taps.weight[j * taps.per_output + skip + k] = weights[k];
  }
  return taps;
}

void AreaScaler::prepare(std::uint32_t width, std::uint32_t height, ImageSize size) {
  if (across_.from != width || across_.to != size.width) across_ = axis_taps(width, size.width);
  if (down_.from != height || down_.to != size.height) down_ = axis_taps(height, size.height);
  column_sums_.resize(std::size_t{width} * 4);
}

void AreaScaler::scale(const BgrxView& source, ImageSize size, std::span<std::uint8_t> out, std::uint32_t first_row,
                       std::uint32_t end_row) {
  prepare(source.width, source.height, size);
  const std::size_t values = std::size_t{source.width} * 4;
  std::uint16_t* __restrict sums = column_sums_.data();
  const std::uint32_t down_taps = down_.per_output, across_taps = across_.per_output;
  for (std::uint32_t y = first_row; y < end_row; ++y) {
    // Down: the rows of the box, weighted, into one row of 16-bit sums (at most 255 × 256).
    const std::uint16_t* row_weights = &down_.weight[std::size_t{y} * down_taps];
    const std::uint8_t* __restrict row = source.pixels + std::size_t{down_.first[y]} * source.stride;
    {
      const std::uint16_t weight = row_weights[0];
      for (std::size_t v = 0; v < values; ++v) sums[v] = static_cast<std::uint16_t>(weight * row[v]);
    }
    for (std::uint32_t k = 1; k < down_taps; ++k) {
      const std::uint16_t weight = row_weights[k];
      if (weight == 0) continue;
      const std::uint8_t* __restrict next = row + k * source.stride;
      for (std::size_t v = 0; v < values; ++v) sums[v] = static_cast<std::uint16_t>(sums[v] + weight * next[v]);
    }
    // Across: B, G, R, x sums into R, G, B, A bytes, rounded.
    std::uint8_t* __restrict target = out.data() + std::size_t{y} * size.width * 4;
    for (std::uint32_t x = 0; x < size.width; ++x) {
      const std::uint16_t* column_weights = &across_.weight[std::size_t{x} * across_taps];
      const std::uint16_t* column = sums + std::size_t{across_.first[x]} * 4;
      std::uint32_t blue = 1u << 15, green = 1u << 15, red = 1u << 15;
      for (std::uint32_t k = 0; k < across_taps; ++k) {
        const std::uint32_t weight = column_weights[k];
        blue += weight * column[k * 4];
        green += weight * column[k * 4 + 1];
        red += weight * column[k * 4 + 2];
      }
      target[x * 4] = static_cast<std::uint8_t>(red >> 16);
      target[x * 4 + 1] = static_cast<std::uint8_t>(green >> 16);
      target[x * 4 + 2] = static_cast<std::uint8_t>(blue >> 16);
      target[x * 4 + 3] = 255;
    }
  }
}

}  // namespace dorv

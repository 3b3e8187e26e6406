#pragma once
// The smallest, middle and largest of a benchmark's measured values.
#include <algorithm>
#include <vector>

namespace dorv::bench {

struct Spread {
  double min, median, max;
};

// Of at least one value.
inline Spread spread(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back()};
}

}  // namespace dorv::bench

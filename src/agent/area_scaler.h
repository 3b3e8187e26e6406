#pragma once
// Scaling of a screen frame for the model's picture, in fixed point: each output pixel is the
// average of the source pixels its box covers (edge pixels weighted by the fraction covered) along
// a side that shrinks, and the linear blend of the two nearest source pixels along a side that
// grows. Weights are in 256ths, so a result may differ from the exact average by a level or so;
// that is far below what a model can see, and it keeps every pass in 16- and 32-bit integers,
// which the compiler turns into vector code.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/image_size.h"
#include "platform/screen_grabber.h"

namespace dorv {

using platform::BgrxView;

// The source pixels and weights of each output sample along one side. Every output has the same
// number of taps (zero weights pad the short ones), which keeps the inner loops fixed in length.
struct AxisTaps {
  std::uint32_t from = 0, to = 0;
  std::uint32_t per_output = 0;
  std::vector<std::uint32_t> first;   // first source index of each output
  std::vector<std::uint16_t> weight;  // per_output weights of each output, summing to 256
};

AxisTaps axis_taps(std::uint32_t from, std::uint32_t to);

// Scales into R, G, B, A pixels (A = 255). The tables and the row buffer are kept between calls of
// the same sizes, so a look at the same monitor allocates nothing.
class AreaScaler {
 public:
  // `out` holds size.width × size.height × 4 bytes. Rows [first_row, end_row) of the output only,
  // so that bands can be scaled on several threads, each with its own scaler.
  void scale(const BgrxView& source, ImageSize size, std::span<std::uint8_t> out, std::uint32_t first_row,
             std::uint32_t end_row);
  void scale(const BgrxView& source, ImageSize size, std::span<std::uint8_t> out) {
    scale(source, size, out, 0, size.height);
  }

 private:
  void prepare(std::uint32_t width, std::uint32_t height, ImageSize size);

  AxisTaps across_, down_;
  std::vector<std::uint16_t> column_sums_;  // one source row's width × 4, after the vertical pass
};

}  // namespace dorv

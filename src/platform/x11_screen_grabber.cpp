// The root window's pixels. One shared-memory image of the last size asked for is kept between
// grabs: a capture every few seconds of the same monitor then costs no new segment.
#include "platform/screen_grabber.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <optional>

#include "platform/x11_error_trap.h"

#undef Status

namespace dorv::platform {
namespace {

constexpr const char* kNoDisplay = "Screen capture permission unavailable.";
constexpr const char* kCannotAllocate = "Cannot allocate screen capture.";
constexpr const char* kCannotRead = "Could not read screen pixels.";

// The part of the asked rectangle that lies on the root window, in root coordinates.
struct Clip {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  // Where that part starts inside the asked rectangle.
  unsigned offset_x = 0, offset_y = 0;
};

Clip clip_to_root(std::int64_t left, std::int64_t top, std::int64_t width, std::int64_t height, std::int64_t root_width,
                  std::int64_t root_height) {
  const std::int64_t x0 = std::max<std::int64_t>(left, 0);
  const std::int64_t y0 = std::max<std::int64_t>(top, 0);
  const std::int64_t x1 = std::min<std::int64_t>(left + width, root_width);
  const std::int64_t y1 = std::min<std::int64_t>(top + height, root_height);
  if (x1 <= x0 || y1 <= y0) return {};
  return Clip{static_cast<int>(x0),
              static_cast<int>(y0),
              static_cast<unsigned>(x1 - x0),
              static_cast<unsigned>(y1 - y0),
              static_cast<unsigned>(x0 - left),
              static_cast<unsigned>(y0 - top)};
}

int shift_of(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Copies an image into the frame at the clip's offset as B, G, R, x.
void copy_into(const XImage& image, const Clip& clip, BgrxFrame& frame) {
  const bool plain_bgrx = image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xff0000 &&
                          image.green_mask == 0xff00 && image.blue_mask == 0xff;
  for (unsigned row = 0; row < clip.height; ++row) {
    std::uint8_t* out =
        frame.pixels.data() + (static_cast<std::size_t>(clip.offset_y + row) * frame.width + clip.offset_x) * 4;
    if (plain_bgrx) {
      std::memcpy(out, image.data + static_cast<std::size_t>(row) * image.bytes_per_line,
                  static_cast<std::size_t>(clip.width) * 4);
      continue;
    }
    // Any other visual: slow, but right.
    const int red_shift = shift_of(image.red_mask), green_shift = shift_of(image.green_mask),
              blue_shift = shift_of(image.blue_mask);
    auto channel = [](unsigned long pixel, unsigned long mask, int shift) {
      const unsigned long maximum = mask >> shift;
      if (maximum == 0) return std::uint8_t{0};
      return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / maximum);
    };
    for (unsigned column = 0; column < clip.width; ++column) {
      const unsigned long pixel =
          XGetPixel(const_cast<XImage*>(&image), static_cast<int>(column), static_cast<int>(row));
      out[column * 4 + 0] = channel(pixel, image.blue_mask, blue_shift);
      out[column * 4 + 1] = channel(pixel, image.green_mask, green_shift);
      out[column * 4 + 2] = channel(pixel, image.red_mask, red_shift);
      out[column * 4 + 3] = 0;
    }
  }
}

class X11ScreenGrabber final : public ScreenGrabber {
 public:
  explicit X11ScreenGrabber(Display* display) : display_(display) {
    int major = 0, minor = 0;
    Bool pixmaps = False;
    shm_possible_ = XShmQueryVersion(display_, &major, &minor, &pixmaps) == True;
  }
  ~X11ScreenGrabber() override {
    release_shared_image();
    XCloseDisplay(display_);
  }

  Result<BgrxFrame> grab(std::int32_t left, std::int32_t top, std::uint32_t width, std::uint32_t height) override {
    std::lock_guard lock(mutex_);
    BgrxFrame frame;
    TRY(fill(left, top, width, height, frame));
    return frame;
  }

  Status read(std::int32_t left, std::int32_t top, std::uint32_t width, std::uint32_t height,
              const std::function<void(const BgrxView&)>& use) override {
    std::lock_guard lock(mutex_);
    const Window root = DefaultRootWindow(display_);
    XWindowAttributes root_attributes;
    if (XGetWindowAttributes(display_, root, &root_attributes) == 0) return failure(kCannotRead);
    const Clip clip = clip_to_root(left, top, width, height, root_attributes.width, root_attributes.height);
    // The whole rectangle on the screen in the usual pixel format: read in place.
    if (shm_possible_ && clip.width == width && clip.height == height &&
        read_shared_in_place(root, root_attributes, clip)) {
      use(BgrxView{reinterpret_cast<const std::uint8_t*>(shared_image_->data), width, height,
                   static_cast<std::size_t>(shared_image_->bytes_per_line)});
      return {};
    }
    TRY(fill(left, top, width, height, frame_));
    use(BgrxView{frame_.pixels.data(), width, height, std::size_t{width} * 4});
    return {};
  }

 private:
  // The rectangle into `frame`, whose buffer is reused when it is large enough.
  Status fill(std::int32_t left, std::int32_t top, std::uint32_t width, std::uint32_t height, BgrxFrame& frame) {
    frame.width = width;
    frame.height = height;
    try {
      frame.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    } catch (const std::bad_alloc&) {
      return failure(kCannotAllocate);
    }
    const Window root = DefaultRootWindow(display_);
    XWindowAttributes root_attributes;
    if (XGetWindowAttributes(display_, root, &root_attributes) == 0) return failure(kCannotRead);
    const Clip clip = clip_to_root(left, top, width, height, root_attributes.width, root_attributes.height);
    if (clip.width == 0) return {};  // wholly off the desktop: black

    if (shm_possible_ && read_shared(root, root_attributes, clip, frame)) return {};
    return read_plain(root, clip, frame);
  }

  // The shared image holds the clip's pixels, as B, G, R, x rows; false when it cannot (the caller
  // copies instead).
  bool read_shared_in_place(Window root, const XWindowAttributes& root_attributes, const Clip& clip) {
    if (!ensure_shared_image(root_attributes, clip.width, clip.height)) return false;
    const XImage& image = *shared_image_;
    if (image.bits_per_pixel != 32 || image.byte_order != LSBFirst || image.red_mask != 0xff0000 ||
        image.green_mask != 0xff00 || image.blue_mask != 0xff) {
      return false;
    }
    ErrorTrap trap(display_);
    const Bool read = XShmGetImage(display_, root, shared_image_, clip.x, clip.y, AllPlanes);
    return trap.sync() == 0 && read != False;
  }

  // False when shared memory did not work this time (the caller falls back).
  bool read_shared(Window root, const XWindowAttributes& root_attributes, const Clip& clip, BgrxFrame& frame) {
    if (!ensure_shared_image(root_attributes, clip.width, clip.height)) return false;
    ErrorTrap trap(display_);
    const Bool read = XShmGetImage(display_, root, shared_image_, clip.x, clip.y, AllPlanes);
    if (trap.sync() != 0 || read == False) return false;
    copy_into(*shared_image_, clip, frame);
    return true;
  }

  Status read_plain(Window root, const Clip& clip, BgrxFrame& frame) {
    ErrorTrap trap(display_);
    XImage* image = XGetImage(display_, root, clip.x, clip.y, clip.width, clip.height, AllPlanes, ZPixmap);
    const int error = trap.sync();
    if (image == nullptr || error != 0) {
      if (image != nullptr) XDestroyImage(image);
      return failure(kCannotRead);
    }
    copy_into(*image, clip, frame);
    XDestroyImage(image);
    return {};
  }

  bool ensure_shared_image(const XWindowAttributes& root_attributes, unsigned width, unsigned height) {
    if (shared_image_ != nullptr && shared_width_ == width && shared_height_ == height) return true;
    release_shared_image();
    XImage* image = XShmCreateImage(display_, root_attributes.visual, static_cast<unsigned>(root_attributes.depth),
                                    ZPixmap, nullptr, &segment_, width, height);
    if (image == nullptr) return false;
    segment_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
    if (segment_.shmid < 0) {
      XDestroyImage(image);
      return false;
    }
    segment_.shmaddr = image->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
    if (segment_.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(segment_.shmid, IPC_RMID, nullptr);
      image->data = nullptr;
      XDestroyImage(image);
      return false;
    }
    segment_.readOnly = False;
    int refused = 0;
    {
      // The server cannot attach a segment of another IPC namespace: fall back to XGetImage.
      ErrorTrap trap(display_);
      XShmAttach(display_, &segment_);
      refused = trap.sync();
    }
    // Marked for removal now, so the segment goes away with the process whatever happens.
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    if (refused != 0) {
      shmdt(segment_.shmaddr);
      image->data = nullptr;
      XDestroyImage(image);
      shm_possible_ = false;
      return false;
    }
    shared_image_ = image;
    shared_width_ = width;
    shared_height_ = height;
    return true;
  }

  void release_shared_image() {
    if (shared_image_ == nullptr) return;
    XShmDetach(display_, &segment_);
    XSync(display_, False);
    shmdt(segment_.shmaddr);
    shared_image_->data = nullptr;
    XDestroyImage(shared_image_);
    shared_image_ = nullptr;
  }

  std::mutex mutex_;
  Display* display_;
  bool shm_possible_ = false;
  XShmSegmentInfo segment_{};
  XImage* shared_image_ = nullptr;
  unsigned shared_width_ = 0, shared_height_ = 0;
  BgrxFrame frame_;  // where read() copies when it cannot read in place
};

}  // namespace

Result<std::unique_ptr<ScreenGrabber>> open_x11_screen_grabber(const char* display_name) {
  Display* display = XOpenDisplay(display_name);
  if (display == nullptr) return failure(kNoDisplay);
  return std::unique_ptr<ScreenGrabber>(new X11ScreenGrabber(display));
}

}  // namespace dorv::platform

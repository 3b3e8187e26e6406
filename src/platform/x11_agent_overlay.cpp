// The note is drawn once per side into a pixmap that becomes the window's background, so the server
// repaints it by itself; the window's shape is the same drawing in one bit.
#include "platform/agent_overlay.h"

#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include <array>
#include <mutex>
#include <optional>

#include "platform/x11_error_trap.h"

#undef Status

namespace dorv::platform {
namespace {

// A stroke is centred on its path, so it reaches one pixel to either side. The insets in
// draw_bubble leave that room at the edges of the pixmap.
constexpr int kLineWidth = 2;
constexpr int kCornerDiameter = 28;

// A rounded rectangle from (x0, y0) to (x1, y1), filled with `fill` and outlined with `line`.
void rounded_rectangle(Display* display, Drawable drawable, GC fill, GC line, int x0, int y0, int x1, int y1) {
  // Two crossing bars cover everything but four corner squares of r = 14 pixels, which the arcs
  // below fill. Both w and h must be at least d: the bar sizes are passed as unsigned, where a
  // negative one would turn huge.
  const int d = kCornerDiameter, r = d / 2, w = x1 - x0, h = y1 - y0;
  XFillRectangle(display, drawable, fill, x0 + r, y0, w - d, h);
  XFillRectangle(display, drawable, fill, x0, y0 + r, w, h - d);
  // X counts arc angles in 64ths of a degree, counterclockwise from three o'clock. The top left
  // corner therefore starts at 90 degrees and runs another 90 to nine o'clock. Each box holds a
  // full circle of diameter d, of which a quarter is drawn.
  const std::array<XArc, 4> corners{
      {{static_cast<short>(x0), static_cast<short>(y0), d, d, 90 * 64, 90 * 64},
       {static_cast<short>(x1 - d), static_cast<short>(y0), d, d, 0, 90 * 64},
       {static_cast<short>(x0), static_cast<short>(y1 - d), d, d, 180 * 64, 90 * 64},
       {static_cast<short>(x1 - d), static_cast<short>(y1 - d), d, d, 270 * 64, 90 * 64}}};
  // Fills come before strokes, so that no fill covers half of an outline already drawn.
  for (XArc arc : corners) {
    XFillArc(display, drawable, fill, arc.x, arc.y, arc.width, arc.height, arc.angle1, arc.angle2);
    XDrawArc(display, drawable, line, arc.x, arc.y, arc.width, arc.height, arc.angle1, arc.angle2);
  }
  XDrawLine(display, drawable, line, x0 + r, y0, x1 - r, y0);
  XDrawLine(display, drawable, line, x0 + r, y1, x1 - r, y1);
  XDrawLine(display, drawable, line, x0, y0 + r, x0, y1 - r);
  XDrawLine(display, drawable, line, x1, y0 + r, x1, y1 - r);
}

void triangle(Display* display, Drawable drawable, GC fill, GC line, std::array<XPoint, 3> corners) {
  XFillPolygon(display, drawable, fill, corners.data(), 3, Convex, CoordModeOrigin);
  // XDrawLines does not close a figure by itself, so the first corner is repeated to get the third
  // side.
  std::array<XPoint, 4> closed{corners[0], corners[1], corners[2], corners[0]};
  XDrawLines(display, drawable, line, closed.data(), 4, CoordModeOrigin);
}

// The bubble with its point towards the pointer: on the right when the note sits left of it.
void draw_bubble(Display* display, Drawable drawable, GC fill, GC line, int width, int height, bool on_left) {
  auto p = [](int x, int y) { return XPoint{static_cast<short>(x), static_cast<short>(y)}; };
  // With a width of 200, a note left of the pointer has its body from x = 4 to 184 and its tip at
  // 198. On the other side the body runs from 16 to 196 and the tip is at 2. The text bounds in
  // paint follow these numbers and must change with them.
  if (on_left) {
    rounded_rectangle(display, drawable, fill, line, 4, 8, width - 16, height - 6);
    triangle(display, drawable, fill, line, {p(width - 16, 20), p(width - 2, 28), p(width - 16, 36)});
  } else {
    rounded_rectangle(display, drawable, fill, line, 16, 8, width - 4, height - 6);
    triangle(display, drawable, fill, line, {p(16, 20), p(2, 28), p(16, 36)});
  }
}

unsigned long pixel_of(Display* display, Rgb colour) {
  XColor x_colour{};
  // Multiplying by 257 stretches 0..255 over X's 0..65535 exactly: 255 gives 65535 and 128 gives
  // 32896.
  x_colour.red = static_cast<unsigned short>(colour.red * 257);
  x_colour.green = static_cast<unsigned short>(colour.green * 257);
  x_colour.blue = static_cast<unsigned short>(colour.blue * 257);
  x_colour.flags = DoRed | DoGreen | DoBlue;
  // A full colormap can refuse the colour. The note is then drawn with black in its place instead
  // of failing.
  if (XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &x_colour) == 0) {
    return BlackPixel(display, DefaultScreen(display));
  }
  return x_colour.pixel;
}

// Owns its connection, window, font and pixmaps. There is no lock here, unlike in
// X11PointerShapes, so calls on one note must not overlap.
class X11NoteWindow final : public NoteWindow {
 public:
  X11NoteWindow(Display* display, const NoteLook& look) : display_(display), look_(look) {
    const int screen = DefaultScreen(display_);
    root_ = RootWindow(display_, screen);
    XSetWindowAttributes attributes{};
    // The window manager leaves an override-redirect window alone: it gets no frame, and the moves
    // in show_at take effect as asked.
    attributes.override_redirect = True;
    attributes.save_under = True;
    window_ =
        XCreateWindow(display_, root_, 0, 0, static_cast<unsigned>(look_.width), static_cast<unsigned>(look_.height), 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWSaveUnder, &attributes);
    XStoreName(display_, window_, look_.window_class.c_str());
    // The hint's fields are not const, but XSetClassHint only reads them. One name serves as both
    // instance and class.
    XClassHint hint{const_cast<char*>(look_.window_class.c_str()), const_cast<char*>(look_.window_class.c_str())};
    XSetClassHint(display_, window_, &hint);
    // Clicks and moves go through to what lies below.
    XShapeCombineRectangles(display_, window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    // Null when the server has no such font; paint then leaves the text out and the bubble still
    // appears.
    font_ = XLoadQueryFont(display_, "fixed");
    fill_pixel_ = pixel_of(display_, look_.fill);
    ink_pixel_ = pixel_of(display_, look_.ink);
  }
  ~X11NoteWindow() override {
    // Zero marks a side that was not drawn. The connection is closed last because every release
    // before it is a request on that connection.
    for (Pixmap pixmap : backgrounds_) {
      if (pixmap != 0) XFreePixmap(display_, pixmap);
    }
    if (font_ != nullptr) XFreeFont(display_, font_);
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  void show_at(ScreenPoint at, bool on_left) override {
    // Shape and picture are set before the first mapping, so the window does not appear as a bare
    // rectangle. Later calls for the same side only move and raise it.
    if (!side_ || *side_ != on_left) dress(on_left);
    XMoveWindow(display_, window_, at.x, at.y);
    if (!mapped_) {
      XMapRaised(display_, window_);
      mapped_ = true;
    } else {
      XRaiseWindow(display_, window_);
    }
    // Requests wait in Xlib's buffer until something sends them, and nothing here reads a reply,
    // so they are pushed out now.
    XFlush(display_);
  }

  void hide() override {
    if (mapped_) XUnmapWindow(display_, window_);
    mapped_ = false;
    // Waits until the server has handled the unmapping, where a flush would only send it. When
    // hide returns, the note is no longer mapped.
    XSync(display_, False);
  }

  void pump() override {
    // The events are dropped, since the server repaints the background without help. Reading them
    // keeps the connection's queue from growing.
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
    }
  }

  WindowId id() const override { return window_; }

 private:
  // Draws the note for one side (once) and sets its picture and shape.
  void dress(bool on_left) {
    Pixmap& background = backgrounds_[on_left ? 1 : 0];
    Pixmap& mask = masks_[on_left ? 1 : 0];
    // Background and mask are made together, so one test stands for both. They are kept until
    // destruction, and switching back to a side redraws nothing.
    if (background == 0) {
      const unsigned width = static_cast<unsigned>(look_.width), height = static_cast<unsigned>(look_.height);
      // The depth has to match the window's, which was copied from the root, or the server refuses
      // the pixmap as a background.
      background = XCreatePixmap(display_, window_, width, height,
                                 static_cast<unsigned>(DefaultDepth(display_, DefaultScreen(display_))));
      mask = XCreatePixmap(display_, window_, width, height, 1);
      // The area outside the bubble comes out black, but the mask cuts it off.
      paint(background, ink_pixel_, fill_pixel_, ink_pixel_, BlackPixel(display_, DefaultScreen(display_)), on_left);
      // In the mask, 1 keeps a pixel and 0 removes it. Text and clear pixel are both 0 here, which
      // makes paint skip the text; drawn in 0, the letters would be holes in the window.
      paint(mask, 1, 1, 0, 0, on_left);
    }
    XShapeCombineMask(display_, window_, ShapeBounding, 0, 0, mask, ShapeSet);
    XSetWindowBackgroundPixmap(display_, window_, background);
    // A new background pixmap does not change what is already on screen; clearing the window
    // paints it.
    XClearWindow(display_, window_);
    side_ = on_left;
  }

  void paint(Drawable drawable, unsigned long line_pixel, unsigned long fill_pixel, unsigned long text_pixel,
             unsigned long clear_pixel, bool on_left) {
    // A GC works only with drawables of its own depth, and the mask has one bit where the
    // background has the screen's depth. Each call therefore makes its own pair.
    GC fill = XCreateGC(display_, drawable, 0, nullptr);
    GC line = XCreateGC(display_, drawable, 0, nullptr);
    // A new pixmap holds undefined contents, so all of it is painted before the bubble is drawn.
    XSetForeground(display_, fill, clear_pixel);
    XFillRectangle(display_, drawable, fill, 0, 0, static_cast<unsigned>(look_.width),
                   static_cast<unsigned>(look_.height));
    XSetForeground(display_, fill, fill_pixel);
    XSetForeground(display_, line, line_pixel);
    XSetLineAttributes(display_, line, kLineWidth, LineSolid, CapRound, JoinRound);
    draw_bubble(display_, drawable, fill, line, look_.width, look_.height, on_left);
    if (font_ != nullptr && text_pixel != clear_pixel) {
      XSetForeground(display_, line, text_pixel);
      XSetFont(display_, line, font_->fid);
      // The text is centred in the body, not in the whole window. With a width of 200 and the note
      // on the left, the room runs from 8 to 182, and a text 100 pixels wide starts at 8 + 74 / 2
      // = 45.
      const int left = on_left ? 8 : 18, right = look_.width - (on_left ? 18 : 8);
      const int text_width = XTextWidth(font_, look_.text.data(), static_cast<int>(look_.text.size()));
      const int x = left + (right - left - text_width) / 2;
      // XDrawString places the baseline, not the top. With height 40, ascent 11 and descent 2 the
      // baseline is 24, and the text covers 13 to 26.
      const int y = (look_.height + font_->ascent - font_->descent) / 2;
      XDrawString(display_, drawable, line, x, y, look_.text.data(), static_cast<int>(look_.text.size()));
    }
    XFreeGC(display_, fill);
    XFreeGC(display_, line);
  }

  Display* display_;
  NoteLook look_;
  Window root_ = 0;
  Window window_ = 0;
  XFontStruct* font_ = nullptr;
  unsigned long fill_pixel_ = 0, ink_pixel_ = 0;
  std::array<Pixmap, 2> backgrounds_{}, masks_{};
  // Empty until the first dress, so the first show_at draws whichever side it is given.
  std::optional<bool> side_;
  bool mapped_ = false;
};

struct ShapeName {
  const char* name;
  unsigned core_glyph;  // the core cursor font's shape that stands in when the theme has none
};
// The usual pointer, the text pointer and the link hand, under the names programs load them by.
constexpr std::array<ShapeName, 9> kShapeNames{{
    {"left_ptr", XC_left_ptr},
    {"default", XC_left_ptr},
    {"arrow", XC_arrow},
    {"top_left_arrow", XC_top_left_arrow},
    {"xterm", XC_xterm},
    {"text", XC_xterm},
    {"hand2", XC_hand2},
    {"hand1", XC_hand1},
    {"pointer", XC_hand2},
}};

// Swaps pointer shapes for every client of the server by changing cursors by name through XFixes.
// The mutex keeps a replace_with and a restore from interleaving their changes on the shared
// connection.
class X11PointerShapes final : public PointerShapes {
 public:
  explicit X11PointerShapes(Display* display) : display_(display) {
    int event_base = 0, error_base = 0;
    if (XFixesQueryExtension(display_, &event_base, &error_base)) {
      int major = 6, minor = 0;
      // Tells the server which version this client speaks and gets back the one to use. Naming
      // cursors and changing them by name came with version 2; below that, replace_with answers
      // false and restore does nothing.
      XFixesQueryVersion(display_, &major, &minor);
      by_name_ = major >= 2;
    }
  }
  ~X11PointerShapes() override { XCloseDisplay(display_); }

  bool replace_with(const PointerImage& image) override {
    std::lock_guard lock(mutex_);
    if (!by_name_) return false;
    ErrorTrap trap(display_);
    bool made = false;
    for (const ShapeName& shape : kShapeNames) {
      // A cursor of its own per name, so that each name can be put back by itself.
      const Cursor cursor = make(image);
      if (cursor == 0) continue;
      made = true;
      // The new cursor takes the name it replaces. Windows that used the old cursor now hold this
      // one, and restore finds them again only by that name.
      XFixesSetCursorName(display_, cursor, shape.name);
      XFixesChangeCursorByName(display_, cursor, shape.name);
      // This gives up only our handle; the server keeps the cursor for as long as a window uses
      // it.
      XFreeCursor(display_, cursor);
    }
    // One cursor made is enough, provided the server reported no error for any of the requests.
    return trap.sync() == 0 && made;
  }

  void restore() override {
    std::lock_guard lock(mutex_);
    if (!by_name_) return;
    ErrorTrap trap(display_);
    for (const ShapeName& shape : kShapeNames) {
      const Cursor cursor = themed(shape);
      XFixesChangeCursorByName(display_, cursor, shape.name);
      XFreeCursor(display_, cursor);
    }
    trap.sync();
  }

 private:
  Cursor make(const PointerImage& image) {
    XcursorImage* cursor_image = XcursorImageCreate(PointerImage::kSize, PointerImage::kSize);
    if (cursor_image == nullptr) return 0;
    cursor_image->xhot = static_cast<XcursorDim>(image.hot_x);
    cursor_image->yhot = static_cast<XcursorDim>(image.hot_y);
    for (int i = 0; i < PointerImage::kSize * PointerImage::kSize; ++i) {
      // Four bytes per pixel, in the order red, green, blue, alpha, become one ARGB word. 255,
      // 128, 0 with any alpha but zero gives 0xFFFF8000, and alpha zero gives 0.
      const std::uint8_t* p = &image.rgba[static_cast<std::size_t>(i) * 4];
      // Alpha is all or nothing, so premultiplying is keeping or clearing.
      cursor_image->pixels[i] =
          p[3] == 0 ? 0u : (0xFFu << 24) | (XcursorPixel{p[0]} << 16) | (XcursorPixel{p[1]} << 8) | p[2];
    }
    const Cursor cursor = XcursorImageLoadCursor(display_, cursor_image);
    XcursorImageDestroy(cursor_image);
    return cursor;
  }

  // The theme's cursor of that name, named as the theme names it.
  Cursor themed(const ShapeName& shape) {
    Cursor cursor = XcursorLibraryLoadCursor(display_, shape.name);
    if (cursor == 0) cursor = XCreateFontCursor(display_, shape.core_glyph);
    // The name has to be on the cursor here as well, or a later replace_with would no longer find
    // the windows restored with it.
    XFixesSetCursorName(display_, cursor, shape.name);
    return cursor;
  }

  std::mutex mutex_;
  Display* display_;
  bool by_name_ = false;
};

}  // namespace

// The window takes over the connection and closes it in its destructor. A null name makes
// XOpenDisplay use the DISPLAY variable.
Result<std::unique_ptr<NoteWindow>> open_x11_note_window(const NoteLook& look, const char* display_name) {
  Display* display = XOpenDisplay(display_name);
  if (display == nullptr) return failure("Cannot open the X display");
  return std::unique_ptr<NoteWindow>(new X11NoteWindow(display, look));
}

// The shapes get a connection of their own, closed by their destructor, so their lock need not
// cover any other object's requests.
Result<std::unique_ptr<PointerShapes>> open_x11_pointer_shapes(const char* display_name) {
  Display* display = XOpenDisplay(display_name);
  if (display == nullptr) return failure("Cannot open the X display");
  return std::unique_ptr<PointerShapes>(new X11PointerShapes(display));
}

}  // namespace dorv::platform

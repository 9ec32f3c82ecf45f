/*
 * Reads the pixels an X window shows into an 8-bit blue-green-red cv::Mat, finds a viewable window
 * by its name, and writes images as PNG files. grab_window and find_window each open their own
 * display connection. While they work they swap in note_x_error, which records X errors in the
 * shared g_x_error instead of ending the process. They call XSync before putting the previous
 * handler back. If grab_window noted any error, it returns an empty image.
 */
#include "mylo/testing/screenshot.hpp"

#include <filesystem>
#include <opencv2/imgcodecs.hpp>

// Last: Xlib's macros (None, Bool, Status, ...) would clash with the headers
// above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace mylo::testing {

namespace {

// Shift and width of a colour mask, to scale its field to 8 bits.
struct Channel {
  int shift = 0;
  int bits = 0;
  // Counts the zero bits below the mask, then its run of one bits. For a 5-6-5 red mask 0xF800
  // that gives shift 11 and bits 5; a zero mask leaves both at 0, so get returns 0.
  explicit Channel(unsigned long mask) {
    if (mask == 0) return;
    while (!(mask & 1UL)) {
      mask >>= 1;
      ++shift;
    }
    while (mask & 1UL) {
      mask >>= 1;
      ++bits;
    }
  }
  unsigned char get(unsigned long pixel, unsigned long mask) const {
    if (bits == 0) return 0;
    unsigned long v = (pixel & mask) >> shift;
    unsigned long max = (1UL << bits) - 1;
    // Scales the field to 0..255, rounding to nearest: a 5-bit value 16 gives (16*255+15)/31 =
    // 132, and 31 gives 255.
    return static_cast<unsigned char>((v * 255 + max / 2) / max);
  }
};

// An X error (a window that is gone) ends the process by default: note it
// instead while a grab runs.
int g_x_error = 0;
int note_x_error(Display*, XErrorEvent* e) {
  g_x_error = e->error_code;
  return 0;
}

}  // namespace

cv::Mat grab_window(unsigned long window_id) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return {};
  g_x_error = 0;
  auto previous = XSetErrorHandler(note_x_error);
  cv::Mat out;
  XWindowAttributes attr;
  // A window with no area, or one that is not viewable, is not read, and out stays empty.
  if (XGetWindowAttributes(display, window_id, &attr) && attr.width > 0 && attr.height > 0 &&
      attr.map_state == IsViewable) {
    XImage* image = XGetImage(display, window_id, 0, 0, static_cast<unsigned>(attr.width),
                              static_cast<unsigned>(attr.height), AllPlanes, ZPixmap);
    if (image) {
      if (image->red_mask && image->green_mask && image->blue_mask) {
        Channel r(image->red_mask), g(image->green_mask), b(image->blue_mask);
        out.create(attr.height, attr.width, CV_8UC3);
        for (int y = 0; y < attr.height; ++y) {
          auto* row = out.ptr<cv::Vec3b>(y);
          for (int x = 0; x < attr.width; ++x) {
            unsigned long p = XGetPixel(image, x, y);
            row[x] =
                cv::Vec3b(b.get(p, image->blue_mask), g.get(p, image->green_mask), r.get(p, image->red_mask));
          }
        }
      }
      XDestroyImage(image);
    }
  }
  // The sync makes errors from the requests above arrive while note_x_error is still installed, so
  // g_x_error sees them.
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  if (g_x_error) return {};
  return out;
}

namespace {

Window find_named(Display* display, Window w, const std::string& name) {
  char* wm_name = nullptr;
  bool match = false;
  if (XFetchName(display, w, &wm_name) && wm_name) {
    match = name == wm_name;
    XFree(wm_name);
  }
  XWindowAttributes attr;
  // A matching window that is not viewable is passed over, but its children are still searched,
  // depth first, and the search stops at the first match.
  if (match && XGetWindowAttributes(display, w, &attr) && attr.map_state == IsViewable) return w;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(display, w, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) found = find_named(display, children[i], name);
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

unsigned long find_window(const std::string& name) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0;
  g_x_error = 0;
  auto previous = XSetErrorHandler(note_x_error);
  Window found = find_named(display, DefaultRootWindow(display), name);
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return found;
}

std::string save_artefact(const cv::Mat& im, const std::string& name, const std::string& folder) {
  std::filesystem::create_directories(folder);
  std::string path = folder + "/" + name + ".png";
  cv::imwrite(path, im);
  return path;
}

}  // namespace mylo::testing

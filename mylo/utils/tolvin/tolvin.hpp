// Tolvin: small helpers for Tk windows (text boxes, the open-file dialog,
// photo images, an image window of its own).
//
// Every operation touches Tk on the calling thread, which must own the Tk
// application involved (see tk.hpp; other threads hand the call over with
// TkRef::post).
#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>

#include "mylo/utils/tolvin/tk.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::tolvin {

class MYLO_API Tolvin {
 public:
  // Replaces the whole content of the Text widget `textbox` with `text`
  // (delete "1.0" to "end", then insert at "end"); nothing else changes.
  // TypeError when `textbox` is no Text widget.
  void update_textbox(const Widget& textbox, std::string_view text) const;
  // The whole content of the Text widget, "1.0" to "end": the shown text
  // followed by the newline a Text widget always keeps at its end.
  std::string textbox2text(const Widget& textbox) const;

  // Opens Tk's open-file dialog in `initialdir` and reads the chosen file
  // as an 8-bit 3-channel blue-green-red image. Empty when the dialog is
  // cancelled or the file cannot be decoded; for a file that is no image it
  // prints "<path> is not an image ..." and gives an empty array. Uses the
  // calling thread's Tk application, or a hidden one made for the call.
  cv::Mat askopenimage(const std::string& initialdir = "") const;

  // A photo image of `im` in the calling thread's newest Tk application
  // (TclError when the thread has none). 8-bit grey, or 3/4 channels taken
  // as red, green, blue (, alpha) in array order: nothing is reordered.
  PhotoImage im2tkIm(const cv::Mat& im) const;

  // Opens a new Tk application whose window, titled `title` and sized
  // `size` (width, height), shows `im` stretched to `size` above the caption
  // "something", and runs that window's event loop until it is closed.
  // ValueError for an empty image or a size that is not positive.
  void imshow(const cv::Mat& im, const std::string& title = "viewer",
              std::array<int, 2> size = {1080, 720}) const;
};

}  // namespace mylo::tolvin

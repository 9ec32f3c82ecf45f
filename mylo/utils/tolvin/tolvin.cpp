/*
 * Implements the Tolvin helpers on top of the Tk wrapper types. The two text-box operations first
 * pass the widget through a class check and then send plain Text widget commands. askopenimage
 * uses the thread's current Tk application if there is one; otherwise it makes a withdrawn
 * application that lives only until the call returns. im2tkIm needs a current application. imshow
 * builds its own application, label and photo, then blocks in that application's event loop.
 */
#include "mylo/utils/tolvin/tolvin.hpp"

#include <fmt/core.h>

#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/image_file.hpp"

namespace mylo::tolvin {

namespace {

// Asks Tk for the widget's class and throws TypeError unless it is "Text". It returns the same
// widget so the caller can chain the next call. A path that names no widget fails earlier, with
// TclError, as the tests expect.
const Widget& text_widget(const Widget& w) {
  std::string cls = w.widget_class();
  if (cls != "Text") throw TypeError(fmt::format("{} is a {} widget, not a Text widget", w.path(), cls));
  return w;
}

}  // namespace

void Tolvin::update_textbox(const Widget& textbox, std::string_view text) const {
  text_widget(textbox).call({"delete", "1.0", "end"});
  textbox.call({"insert", "end", text});
}

std::string Tolvin::textbox2text(const Widget& textbox) const {
  return text_widget(textbox).call({"get", "1.0", "end"});
}

cv::Mat Tolvin::askopenimage(const std::string& initialdir) const {
  // `own` is declared before `tk`, so a hidden application made here outlives every use of `tk`
  // and is destroyed only at return.
  std::optional<TkApp> own;
  std::optional<TkRef> tk = TkRef::current();
  if (!tk) {
    own.emplace(TkAppOptions{.withdrawn = true});
    tk = own->ref();
  }
  // The dialog gives "" on cancel, which the next line turns into an empty Mat without printing
  // anything.
  std::string path = tk->call({"tk_getOpenFile", "-initialdir", initialdir});
  if (path.empty()) return {};
  // This is a check on the path only. A file that passes it can still fail to decode, and then the
  // read gives an empty Mat without printing anything.
  if (!tramble::Tramble().isimpath(path)) {
    std::cout << path << " is not an image ..." << std::endl;
    return {};
  }
  return read_image_file_on_demand(path, cv::IMREAD_COLOR);
}

PhotoImage Tolvin::im2tkIm(const cv::Mat& im) const {
  auto tk = TkRef::current();
  // No fallback application is made here, unlike askopenimage, because the photo would die with
  // it.
  if (!tk) throw TclError("no Tk application on this thread to make an image in");
  return PhotoImage(*tk, im);
}

void Tolvin::imshow(const cv::Mat& im, const std::string& title, std::array<int, 2> size) const {
  // The checks run before any Tk application is made, so bad arguments throw even without a
  // display.
  if (size[0] <= 0 || size[1] <= 0) throw ValueError(fmt::format("bad window size {}x{}", size[0], size[1]));
  if (im.empty()) throw ValueError("cannot show an empty image");

  // If a later step throws, for example a PhotoImage of an unsupported depth, this application is
  // still torn down during unwinding.
  TkApp root;
  root.call({"wm", "geometry", ".", fmt::format("{}x{}", size[0], size[1])});
  root.call({"wm", "title", ".", title});
  // This only names the path; the next call creates the label.
  Widget label(root, ".label");
  root.call({"label", label.path()});
  root.call({"pack", label.path(), "-fill", "both", "-expand", 1, "-side", "left", "-anchor", "nw"});

  cv::Mat resized;
  // The image is stretched without keeping its aspect ratio, for example 640x480 to the default
  // 1080x720. cv::Size takes (width, height), so size[0] is the width.
  cv::resize(im, resized, cv::Size(size[0], size[1]));
  // Declared after the window, so the image goes first.
  PhotoImage photo(root, resized);
  label.call({"configure", "-image", photo.name(), "-text", "something", "-compound", "top", "-font",
              TclArg::list({"Courier", 18}), "-anchor", "nw"});
  // This blocks until the window is destroyed.
  root.mainloop();
}

}  // namespace mylo::tolvin

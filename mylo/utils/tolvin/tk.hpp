// The embedded Tk layer every window of mylo uses.
//
// A TkApp owns one Tcl interpreter with Tk loaded and its main window ".".
// Tk is single-threaded: the thread that creates a TkApp is the only one
// that may touch it (every call checks this). Other threads hand work over
// with post(), which queues it for the window thread and wakes that thread's
// event loop.
//
// Commands are issued as argument words (Tcl_EvalObjv): no text handed in is
// ever parsed as script, so text holding [ ] { } $ \ or quotes reaches a
// widget unchanged. C++ callbacks become Tcl commands; an exception thrown
// by one is caught and printed to stderr. Errors in the event loop go to a
// background-error handler that prints to stderr instead of opening a dialog.
//
// TkRef is a non-owning, copyable reference to an app: widgets and photo
// images hold one, and using it after the app is gone throws TclError.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::tolvin {

// An error reported by Tcl or Tk (a bad widget command, no display, ...).
class MYLO_API TclError : public Error {
 public:
  using Error::Error;
  TclError() = default;
  TclError(const TclError&) = default;
  TclError& operator=(const TclError&) = default;
  ~TclError() override;
};

// One word of a Tcl command: text, a number, or a list of words passed as
// one word (a font such as {Courier 18}).
class MYLO_API TclArg {
 public:
  TclArg(std::string_view s) : v_(std::string(s)) {}
  TclArg(const std::string& s) : v_(s) {}
  TclArg(std::string&& s) : v_(std::move(s)) {}
  TclArg(const char* s) : v_(std::string(s)) {}
  template <std::integral T>
  TclArg(T i) : v_(static_cast<std::int64_t>(i)) {}
  TclArg(double d) : v_(d) {}
  static TclArg list(std::vector<TclArg> words);

  struct List {
    std::vector<TclArg> words;
  };
  using Variant = std::variant<std::string, std::int64_t, double, std::shared_ptr<const List>>;
  const Variant& value() const noexcept { return v_; }

 private:
  explicit TclArg(std::shared_ptr<const List> l) : v_(std::move(l)) {}
  Variant v_;
};

// A C++ command callable from Tcl: it receives the words after the command
// name and returns the command's result text.
using TclCallback = std::function<std::string(const std::vector<std::string>& args)>;

namespace detail {
struct TkState;
}

class TkApp;

class MYLO_API TkRef {
 public:
  // The newest app of the calling thread that is still alive, if any.
  static std::optional<TkRef> current();

  // True while the app's interpreter exists.
  bool alive() const noexcept;
  // True while the app's main window "." exists.
  bool exists() const;
  // True on the thread that owns the app (the only one that may touch it).
  bool on_window_thread() const noexcept;

  // Runs one command; each argument is one word. Returns the result text
  // (UTF-8). TclError when the command fails or the app is gone; ValueError
  // for text that is not valid UTF-8.
  std::string call(std::initializer_list<TclArg> argv) const;
  std::string call(const std::vector<TclArg>& argv) const;
  // The same, with the result split as a Tcl list.
  std::vector<std::string> call_list(std::initializer_list<TclArg> argv) const;
  std::vector<std::string> call_list(const std::vector<TclArg>& argv) const;

  // Makes `fn` the Tcl command `name` (replacing any command of that name).
  // An exception escaping `fn` is printed to stderr as
  // "Exception in Tk callback: <what>" and the command returns empty text.
  void create_command(const std::string& name, TclCallback fn) const;
  // The same under a new unique name, which it returns.
  std::string create_command(TclCallback fn) const;
  void delete_command(const std::string& name) const;

  // Sets the photo image `image` to the pixels of `im` (8-bit, 1 channel
  // grey, 3 channels taken as red, green, blue, 4 as red, green, blue,
  // alpha; no channel is reordered). TypeError for other arrays,
  // ValueError for an empty one, TclError when no such photo image exists.
  void put_photo(const std::string& image, const cv::Mat& im) const;

  // Hands `job` to the window thread; callable from any thread. The job
  // runs there, in queue order, the next time its event loop turns; an
  // exception escaping it is printed to stderr. Returns false (and drops the
  // job) when the app is gone.
  bool post(std::function<void()> job) const;

  // Handles every pending event without waiting.
  void update() const;
  // Runs the event loop until `done()` is true or `timeout` has passed;
  // returns done(). For bounded waits (tests, short hand-shakes).
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;
  // Runs the event loop until the main window is gone.
  void mainloop() const;

  bool operator==(const TkRef& other) const noexcept { return s_ == other.s_; }

 protected:
  TkRef() = default;
  explicit TkRef(std::shared_ptr<detail::TkState> s) : s_(std::move(s)) {}
  detail::TkState& state() const;  // TclError when gone or on another thread

  std::shared_ptr<detail::TkState> s_;
};

struct MYLO_API TkAppOptions {
  bool withdrawn = false;  // keep the main window hidden (a helper app for a dialog)
};

// Owns an interpreter with Tk and its main window. Create, use and destroy
// it on one thread. The destructor destroys the windows and the
// interpreter; jobs still queued for it are dropped. Tcl and Tk are loaded
// with the first app (libmylo_tolvin_tk.so, beside libmylo_tramble.so):
// OSError naming that library when it cannot be opened, TclError when Tk
// cannot start (no display, say).
class MYLO_API TkApp : public TkRef {
 public:
  TkApp() : TkApp(TkAppOptions{}) {}
  explicit TkApp(const TkAppOptions& options);
  ~TkApp();
  TkApp(const TkApp&) = delete;
  TkApp& operator=(const TkApp&) = delete;

  TkRef ref() const { return static_cast<const TkRef&>(*this); }

  // Called with every app created on the calling thread from now on, at the
  // end of its construction (so tests can drive windows that a call opens
  // and runs itself). Returns the previous hook. An exception from the hook
  // is printed, not thrown.
  static std::function<void(TkApp&)> set_open_hook(std::function<void(TkApp&)> hook);
};

// A widget of an app, by its path name (".f.text").
class MYLO_API Widget {
 public:
  Widget(TkRef tk, std::string path) : tk_(std::move(tk)), path_(std::move(path)) {}
  const TkRef& tk() const noexcept { return tk_; }
  const std::string& path() const noexcept { return path_; }
  // Runs the widget command: path, then `argv`.
  std::string call(std::initializer_list<TclArg> argv) const;
  // Tk's class name of the widget ("Text", "Label", ...).
  std::string widget_class() const;

 private:
  TkRef tk_;
  std::string path_;
};

// A Tk photo image that lives as long as this object: the destructor
// deletes the image (from another thread it hands the deletion over).
class MYLO_API PhotoImage {
 public:
  // A new photo image of `im`'s pixels (see TkRef::put_photo).
  PhotoImage(TkRef tk, const cv::Mat& im);
  ~PhotoImage();
  PhotoImage(PhotoImage&& other) noexcept;
  PhotoImage& operator=(PhotoImage&& other) noexcept;
  PhotoImage(const PhotoImage&) = delete;
  PhotoImage& operator=(const PhotoImage&) = delete;

  const std::string& name() const noexcept { return name_; }
  const TkRef& tk() const noexcept { return tk_; }
  int width() const;
  int height() const;
  // Replaces the pixels (and size) with those of `im`.
  void put(const cv::Mat& im) const;

 private:
  void release() noexcept;
  TkRef tk_;
  std::string name_;
};

}  // namespace mylo::tolvin

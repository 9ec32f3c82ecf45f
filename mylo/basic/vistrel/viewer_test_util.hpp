// Helpers for the viewer's GUI tests: a fixture that runs in a temporary
// working folder (skipped without a display), a driver that runs checks
// inside a viewer's event loop and then closes it, readers of widget
// options, pack order and grid cells, and screenshots of a widget.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/testing/screenshot.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tolvin/tk_test_util.hpp"

namespace mylo::vistrel::testing {

using tolvin::TkRef;

// ---- driving a viewer ---------------------------------------------------------------

// While it lives, every viewer the test constructs runs `check` from inside
// its event loop once its window is shown, then closes the window.
class DriveViewer {
 public:
  explicit DriveViewer(std::function<void(BasGUI&)> check)
      : check_(std::move(check)), previous_(BasGUI::set_run_hook([this](BasGUI& gui) { start(gui); })) {}
  ~DriveViewer() { BasGUI::set_run_hook(std::move(previous_)); }
  DriveViewer(const DriveViewer&) = delete;
  DriveViewer& operator=(const DriveViewer&) = delete;

  int runs() const { return runs_; }

 private:
  void start(BasGUI& gui) {
    TkRef tk = gui.tk();
    tolvin::testing::after_ready(
        tk,
        [tk] {
          return tk.call({"winfo", "ismapped", "."}) == "1";
        },
        [this, &gui, tk] {
          try {
            check_(gui);
          } catch (const std::exception& e) {
            ADD_FAILURE() << "exception in the check: " << e.what();
          }
          ++runs_;
          tk.call({"destroy", "."});
        });
  }

  std::function<void(BasGUI&)> check_;
  std::function<void(BasGUI&)> previous_;
  int runs_ = 0;
};

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tolvin::testing::have_display()) GTEST_SKIP() << "no display (run the tests under xvfb-run)";
    start_dir_ = std::filesystem::current_path().string();
    cd_.emplace(tmp_.path());
  }
  void TearDown() override { cd_.reset(); }

  std::string start_dir_;
  mylo::testing::TempDir tmp_;
  std::optional<mylo::testing::ChangeDir> cd_;
};

// Runs the event loop of `gui` until every processing entry has a worker
// and no initialisation holds its entry any more (so its line is printed).
// False when that takes longer than `timeout`.
inline bool wait_workers(BasGUI& gui, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto& modules = gui.modules();
  bool built = gui.tk().run_until(
      [&] {
        for (const auto& m : modules)
          if (!m->is_sensor() && !m->worker.get()) return false;
        return true;
      },
      timeout);
  for (const auto& m : modules) std::lock_guard lk(m->worker_mutex);
  return built;
}

// ---- reading widgets ----------------------------------------------------------------

inline std::string cget(const TkRef& tk, const std::string& w, const std::string& option) {
  return tk.call({w, "cget", option});
}

// "Class" or, for a Label, "Label:<text>".
inline std::string describe(const TkRef& tk, const std::string& w) {
  std::string cls = tk.call({"winfo", "class", w});
  return cls == "Label" ? cls + ":" + cget(tk, w, "-text") : cls;
}

inline std::vector<std::string> pack_slaves(const TkRef& tk, const std::string& w) {
  std::vector<std::string> out;
  for (const auto& s : tk.call_list({"pack", "slaves", w})) out.push_back(describe(tk, s));
  return out;
}

inline std::map<std::string, std::string> option_map(const std::vector<std::string>& words) {
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i + 1 < words.size(); i += 2) out[words[i]] = words[i + 1];
  return out;
}

// One control of a grid: class, text, row, column, width and the variable
// it shows ("" when it has none).
struct Cell {
  std::string cls, text;
  int row, column, width;
  std::string variable;
  bool operator==(const Cell&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Cell& c) {
  return os << c.cls << " '" << c.text << "' (" << c.row << ", " << c.column << ") width " << c.width << " "
            << c.variable;
}

inline std::vector<Cell> cells(const TkRef& tk, const std::string& frame) {
  std::vector<Cell> out;
  for (const auto& w : tk.call_list({"winfo", "children", frame})) {
    Cell c;
    c.cls = tk.call({"winfo", "class", w});
    auto info = option_map(tk.call_list({"grid", "info", w}));
    c.row = std::stoi(info["-row"]);
    c.column = std::stoi(info["-column"]);
    c.width = std::stoi(cget(tk, w, "-width"));
    if (c.cls == "TEntry") {
      c.variable = cget(tk, w, "-textvariable");
    } else {
      c.text = cget(tk, w, "-text");
      if (c.cls == "Checkbutton" || c.cls == "Radiobutton") c.variable = cget(tk, w, "-variable");
    }
    out.push_back(c);
  }
  return out;
}

// True when the caption of the widget `w` shows whole: its text is no wider
// than its -width (which Tk counts in the width of "0" in the widget's
// font); a width of 0 or less takes the text's own size.
inline ::testing::AssertionResult caption_fits(const TkRef& tk, const std::string& w) {
  const int width = std::stoi(cget(tk, w, "-width"));
  const std::string text = cget(tk, w, "-text");
  if (width <= 0 || text.empty()) return ::testing::AssertionSuccess();
  const std::string font = cget(tk, w, "-font");
  const int px = std::stoi(tk.call({"font", "measure", font, "-displayof", w, text}));
  const int zero = std::stoi(tk.call({"font", "measure", font, "-displayof", w, "0"}));
  if (px <= width * zero) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "'" << text << "' is cut: " << px << " pixels in " << width << " x " << zero;
}

// The cells of `frame` with each width checked against `expected`: at least
// the expected width (the least width the panel gives) and wide enough that
// the caption shows whole. Widths that pass are given as the expected ones.
inline std::vector<Cell> fitted_cells(const TkRef& tk, const std::string& frame,
                                      const std::vector<Cell>& expected) {
  std::vector<Cell> got = cells(tk, frame);
  const auto children = tk.call_list({"winfo", "children", frame});
  for (std::size_t i = 0; i < got.size() && i < expected.size(); ++i) {
    if (got[i].width < expected[i].width) continue;  // shows in the comparison
    if (got[i].cls != "TEntry") {
      auto fits = caption_fits(tk, children[i]);
      EXPECT_TRUE(fits);
      if (!fits) continue;
    }
    got[i].width = expected[i].width;
  }
  return got;
}

inline std::vector<std::string> tab_captions(const TkRef& tk, const std::string& nb) {
  std::vector<std::string> out;
  for (const auto& t : tk.call_list({nb, "tabs"})) out.push_back(tk.call({nb, "tab", t, "-text"}));
  return out;
}

// The button `text` in any frame of the control panel.
inline std::string panel_button(BasGUI& gui, const std::string& text) {
  TkRef tk = gui.tk();
  for (const auto& f : tk.call_list({"pack", "slaves", gui.fr_task_cmd->path()})) {
    if (tk.call({"winfo", "class", f}) != "Frame") continue;
    for (const auto& w : tk.call_list({"winfo", "children", f}))
      if (tk.call({"winfo", "class", w}) == "Button" && cget(tk, w, "-text") == text) return w;
  }
  ADD_FAILURE() << "no " << text << " button";
  return "";
}

// ---- dialogs ---------------------------------------------------------------------------

// What a test saw of a Tk dialog it answered.
struct Dialog {
  std::string title, folder;
  bool answered = false;
};

// Answers Tk's dialog `window` (".__tk_filedialog", ".__tk_choosedir") with
// `path` ("" cancels) once it shows; notes its title and the folder it
// opened in.
inline std::shared_ptr<Dialog> answer_dialog(const TkRef& tk, const std::string& path,
                                             const std::string& window = ".__tk_filedialog") {
  auto d = std::make_shared<Dialog>();
  tolvin::testing::after_ready(
      tk,
      [tk, window] {
        return tk.call({"winfo", "exists", window}) == "1" && tk.call({"winfo", "ismapped", window}) == "1";
      },
      [tk, window, path, d] {
        d->title = tk.call({"wm", "title", window});
        d->folder = tk.call({"set", "::tk::dialog::file::" + window.substr(1) + "(selectPath)"});
        d->answered = true;
        tk.call({"set", "::tk::Priv(selectFilePath)", path});
      });
  return d;
}

// ---- screenshots -----------------------------------------------------------------------

// A screenshot of the widget `w` (blue-green-red).
// Test programs running at once share the display, so another one's window
// may cover ours: the window is raised and the grab repeated (a few times)
// until `ready` accepts it.
inline cv::Mat grab(const TkRef& tk, const std::string& w, const std::function<bool(const cv::Mat&)>& ready) {
  cv::Mat shot;
  for (int attempt = 0; attempt < 20; ++attempt) {
    tk.call({"raise", "."});
    tk.call({"update"});
    shot = mylo::testing::grab_window(std::stoul(tk.call({"winfo", "id", w}), nullptr, 0));
    if (!shot.empty() && ready(shot)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return shot;
}

// Offset of a label's content from its top-left corner.
inline int content_offset(const TkRef& tk, const std::string& label) {
  return std::stoi(tk.call({label, "cget", "-borderwidth"})) +
         std::stoi(tk.call({label, "cget", "-highlightthickness"})) +
         std::stoi(tk.call({label, "cget", "-padx"}));
}

}  // namespace mylo::vistrel::testing

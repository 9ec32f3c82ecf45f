// Interaction of the viewer: pointer tracking, clicks and wheel zoom, the key
// commands and arrow keys, region crops and picking the work space.
//
// Everything here runs on the window thread. What other threads read is
// kept by the display (pointer, box, clicks, flags, modes) and the
// configuration (the work space, a new object each time); the file viewer's
// frame is replaced by a new frame rather than changed (a rendering thread
// may be reading the old one).
#include <fmt/core.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/internal/viewer_state.hpp"
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::vistrel {

using tramble::CFG;

namespace {

constexpr const char* kTag = "++++++++++";

// Wheel steps, and the bounds of each side of the display box: a box of 0
// could never grow again, an unbounded one would make every placement
// allocate gigabytes.
constexpr double kZoomIn = 1.05;
constexpr double kZoomOut = 0.9523809523809523;
constexpr int kMinSide = 20;
constexpr int kMaxSide = 8192;

// The twin of each toggling key command; "switch_imshow" has none.
const std::map<std::string, std::string>& twins() {
  static const std::map<std::string, std::string> t = {
      {"show_annotation", "stop_show_annotation"},
      {"stop_show_annotation", "show_annotation"},
      {"show_roi", "stop_show_roi"},
      {"stop_show_roi", "show_roi"},
      {"90_rot", "stop_90_rot"},
      {"stop_90_rot", "90_rot"},
      {"crop_roi", "save_roi"},
      {"save_roi", "crop_roi"},
      {"measure", "stop_measure"},
      {"stop_measure", "measure"},
  };
  return t;
}

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// A side of the display box after one wheel step: the product truncated
// toward zero, then kept within the bounds.
int zoomed_side(int side, double factor) {
  const double p = std::trunc(static_cast<double>(side) * factor);
  return static_cast<int>(std::clamp(p, static_cast<double>(kMinSide), static_cast<double>(kMaxSide)));
}

// A label position divided by the tab's view scale, truncated toward zero.
int picture_pixel(int label_pos, double scale) {
  const double v = std::trunc(static_cast<double>(label_pos) / scale);
  if (!std::isfinite(v) || v < INT_MIN || v > INT_MAX)
    throw ValueError(fmt::format("no picture pixel for {} at view scale {}", label_pos, scale));
  return static_cast<int>(v);
}

// ---- workspace settings ---------------------------------------------------------------

// A whole number of the configuration (bool excluded), else ValueError
// naming `what`.
std::int64_t whole(const Value& v, const std::string& what) {
  if (!v.is_int() || v.is_bigint()) throw ValueError(fmt::format("{} is not a whole number", what));
  return v.as_int();
}

tramble::Poly poly_option(const Value& v) {
  if (!v.is_sequence()) throw ValueError("crop_poly is not a list of (x, y) points");
  if (v.size() == 0) throw ValueError("crop_poly has no points");
  tramble::Poly pts;
  for (std::size_t k = 0; k < v.size(); ++k) {
    const Value& p = v[static_cast<std::int64_t>(k)];
    if (!p.is_sequence() || p.size() != 2)
      throw ValueError(fmt::format("crop_poly entry {} is not an (x, y) pair", k));
    const std::string what = fmt::format("a coordinate of crop_poly entry {}", k);
    pts.push_back({whole(p[0], what), whole(p[1], what)});
  }
  return pts;
}

tramble::Box rect_option(const Value& v) {
  if (!v.is_sequence() || v.size() != 4)
    throw ValueError("crop_rect is not four numbers (left, top, right, bottom)");
  tramble::Box box{};
  for (std::int64_t k = 0; k < 4; ++k) box[static_cast<std::size_t>(k)] = whole(v[k], "a side of crop_rect");
  return box;
}

// Section `preprocess` of the sectioned viewer configuration (the viewer's
// mutex is held). AttributeError when it has none.
std::shared_ptr<CFG> preprocess_section(const CFG& args_) { return args_.get("preprocess").as<CFG>(); }

}  // namespace

// ---- pointer, clicks and wheel ----------------------------------------------------------

void BasGUI::do_mouse_move(const TkEvent& event) {
  try {
    ViewerState& st = *state;
    const int i = get_current_tab_ind();
    if (i < 0 || i >= st.num_viewer) return;
    const auto ind = static_cast<std::size_t>(i);
    if (!st.display->rgbd(i)) return;
    const auto [fx, fy] = st.display->view_scale(ind);
    st.display->set_mouse_loc({picture_pixel(event.x, fx), picture_pixel(event.y, fy)});
    if (i == st.num_viewer - 1) update_im_viewer();
  } catch (...) {
    // A pointer motion reports nothing; what was stored before stays.
  }
}

void BasGUI::do_mouse_click(const TkEvent&) { state->display->add_click(); }

void BasGUI::do_mouseRollUp(const TkEvent&) {
  flag_rollUp = true;
  do_mouseRoll_();
}

void BasGUI::do_mouseRollDown(const TkEvent&) {
  flag_rollUp = false;
  do_mouseRoll_();
}

void BasGUI::do_mouseRoll_() {
  if (!flag_rollUp) throw AttributeError("'BasGUI' object has no attribute 'flag_rollUp'");
  ViewerState& st = *state;
  const double factor = *flag_rollUp ? kZoomIn : kZoomOut;
  const auto [w, h] = st.display->im_disp_scale();
  st.display->set_im_disp_scale({zoomed_side(w, factor), zoomed_side(h, factor)});
  if (get_current_tab_ind() != st.num_viewer - 1) return;
  if (!st.display->rgbd(-1)) return;
  update_im_viewer();
}

// ---- key commands ---------------------------------------------------------------------------

void BasGUI::do_key_press(const TkEvent& event) {
  ViewerState& st = *state;
  Display& d = *st.display;
  const int tab = get_current_tab_ind();
  if (tab >= st.num_viewer) return;
  const Value* entry = key_commands.as_dict().find(Value(event.char_));
  if (!entry) return;
  pressed_key = event.char_;
  const std::string cmd = entry->as_str();

  if (cmd == "show_annotation" || cmd == "stop_show_annotation") {
    d.set_flag(&DisplayFlags::show_annotation, cmd == "show_annotation");
  } else if (cmd == "switch_imshow") {
    d.rotate_imshow_modes();
  } else if (cmd == "show_roi" || cmd == "stop_show_roi") {
    d.set_flag(&DisplayFlags::show_roi, cmd == "show_roi");
  } else if (cmd == "90_rot" || cmd == "stop_90_rot") {
    d.set_flag(&DisplayFlags::rot_90, cmd == "90_rot");
  } else if (cmd == "crop_roi") {
    mouse_crop_roi();
  } else if (cmd == "save_roi") {
    mouse_save_roi(tab);
  } else if (cmd == "measure") {
    d.set_click_locs({});
    d.set_flag(&DisplayFlags::measure, true);
  } else if (cmd == "stop_measure") {
    d.set_flag(&DisplayFlags::measure, false);
  } else {
    return;  // a name no command answers to
  }

  if (auto twin = twins().find(cmd); twin != twins().end()) {
    tramble::Tramble().change_cmd_dict(key_commands, Value(cmd), Value(twin->second));
    update_key_command_viewer();
  }
  if (cmd == "show_annotation" || cmd == "stop_show_annotation" || cmd == "switch_imshow") {
    std::shared_ptr<brindle::RGBD> frame = d.rgbd(-1);
    if (!frame) return;
    update_im_viewer(rgbd_disp(*frame));
  }
}

void BasGUI::do_upKey(const TkEvent&) { next_im(false); }
void BasGUI::do_downKey(const TkEvent&) { next_im(true); }

// ---- region crops -----------------------------------------------------------------------------

void BasGUI::mouse_crop_roi() {
  Display& d = *state->display;
  d.set_click_locs({});
  d.set_flag(&DisplayFlags::show_click_locs, true);
  d.set_flag(&DisplayFlags::measure, true);
}

void BasGUI::mouse_save_roi(int tab_ind) {
  ViewerState& st = *state;
  Display& d = *st.display;
  std::shared_ptr<const ClickLocs> locs = d.click_locs();
  if (locs && locs->size() >= 3) {
    tramble::Poly pts;
    for (const auto& [x, y] : *locs) pts.push_back({x, y});
    const tramble::Box box = tramble::WorkSpace(pts).bbox;
    const auto n = static_cast<int>(d.num_tabs());
    const int ind = tab_ind < 0 ? tab_ind + n : tab_ind;
    if (ind < 0 || ind >= n) throw IndexError(fmt::format("viewer tab index {} out of range", tab_ind));
    // Read once: colour and depth come from the same frame.
    std::shared_ptr<brindle::RGBD> frame = d.rgbd(ind);
    if (!frame) throw ValueError(fmt::format("viewer tab {} has no frame to crop", tab_ind));
    std::shared_ptr<brindle::RGBD> crop =
        frame->crop({.left = box[0], .top = box[1], .right = box[2], .bottom = box[3]});
    if (crop->width.value_or(0) <= 0 || crop->height.value_or(0) <= 0) {
      print_line(fmt::format("{} the picked region ({}, {}, {}, {}) is empty: nothing saved", kTag, box[0],
                             box[1], box[2], box[3]));
    } else {
      const Value root = st.config->args()->get("root_dir");
      if (!root.is_str()) throw TypeError("the option root_dir must be a folder path");
      const std::string fold = path_join(root.as_str(), "gui_crop");
      const std::string t = tramble::Tramble().get_current_time_str();
      const tramble::Mavren mv;
      mv.save_array_v3(crop->bgr(), path_join(fold, t + "_rgb.png"));
      if (!crop->depth) throw ValueError("the frame has no depth map to crop");
      mv.save_array_v3(*crop->depth, path_join(fold, t + "_depth.png"), true);
    }
  }
  d.set_click_locs({});
  d.set_flag(&DisplayFlags::show_click_locs, false);
  d.set_flag(&DisplayFlags::measure, false);
}

// ---- the work space -------------------------------------------------------------------------

void BasGUI::set_workspace() {
  ViewerState& st = *state;
  std::shared_ptr<CFG> args = st.config->args();
  auto option = [&](const char* name) { return args && args->has(name) ? args->get(name) : Value(); };
  const Value poly = option("crop_poly"), rect = option("crop_rect"), margin = option("bound_margin");
  if (poly.is_none() && rect.is_none()) {
    st.config->set_workspace(nullptr);
    return;
  }
  try {
    // The polygon wins: crop_rect is not read when crop_poly is set.
    std::optional<tramble::Poly> pts;
    std::optional<tramble::Box> box;
    if (poly.is_none()) {
      box = rect_option(rect);
    } else {
      pts = poly_option(poly);
    }
    std::optional<std::int64_t> bound_margin;
    if (!margin.is_none()) bound_margin = whole(margin, "bound_margin");
    st.config->set_workspace(std::make_shared<const tramble::WorkSpace>(pts, box, bound_margin));
  } catch (const Error& e) {
    st.config->set_workspace(nullptr);
    print_line(fmt::format("{} no work space: {}", kTag, e.what()));
  }
}

namespace {

// The file viewer gets a new frame sharing the old one's arrays and
// carrying the viewer's work space itself; the stored frame is not changed,
// since rendering threads may be reading it. False when it has no frame.
bool give_file_viewer_workspace(ViewerState& st) {
  // Nothing in the viewer changes a work space once it is published; the
  // frame's field is writable only because frames own theirs elsewhere.
  std::shared_ptr<tramble::WorkSpace> ws =
      std::const_pointer_cast<tramble::WorkSpace>(st.config->workspace());
  for (std::shared_ptr<brindle::RGBD> old = st.display->rgbd(-1); old; old = st.display->rgbd(-1)) {
    auto fresh = std::make_shared<brindle::RGBD>(*old);
    fresh->workspace = ws;
    if (st.display->replace_rgbd(-1, old, std::move(fresh))) return true;
  }
  return false;
}

}  // namespace

void BasGUI::mouse_select_workspace() {
  ViewerState& st = *state;
  st.display->set_click_locs({});
  st.display->set_flag(&DisplayFlags::show_click_locs, true);
  st.display->set_flag(&DisplayFlags::measure, true);
  if (!btn_select_workspace) throw AttributeError("'BasGUI' object has no attribute 'btn_select_workspace'");
  const std::string name = "::vistrel::set_mouse_workspace";
  if (st.tk->call({"info", "commands", name}).empty())
    st.tk->create_command(name, [this](const std::vector<std::string>&) {
      set_mouse_workspace();
      return std::string();
    });
  btn_select_workspace->call({"configure", "-text", "Set ws", "-command", name});
}

void BasGUI::set_mouse_workspace() {
  ViewerState& st = *state;
  st.display->set_flag(&DisplayFlags::show_click_locs, false);
  st.display->set_flag(&DisplayFlags::measure, false);
  if (!btn_select_workspace) throw AttributeError("'BasGUI' object has no attribute 'btn_select_workspace'");
  const std::string name = "::vistrel::mouse_select_workspace";
  if (st.tk->call({"info", "commands", name}).empty())
    st.tk->create_command(name, [this](const std::vector<std::string>&) {
      mouse_select_workspace();
      return std::string();
    });
  btn_select_workspace->call({"configure", "-text", "Select ws", "-command", name});

  std::shared_ptr<const ClickLocs> locs = st.display->click_locs();
  if (!locs || locs->size() <= 2) return;
  std::vector<Value> pts;
  for (const auto& [x, y] : *locs) pts.push_back(Value::tuple({Value(x), Value(y)}));
  st.config->edit(
      [&pts](CFG& args_) { preprocess_section(args_)->set("crop_poly", Value::list(std::move(pts))); });
  update_after_change_args_();
  if (give_file_viewer_workspace(st)) update_im_viewer();
}

void BasGUI::unset_workspace() {
  ViewerState& st = *state;
  st.config->edit([](CFG& args_) {
    std::shared_ptr<CFG> pre = preprocess_section(args_);
    pre->set("crop_poly", Value());
    pre->set("crop_rect", Value());
  });
  update_after_change_args_();
  if (give_file_viewer_workspace(st)) update_im_viewer();
}

}  // namespace mylo::vistrel

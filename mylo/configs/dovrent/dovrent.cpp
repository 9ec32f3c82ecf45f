/*
 * Builds the viewer's default configuration: a root CFG holding five section CFGs, each filled by
 * a run of set calls whose order is the order the test expects back from keys(). A file-local
 * helper creates and attaches each section, and the caller then fills the pointer it returns. Only
 * the two depth bounds are derived from another option.
 */
#include "mylo/configs/dovrent/dovrent.hpp"

#include <string>

namespace mylo::dovrent {

using tramble::CFG;

namespace {

// Makes an empty section, stores it under name in root and returns that same pointer for the
// caller to fill.
std::shared_ptr<CFG> add_section(CFG& root, const std::string& name) {
  auto section = std::make_shared<CFG>();
  root.set(name, section);
  return section;
}

}  // namespace

std::shared_ptr<CFG> default_args() {
  auto args = std::make_shared<CFG>();

  auto flag = add_section(*args, "flag");
  flag->set("save_detect", true);
  flag->set("show_detect", false);
  flag->set("do_predict", true);
  flag->set("wait_key", true);
  flag->set("show_steps", false);
  flag->set("train_mode", false);

  auto preprocess = add_section(*args, "preprocess");
  preprocess->set("depth_scale_params", Value::list({400, 600, 100, 60000}));
  preprocess->set("bound_margin", 20);
  preprocess->set("use_rgb", true);
  preprocess->set("use_depth", true);
  // Copies of the window bounds as they are now, not links to the list.
  Value scale = preprocess->get("depth_scale_params");
  // Worked values: depth_min is 400 and depth_max is 600, the first two entries of the list.
  preprocess->set("depth_min", scale[0]);
  preprocess->set("depth_max", scale[1]);

  auto path = add_section(*args, "path");
  path->set("root_dir", "");
  path->set("im_suffixes", "image/*");
  path->set("depth_suffixes", "depth/*");

  auto sensor = add_section(*args, "sensor");
  sensor->set("depth_size", Value::tuple({480, 848}));
  sensor->set("rgb_size", Value::tuple({720, 1280}));
  // Written as 15.0 so the option keeps float kind; 15 would store an int.
  sensor->set("vid_fps", 15.0);

  auto disp = add_section(*args, "disp");
  disp->set("window_size", Value::tuple({800, 1200}));
  disp->set("show_depth_jet", true);
  disp->set("show_rgb_main", true);
  disp->set("text_info_org", Value::tuple({50, 50}));
  disp->set("text_scale", 0.8);
  disp->set("text_thick", 2);
  disp->set("text_color", Value::tuple({0, 0, 255}));
  disp->set("text_rect", Value::tuple({0, 0, 100, 100}));
  disp->set("text_alpha", 0.5);
  disp->set("up2down", true);
  disp->set("text_space", 30);
  disp->set("line_thick", 2);
  disp->set("line_color", Value::tuple({0, 255, 0}));
  disp->set("marker_size", 10);
  disp->set("marker_thick", 2);
  disp->set("marker_color", Value::tuple({0, 255, 0}));
  disp->set("bg_color", Value::tuple({0, 100, 0}));
  disp->set("bg_depth_diff_thres", 5);
  disp->set("roi_disp_size", Value::tuple({150, 150}));
  disp->set("pad_size", Value::tuple({50, 50}));

  return args;
}

}  // namespace mylo::dovrent

/*
 * Labels an image folder one frame at a time. load_params sets up both bases and the class-key
 * table. process_single crops each frame to its work space and runs the mouse loop on that crop,
 * and the two hooks run around the loop. start_on_mouse offers any existing polygon annotation
 * with a key menu and may seed the loop with it. stop_on_mouse writes the crop's colour and depth
 * images into the annotation folders before move_processed_rgbd moves the sources.
 */
#include "mylo/basic/pelorn/labeller.hpp"

#include <iostream>

#include "mylo/utils/tramble/display/window.hpp"
#include "mylo/utils/tramble/values/exit_hook.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::pelorn {

namespace {

// <root_dir>/<option `fold`>/<name>
std::string ann_path(const CFG& args, const char* fold, const std::string& name) {
  // Each annotation kind names its own folder option, so colour, depth and polygon files land in
  // separate subfolders of root_dir.
  return path_join(args.get<std::string>("root_dir"), args.get<std::string>(fold), name);
}

}  // namespace

void BasSeqImOnMouseLabel::load_params(std::shared_ptr<CFG> a) {
  ostrel::BasSeqImObj::load_params(a);
  BasOnMouse::load_params(a);
  key_dict = omnivel::Tramble().get_key_dict(args->get<std::vector<std::string>>("classes"));
  // Set after the base load, so it wins over the configuration: handled images leave their source
  // folders and a later run lists only the rest.
  args->set("move_file", Value(true));
}

Value BasSeqImOnMouseLabel::start_on_mouse(const cv::Mat& /*im*/, const std::string& filename) {
  json_path = ann_path(*args, "ann_poly", filename + ".json");
  if (!omnivel::Tramble().isexists(json_path)) return Value();
  cv::Mat drawn = omnivel::PolyUtils().draw_polys_from_json(
      json_path, {.im = im, .im_path = std::nullopt, .args = args.get()});
  const auto windows = tramble::image_windows();
  windows->show("viewer", drawn);
  std::cout << "Annotation already existed ...\n"
            << "ESC: \t\texit \nBACKSPACE: \tlabel new annotation\nENTER: \t\t next image  \n"
               "ANY KEY: \tcontinue adding anntation"
            << std::endl;
  const int key = windows->wait_key(0);
  if (key == omnivel::ESC_KEY) exit_process(0);
  // Returning none leaves `im` untouched, so the loop starts on the plain crop.
  if (key == omnivel::BACKSPACE_KEY) return Value();
  if (key == omnivel::ENTER_KEY) {
    omnivel::Tramble().clscr();
    // Enter still returns the annotation below but clears process_this_image, so the clicking is
    // skipped while the crops are still written.
    process_this_image = false;
  }
  // The loop then draws over the old polygons.
  im = drawn;
  return omnivel::JsonUtils().read_json(Value(json_path));
}

void BasSeqImOnMouseLabel::stop_on_mouse(const std::shared_ptr<RGBD>& rgbd, const std::string& filename) {
  const omnivel::Mavren mavren;
  if (rgbd->hasRgb) mavren.save_array_v3(rgbd->bgr(), ann_path(*args, "ann_rgb", filename + ".png"));
  if (rgbd->hasDepth) mavren.save_array_v3(*rgbd->depth, ann_path(*args, "ann_depth", filename + ".png"));
}

void BasSeqImOnMouseLabel::process_single() {
  ostrel::BasSeqImObj::process_single();
  const std::shared_ptr<RGBD> crop = rgbd->crop();
  run_on_mouse(crop, "viewer", filename);
  move_processed_rgbd();
}

}  // namespace mylo::pelorn

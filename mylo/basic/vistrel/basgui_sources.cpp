// Frame sources, runs and recording of the viewer: camera rows, images,
// folders and PDFs, snapshots and videos. Not built yet: these operations do
// nothing for now, except that a Run press records itself.
#include "mylo/basic/vistrel/basgui.hpp"

namespace mylo::vistrel {

void BasGUI::add_sensor(const std::shared_ptr<GuiModule>&) {}
// For now a Run press only records which entry and method ran last.
void BasGUI::run_module(const std::shared_ptr<GuiModule>& module, int method_ind) {
  std::lock_guard lk(state->mu);
  state->just_executed_module = module;
  state->just_executed_method_ind = method_ind;
}
void BasGUI::next_im(bool) {}
void BasGUI::open_image() {}
void BasGUI::open_dir() {}
void BasGUI::open_rgbd_dir() {}
void BasGUI::open_dir_from_args(const std::shared_ptr<GuiModule>&) {}
void BasGUI::open_image_from_pdf() {}
void BasGUI::open_dir_(const std::optional<std::string>&, const std::optional<std::string>&,
                       const std::optional<std::string>&) {}
void BasGUI::save_image() {}
void BasGUI::save_video() {}
void BasGUI::create_video() {}

}  // namespace mylo::vistrel

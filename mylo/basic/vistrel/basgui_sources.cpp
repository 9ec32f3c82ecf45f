// Frame sources and recording of the viewer: images, folders and PDFs, the
// detector run over the file viewer's images, snapshots and videos. Not
// built yet: these operations do nothing for now.
#include "mylo/basic/vistrel/basgui.hpp"

namespace mylo::vistrel {

void ViewerState::run_detect_dir_(const std::shared_ptr<GuiModule>&, int) {}
void BasGUI::next_im(bool) {}
void BasGUI::open_image() {}
void BasGUI::open_dir() {}
void BasGUI::open_rgbd_dir() {}
void BasGUI::open_dir_from_args(const std::shared_ptr<GuiModule>&) {}
void BasGUI::open_dir_(const std::optional<std::string>&, const std::optional<std::string>&,
                       const std::optional<std::string>&) {}

}  // namespace mylo::vistrel

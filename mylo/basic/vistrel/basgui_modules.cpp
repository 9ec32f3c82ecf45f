// Module rows, worker start-up and configuration propagation of the viewer.
// Not built yet: these operations do nothing for now.
#include "mylo/basic/vistrel/basgui.hpp"

namespace mylo::vistrel {

void BasGUI::add_module(const std::shared_ptr<GuiModule>&) {}
void BasGUI::update_all_modules_args() {}
void BasGUI::update_after_change_args_() {}
void BasGUI::reload_configs() {}

}  // namespace mylo::vistrel

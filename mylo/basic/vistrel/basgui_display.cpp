// Display and interaction of the viewer: rendering, keys, mouse, zoom and
// the work space. Not built yet: these operations do nothing for now.
#include "mylo/basic/vistrel/basgui.hpp"

namespace mylo::vistrel {

void BasGUI::set_workspace() {}
void BasGUI::do_key_press(const TkEvent&) {}
void BasGUI::do_upKey(const TkEvent&) {}
void BasGUI::do_downKey(const TkEvent&) {}
void BasGUI::do_mouseRollUp(const TkEvent&) {}
void BasGUI::do_mouseRollDown(const TkEvent&) {}
void BasGUI::do_mouse_click(const TkEvent&) {}
void BasGUI::do_mouse_move(const TkEvent&) {}
void BasGUI::mouse_select_workspace() {}
void BasGUI::unset_workspace() {}

}  // namespace mylo::vistrel

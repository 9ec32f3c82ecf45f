// Opens libmylo_tramble_gui.so, the window and video library, on first use.
#include "mylo/utils/tramble/display/internal/gui_module.hpp"
#include "mylo/utils/tramble/values/internal_library.hpp"

namespace mylo::tramble::gui {

const GuiModule& gui_module() {
  // Thread-safe; when loading throws, the next call tries again.
  static const GuiModule& module = open_internal_table<GuiModule>(kGuiLibrary, kGuiEntry);
  return module;
}

}  // namespace mylo::tramble::gui

/*
 * Implements GuiModule's constructor and its category tests. The constructor moves each
 * GuiModuleArgs field into the entry and derives short_name from name when none is given. It also
 * stores each extra value in attrs in the given order. The category tests are a substring search
 * for "sensor" followed by exact comparisons, so a sensor category wins over "detector" or
 * "dataset".
 */
#include "mylo/basic/vistrel/gui_module.hpp"

#include "mylo/utils/tramble/values/utf8.hpp"

namespace mylo::vistrel {

SensorWorker::~SensorWorker() = default;

namespace {

// The first n characters of UTF-8 text (a byte that starts no well-formed
// character counts as one character).
std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) {
    std::uint32_t cp = 0;
    std::size_t len = decode_utf8(text, i, cp);
    // When decode_utf8 yields a length of 0, i advances by one byte, so the loop always progresses
    // and that byte counts as one character.
    i += len ? len : 1;
  }
  return text.substr(0, i);
}

}  // namespace

bool is_sensor_category(const std::string& category) { return category.find("sensor") != std::string::npos; }

GuiModule::GuiModule(ModuleFactory module_, GuiModuleArgs a)
    : module(std::move(module_)),
      type(std::move(a.type)),
      name(std::move(a.name)),
      category(std::move(a.category)),
      num_method(a.num_method),
      run_thread(a.run_thread),
      args(std::move(a.args)),
      cfg_path(std::move(a.cfg_path)) {
  // Example: "Realsense0" gives "Rea" and "ab" gives "ab". A given empty short name is kept,
  // because only none is replaced.
  short_name = a.short_name ? std::move(*a.short_name) : first_chars(name, 3);
  for (auto& [key, value] : a.extra) attrs.set(key, std::move(value));
}

bool GuiModule::is_sensor() const { return is_sensor_category(category); }
bool GuiModule::is_detector() const { return !is_sensor() && category == "detector"; }
bool GuiModule::is_dataset() const { return !is_sensor() && category == "dataset"; }

}  // namespace mylo::vistrel

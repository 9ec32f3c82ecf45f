// Key-command and class-key tables.
#include <iostream>

#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/constants.hpp"

namespace mylo::tramble {

namespace {

// Key of position k: "1".."9", then key_base_list.
std::string key_at(std::size_t k) {
  // Positions 0..8 map to "1".."9" and later ones to key_base_list; with the 25-entry list that
  // gives 34 keys, and any position past them raises IndexError.
  if (k < 9) return std::string(1, static_cast<char>('1' + k));
  if (k - 9 >= key_base_list.size()) throw IndexError("list index out of range");
  return std::string(key_base_list[k - 9]);
}

Value color_tuple(const Color& c) { return Value::tuple({c[0], c[1], c[2]}); }

}  // namespace

Value Tramble::get_command_keys(const std::vector<std::string>& commands) const {
  Value table = Value::dict();
  for (std::size_t k = 0; k < commands.size(); ++k) {
    // A list longer than the available keys throws partway through, after the earlier lines have
    // already been printed.
    std::string key = key_at(k);
    table.as_dict().set(key, commands[k]);
    // Each mapping is printed as it is added, in position order.
    std::cout << key << ": \t " << commands[k] << '\n';
  }
  return table;
}

Value Tramble::change_cmd_dict(const Value& cmd_dict, const Value& prev, const Value& lat) const {
  for (auto& [key, command] : cmd_dict.as_dict())
    if (command == prev) command = lat;
  return cmd_dict;
}

Value Tramble::get_key_dict(const std::vector<std::string>& classes) const {
  Value table = Value::dict();
  for (std::size_t k = 0; k < classes.size(); ++k) {
    std::string key = key_at(k);
    // Colours come from get_color by position, so classes from ncolor_base on get a freshly
    // blended colour on each call.
    table.as_dict().set(key, Value::dict({{"cls", classes[k]},
                                          {"color", color_tuple(get_color(static_cast<std::int64_t>(k)))}}));
  }
  // Key "0" is added after the loop and maps to a null class in black.
  table.as_dict().set("0", Value::dict({{"cls", Value()}, {"color", color_tuple({0, 0, 0})}}));
  return table;
}

// The same table as get_key_dict.
Value Tramble::cls2colordict(const std::vector<std::string>& classes) const { return get_key_dict(classes); }

}  // namespace mylo::tramble

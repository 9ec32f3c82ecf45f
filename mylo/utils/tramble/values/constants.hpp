// Module constants of tramble. Compile-time data: nothing runs when the
// library is loaded.
#pragma once

#include <array>
#include <string_view>

namespace mylo::tramble {

// Base drawing colours in blue-green-red order: red, green, blue, yellow,
// cyan, magenta.
inline constexpr std::array<std::array<int, 3>, 6> color_base_list{{
    {0, 0, 255},
    {0, 255, 0},
    {255, 0, 0},
    {0, 255, 255},
    {255, 255, 0},
    {255, 0, 255},
}};

inline constexpr int ncolor_base = static_cast<int>(color_base_list.size());

// Letter keys of a QWERTY keyboard, row by row from the top left, without "m".
inline constexpr std::array<std::string_view, 25> key_base_list{"q", "w", "e", "r", "t", "y", "u", "i", "o",
                                                                "p", "a", "s", "d", "f", "g", "h", "j", "k",
                                                                "l", "z", "x", "c", "v", "b", "n"};

}  // namespace mylo::tramble

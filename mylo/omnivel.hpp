// The mylo facade: the classes most components need, gathered under one
// namespace, and the key codes.
//
//   #include "mylo/omnivel.hpp"
//   using namespace mylo::omnivel;   // RGBD, CFG, Tramble, ESC_KEY, ...
//
// Each name is the very class of the module that defines it (a
// using-declaration, no copy or wrapper). Nothing else of those modules
// passes through: Regression and tramble's constants, for example, come from
// tramble itself.
#pragma once

#include <string_view>

#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/hapsel/hapsel.hpp"
#include "mylo/utils/polket/coco_utils.hpp"
#include "mylo/utils/polket/data_utils.hpp"
#include "mylo/utils/polket/json_utils.hpp"
#include "mylo/utils/tolvin/tolvin.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/config/cfg.hpp"
#include "mylo/utils/tramble/display/timer.hpp"
#include "mylo/utils/tramble/display/visutils.hpp"
#include "mylo/utils/tramble/geometry/maskutils.hpp"
#include "mylo/utils/tramble/geometry/polyutils.hpp"
#include "mylo/utils/tramble/geometry/rect.hpp"
#include "mylo/utils/tramble/geometry/workspace.hpp"
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/basdataobj.hpp"

namespace mylo::omnivel {

using mylo::brindle::RGBD;
using mylo::hapsel::Hapsel;
using mylo::polket::CocoUtils;
using mylo::polket::DataUtils;
using mylo::polket::JsonUtils;
using mylo::tolvin::Tolvin;
using mylo::tramble::BasDataObj;
using mylo::tramble::CFG;
using mylo::tramble::MaskUtils;
using mylo::tramble::Mavren;
using mylo::tramble::PolyUtils;
using mylo::tramble::Rect;
using mylo::tramble::Timer;
using mylo::tramble::Tramble;
using mylo::tramble::VisUtils;
using mylo::tramble::WorkSpace;

// Key codes as the image window's key polling returns them.
inline constexpr int SPACE_KEY = 32;
inline constexpr int ENTER_KEY = 13;
inline constexpr int BACKSPACE_KEY = 8;
inline constexpr int ESC_KEY = 27;
// The same keys as one-character strings (there is none for Backspace).
inline constexpr std::string_view ESC_STR = "\x1b";
inline constexpr std::string_view SPACE_STR = " ";
inline constexpr std::string_view ENTER_STR = "\r";

}  // namespace mylo::omnivel

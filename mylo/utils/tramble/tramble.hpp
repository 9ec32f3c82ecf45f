// Tramble: stateless helpers for configuration values and files, files and
// paths, time strings, the console, image windows, video writers, key and
// class tables, colours, points, boxes and resizing. A caller makes a
// throwaway instance and calls one operation: Tramble().isexists(path).
#pragma once

#include <string>
#include <vector>

#include "mylo/utils/tramble/value.hpp"

namespace mylo::tramble {

class Tramble {
 public:
  // ---- configuration value rule -------------------------------------------
  // Types one option's text: literal text becomes its value, anything else
  // stays as it is; list and tuple elements are typed again, "None" -> none.
  // Never fails.
  Value get_value_from_express(const Value& express) const;

  // ---- configuration files ------------------------------------------------

  // ---- key-command and class-key tables ----------------------------------

  // ---- drawing colours ----------------------------------------------------

  // ---- files, paths and time strings --------------------------------------

  // ---- console, image window and video writer -----------------------------

  // ---- point geometry -----------------------------------------------------

  // ---- boxes, resizing and cropping ---------------------------------------
};

}  // namespace mylo::tramble

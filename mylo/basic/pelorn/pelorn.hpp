// Interactive sequence tools: point and polygon collection with the mouse,
// and the folder labeller.
#pragma once

#include "mylo/basic/pelorn/basonmouse.hpp"
#include "mylo/basic/pelorn/labeller.hpp"

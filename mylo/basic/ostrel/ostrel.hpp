// The object framework: configurable components, image frames from arrays and
// captures, detector and viewer-worker hooks.
#pragma once

#include "mylo/basic/ostrel/basim.hpp"
#include "mylo/basic/ostrel/basobj.hpp"
#include "mylo/basic/ostrel/detect.hpp"

// The object framework: configurable components, frames from arrays and
// captures, detector and viewer-worker hooks, image folders, file moves and
// polygon annotations.
#pragma once

#include "mylo/basic/ostrel/basim.hpp"
#include "mylo/basic/ostrel/basjson.hpp"
#include "mylo/basic/ostrel/basobj.hpp"
#include "mylo/basic/ostrel/baspoly.hpp"
#include "mylo/basic/ostrel/detect.hpp"
#include "mylo/basic/ostrel/filemanage.hpp"
#include "mylo/basic/ostrel/seqim.hpp"

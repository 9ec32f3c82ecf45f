// The second sensor base: camera drivers with their own viewer window, key
// commands, captures, recording and frame transfer.
#pragma once

#include "mylo/sensor/corvex/rgbd_writer.hpp"
#include "mylo/sensor/corvex/sensor.hpp"

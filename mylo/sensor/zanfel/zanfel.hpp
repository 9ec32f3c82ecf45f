// The Azure Kinect driver and its device layer.
#pragma once

#include "mylo/sensor/zanfel/ka_layer.hpp"
#include "mylo/sensor/zanfel/kasensor.hpp"
#include "mylo/sensor/zanfel/key_window.hpp"

// The shared frame code, compiled into duskel for its RGBD.
#include "mylo/utils/duskel/rgbd.hpp"

#include "mylo/utils/frame_common/internal/rgbd_frame.hpp"

template class mylo::frame_common::RGBDFrame<mylo::duskel::RGBD>;

/*
 * Runs the shared typed geometry test suite against brindle's RGBD frame.
 */
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/frame_common/rgbd_frame_geometry_tests.hpp"

namespace mylo::frame_common {

INSTANTIATE_TYPED_TEST_SUITE_P(Brindle, RGBDFrameGeometryTest, ::testing::Types<mylo::brindle::RGBD>);

}  // namespace mylo::frame_common

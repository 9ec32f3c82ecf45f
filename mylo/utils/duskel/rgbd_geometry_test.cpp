/*
 * Runs the shared RGBD frame-geometry typed test suite against the duskel RGBD frame type.
 */
#include "mylo/utils/duskel/rgbd.hpp"
#include "mylo/utils/frame_common/rgbd_frame_geometry_tests.hpp"

namespace mylo::frame_common {

INSTANTIATE_TYPED_TEST_SUITE_P(Duskel, RGBDFrameGeometryTest, ::testing::Types<mylo::duskel::RGBD>);

}  // namespace mylo::frame_common

// A program outside the mylo tree, built against an installed mylo: through
// find_package(mylo), and linked with -lmylo_omnivel alone.
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <opencv2/core.hpp>
#include <string>

#include "mylo/omnivel.hpp"
#include "mylo/utils/tramble/config/cfg.hpp"

int main() {
  using namespace mylo::omnivel;
  auto cfg = std::make_shared<CFG>();
  cfg->set("fps", mylo::Value(15));
  RGBD frame;
  // A name of each library the facade gathers: tramble, brindle, hapsel,
  // polket and tolvin (whose operations need a display: its address only).
  cv::Mat dot = cv::Mat::zeros(5, 5, CV_8U);
  dot.at<std::uint8_t>(2, 2) = 255;
  void (Tolvin::*volatile tolvin_op)(const cv::Mat&, const std::string&, std::array<int, 2>) const =
      &Tolvin::imshow;
  bool ok = cfg->get("fps").as_int() == 15 && Tramble().get_color_list(1).size() == 1 &&
            Hapsel().grasp2poly(std::array<double, 2>{10, 10}, 0, 4, 2).size() == 4 && ESC_KEY == 27 &&
            dynamic_cast<BasDataObj*>(&frame) != nullptr &&
            cv::countNonZero(DataUtils().thicken_binary(dot, 1)) == 4 && tolvin_op != nullptr;
  // An error thrown in one library is caught by its type in another.
  try {
    frame.copy_rgb();
    ok = false;
  } catch (const mylo::ValueError&) {
  }
  std::printf("downstream: mylo %s\n", ok ? "ok" : "broken");
  return ok ? 0 : 1;
}

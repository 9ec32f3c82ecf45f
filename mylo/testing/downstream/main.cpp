// A program outside the mylo tree, built against an installed mylo.
#include <array>
#include <cstdio>
#include <memory>

#include "mylo/omnivel.hpp"
#include "mylo/utils/tramble/config/cfg.hpp"

int main() {
  using namespace mylo::omnivel;
  auto cfg = std::make_shared<CFG>();
  cfg->set("fps", mylo::Value(15));
  RGBD frame;
  const bool ok = cfg->get("fps").as_int() == 15 && Tramble().get_color_list(1).size() == 1 &&
                  Hapsel().grasp2poly(std::array<double, 2>{10, 10}, 0, 4, 2).size() == 4 && ESC_KEY == 27 &&
                  dynamic_cast<BasDataObj*>(&frame) != nullptr;
  std::printf("downstream: mylo %s\n", ok ? "ok" : "broken");
  return ok ? 0 : 1;
}

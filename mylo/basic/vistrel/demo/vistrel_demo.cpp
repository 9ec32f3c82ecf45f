// The demonstration viewer: one general entry, "Test Module", whose Run
// prints a line, followed by a camera entry per connected RealSense camera
// (brevant's entries). Without hardware, MYLO_FAKE_REALSENSE=2 gives two
// synthetic cameras, each streaming in its own tab after its "Run".
#include <fmt/core.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "mylo/basic/ostrel/basobj.hpp"
#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/sensor/brevant/brevant.hpp"

namespace {

using mylo::vistrel::BasGUI;
using mylo::vistrel::GuiModule;

// An example module of the object framework: its first method prints one
// line.
class TestModule : public mylo::ostrel::BasObj, public mylo::GeneralWorker {
 public:
  void gui_run_module(int method_ind) override {
    if (method_ind == 0) {
      fmt::print("{} method 1 run ...\n", "++++++++++");
      std::fflush(stdout);
    }
  }
};

}  // namespace

int main() {
  try {
    mylo::WorkerFactory factory = mylo::ostrel::worker_class<TestModule>();
    std::vector<std::shared_ptr<GuiModule>> modules = {std::make_shared<GuiModule>(
        factory,
        mylo::vistrel::GuiModuleArgs{.type = "test_module", .name = "Test Module", .num_method = 1})};
    for (auto& camera : mylo::brevant::get_realsense_modules()) modules.push_back(std::move(camera));
    BasGUI gui({.title = "test GUI", .modules = modules});
  } catch (const std::exception& e) {
    fmt::print(stderr, "vistrel_demo: {}\n", e.what());
    return 1;
  }
  return 0;
}

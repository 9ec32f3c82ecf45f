/*
 * Tests GuiModule's defaults, its short-name rule, how arguments and extra values are stored, its
 * category tests, and a sensor entry's factory. Worker records the last method it was asked to
 * run, and Camera records the serial and size that start received. Together they let the tests
 * check what reaches a worker made through the entry's factory. The last test checks
 * internal::test_dir_source, which splits a folder path into a root and a glob pattern.
 */
#include "mylo/basic/vistrel/gui_module.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "mylo/basic/vistrel/internal/test_dirs.hpp"

namespace mylo::vistrel {
namespace {

using tramble::CFG;

// Worker derives from both ModuleWorker and GeneralWorker, so the test can reach gui_run_module by
// a dynamic_cast from the ModuleWorker pointer that the factory returns.
class Worker : public ModuleWorker, public GeneralWorker {
 public:
  // Keeps the configuration in the inherited args, so a test can see that the factory passed it
  // through.
  explicit Worker(std::shared_ptr<CFG> a) { args = std::move(a); }
  void gui_run_module(int method_ind) override { last = method_ind; }
  int last = -1;
};

// Has WorkerFactory's shape: it takes the flat configuration and returns the worker as a
// ModuleWorker.
WorkerFactory worker_factory() {
  return [](std::shared_ptr<CFG> a) -> std::shared_ptr<ModuleWorker> { return std::make_shared<Worker>(a); };
}

TEST(GuiModule, Defaults) {
  GuiModule m(worker_factory());
  EXPECT_EQ(m.type, "unknown");
  EXPECT_EQ(m.name, "unnamed");
  EXPECT_EQ(m.category, "uncategorized");
  EXPECT_EQ(m.args.get(), nullptr);
  EXPECT_EQ(m.cfg_path.get(), std::nullopt);
  EXPECT_EQ(m.num_method, 1);
  // The default name "unnamed" is cut to its first three characters.
  EXPECT_EQ(m.short_name, "unn");
  EXPECT_TRUE(m.run_thread);
  EXPECT_TRUE(m.attrs.attr_names().empty());
  // Fields the viewer adds are not set yet.
  EXPECT_EQ(m.args_.get(), nullptr);
  EXPECT_EQ(m.worker.get(), nullptr);
  EXPECT_EQ(m.viewer_ind, std::nullopt);
  EXPECT_FALSE(m.btn_run || m.btn_pause);
  EXPECT_EQ(m.on.load(), std::nullopt);
  EXPECT_EQ(m.flag_get_data.load(), std::nullopt);
  EXPECT_FALSE(m.is_sensor() || m.is_detector() || m.is_dataset());
}

TEST(GuiModule, ShortName) {
  struct Case {
    std::string name;
    std::optional<std::string> short_name;
    std::string expected;
  };
  // In the last case each of the four characters is two bytes in UTF-8, so keeping three
  // characters keeps six bytes, not three.
  for (const Case& c : {
           Case{"Realsense0", std::nullopt, "Rea"}, Case{"ab", std::nullopt, "ab"},
           Case{"", std::nullopt, ""}, Case{"Test Module", "", ""},  // only none is replaced
           Case{"Test Module", "TM", "TM"},
           Case{"\u00e4\u00f6\u00fc\u00df", std::nullopt, "\u00e4\u00f6\u00fc"},  // characters, not bytes
       }) {
    GuiModule m(worker_factory(), {.name = c.name, .short_name = c.short_name});
    EXPECT_EQ(m.short_name, c.expected) << c.name;
  }
}

TEST(GuiModule, ArgumentsAndExtraValues) {
  auto cfg = std::make_shared<CFG>();
  // Every optional argument is given a non-default value, so each check below shows that the
  // argument itself was stored.
  GuiModule m(worker_factory(), {.type = "det",
                                 .name = "Detector",
                                 .category = "detector",
                                 .args = cfg,
                                 .cfg_path = "configs/det.cfg",
                                 .num_method = 3,
                                 .run_thread = false,
                                 .extra = {{"serial", Value("0123")}, {"fps", Value(30)}}});
  EXPECT_EQ(m.args.get(), cfg);
  EXPECT_EQ(m.cfg_path.get(), "configs/det.cfg");
  EXPECT_EQ(m.num_method, 3);
  EXPECT_FALSE(m.run_thread);
  EXPECT_EQ(m.attrs.get<std::string>("serial"), "0123");
  // attr_names keeps the order of extra, with "serial" before "fps".
  EXPECT_EQ(m.attrs.attr_names(), (std::vector<std::string>{"serial", "fps"}));
  ASSERT_TRUE(std::holds_alternative<WorkerFactory>(m.module));
  // The stored factory is called with the flat configuration, as a processing entry's factory is.
  auto w = std::get<WorkerFactory>(m.module)(cfg);
  EXPECT_EQ(w->args, cfg);
  auto* general = dynamic_cast<GeneralWorker*>(w.get());
  ASSERT_NE(general, nullptr);
  general->gui_run_module(2);
  // The static_cast holds because this factory only makes Worker.
  EXPECT_EQ(static_cast<Worker*>(w.get())->last, 2);
}

TEST(GuiModule, ModuleCategory) {
  struct Case {
    std::string category;
    bool sensor, detector, dataset;
  };
  // The sensor test is a case-sensitive substring match: "Sensor" is not a sensor entry, while
  // "detector_sensor" is. Detector and dataset need exact equality, so "Detector" and "detector "
  // match neither.
  for (const Case& c : {
           Case{"vision_sensor", true, false, false},
           Case{"sensor", true, false, false},
           Case{"sensors", true, false, false},
           Case{"detector_sensor", true, false, false},  // the sensor test comes first
           Case{"Sensor", false, false, false},
           Case{"camera", false, false, false},
           Case{"detector", false, true, false},
           Case{"Detector", false, false, false},
           Case{"detector ", false, false, false},
           Case{"dataset", false, false, true},
           Case{"uncategorized", false, false, false},
       }) {
    GuiModule m(worker_factory(), {.category = c.category});
    EXPECT_EQ(m.is_sensor(), c.sensor) << c.category;
    EXPECT_EQ(m.is_detector(), c.detector) << c.category;
    EXPECT_EQ(m.is_dataset(), c.dataset) << c.category;
  }
}

class Camera : public SensorWorker {
 public:
  void start(const std::optional<std::string>& serial, std::array<int, 2> size) override {
    // Records the serial, or "-" when none, and the size as text, so a test can see which defaults
    // start received.
    started = serial.value_or("-") + " " + std::to_string(size[0]) + "x" + std::to_string(size[1]);
  }
  std::shared_ptr<brindle::RGBD> get_rgbd(const std::optional<tramble::WorkSpace>&, bool, double,
                                          double) override {
    return nullptr;
  }
  void stop() override {}
  std::string started;
};

TEST(GuiModule, SensorEntryMakesItsWorkerWithoutArguments) {
  GuiModule m(SensorFactory([] { return std::make_shared<Camera>(); }),
              {.type = "realsense",
               .name = "Realsense0",
               .category = "vision_sensor",
               .extra = {{"serial", Value("846112070")}}});
  EXPECT_TRUE(m.is_sensor());
  EXPECT_EQ(m.short_name, "Rea");
  ASSERT_TRUE(std::holds_alternative<SensorFactory>(m.module));
  std::shared_ptr<SensorWorker> cam = std::get<SensorFactory>(m.module)();
  // Only a serial is passed, so the size comes from the default {1280, 720} declared on
  // SensorWorker::start.
  cam->start(m.attrs.get<std::string>("serial"));
  EXPECT_EQ(static_cast<Camera&>(*cam).started, "846112070 1280x720");
  // A camera worker is a ModuleWorker: the viewer hands it configurations.
  m.worker.set(cam);
  // After the camera is stored as a ModuleWorker pointer, it still casts back to SensorWorker.
  EXPECT_NE(dynamic_cast<SensorWorker*>(m.worker.get().get()), nullptr);
}

TEST(TestDirs, RootFolderAndPattern) {
  struct Case {
    std::string dir, root, pattern;
  };
  for (const Case& c : {
           Case{"data/set1/image", "data/set1", "image/*"},
           Case{"data/set1/", "data/set1", "*"},
           Case{"image", "", "image/*"},
           Case{"/image", "/", "image/*"},
           Case{"data//image", "data", "image/*"},
       }) {
    // Example: "data/set1/" gives root "data/set1" and pattern "*", and "/image" keeps "/" as its
    // root. "data//image" gives root "data" with no trailing separator.
    auto [root, pattern] = internal::test_dir_source(c.dir);
    EXPECT_EQ(root, c.root) << c.dir;
    EXPECT_EQ(pattern, c.pattern) << c.dir;
  }
}

}  // namespace
}  // namespace mylo::vistrel

#include "mylo/basic/ostrel/basobj.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mylo/basic/ostrel/basim.hpp"
#include "mylo/basic/ostrel/detect.hpp"
#include "mylo/testing/test_util.hpp"

namespace {

using mylo::Value;
using mylo::ostrel::CFG;
using mylo::ostrel::ObjArgs;
using mylo::testing::capture_stdout;
using mylo::testing::TempDir;
namespace ostrel = mylo::ostrel;

const std::string kNoArgs = "++++++++++ Object initialzed without args\n";
const std::string kNoFile = "%s does not exist >>> use existing configs ...\n";
const std::string kReloaded = "configs reloaded ....\n";
const std::string kModel = "Model loaded ...\n";

std::shared_ptr<CFG> cfg_with(const std::string& tag) {
  auto cfg = std::make_shared<CFG>();
  cfg->set("src", Value(tag));
  return cfg;
}

// The value of option "src" of a configuration the load step received, or
// "none" for no configuration.
std::string src_of(const std::shared_ptr<CFG>& cfg) { return cfg ? cfg->get("src").as_str() : "none"; }

// Records every load step and model build: the option "src" of the
// configuration received, and the configuration object itself.
struct Record {
  std::vector<std::string> loads;
  std::vector<std::shared_ptr<CFG>> configs;
  std::vector<std::string> models;  // the "src" of args when get_model ran
};

class RecObj : public ostrel::BasObj {
 public:
  Record rec;
  void load_params(std::shared_ptr<CFG> a) override {
    BasObj::load_params(a);
    rec.loads.push_back(src_of(a));
    rec.configs.push_back(a);
  }
};

// Derived from a class derived from BasObj: its own load step is the one that runs.
class RecObjDeeper : public RecObj {
 public:
  int deeper_loads = 0;
  void load_params(std::shared_ptr<CFG> a) override {
    RecObj::load_params(a);
    ++deeper_loads;
  }
};

class CountingModel : public ostrel::Model {
 public:
  int reloads = 0;
  void reload_params() override { ++reloads; }
};

class RecDet : public ostrel::DetGuiObj {
 public:
  Record rec;
  bool with_model = false;
  void load_params(std::shared_ptr<CFG> a) override {
    BasObj::load_params(a);
    rec.loads.push_back(src_of(a));
    rec.configs.push_back(a);
  }
  void get_model() override {
    rec.models.push_back(src_of(args));
    if (with_model) model = std::make_shared<CountingModel>();
  }
};

// Two configurable bases: an image object and a detector.
class RecTwo : public ostrel::BasImObj, public ostrel::BasDetectObj {
 public:
  Record rec;
  void construct(const ObjArgs& a) override {
    BasImObj::construct(a);
    BasDetectObj::construct(a);
  }
  void load_params(std::shared_ptr<CFG> a) override {
    BasObj::load_params(a);
    rec.loads.push_back(src_of(a));
    rec.configs.push_back(a);
  }
  void get_model() override { rec.models.push_back(src_of(args)); }
  void reload_params() override {
    BasImObj::reload_params();
    BasDetectObj::reload_params();
  }
};

class ObjFramework : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string file_p = tmp.write("p.cfg", "[main]\nsrc = P\n");
  std::string file_q = tmp.write("q.cfg", "[main]\nsrc = Q\n");
  std::string missing = tmp / "missing.cfg";
};

TEST_F(ObjFramework, ConstructionCases) {
  auto a = cfg_with("A");
  struct Case {
    std::string what;
    ObjArgs args;
    std::string out;
    std::vector<std::string> loads;
    std::string args_src;  // src of the member args afterwards
  };
  const std::vector<Case> cases{
      {"no arguments", {}, kNoArgs, {}, "none"},
      {"existing file", {.cfg_path = file_p}, "", {"P"}, "P"},
      {"file beside args", {.args = a, .cfg_path = file_p}, "", {"P"}, "P"},
      {"missing file beside args", {.args = a, .cfg_path = missing}, "", {"A"}, "A"},
      {"missing file alone", {.cfg_path = missing}, "", {"none"}, "none"},
      {"args alone", {.args = a}, "", {"A"}, "A"},
  };
  for (const Case& c : cases) {
    std::shared_ptr<RecObj> obj;
    std::string out = capture_stdout([&] { obj = ostrel::make<RecObj>(c.args); });
    EXPECT_EQ(out, c.out) << c.what;
    EXPECT_EQ(obj->rec.loads, c.loads) << c.what;
    EXPECT_EQ(src_of(obj->args), c.args_src) << c.what;
    EXPECT_EQ(obj->cfg_path, c.args.cfg_path) << c.what;
    EXPECT_EQ(obj->name, "unnamed") << c.what;
  }
  // The configuration given is kept by reference, not copied.
  EXPECT_EQ(ostrel::make<RecObj>({.args = a})->args, a);
  EXPECT_EQ(ostrel::make<RecObj>({.args = a, .name = "n"})->name, "n");
}

TEST_F(ObjFramework, ReloadCases) {
  // From a file: another path is loaded once, cfg_path stays; a later reload reads P.
  auto obj = ostrel::make<RecObj>({.cfg_path = file_p});
  EXPECT_EQ(capture_stdout([&] { obj->reload_params(file_q); }), kReloaded);
  EXPECT_EQ(obj->cfg_path, file_p);
  EXPECT_EQ(src_of(obj->args), "Q");
  EXPECT_EQ(capture_stdout([&] { obj->reload_params(); }), kReloaded);
  EXPECT_EQ(obj->rec.loads, (std::vector<std::string>{"P", "Q", "P"}));
  // Each read is a fresh configuration object.
  EXPECT_NE(obj->rec.configs[0], obj->rec.configs[2]);

  // The viewer's road: args replaced, then reload through the worker seam; silent.
  auto worker = ostrel::make<RecObj>({.args = cfg_with("A")});
  auto b = cfg_with("B");
  std::shared_ptr<mylo::ModuleWorker> seam = worker;
  seam->args = b;
  EXPECT_EQ(capture_stdout([&] { seam->reload_params(); }), "");
  EXPECT_EQ(worker->rec.loads, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(worker->args, b);

  // Unconfigured: the fixed line, no load step.
  std::shared_ptr<RecObj> none;
  capture_stdout([&] { none = ostrel::make<RecObj>(); });
  EXPECT_EQ(capture_stdout([&] { none->reload_params(); }), kNoFile);
  EXPECT_TRUE(none->rec.loads.empty());
  // A missing path given to reload falls back to the configuration held.
  EXPECT_EQ(capture_stdout([&] { worker->reload_params(missing); }), "");
  EXPECT_EQ(worker->rec.loads.size(), 3u);
}

TEST_F(ObjFramework, MostDerivedLoadStepRuns) {
  auto obj = ostrel::make<RecObjDeeper>({.args = cfg_with("A")});
  EXPECT_EQ(obj->deeper_loads, 1);
  EXPECT_EQ(obj->rec.loads.size(), 1u);
  obj->reload_params();
  EXPECT_EQ(obj->deeper_loads, 2);
}

TEST_F(ObjFramework, DetectorCases) {
  struct Case {
    std::string what;
    ObjArgs args;
    std::string out;
    std::vector<std::string> loads;
    std::vector<std::string> models;
  };
  const std::vector<Case> cases{
      {"no arguments", {}, kNoArgs, {}, {"none"}},
      {"args", {.args = cfg_with("A")}, "", {"A"}, {"A"}},
      // get_model sees the configuration read from the file, not the args given.
      {"file beside args", {.args = cfg_with("A"), .cfg_path = file_p}, "", {"P"}, {"P"}},
  };
  for (const Case& c : cases) {
    std::shared_ptr<RecDet> det;
    EXPECT_EQ(capture_stdout([&] { det = ostrel::make<RecDet>(c.args); }), c.out) << c.what;
    EXPECT_EQ(det->rec.loads, c.loads) << c.what;
    EXPECT_EQ(det->rec.models, c.models) << c.what;
  }

  // The framework's defaults.
  std::shared_ptr<ostrel::DetGuiObj> plain;
  EXPECT_EQ(capture_stdout([&] { plain = ostrel::make<ostrel::DetGuiObj>(); }), kNoArgs + kModel);
  EXPECT_EQ(plain->args, nullptr);
  EXPECT_EQ(plain->model, nullptr);
  auto a = cfg_with("A");
  EXPECT_EQ(capture_stdout([&] { plain = ostrel::make<ostrel::DetGuiObj>({.args = a}); }), kModel);
  EXPECT_EQ(plain->args, a);
  EXPECT_EQ(capture_stdout([&] { plain->detect(); }), "Detecting ...\n");
  EXPECT_FALSE(plain->gui_process_single(nullptr).has_value());
  plain->init_acc();
  plain->finalize_acc();
}

TEST_F(ObjFramework, DetectorReloadAsksTheModelOnce) {
  auto det = std::make_shared<RecDet>();
  det->with_model = true;
  det->construct({.cfg_path = file_p});
  auto model = std::dynamic_pointer_cast<CountingModel>(det->model);
  ASSERT_TRUE(model);
  EXPECT_EQ(capture_stdout([&] { det->reload_params(); }), kReloaded);
  EXPECT_EQ(det->rec.loads.size(), 2u);
  EXPECT_EQ(model->reloads, 1);
  EXPECT_EQ(det->rec.models.size(), 1u) << "reload builds no new model";

  // Unconfigured: the line, then the model is still asked.
  auto bare = std::make_shared<RecDet>();
  bare->with_model = true;
  capture_stdout([&] { bare->construct({}); });
  EXPECT_EQ(capture_stdout([&] { bare->reload_params(); }), kNoFile);
  EXPECT_EQ(std::dynamic_pointer_cast<CountingModel>(bare->model)->reloads, 1);
  // Without a model only the settings are applied again.
  auto plain = ostrel::make<RecDet>({.args = cfg_with("A")});
  EXPECT_NO_THROW(plain->reload_params());
  EXPECT_EQ(plain->rec.loads.size(), 2u);
}

TEST_F(ObjFramework, TwoBasesRunBothConstructors) {
  struct Case {
    std::string what;
    ObjArgs args;
    std::string out;
    std::vector<std::string> loads;
  };
  const std::vector<Case> cases{
      {"no arguments", {}, kNoArgs + kNoArgs, {}},
      {"file", {.cfg_path = file_p}, "", {"P", "P"}},
      {"args", {.args = cfg_with("A")}, "", {"A", "A"}},
  };
  for (const Case& c : cases) {
    std::shared_ptr<RecTwo> two;
    EXPECT_EQ(capture_stdout([&] { two = ostrel::make<RecTwo>(c.args); }), c.out) << c.what;
    EXPECT_EQ(two->rec.loads, c.loads) << c.what;
    // get_model once, after the second load.
    EXPECT_EQ(two->rec.models.size(), 1u) << c.what;
  }
  auto two = ostrel::make<RecTwo>({.cfg_path = file_p});
  // The file is read twice, each time into a fresh configuration.
  EXPECT_NE(two->rec.configs[0], two->rec.configs[1]);
  EXPECT_EQ(two->args, two->rec.configs[1]);
  // One args for the whole object: the image mixin sees what BasObj stored.
  EXPECT_EQ(static_cast<ostrel::BasIm&>(*two).args, two->args);
  EXPECT_EQ(capture_stdout([&] { two->reload_params(); }), kReloaded + kReloaded);
  EXPECT_EQ(two->rec.loads.size(), 4u);
}

// A general and a dataset worker as a user writes them.
class MyGeneral : public ostrel::BasObj, public mylo::GeneralWorker {
 public:
  std::vector<int> runs;
  void gui_run_module(int method_ind) override { runs.push_back(method_ind); }
};

TEST_F(ObjFramework, WorkerFactoriesAndSeams) {
  auto a = cfg_with("A");
  mylo::WorkerFactory det_factory = ostrel::worker_class<RecDet>();
  std::shared_ptr<mylo::ModuleWorker> w = det_factory(a);
  EXPECT_EQ(w->args, a);
  auto* det = dynamic_cast<mylo::DetectorWorker*>(w.get());
  ASSERT_NE(det, nullptr);
  EXPECT_FALSE(det->gui_process_single(nullptr, 1, "x.png", "depth").has_value());
  EXPECT_EQ(dynamic_cast<mylo::GeneralWorker*>(w.get()), nullptr);
  EXPECT_FALSE(std::dynamic_pointer_cast<RecDet>(w)->cfg_path.has_value());

  std::shared_ptr<mylo::ModuleWorker> g = ostrel::worker_class<MyGeneral>()(a);
  auto* general = dynamic_cast<mylo::GeneralWorker*>(g.get());
  ASSERT_NE(general, nullptr);
  general->gui_run_module(2);
  EXPECT_EQ(std::dynamic_pointer_cast<MyGeneral>(g)->runs, std::vector<int>{2});
  EXPECT_EQ(dynamic_cast<mylo::DetectorWorker*>(g.get()), nullptr);
}

}  // namespace

// The viewer's configuration: edits change a copy that then replaces the
// sectioned configuration, the flat one is made anew, and what was handed
// out never changes.
#include "mylo/basic/vistrel/configuration.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::vistrel {
namespace {

using tramble::CFG;

// The sectioned text the tests start from: bound_margin 3 under preprocess and root_dir under
// path.
std::shared_ptr<CFG> sectioned() {
  return CFG().from_string("[path]\nroot_dir = 'a'\n\n[preprocess]\nbound_margin = 3\n", true);
}

// The same keys with no sections, so flatten returns its input and the copy in
// Configuration::flatten is exercised.
std::shared_ptr<CFG> flat_cfg() {
  auto cfg = std::make_shared<CFG>();
  cfg->set("bound_margin", Value(3));
  cfg->set("root_dir", Value("a"));
  return cfg;
}

// Reads through the preprocess section, so it works only on a sectioned configuration.
std::int64_t margin(const CFG& cfg) {
  return cfg.get("preprocess").as<CFG>()->get<std::int64_t>("bound_margin");
}

TEST(Configuration, NothingBeforeTheViewerReadsOne) {
  Configuration config;
  EXPECT_EQ(config.sections(), nullptr);
  EXPECT_EQ(config.args(), nullptr);
  EXPECT_EQ(config.workspace(), nullptr);
  // Before set_sections both throw rather than work on a null configuration.
  EXPECT_THROW(config.edit([](CFG&) {}), AttributeError);
  EXPECT_THROW(config.flatten(), AttributeError);
}

TEST(Configuration, AnEditReplacesWhatWasHandedOut) {
  Configuration config;
  config.set_sections(sectioned());
  std::shared_ptr<const CFG> before = config.sections();
  config.edit([](CFG& c) { c.get("preprocess").as<CFG>()->set("bound_margin", Value(9)); });
  // before still points to the object from before the edit, because edit changed a copy.
  EXPECT_EQ(margin(*before), 3);  // the snapshot stays as it was
  EXPECT_EQ(margin(*config.sections()), 9);
  EXPECT_NE(config.sections(), before);
}

TEST(Configuration, AnEditFailingPartWayKeepsWhatItChanged) {
  Configuration config;
  config.set_sections(sectioned());
  EXPECT_THROW(config.edit([](CFG& c) {
    c.get("preprocess").as<CFG>()->set("bound_margin", Value(4));
    // The lookup throws after the margin was set to 4; Publish's destructor still installs the
    // copy, so the configuration reads 4, not 3.
    c.get("nosuch");
  }),
               Error);
  EXPECT_EQ(margin(*config.sections()), 4);
}

TEST(Configuration, FlattenMakesAFlatObjectOfItsOwn) {
  struct Case {
    const char* what;
    std::shared_ptr<CFG> cfg;
  };
  const std::vector<Case> cases = {
      {"sectioned", sectioned()},
      {"flat", flat_cfg()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Configuration config;
    config.set_sections(c.cfg);
    std::shared_ptr<CFG> flat = config.flatten();
    EXPECT_EQ(config.args(), flat);
    // A distinct object in both cases; for flat_cfg this depends on the copy in flatten.
    EXPECT_NE(flat, c.cfg);
    EXPECT_EQ(flat->get<std::int64_t>("bound_margin"), 3);
    EXPECT_TRUE(flat->has("root_dir"));
  }
}

TEST(Configuration, ReplaceArgsOnlyOverTheExpectedOne) {
  Configuration config;
  auto first = std::make_shared<CFG>();
  auto second = std::make_shared<CFG>();
  auto third = std::make_shared<CFG>();
  config.set_args(first);
  EXPECT_TRUE(config.replace_args(first, second));
  EXPECT_EQ(config.args(), second);
  // args_ is now second, not first, so the swap is refused; the three empty configurations differ
  // only by pointer.
  EXPECT_FALSE(config.replace_args(first, third));
  EXPECT_EQ(config.args(), second);
}

TEST(Configuration, ConcurrentEditsAreNotLost) {
  Configuration config;
  config.set_sections(CFG().from_string("[count]\nn = 0\n", true));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        config.edit([](CFG& c) {
          auto s = c.get("count").as<CFG>();
          s->set("n", Value(s->get<std::int64_t>("n") + 1));
        });
        // Reaching 800 (4 threads times 200 edits) requires every copy to be taken from the latest
        // configuration, which holding the lock across copy, change and publish ensures.
        EXPECT_GE(config.sections()->get("count").as<CFG>()->get<std::int64_t>("n"), 1);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(config.sections()->get("count").as<CFG>()->get<std::int64_t>("n"), 800);
}

}  // namespace
}  // namespace mylo::vistrel

/*
 * Checks default_args against a table of literal values: section and option order, the flattened
 * view, numeric kinds, that the depth bounds are copies, that calls share nothing, and that no
 * work-space options are present.
 */
#include "mylo/configs/dovrent/dovrent.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mylo/utils/tramble/values/literal.hpp"

namespace mylo::dovrent {
namespace {

using tramble::CFG;

// Every option in section then table order, with the literal text of its
// value (which tells a list from a tuple and 15.0 from 15).
const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> kExpected = {
    {"flag",
     {{"save_detect", "True"},
      {"show_detect", "False"},
      {"do_predict", "True"},
      {"wait_key", "True"},
      {"show_steps", "False"},
      {"train_mode", "False"}}},
    {"preprocess",
     {{"depth_scale_params", "[400, 600, 100, 60000]"},
      {"bound_margin", "20"},
      {"use_rgb", "True"},
      {"use_depth", "True"},
      {"depth_min", "400"},
      {"depth_max", "600"}}},
    {"path", {{"root_dir", "''"}, {"im_suffixes", "'image/*'"}, {"depth_suffixes", "'depth/*'"}}},
    {"sensor", {{"depth_size", "(480, 848)"}, {"rgb_size", "(720, 1280)"}, {"vid_fps", "15.0"}}},
    {"disp",
     {{"window_size", "(800, 1200)"},
      {"show_depth_jet", "True"},
      {"show_rgb_main", "True"},
      {"text_info_org", "(50, 50)"},
      {"text_scale", "0.8"},
      {"text_thick", "2"},
      {"text_color", "(0, 0, 255)"},
      {"text_rect", "(0, 0, 100, 100)"},
      {"text_alpha", "0.5"},
      {"up2down", "True"},
      {"text_space", "30"},
      {"line_thick", "2"},
      {"line_color", "(0, 255, 0)"},
      {"marker_size", "10"},
      {"marker_thick", "2"},
      {"marker_color", "(0, 255, 0)"},
      {"bg_color", "(0, 100, 0)"},
      {"bg_depth_diff_thres", "5"},
      {"roi_disp_size", "(150, 150)"},
      {"pad_size", "(50, 50)"}}},
};

// Walks the table section by section, comparing each section's keys and literal values in order,
// and builds the sequence expected from flatten(): 6 + 6 + 3 + 3 + 20 options give the 38 asserted
// below.
TEST(DefaultArgs, SectionsAndOptionsInTableOrderWithTheirKinds) {
  auto args = default_args();
  std::vector<std::string> sections;
  std::vector<std::pair<std::string, std::string>> flat_expected;
  for (const auto& [name, options] : kExpected) {
    sections.push_back(name);
    auto section = args->get(name).as<CFG>();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& key : section->keys()) got.emplace_back(key, to_literal(section->get(key)));
    EXPECT_EQ(got, options) << "section " << name;
    flat_expected.insert(flat_expected.end(), options.begin(), options.end());
  }
  // The root's own keys must be just the five section names, in table order.
  EXPECT_EQ(args->keys(), sections);
  EXPECT_EQ(args->section_seperated(), true);

  auto flat = args->flatten();
  // ASSERT so a wrong count stops the test before the pairwise comparison.
  ASSERT_EQ(flat->keys().size(), 38u);
  std::vector<std::pair<std::string, std::string>> flat_got;
  for (const auto& key : flat->keys()) flat_got.emplace_back(key, to_literal(flat->get(key)));
  EXPECT_EQ(flat_got, flat_expected);
}

// Checks kinds directly rather than through literal text: the three decimals are floats, depth_min
// and text_space ints, depth_scale_params a list and pad_size a tuple.
TEST(DefaultArgs, NumbersKeepTheirKind) {
  auto flat = default_args()->flatten();
  EXPECT_TRUE(flat->get("vid_fps").is_float());
  EXPECT_TRUE(flat->get("text_scale").is_float());
  EXPECT_TRUE(flat->get("text_alpha").is_float());
  EXPECT_TRUE(flat->get("depth_min").is_int());
  EXPECT_TRUE(flat->get("text_space").is_int());
  EXPECT_TRUE(flat->get("depth_scale_params").is_list());
  EXPECT_TRUE(flat->get("pad_size").is_tuple());
}

// Changes the list both element by element and by replacing it with a shorter one; neither may
// move depth_min or depth_max off 400 and 600.
TEST(DefaultArgs, WindowBoundsAreCopiesNotLinks) {
  auto pre = default_args()->get("preprocess").as<CFG>();
  pre->get("depth_scale_params")[0] = 1;
  pre->get("depth_scale_params")[1] = 2;
  pre->set("depth_scale_params", Value::list({7, 8}));
  EXPECT_EQ(to_literal(pre->get("depth_min")), "400");
  EXPECT_EQ(to_literal(pre->get("depth_max")), "600");
}

// Two calls must give distinct section objects, and edits made through the first result (growing
// and overwriting its list, clearing a flag) must show neither in the second nor in a later third
// call.
TEST(DefaultArgs, EveryCallBuildsNewSectionsAndList) {
  auto a = default_args();
  auto b = default_args();
  for (const auto& name : a->keys()) EXPECT_NE(a->get(name).as<CFG>(), b->get(name).as<CFG>());

  Value list_a = a->get("preprocess").as<CFG>()->get("depth_scale_params");
  list_a.items().push_back(1);
  list_a[2] = 0;
  a->get("flag").as<CFG>()->set("wait_key", false);
  EXPECT_EQ(to_literal(b->get("preprocess").as<CFG>()->get("depth_scale_params")), "[400, 600, 100, 60000]");
  EXPECT_EQ(b->get("flag").as<CFG>()->get("wait_key"), Value(true));
  EXPECT_EQ(to_literal(default_args()->get("preprocess").as<CFG>()->get("depth_scale_params")),
            "[400, 600, 100, 60000]");
}

// root_dir must be present in the flattened view while crop_poly and crop_rect must not.
TEST(DefaultArgs, HoldsNoWorkSpaceOptions) {
  auto flat = default_args()->flatten();
  EXPECT_TRUE(flat->has("root_dir"));
  EXPECT_FALSE(flat->has("crop_poly"));
  EXPECT_FALSE(flat->has("crop_rect"));
}

}  // namespace
}  // namespace mylo::dovrent

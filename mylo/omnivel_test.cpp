#include "mylo/omnivel.hpp"

#include <gtest/gtest.h>

#include <type_traits>

#include "mylo/utils/duskel/rgbd.hpp"
#include "mylo/utils/tramble/arrays/regression.hpp"

// Names the facade must not offer. Each stands here at global scope; an
// unqualified lookup from inside namespace mylo::omnivel_probe (which takes
// the facade with a using-directive) reaches these only when the facade has
// no name of its own that hides them.
struct Regression {};

namespace mylo::omnivel_probe {
using namespace mylo::omnivel;
static_assert(std::is_same_v<Regression, ::Regression>, "the facade must not offer Regression");
}  // namespace mylo::omnivel_probe

namespace {

namespace om = mylo::omnivel;

// Every class is the very class of its defining module.
static_assert(std::is_same_v<om::RGBD, mylo::brindle::RGBD>);
static_assert(!std::is_same_v<om::RGBD, mylo::duskel::RGBD>);
static_assert(std::is_same_v<om::Mavren, mylo::tramble::Mavren>);
static_assert(std::is_same_v<om::Tramble, mylo::tramble::Tramble>);
static_assert(std::is_same_v<om::BasDataObj, mylo::tramble::BasDataObj>);
static_assert(std::is_same_v<om::VisUtils, mylo::tramble::VisUtils>);
static_assert(std::is_same_v<om::CFG, mylo::tramble::CFG>);
static_assert(std::is_same_v<om::PolyUtils, mylo::tramble::PolyUtils>);
static_assert(std::is_same_v<om::Rect, mylo::tramble::Rect>);
static_assert(std::is_same_v<om::MaskUtils, mylo::tramble::MaskUtils>);
static_assert(std::is_same_v<om::WorkSpace, mylo::tramble::WorkSpace>);
static_assert(std::is_same_v<om::Timer, mylo::tramble::Timer>);
static_assert(std::is_same_v<om::Tolvin, mylo::tolvin::Tolvin>);
static_assert(std::is_same_v<om::DataUtils, mylo::polket::DataUtils>);
static_assert(std::is_same_v<om::JsonUtils, mylo::polket::JsonUtils>);
static_assert(std::is_same_v<om::CocoUtils, mylo::polket::CocoUtils>);
static_assert(std::is_same_v<om::Hapsel, mylo::hapsel::Hapsel>);

TEST(Omnivel, KeyCodes) {
  EXPECT_EQ(om::SPACE_KEY, 32);
  EXPECT_EQ(om::ENTER_KEY, 13);
  EXPECT_EQ(om::BACKSPACE_KEY, 8);
  EXPECT_EQ(om::ESC_KEY, 27);
  struct Case {
    std::string_view str;
    int key;
  };
  for (const Case& c : {Case{om::ESC_STR, om::ESC_KEY}, Case{om::SPACE_STR, om::SPACE_KEY},
                        Case{om::ENTER_STR, om::ENTER_KEY}}) {
    ASSERT_EQ(c.str.size(), 1u);
    EXPECT_EQ(static_cast<int>(c.str[0]), c.key);
  }
  EXPECT_EQ(om::SPACE_STR, " ");
}

TEST(Omnivel, NamesWorkThroughTheFacade) {
  using namespace mylo::omnivel;
  auto cfg = std::make_shared<CFG>();
  cfg->set("a", mylo::Value(1));
  EXPECT_EQ(cfg->get("a").as_int(), 1);
  RGBD frame;
  EXPECT_EQ(dynamic_cast<BasDataObj*>(&frame), &frame);
  EXPECT_EQ(Tramble().get_color_list(2).size(), 2u);
}

}  // namespace

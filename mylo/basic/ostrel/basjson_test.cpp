/*
 * Checks BasJson against real files inside a temporary working folder. A written annotation has an
 * exact one-line layout, and it reads back with tuples turned into lists. A later write replaces
 * the file, while a value that cannot be encoded leaves the file as it was. Missing paths and the
 * default folder list raise typed errors.
 */
#include "mylo/basic/ostrel/basjson.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace {

using mylo::Value;
using mylo::ostrel::BasJson;
using mylo::testing::ChangeDir;
using mylo::testing::read_file;
using mylo::testing::TempDir;
namespace fs = std::filesystem;

Value info() { return Value::dict({{"filename", "a.png"}, {"width", 64}, {"height", 48}, {"depth", 3}}); }

TEST(BasJsonFiles, RoundTrip) {
  TempDir tmp;
  // Relative paths below resolve inside the temporary folder while cd is alive.
  ChangeDir cd(tmp.path());
  BasJson js;
  EXPECT_EQ(js.args, nullptr);
  // A non-ASCII class name checks that the written text escapes it.
  const Value classes = Value::list({"caf\xc3\xa9", "dog"});
  const Value polys = Value::list(
      {Value::list({Value::tuple({1, 2}), Value::tuple({3, 4})}), Value::list({Value::tuple({5, 6})})});
  js.save_poly_json("a.json", info(), classes, polys, {"out", "ann"});
  const std::string text = read_file("out/ann/a.json");
  EXPECT_EQ(text,
            "{\"Info\": {\"filename\": \"a.png\", \"width\": 64, \"height\": 48, \"depth\": 3}, "
            "\"Classes\": [\"caf\\u00e9\", \"dog\"], \"Polygons\": [[[1, 2], [3, 4]], [[5, 6]]]}");
  const Value back = js.read_json("out/ann/a.json");
  EXPECT_EQ(back["Classes"], classes);
  EXPECT_TRUE(back["Polygons"][0][0].is_list()) << "tuples come back as lists";
  // Pairs come back as lists, so comparison is against a list, not the original tuple.
  EXPECT_EQ(back["Polygons"][0][1], Value::list({3, 4}));

  // Empty lists; a second write replaces the first.
  js.save_poly_json("a.json", info(), Value::list({}), Value::list({}), {"out", "ann"});
  EXPECT_NE(read_file("out/ann/a.json").find("\"Classes\": [], \"Polygons\": []"), std::string::npos);

  // A value without a JSON form leaves the existing file as it was.
  const std::string before = read_file("out/ann/a.json");
  // NaN has no JSON form, so the write throws before the file is touched.
  EXPECT_ANY_THROW(js.save_poly_json("a.json", info(), Value::list({Value(std::nan(""))}), Value::list({}),
                                     {"out", "ann"}));
  EXPECT_EQ(read_file("out/ann/a.json"), before);
}

TEST(BasJsonFiles, Failures) {
  TempDir tmp;
  ChangeDir cd(tmp.path());
  BasJson js(std::make_shared<mylo::ostrel::CFG>());
  EXPECT_NE(js.args, nullptr);
  // A path where nothing exists raises AssertionError.
  EXPECT_THROW(js.read_json("missing.json"), mylo::AssertionError);
  // The default folder list joins to the empty text: an error, no file.
  EXPECT_THROW(js.save_poly_json("a.json", info(), Value::list({}), Value::list({})),
               mylo::FileNotFoundError);
  EXPECT_FALSE(fs::exists("a.json"));
}

}  // namespace

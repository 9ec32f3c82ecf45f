/*
 * Tests the polket module: CocoUtils construction, plus JsonUtils reading and saving. Each test
 * runs in a fresh temporary folder that is also made the working folder, so relative paths resolve
 * inside it. Fixture helpers name files in that folder and write raw bytes, and info() builds the
 * image-info dict used by the save tests. The tests pin exact output text, error types and
 * messages, key order, non-ASCII escaping and folder creation.
 */
#include "mylo/utils/polket/polket.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/values/json.hpp"

namespace mylo::polket {
namespace {

namespace fs = std::filesystem;

using mylo::testing::read_file;

// Each test works in its own scratch folder, which is also the working
// folder while it runs.
class Polket : public ::testing::Test {
 protected:
  // The previous working folder is saved before switching, so TearDown can restore it.
  void SetUp() override {
    old_cwd_ = fs::current_path();
    scratch_ = std::make_unique<mylo::testing::TempDir>();
    dir_ = scratch_->path();
    fs::current_path(dir_);
  }
  // The working folder is restored before the scratch folder is released, so the folder is never
  // deleted while it is still current.
  void TearDown() override {
    fs::current_path(old_cwd_);
    scratch_.reset();
  }
  // Names a file by the scratch folder's own path rather than by the working folder, so tests can
  // check that absolute-style paths behave like relative ones.
  std::string path(const std::string& name) const { return *scratch_ / name; }
  void write_text(const std::string& name, const std::string& text) const {
    // Binary mode writes the text byte for byte with no newline translation. The stream is a
    // temporary, so it is closed at the end of the statement.
    std::ofstream(path(name), std::ios::binary) << text;
  }
  fs::path old_cwd_, dir_;
  std::unique_ptr<mylo::testing::TempDir> scratch_;
};

// Width and height are passed through unchanged, so tests can store either numbers or strings.
Value info(Value w, Value h) {
  return Value::dict({{"filename", "im.png"}, {"width", w}, {"height", h}, {"depth", 3}});
}

// ---- module set-up ---------------------------------------------------------------

TEST(PolketModule, ClassesNeedNoArguments) {
  // All three classes must be default-constructible. A default CocoUtils has nothing loaded, so
  // each accessor raises AttributeError.
  [[maybe_unused]] DataUtils data;
  [[maybe_unused]] JsonUtils json;
  const CocoUtils coco;
  EXPECT_THROW(coco.image_dict_list(), AttributeError);
  EXPECT_THROW(coco.annotation_dict_list(), AttributeError);
  EXPECT_THROW(coco.categories(), AttributeError);
  EXPECT_THROW(coco.image_inds(), AttributeError);
}

TEST_F(Polket, CocoUtilsFromFileKeepsListsAndIds) {
  write_text("coco.json", R"({"info": {}, "images": [{"id": 7, "file_name": "a.png"}, {"id": 3}],)"
                          R"( "annotations": [{"id": 1}], "categories": []})");
  CocoUtils coco("coco.json");
  // Image ids keep file order, 7 then 3, and are not sorted.
  EXPECT_EQ(coco.image_inds(), Value::list({7, 3}));
  EXPECT_EQ(coco.image_dict_list()[0]["file_name"], Value("a.png"));
  EXPECT_EQ(coco.annotation_dict_list().size(), 1u);
  EXPECT_EQ(coco.categories().size(), 0u);

  write_text("empty.json", R"({"images": [], "annotations": [], "categories": []})");
  EXPECT_EQ(CocoUtils("empty.json").image_inds(), Value::list());

  // A missing "categories" key or an image without "id" gives KeyError, while a missing file fails
  // the read_json assertion.
  write_text("no_cats.json", R"({"images": [], "annotations": []})");
  EXPECT_THROW(CocoUtils("no_cats.json"), KeyError);
  write_text("no_id.json", R"({"images": [{}], "annotations": [], "categories": []})");
  EXPECT_THROW(CocoUtils("no_id.json"), KeyError);
  EXPECT_THROW(CocoUtils("missing.json"), AssertionError);
}

// ---- JsonUtils.read_json -----------------------------------------------------------

TEST_F(Polket, ReadJsonMissingPathIsBareAssertion) {
  // Both a missing file and a none path must give an AssertionError with an empty message, and the
  // check must not create the file.
  for (const Value& p : {Value("missing.json"), Value()}) {
    try {
      JsonUtils().read_json(p);
      ADD_FAILURE();
    } catch (const AssertionError& e) {
      EXPECT_STREQ(e.what(), "");
    }
  }
  EXPECT_FALSE(fs::exists(path("missing.json")));
}

TEST_F(Polket, ReadJsonErrors) {
  fs::create_directory(path("folder"));
  // A folder passes the existence check but cannot be read as a file, so OSError. An empty file is
  // not a JSON document, so ValueError.
  EXPECT_THROW(JsonUtils().read_json("folder"), OSError);
  write_text("empty.json", "");
  EXPECT_THROW(JsonUtils().read_json("empty.json"), ValueError);
  write_text("bad.json", "{\"a\": }");
  try {
    JsonUtils().read_json(path("bad.json"));
    ADD_FAILURE();
  } catch (const ValueError& e) {
    // Column 7 is where the parser meets the closing brace in {"a": }. The message must include
    // the path as it was passed.
    EXPECT_NE(std::string(e.what()).find(path("bad.json") + ": invalid JSON at line 1, column 7"),
              std::string::npos)
        << e.what();
  }
}

TEST_F(Polket, ReadJsonAnyDocument) {
  write_text("list.json", "[1, 2.0, \"a\", null, true]");
  // Any top-level JSON value is returned, not only objects, and 2.0 stays a float so it dumps back
  // as 2.0.
  EXPECT_EQ(json_dumps(JsonUtils().read_json("list.json")), "[1, 2.0, \"a\", null, true]");
  write_text("number.json", " 42\n");
  Value n = JsonUtils().read_json(Value(path("number.json")));
  EXPECT_TRUE(n.is_int());
  EXPECT_EQ(n, Value(42));
  write_text("nested.json", R"({"b": {"z": 1, "a": 2}, "a": [{"y": 0, "x": 0}]})");
  Value d = JsonUtils().read_json("nested.json");
  // Key order follows the file at every level rather than being sorted: b before a, z before a, y
  // before x.
  EXPECT_EQ(d.as_dict().keys(), (std::vector<Value>{"b", "a"}));
  EXPECT_EQ(d["b"].as_dict().keys(), (std::vector<Value>{"z", "a"}));
  EXPECT_EQ(d["a"][0].as_dict().keys(), (std::vector<Value>{"y", "x"}));
}

// ---- JsonUtils.save_poly_json ------------------------------------------------------

TEST_F(Polket, SavePolyJsonExactText) {
  Value polys =
      Value::list({Value::list({Value::tuple({1, 2}), Value::tuple({3, 4}), Value::tuple({5, 6})})});
  // Tuples are written as JSON arrays on a single line with ", " and ": " separators.
  JsonUtils().save_poly_json("poly.json", info(640, 480), Value::list({"cup"}), polys);
  EXPECT_EQ(read_file(path("poly.json")),
            "{\"Info\": {\"filename\": \"im.png\", \"width\": 640, \"height\": 480, \"depth\": 3}, "
            "\"Classes\": [\"cup\"], \"Polygons\": [[[1, 2], [3, 4], [5, 6]]]}");

  // String values stay strings: "640" is not turned into a number.
  JsonUtils().save_poly_json("poly.json", info("640", "480"), Value::list(), Value::list());
  EXPECT_EQ(read_file(path("poly.json")),
            "{\"Info\": {\"filename\": \"im.png\", \"width\": \"640\", \"height\": \"480\", "
            "\"depth\": 3}, \"Classes\": [], \"Polygons\": []}");
}

TEST_F(Polket, SavePolyJsonNonAsciiRoundTrip) {
  Value classes = Value::list({"caf\xc3\xa9", "\xe7\x8c\xab"});
  Value polys = Value::list({Value::list({Value::tuple({1.0, 2.5})}), Value::list()});
  JsonUtils().save_poly_json(path("u.json"), info(2, 2), classes, polys);
  std::string text = read_file(path("u.json"));
  for (unsigned char c : text) ASSERT_LT(c, 0x80);
  EXPECT_NE(text.find("[\"caf\\u00e9\", \"\\u732b\"]"), std::string::npos) << text;
  EXPECT_NE(text.find("[[[1.0, 2.5]], []]"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("{\"Info\"", 0), 0u);
  EXPECT_NE(text.back(), '\n');

  Value back = JsonUtils().read_json(path("u.json"));
  EXPECT_EQ(back.as_dict().keys(), (std::vector<Value>{"Info", "Classes", "Polygons"}));
  EXPECT_EQ(back["Classes"], classes);
  EXPECT_TRUE(back["Polygons"][0][0].is_list());  // tuples come back as lists
  // The round trip keeps number kinds: 1.0 comes back as a float and a width of 2 as an int.
  EXPECT_TRUE(back["Polygons"][0][0][0].is_float());
  EXPECT_TRUE(back["Info"]["width"].is_int());
}

TEST_F(Polket, SavePolyJsonFolders) {
  JsonUtils().save_poly_json("bare.json", info(1, 1), Value::list(), Value::list());
  // A bare name creates no folder, so the scratch folder holds exactly one entry.
  EXPECT_TRUE(fs::is_regular_file(dir_ / "bare.json"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  // The doubled slash is accepted and the missing folders a, b and c are all made. The next call
  // finds a/b already present.
  JsonUtils().save_poly_json("a/b//c/p.json", info(1, 1), Value::list(), Value::list());
  EXPECT_TRUE(fs::is_regular_file(dir_ / "a/b/c/p.json"));
  JsonUtils().save_poly_json(path("a/b/q.json"), info(1, 1), Value::list(), Value::list());
  EXPECT_TRUE(fs::is_regular_file(dir_ / "a/b/q.json"));

  // A file where a folder is needed.
  EXPECT_THROW(JsonUtils().save_poly_json("bare.json/x/p.json", info(1, 1), Value::list(), Value::list()),
               OSError);
}

TEST_F(Polket, SavePolyJsonRefusesArrayAndKeepsOldFile) {
  JsonUtils().save_poly_json("p.json", info(1, 1), Value::list({"a"}), Value::list());
  const std::string before = read_file(path("p.json"));
  Value polys = Value::list({cv::Mat(cv::Mat::zeros(3, 2, CV_32S))});
  // A matrix has no JSON form, so the save fails with TypeError before the file is opened, and the
  // earlier content must survive unchanged.
  EXPECT_THROW(JsonUtils().save_poly_json("p.json", info(1, 1), Value::list({"b"}), polys), TypeError);
  EXPECT_EQ(read_file(path("p.json")), before);
}

}  // namespace
}  // namespace mylo::polket

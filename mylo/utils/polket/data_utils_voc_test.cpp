/*
 * Tests the Pascal VOC functions of DataUtils and voc_annotation_text against exact file text,
 * values read back, error types and the state of the disk. Each test runs in its own scratch
 * folder, which is also the working folder, so relative paths land there. Expected files are built
 * from kHead, the object helper and a closing tag. The groups cover writing, reading, combining
 * and fixing, the split lists, and drawing boxes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/polket/data_utils.hpp"
#include "mylo/utils/polket/voc_annotation.hpp"

namespace mylo::polket {
namespace {

namespace fs = std::filesystem;
using mylo::testing::read_file;

// Each test works in its own scratch folder, which is also the working folder.
class Voc : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the scratch folder exists before cwd_ enters it;
  // cwd_ is destroyed before tmp_.
  Voc() : cwd_(tmp_.path()) {}
  // Absolute path of a scratch-relative name, for checks that must not depend on the working
  // folder.
  std::string path(const std::string& rel) const { return tmp_ / rel; }
  std::string write(const std::string& rel, const std::string& text) const { return tmp_.write(rel, text); }

  mylo::testing::TempDir tmp_;
  mylo::testing::ChangeDir cwd_;
  DataUtils data_;
};

// Image info with keys in the order they are written; every default can be replaced by a value of
// any type, for error cases.
Value info(Value filename = "im.png", Value w = 640, Value h = 480, Value d = 3) {
  return Value::dict({{"filename", filename}, {"width", w}, {"height", h}, {"depth", d}});
}

// A four-item box whose items may be any Value: ints, floats, strings or none.
Value box(Value a, Value b, Value c, Value d) { return Value::tuple({a, b, c, d}); }

// A rows x cols array of the given elements.
template <class T>
Value array(int rows, int cols, std::initializer_list<T> elements) {
  // Mat_ wraps the list's storage without copying and never writes it, so const_cast is needed
  // only for the constructor. clone copies the data, so the Value outlives the initializer list.
  return Value(cv::Mat(cv::Mat_<T>(rows, cols, const_cast<T*>(std::data(elements))).clone()));
}

// Head that every written file begins with, up to the first object.
const std::string kHead =
    "<annotation><folder>TORVA 2019</folder><filename>im.png</filename>"
    "<source><database>ARBO DB</database><annotation>ARBO 2019</annotation></source>"
    "<size><width>640</width><height>480</height><depth>3</depth></size>"
    "<segmented>0</segmented>";

// The name element is passed whole, so tests can give either the usual form or the empty form.
std::string object(const std::string& name, const std::string& x0, const std::string& y0,
                   const std::string& x1, const std::string& y1) {
  return "<object>" + name + "<difficult>0</difficult><bndbox><xmin>" + x0 + "</xmin><ymin>" + y0 +
         "</ymin><xmax>" + x1 + "</xmax><ymax>" + y1 + "</ymax></bndbox></object>";
}

// ---- writing -------------------------------------------------------------------

TEST_F(Voc, WritesTheExactText) {
  // Integers are written as integers, floats as their shortest decimal text.
  data_.save_VOC_annotation("a.xml", info(), Value::list({"cat", "dog"}),
                            Value::list({box(1, 2, 3, 4), Value::list({10.7, 20.2, 30.5, 40.9})}));
  EXPECT_EQ(read_file(path("a.xml")), kHead + object("<name>cat</name>", "1", "2", "3", "4") +
                                          object("<name>dog</name>", "10.7", "20.2", "30.5", "40.9") +
                                          "</annotation>");
}

TEST_F(Voc, DecimalTextOfSizesAndBoxValues) {
  struct Case {
    Value value;
    std::string text;
  };
  // Ints and strings are written as given, and strings keep their spaces. Floats always show a
  // decimal point or exponent (640.0, 1e+16), and a BigInt whose first field is true is written
  // with a minus sign.
  const std::vector<Case> cases = {
      {640, "640"},
      {"640", "640"},
      {640.0, "640.0"},
      {12.5, "12.5"},
      {-3.7, "-3.7"},
      {1e16, "1e+16"},
      {Value(BigInt{true, "123456789012345678901234567890"}), "-123456789012345678901234567890"},
      {" 7 ", " 7 "},
  };
  for (const Case& c : cases) {
    std::string text = voc_annotation_text(info("im.png", c.value), Value::list({"a"}),
                                           Value::list({box(c.value, 0, 0, 0)}));
    EXPECT_NE(text.find("<width>" + c.text + "</width>"), std::string::npos) << c.text;
    EXPECT_NE(text.find("<xmin>" + c.text + "</xmin>"), std::string::npos) << c.text;
  }
  // An integer width and its text give the same file.
  EXPECT_EQ(voc_annotation_text(info("im.png", 640), Value::list(), Value::list()),
            voc_annotation_text(info("im.png", "640"), Value::list(), Value::list()));
}

TEST_F(Voc, BoxesAsArraysAndLongBoxes) {
  const std::string expected = kHead + object("<name>a</name>", "1", "2", "3", "4") + "</annotation>";
  // Only the first four values of a box are written, whether it is a list or a one-row or
  // one-column array.
  std::vector<Value> boxes = {
      Value::list({1, 2, 3, 4, 5}),             // a fifth value is ignored
      array<int>(1, 4, {1, 2, 3, 4}),           // one row
      array<std::uint8_t>(4, 1, {1, 2, 3, 4}),  // one column
  };
  for (const Value& b : boxes)
    EXPECT_EQ(voc_annotation_text(info(), Value::list({"a"}), Value::list({b})), expected);

  // Float arrays keep the shortest text of their own precision.
  EXPECT_EQ(
      voc_annotation_text(info(), Value::list({"a"}), Value::list({array<float>(1, 4, {10.7f, 2, 3.5f, 4})})),
      kHead + object("<name>a</name>", "10.7", "2.0", "3.5", "4.0") + "</annotation>");
  // A two-dimensional array holds one box per row.
  EXPECT_EQ(
      voc_annotation_text(info(), Value::list({"a", "b"}), array<double>(2, 4, {1, 2, 3, 4, 5.5, 6, 7, 8})),
      kHead + object("<name>a</name>", "1.0", "2.0", "3.0", "4.0") +
          object("<name>b</name>", "5.5", "6.0", "7.0", "8.0") + "</annotation>");
}

// Names and boxes are paired up to the shorter of the two, and either may be a tuple.
TEST_F(Voc, PairsEndWithTheShorterList) {
  const Value two_boxes = Value::list({box(1, 2, 3, 4), box(5, 6, 7, 8)});
  const std::string two = kHead + object("<name>a</name>", "1", "2", "3", "4") +
                          object("<name>b</name>", "5", "6", "7", "8") + "</annotation>";
  EXPECT_EQ(voc_annotation_text(info(), Value::list({"a", "b", "c"}), two_boxes), two);
  EXPECT_EQ(voc_annotation_text(info(), Value::tuple({"a", "b"}),
                                Value::list({box(1, 2, 3, 4), box(5, 6, 7, 8), box(9, 9, 9, 9)})),
            two);

  // With no objects the file is the head and the closing tag, and reads back as empty lists.
  data_.save_VOC_annotation("empty.xml", info(), Value::list(), Value::list());
  EXPECT_EQ(read_file(path("empty.xml")), kHead + "</annotation>");
  Value ann = data_.extract_VOC_annotation("empty.xml");
  EXPECT_EQ(ann["boxes"], Value::list());
  EXPECT_EQ(ann["classes"], Value::list());
}

TEST_F(Voc, EscapesTextsAndReadsThemBack) {
  // Markup characters, non-ASCII text, an empty string and none, one each, with a nameless file.
  const Value names = Value::list({"a&b<c>d\"e'", "caf\xc3\xa9 \xf0\x9f\x98\x80", "", Value()});
  const Value boxes = Value::list({box(0, 0, 1, 1), box(0, 0, 1, 1), box(0, 0, 1, 1), box(0, 0, 1, 1)});
  data_.save_VOC_annotation("e.xml", info(Value()), names, boxes);
  const std::string text = read_file(path("e.xml"));
  // A none file name is written as an empty element.
  EXPECT_NE(text.find("<filename /><source>"), std::string::npos);
  // Only &, < and > are escaped in element text; quotes stay as they are.
  EXPECT_NE(text.find("<name>a&amp;b&lt;c&gt;d\"e'</name>"), std::string::npos);
  // Non-ASCII characters become numeric character references, so the file is pure ASCII.
  EXPECT_NE(text.find("<name>caf&#233; &#128512;</name>"), std::string::npos);
  // An empty name and a none name both become an empty element.
  EXPECT_NE(text.find("<object><name /><difficult>"), std::string::npos);
  for (unsigned char c : text) EXPECT_LT(c, 0x80);

  Value ann = data_.extract_VOC_annotation("e.xml");
  // Escapes and references read back as the original text, but both empty names read back as none.
  EXPECT_EQ(ann["classes"], Value::list({"a&b<c>d\"e'", "caf\xc3\xa9 \xf0\x9f\x98\x80", Value(), Value()}));
  EXPECT_TRUE(ann["im_info"]["filename"].is_none());
}

// Each bad argument throws its own error type, and the nested folder is never created.
TEST_F(Voc, WriteErrorsLeaveTheDiskUntouched) {
  struct Case {
    const char* what;
    Value im_info, classes, boxes;
    enum { Key, Index, Type, Val } error;
  };
  // Removing "depth" gives the missing-key case.
  Value no_depth = info();
  no_depth.as_dict().erase("depth");
  const std::vector<Case> cases = {
      {"missing depth", no_depth, Value::list(), Value::list(), Case::Key},
      {"three-value box", info(), Value::list({"a"}), Value::list({Value::list({1, 2, 3})}), Case::Index},
      {"short array box", info(), Value::list({"a"}), Value::list({array<int>(1, 3, {1, 2, 3})}),
       Case::Index},
      {"integer class name", info(), Value::list({1}), Value::list({box(1, 2, 3, 4)}), Case::Type},
      {"integer file name", info(7), Value::list(), Value::list(), Case::Type},
      {"size of none", info("im.png", Value()), Value::list(), Value::list(), Case::Type},
      {"control character", info(), Value::list({"a\x01"}), Value::list({box(1, 2, 3, 4)}), Case::Val},
      {"invalid UTF-8", info("\xff"), Value::list(), Value::list(), Case::Val},
  };
  for (const Case& c : cases) {
    auto call = [&] { data_.save_VOC_annotation("sub/dir/a.xml", c.im_info, c.classes, c.boxes); };
    switch (c.error) {
      case Case::Key:
        EXPECT_THROW(call(), KeyError) << c.what;
        break;
      case Case::Index:
        EXPECT_THROW(call(), IndexError) << c.what;
        break;
      case Case::Type:
        EXPECT_THROW(call(), TypeError) << c.what;
        break;
      case Case::Val:
        EXPECT_THROW(call(), ValueError) << c.what;
        break;
    }
    // No "sub" folder proves the check runs before the folders are made.
    EXPECT_FALSE(fs::exists(path("sub"))) << c.what;
  }
}

TEST_F(Voc, WritesIntoNewFoldersTheWorkingFolderAndOverExistingFiles) {
  // Missing folders along the path are created.
  data_.save_VOC_annotation("x/y/z/a.xml", info(), Value::list(), Value::list());
  EXPECT_EQ(read_file(path("x/y/z/a.xml")), kHead + "</annotation>");

  // A 5000-byte file is replaced in full, leaving none of its old bytes.
  write("b.xml", std::string(5000, 'x'));
  data_.save_VOC_annotation("b.xml", info(), Value::list(), Value::list());
  EXPECT_EQ(read_file(path("b.xml")), kHead + "</annotation>");
  // Only "x" and "b.xml" remain, so no scratch file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp_.path()), fs::directory_iterator()), 2);

  write("file", "");
  // A regular file where a folder is needed gives OSError.
  EXPECT_THROW(data_.save_VOC_annotation("file/a.xml", info(), Value::list(), Value::list()), OSError);
}

// ---- reading -------------------------------------------------------------------

TEST_F(Voc, ReadsBackWhatWasWritten) {
  // The width is given as text and an extra key is added; reading returns integers, and the extra
  // key is dropped.
  Value in = info("pic.jpg", "640", 480, 3);
  in.as_dict().set("extra", "ignored");
  data_.save_VOC_annotation("r.xml", in, Value::list({"cat", "dog"}),
                            Value::list({Value::list({10.7, 20.2, 30.5, 40.9}), box(-3.7, 0, 12.0, 5)}));
  // Box values are cut toward zero: 10.7 gives 10 and -3.7 gives -3.
  Value ann = data_.extract_VOC_annotation("r.xml");
  EXPECT_EQ(ann, Value::dict({{"im_info", info("pic.jpg", 640, 480, 3)},
                              {"boxes", Value::list({box(10, 20, 30, 40), box(-3, 0, 12, 5)})},
                              {"classes", Value::list({"cat", "dog"})}}));
  // Keys come back in a fixed order, boxes as tuples of ints.
  EXPECT_EQ(ann.as_dict().keys(), (std::vector<Value>{"im_info", "boxes", "classes"}));
  EXPECT_EQ(ann["im_info"].as_dict().keys(), (std::vector<Value>{"filename", "width", "height", "depth"}));
  EXPECT_TRUE(ann["boxes"][0].is_tuple());
  EXPECT_TRUE(ann["boxes"][0][0].is_int());
}

// Layout from another tool: a declaration, attributes, indentation and extra elements.
TEST_F(Voc, ReadsFilesFromOtherTools) {
  write("voc.xml", R"(<?xml version="1.0" encoding="utf-8"?>
<annotation verified="no">
  <folder>VOC2007</folder>
  <filename>000005.jpg</filename>
  <filename>second.jpg</filename>
  <size>
    <width> 500 </width>
    <height>+375</height>
    <depth>3</depth>
  </size>
  <segmented>0</segmented>
  <object>
    <name>chair</name>
    <name>ignored</name>
    <pose>Rear</pose>
    <truncated>0</truncated>
    <difficult>1</difficult>
    <bndbox>
      <xmin>263</xmin>
      <ymin>211</ymin>
      <xmax>324.9</xmax>
      <ymax>339</ymax>
    </bndbox>
    <part><name>leg</name><bndbox><xmin>1</xmin><ymin>1</ymin><xmax>2</xmax><ymax>2</ymax></bndbox></part>
  </object>
  <group><object><name>deep</name></object></group>
  <object><name>t<!-- note -->able<![CDATA[ & more]]><b/>after</name>
    <bndbox><xmin>1e1</xmin><ymin>.5</ymin><xmax>-0.5</xmax><ymax>7.</ymax></bndbox></object>
</annotation>
)");
  // The first filename and the first name of an object are used. Sizes may carry spaces or a plus
  // sign. Names under part elements and objects nested in other elements are ignored. A name joins
  // its text and CDATA up to its first child element, without comments.
  Value ann = data_.extract_VOC_annotation("voc.xml");
  EXPECT_EQ(ann["im_info"], info("000005.jpg", 500, 375, 3));
  EXPECT_EQ(ann["classes"], Value::list({"chair", "table & more"}));
  // 1e1 gives 10, .5 and -0.5 give 0, 7. gives 7, and 324.9 gives 324.
  EXPECT_EQ(ann["boxes"], Value::list({box(263, 211, 324, 339), box(10, 0, 0, 7)}));
}

// Box numbers are decimal texts with optional sign, point and exponent, cut toward zero; values
// beyond 64 bits come back as BigInt.
TEST_F(Voc, NumberTexts) {
  struct Case {
    std::string text;
    Value value;  // none: a ValueError
  };
  // Hex, commas, inf, nan, inner spaces, a bare point or exponent, and a value past the double
  // range (1e400) are refused, while a tiny value reads as 0.
  const std::vector<Case> cases = {
      {"12.9", 12},
      {"-3.7", -3},
      {" 12.0\n", 12},
      {"+4", 4},
      {"1E2", 100},
      {"-0.5", 0},
      {"1e-400", 0},
      {"0.0001e-999999999999", 0},
      {"1e20", Value(BigInt{false, "100000000000000000000"})},
      {"-9223372036854775808", Value(BigInt{true, "9223372036854775808"})},
      {"abc", Value()},
      {"1,5", Value()},
      {"0x10", Value()},
      {"1e", Value()},
      {".", Value()},
      {"inf", Value()},
      {"nan", Value()},
      {"1e400", Value()},
      {"10e999999999999", Value()},
      {"1 2", Value()},
  };
  for (const Case& c : cases) {
    write("n.xml",
          "<a><filename>f</filename><size><width>1</width><height>1</height><depth>1</depth>"
          "</size><object><name>x</name><bndbox><xmin>" +
              c.text + "</xmin><ymin>0</ymin><xmax>0</xmax><ymax>0</ymax></bndbox></object></a>");
    if (c.value.is_none()) {
      EXPECT_THROW(data_.extract_VOC_annotation("n.xml"), ValueError) << c.text;
    } else {
      EXPECT_EQ(data_.extract_VOC_annotation("n.xml")["boxes"][0][0], c.value) << c.text;
    }
  }
}

// Malformed XML is a ValueError, a missing element an IndexError, and an empty number a TypeError.
// Sizes must be integer text, so 640.0 is refused even though boxes accept it.
TEST_F(Voc, ReadErrors) {
  const std::string size = "<size><width>1</width><height>1</height><depth>1</depth></size>";
  struct Case {
    std::string text;
    enum { Val, Index, Type } error;
  };
  const std::vector<Case> cases = {
      {"", Case::Val},
      {"<annotation>", Case::Val},
      {"<a></b>", Case::Val},
      {"<a/><b/>", Case::Val},
      {"<a/>junk", Case::Val},
      {"<a><filename>f</filename><size><width>640.0</width><height>1</height><depth>1</depth>"
       "</size></a>",
       Case::Val},
      {"<a><filename>\xff</filename>" + size + "</a>", Case::Val},
      {"<a>" + size + "</a>", Case::Index},
      {"<a><filename>f</filename></a>", Case::Index},
      {"<a><filename>f</filename><size><width>1</width><depth>1</depth></size></a>", Case::Index},
      {"<a><filename>f</filename>" + size + "<object><bndbox/></object></a>", Case::Index},
      {"<a><filename>f</filename>" + size + "<object><name/></object></a>", Case::Index},
      {"<a><filename>f</filename>" + size +
           "<object><name/><bndbox><xmin>1</xmin><xmax>1</xmax><ymin>1</ymin></bndbox></object></"
           "a>",
       Case::Index},
      {"<a><filename>f</filename><size><width/><height>1</height><depth>1</depth></size></a>", Case::Type},
      {"<a><filename>f</filename>" + size +
           "<object><name/><bndbox><xmin>1</xmin><xmax>1</xmax><ymin></ymin><ymax>1</ymax>"
           "</bndbox></object></a>",
       Case::Type},
  };
  for (const Case& c : cases) {
    write("bad.xml", c.text);
    auto call = [&] { data_.extract_VOC_annotation("bad.xml"); };
    switch (c.error) {
      case Case::Val:
        EXPECT_THROW(call(), ValueError) << c.text;
        break;
      case Case::Index:
        EXPECT_THROW(call(), IndexError) << c.text;
        break;
      case Case::Type:
        EXPECT_THROW(call(), TypeError) << c.text;
        break;
    }
  }
  // A missing file and a folder given as the file raise OS errors.
  EXPECT_THROW(data_.extract_VOC_annotation("missing.xml"), FileNotFoundError);
  EXPECT_THROW(data_.extract_VOC_annotation(tmp_.path()), OSError);

  write("bad.xml", "<annotation>\n  <size>\n</annotation>");
  try {
    data_.extract_VOC_annotation("bad.xml");
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    // The message starts with the path given, so the failing file is named.
    EXPECT_NE(std::string(e.what()).find("bad.xml: not well-formed XML"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
  }
}

// A document type declaration with internal and external entities.
TEST_F(Voc, LoadsNoDtdAndExpandsNoEntity) {
  // Recursive ("billion laughs") and external entities are declared and used;
  // the reader neither expands nor fetches them.
  write("secret.txt", "SECRET");
  write("dtd.xml",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE annotation SYSTEM \"missing.dtd\" [\n"
        "  <!ENTITY lol \"lol\">\n"
        "  <!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
        "  <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
        "  <!ENTITY self \"&self;\">\n"
        "  <!ENTITY xxe SYSTEM \"file://" +
            path("secret.txt") +
            "\">\n"
            "]>\n<annotation><filename>&xxe;</filename>"
            "<size><width>1</width><height>2</height><depth>3</depth></size>"
            "<object><name>&lol3;&self;&amp;&#233;</name><bndbox><xmin>1</xmin><ymin>2</ymin>"
            "<xmax>3</xmax><ymax>4</ymax></bndbox></object></annotation>");
  // Reading does not fail, and the file beside it is not read in.
  Value ann = data_.extract_VOC_annotation("dtd.xml");
  // Entity references stay as literal text.
  EXPECT_EQ(ann["im_info"]["filename"], Value("&xxe;"));
  // Only the predefined &amp; and numeric character references are replaced.
  EXPECT_EQ(ann["classes"], Value::list({"&lol3;&self;&\xc3\xa9"}));
  EXPECT_EQ(ann["boxes"], Value::list({box(1, 2, 3, 4)}));
}

// ---- editing -------------------------------------------------------------------

TEST_F(Voc, CombineJoinsObjectsUnderTheFirstImage) {
  // 2.5 is stored as its text and read back as 2.
  data_.save_VOC_annotation("a.xml", info("a.png", 10, 20, 3), Value::list({"x", "y", "z"}),
                            Value::list({box(1, 1, 2, 2), box(2.5, 2, 3, 3), box(3, 3, 4, 4)}));
  data_.save_VOC_annotation("b.xml", info("b.png", 99, 99, 1), Value::list({"v", "w"}),
                            Value::list({box(5, 5, 6, 6), box(6, 6, 7, 7)}));
  data_.save_VOC_annotation("none.xml", info("n.png"), Value::list(), Value::list());

  // Objects are appended after those of the first file, under the first file's image info.
  data_.combine_VOC_annotation("a.xml", "b.xml", "out/c.xml");
  Value c = data_.extract_VOC_annotation("out/c.xml");
  EXPECT_EQ(c["im_info"], info("a.png", 10, 20, 3));
  EXPECT_EQ(c["classes"], Value::list({"x", "y", "z", "v", "w"}));
  EXPECT_EQ(c["boxes"], Value::list({box(1, 1, 2, 2), box(2, 2, 3, 3), box(3, 3, 4, 4), box(5, 5, 6, 6),
                                     box(6, 6, 7, 7)}));

  // The output may be one of the inputs.
  data_.combine_VOC_annotation("a.xml", "none.xml", "a.xml");
  EXPECT_EQ(data_.extract_VOC_annotation("a.xml"),
            Value::dict({{"im_info", info("a.png", 10, 20, 3)},
                         {"boxes", Value::list({box(1, 1, 2, 2), box(2, 2, 3, 3), box(3, 3, 4, 4)})},
                         {"classes", Value::list({"x", "y", "z"})}}));

  // A missing input stops the call before the output is written.
  EXPECT_THROW(data_.combine_VOC_annotation("a.xml", "missing.xml", "d.xml"), FileNotFoundError);
  EXPECT_FALSE(fs::exists(path("d.xml")));
}

TEST_F(Voc, FixRenamesThenFilters) {
  const Value names = Value::list({"cat", "kitty", "dog", "car", "bus"});
  const Value boxes =
      Value::list({box(0, 0, 1, 1), box(1, 1, 2, 2), box(2, 2, 3, 3), box(3, 3, 4, 4), box(4, 4, 5, 5)});
  data_.save_VOC_annotation("in.xml", info(), names, boxes);
  // Runs the fix from in.xml to out.xml, checks the image info is kept, and returns the names and
  // boxes read back. Kept objects stay in file order, so filtering by (dog, cat) yields cat before
  // dog.
  auto fixed = [&](Value classes, Value old_classes, Value new_classes) {
    data_.fix_VOC_annotation("in.xml", "out.xml", classes, old_classes, new_classes);
    Value ann = data_.extract_VOC_annotation("out.xml");
    EXPECT_EQ(ann["im_info"], info());
    return Value::list({ann["classes"], ann["boxes"]});
  };
  // Only filtering.
  EXPECT_EQ(fixed(Value::list({"dog", "cat"}), Value::list(), Value::list()),
            Value::list({Value::list({"cat", "dog"}), Value::list({box(0, 0, 1, 1), box(2, 2, 3, 3)})}));
  // "kitty" becomes "cat" (first position of a repeated old name), "cat"
  // becomes "feline" and is dropped, and "car" becomes "cat" once, not
  // "feline".
  EXPECT_EQ(fixed(Value::list({"cat", "bus"}), Value::list({"kitty", "cat", "kitty", "car"}),
                  Value::list({"cat", "feline", "x", "cat"})),
            Value::list({Value::list({"cat", "cat", "bus"}),
                         Value::list({box(1, 1, 2, 2), box(3, 3, 4, 4), box(4, 4, 5, 5)})}));
  // No match writes a file without objects.
  EXPECT_EQ(fixed(Value::list({"zebra"}), Value::list(), Value::list()),
            Value::list({Value::list(), Value::list()}));

  // A name beyond the end of new_classes: an index error, nothing written.
  EXPECT_THROW(data_.fix_VOC_annotation("in.xml", "never.xml", Value::list({"cat"}),
                                        Value::list({"x", "dog"}), Value::list({"y"})),
               IndexError);
  // The index error comes before saving, so no file appears.
  EXPECT_FALSE(fs::exists(path("never.xml")));

  // In place.
  data_.fix_VOC_annotation("in.xml", "in.xml", Value::list({"bus"}), Value::list(), Value::list());
  EXPECT_EQ(data_.extract_VOC_annotation("in.xml")["classes"], Value::list({"bus"}));
}

// ---- split lists -----------------------------------------------------------------

TEST_F(Voc, SplitListsFollowTheListingOrder) {
  // Stems with several dots, a file without extension, two files sharing a stem, and a hidden
  // file.
  const std::vector<std::string> files = {"a.jpg", "b.png", "c.tar.gz", "noext",
                                          "e.jpg", "e.png", "g.jpg",    ".hidden.jpg"};
  for (const auto& f : files) write("voc/JPEGImages/" + f, "");
  // A folder is listed like an image, with stem "sub".
  fs::create_directory(path("voc/JPEGImages/sub.d"));
  // An existing list is replaced, not appended to.
  write("voc/train.txt", "old content\n");

  // The expected lists are rebuilt below in the same unsorted listing order.
  data_.get_VOC_train_layout("voc");

  std::vector<std::string> stems;  // in the file system's listing order
  for (const auto& e : fs::directory_iterator(path("voc/JPEGImages"))) {
    std::string name = e.path().filename().string();
    if (name[0] == '.') continue;
    // The stem ends at the last dot, as path_splitext does.
    stems.push_back(name.substr(0, name.rfind('.') == std::string::npos ? name.size() : name.rfind('.')));
  }
  // Seven visible files and one folder; the hidden file is left out.
  ASSERT_EQ(stems.size(), 8u);
  std::string train, val, trainval, test;
  for (std::size_t j = 0; j < stems.size(); ++j) {
    std::string line = stems[j] + "\n";
    if (j % 5 < 3)
      train += line, trainval += line;
    else if (j % 5 == 3)
      val += line, trainval += line;
    else
      test += line;
  }
  EXPECT_EQ(read_file(path("voc/train.txt")), train);
  EXPECT_EQ(read_file(path("voc/val.txt")), val);
  EXPECT_EQ(read_file(path("voc/trainval.txt")), trainval);
  EXPECT_EQ(read_file(path("voc/test.txt")), test);
  // Positions 0-2 and 5-7 train, 3 val, 4 test.
  EXPECT_EQ(std::count(train.begin(), train.end(), '\n'), 6);
  EXPECT_EQ(std::count(test.begin(), test.end(), '\n'), 1);
  for (const char* stem : {"a", "b", "c.tar", "noext", "e", "g", "sub"})
    EXPECT_NE((train + val + test).find(std::string(stem) + "\n"), std::string::npos) << stem;
  // Both images with the stem "e" are listed.
  EXPECT_EQ(std::count(stems.begin(), stems.end(), "e"), 2);
  const std::string all = "\n" + train + val + test;
  EXPECT_NE(all.find("\ne\n"), all.rfind("\ne\n"));
  EXPECT_EQ(trainval.find("hidden"), std::string::npos);
}

TEST_F(Voc, SplitListsOfEmptyOrMissingFoldersAndMissingRoot) {
  // A root without JPEGImages and one with an empty JPEGImages both get four empty lists.
  fs::create_directory(path("bare"));
  fs::create_directories(path("empty/JPEGImages"));
  for (const char* root : {"bare", "empty"}) {
    data_.get_VOC_train_layout(root);
    for (const char* f : {"train.txt", "val.txt", "trainval.txt", "test.txt"}) {
      ASSERT_TRUE(fs::exists(path(std::string(root) + "/" + f))) << root << f;
      EXPECT_EQ(read_file(path(std::string(root) + "/" + f)), "") << root << f;
    }
  }
  // A missing root fails, and it is not created.
  EXPECT_THROW(data_.get_VOC_train_layout("missing"), FileNotFoundError);
  EXPECT_FALSE(fs::exists(path("missing")));
}

// ---- view ------------------------------------------------------------------------

TEST_F(Voc, ViewDrawsBoxesAndLabelsOnACopy) {
  // Two boxes, the second near the top of the image.
  data_.save_VOC_annotation("v.xml", info(), Value::list({"cat", "top"}),
                            Value::list({box(20, 40, 60, 80), box(5, 2, 30, 30)}));
  cv::Mat im(100, 120, CV_8UC3, cv::Scalar(0, 0, 0));
  const cv::Mat before = im.clone();
  cv::Mat out = data_.visualize_VOC_annotation("v.xml", im);

  // The drawing goes onto a copy, so the input keeps its pixels.
  EXPECT_EQ(cv::norm(im, before, cv::NORM_INF), 0.0);  // the input is unchanged
  EXPECT_EQ(out.size(), im.size());
  EXPECT_EQ(out.type(), im.type());
  // Pixel (row 60, column 20) lies on the left edge of the box (20, 40, 60, 80).
  EXPECT_EQ(out.at<cv::Vec3b>(60, 20), cv::Vec3b(0, 255, 0));  // left edge of the first box
  // The inside of the box is not filled.
  EXPECT_EQ(out.at<cv::Vec3b>(60, 40), cv::Vec3b(0, 0, 0));    // inside it
  // The label sits above the box: some pixel of rows 20..35 holds the label colour.
  cv::Mat label_band = out(cv::Range(20, 36), cv::Range(20, 120));
  cv::Mat blue;
  // Label pixels are (255, 0, 0) in blue-green-red order.
  cv::inRange(label_band, cv::Scalar(255, 0, 0), cv::Scalar(255, 0, 0), blue);
  EXPECT_GT(cv::countNonZero(blue), 0);

  // Drawing the same picture from an image file, which takes precedence over `im`.
  ASSERT_TRUE(cv::imwrite(path("im.png"), before));
  cv::Mat other(10, 10, CV_8UC3, cv::Scalar(1, 2, 3));
  // PNG is lossless, so the image read from file draws the same picture; the 10 x 10 `other` is
  // ignored.
  cv::Mat from_file = data_.visualize_VOC_annotation("v.xml", other, path("im.png"));
  EXPECT_EQ(cv::norm(from_file, out, cv::NORM_INF), 0.0);
}

TEST_F(Voc, ViewWithoutObjectsAndFailures) {
  data_.save_VOC_annotation("none.xml", info(), Value::list(), Value::list());
  cv::Mat im(8, 8, CV_8UC3, cv::Scalar(9, 8, 7));
  cv::Mat out = data_.visualize_VOC_annotation("none.xml", im);
  // Without objects the result equals the input but is a separate copy.
  EXPECT_EQ(cv::norm(out, im, cv::NORM_INF), 0.0);
  EXPECT_NE(out.data, im.data);

  // Giving neither an image nor a path fails the assertion.
  EXPECT_THROW(data_.visualize_VOC_annotation("none.xml"), AssertionError);
  EXPECT_THROW(data_.visualize_VOC_annotation("none.xml", std::nullopt, path("nope.png")), FileNotFoundError);
  write("text.png", "not an image");
  EXPECT_THROW(data_.visualize_VOC_annotation("none.xml", std::nullopt, path("text.png")), ValueError);
  EXPECT_THROW(data_.visualize_VOC_annotation("missing.xml", im), FileNotFoundError);
  // An empty image is refused after the annotation is read.
  EXPECT_THROW(data_.visualize_VOC_annotation("none.xml", cv::Mat()), ValueError);

  // Extreme coordinates and an object without a name draw without failing.
  data_.save_VOC_annotation(
      "far.xml", info(), Value::list({Value(), "far"}),
      Value::list({box(-2147483000, 2, 2147483000, 2147483000), box(2147483000, -2147483000, -5, 3)}));
  EXPECT_NO_THROW(data_.visualize_VOC_annotation("far.xml", im));
}

}  // namespace
}  // namespace mylo::polket

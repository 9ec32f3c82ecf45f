/*
 * Tests FieldTable on a BasDataObj subclass with an integer, an optional number and a flag. Fields
 * are set and read by name, and unknown names fall through to the object's attributes. A refused
 * value raises TypeError with its message and leaves the member untouched.
 */
#include "mylo/utils/tramble/values/field_table.hpp"

#include <gtest/gtest.h>

namespace mylo::tramble {
namespace {

struct Sample : BasDataObj {
  std::int64_t count = 1;
  std::optional<double> scale;
  bool on = false;
};

const FieldTable<Sample, 3>& sample_fields() {
  using namespace field_codec;
  // A function-local static, built once on first call and shared by every test.
  static const FieldTable<Sample, 3> table{
      "Sample",
      {{member_field<&Sample::count, Int>("count"), member_field<&Sample::scale, Optional<Number>>("scale"),
        member_field<&Sample::on, Flag>("on")}}};
  return table;
}

TEST(FieldTable, FieldsByNameThenAttributes) {
  Sample s;
  const auto& t = sample_fields();
  t.set(s, "count", Value(5));
  // Number accepts an int and converts it to double, so scale holds 2.0 and get returns a float
  // value.
  t.set(s, "scale", Value(2));
  t.set(s, "extra", Value("x"));
  EXPECT_EQ(s.count, 5);
  EXPECT_EQ(s.scale, 2.0);
  EXPECT_TRUE(t.has(s, "on") && t.has(s, "extra") && !t.has(s, "missing"));
  EXPECT_EQ(t.get(s, "scale"), Value(2.0));
  // todict gives the table fields in table order, then the attribute added by name.
  EXPECT_EQ(t.todict(s).as_dict().keys(),
            (std::vector<Value>{Value("count"), Value("scale"), Value("on"), Value("extra")}));
  t.set(s, "scale", Value());
  EXPECT_FALSE(s.scale);
  // A name that is neither in the table nor among the attributes goes to BasDataObj::get, which is
  // expected to raise AttributeError.
  EXPECT_THROW(t.get(s, "missing"), AttributeError);
}

TEST(FieldTable, ARefusedValueChangesNothing) {
  Sample s;
  const auto& t = sample_fields();
  struct Case {
    const char* name;
    Value value;
    const char* message;
  };
  for (const Case& c : {Case{"count", Value(1.5), "Sample.count must be an integer, not float"},
                        Case{"scale", Value("x"), "Sample.scale must be a number or None, not str"},
                        Case{"on", Value::list(), "Sample.on must be a bool, not list"}}) {
    try {
      t.set(s, c.name, c.value);
      ADD_FAILURE() << c.name;
    } catch (const TypeError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(s.count, 1);
  EXPECT_FALSE(s.scale);
  EXPECT_FALSE(s.on);
}

}  // namespace
}  // namespace mylo::tramble

/*
 * Exercises Value, Dict and BasDataObj through their public calls: kinds and accessors, BigInt
 * normalising, equality across numeric kinds with matching hashes, Dict key rules on both sides of
 * the linear-search limit, hash spreading, sharing of arrays and containers, release of
 * scalar-only sequences, deepcopy sharing and cycles, value_cast, and conversion of attribute
 * objects to and from dicts. Each test builds its own values, and a test that makes a cycle breaks
 * it before returning so the shared handles are freed.
 */
#include "mylo/utils/tramble/values/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "mylo/utils/tramble/values/basdataobj.hpp"

namespace mylo {
namespace {

using tramble::BasDataObj;

TEST(Value, KindsAndAccessors) {
  EXPECT_TRUE(Value().is_none());
  EXPECT_TRUE(Value(true).is_bool());
  EXPECT_TRUE(Value(5).is_int());
  EXPECT_FALSE(Value(true).is_int());
  EXPECT_TRUE(Value(2.5).is_float());
  EXPECT_TRUE(Value("x").is_str());
  EXPECT_TRUE(Value::bytes("x").is_bytes());
  EXPECT_EQ(Value(true).as_int(), 1);
  EXPECT_EQ(Value(7).as_float(), 7.0);
  EXPECT_THROW(Value("x").as_int(), TypeError);
  EXPECT_THROW(Value(1).as_str(), TypeError);
  EXPECT_THROW(Value().items(), TypeError);
  // The uint64 maximum is above INT64_MAX, so the integral constructor stores it as a BigInt of
  // its decimal text instead of a wrapped int64.
  EXPECT_EQ(Value(std::numeric_limits<std::uint64_t>::max()).as_bigint().digits, "18446744073709551615");
}

TEST(Value, BigIntNormalisesWhenItFits) {
  // Negative 2^63 is exactly INT64_MIN, so the BigInt constructor turns it into a plain int.
  EXPECT_TRUE(Value(BigInt{true, "9223372036854775808"}).is_int());
  EXPECT_FALSE(Value(BigInt{true, "9223372036854775808"}).is_bigint());
  EXPECT_EQ(Value(BigInt{true, "9223372036854775808"}).as_int(), INT64_MIN);
  // Positive 2^63 is one past INT64_MAX, so it stays a BigInt and as_int throws ValueError.
  EXPECT_TRUE(Value(BigInt{false, "9223372036854775808"}).is_bigint());
  EXPECT_THROW(Value(BigInt{false, "9223372036854775808"}).as_int(), ValueError);
}

TEST(Value, NumbersCompareAcrossKinds) {
  struct Case {
    Value a, b;
    bool equal;
  } cases[] = {
      {Value(1), Value(1.0), true},
      {Value(1), Value(true), true},
      {Value(0), Value(-0.0), true},
      {Value(false), Value(0.0), true},
      {Value(1), Value(1.5), false},
      {Value("1"), Value(1), false},
      {Value("a"), Value::bytes("a"), false},
      {Value(BigInt{false, "100000000000000000000"}), Value(1e20), true},
      {Value(BigInt{false, "100000000000000000001"}), Value(1e20), false},
      {Value(INT64_MAX), Value(9223372036854775808.0), false},
      {Value(std::nan("")), Value(std::nan("")), false},
      {Value::tuple({1, 2}), Value::tuple({1.0, true + 1}), true},
      {Value::tuple({1}), Value::list({1}), false},
  };
  // Equal pairs must also hash alike, since Dict finds keys by hash. 10^20 is exact as a double
  // while 10^20+1 is not, and INT64_MAX must not equal 2^63 even though it rounds to it as a
  // double.
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.repr() << " vs " << c.b.repr();
    if (c.equal) {
      EXPECT_EQ(c.a.hash(), c.b.hash()) << c.a.repr();
    }
  }
}

// 1, true and 1.0 are one key: the int 1 stays first and "c", the last value set, wins.
TEST(Dict, FirstKeyKeptLastValueWins) {
  Value d = Value::dict();
  d.as_dict().set(1, "a");
  d.as_dict().set(true, "b");
  d.as_dict().set(1.0, "c");
  d.as_dict().set("x", 2);
  ASSERT_EQ(d.size(), 2u);
  const auto& items = d.as_dict().items();
  EXPECT_TRUE(items[0].first.is_int());
  EXPECT_EQ(items[0].second, Value("c"));
  EXPECT_EQ(d[Value(true)], Value("c"));
  EXPECT_THROW(d[Value("missing")], KeyError);
  EXPECT_THROW(d.as_dict().set(Value::list({1}), 1), TypeError);
  // A tuple holding a list is unhashable too, so it is refused as a key.
  EXPECT_THROW(d.as_dict().set(Value::tuple({Value::list()}), 1), TypeError);
  EXPECT_TRUE(d.as_dict().erase(1.0));
  EXPECT_EQ(d.size(), 1u);
  EXPECT_EQ(d["x"], Value(2));
}

// Small dicts are searched in order, larger ones through an index: lookups,
// replacement and removal behave alike on both sides of the change.
TEST(Dict, SameRulesSmallAndLarge) {
  // 4 and 8 stay within kLinearMax (8) and are searched in order; 9, 10 and 40 use index_.
  for (int n : {4, 8, 9, 10, 40}) {
    Value d = Value::dict();
    Dict& dict = d.as_dict();
    for (int i = 0; i < n; ++i) dict.set(i, i * 10);
    ASSERT_EQ(dict.size(), static_cast<std::size_t>(n));
    dict.set(2.0, "two");  // same key as 2: keeps its place
    EXPECT_EQ(dict.items()[2].second, Value("two")) << n;
    EXPECT_EQ(d[Value(n - 1)], Value((n - 1) * 10)) << n;
    EXPECT_EQ(dict.find(Value(n)), nullptr) << n;
    EXPECT_THROW(dict.find(Value::list()), TypeError) << n;
    EXPECT_TRUE(dict.erase(0));
    EXPECT_FALSE(dict.erase(0));
    // After 0 is erased, key 1 moves to place 0, and true finds it.
    EXPECT_EQ(d[Value(true)], Value(10)) << n;  // True == 1, now first
    dict[Value(n)] = "new";
    EXPECT_EQ(dict.items().back().second, Value("new")) << n;
    EXPECT_EQ(d[Value(static_cast<double>(n))], Value("new")) << n;
    // Erasing shifts every later key down one place, so the index must follow: key i is found at
    // i-1.
    for (int i = 1; i < n; ++i) EXPECT_EQ(dict.find_index(i), static_cast<std::size_t>(i - 1)) << n;
  }
}

// Keys hash through a keyed mix, so integers chosen to share a bucket of an
// identity hash (multiples of the standard library's bucket counts) spread
// over the buckets like any others; key equality is unchanged.
TEST(Dict, CraftedIntegerKeysSpreadOverBuckets) {
  // step is the product of both bucket counts, so every i*step is a multiple of each and an
  // identity hash would put all 1000 keys in bucket 0.
  const std::int64_t step = std::int64_t{85229} * 172933;
  for (std::uint64_t buckets : {85229u, 172933u}) {
    std::set<std::uint64_t> used;
    for (std::int64_t i = 0; i < 1000; ++i) used.insert(Value(i * step).hash() % buckets);
    EXPECT_GT(used.size(), 980u) << buckets;  // about 995 at random; 1 unkeyed
  }
  Value d = Value::dict();
  for (std::int64_t i = 0; i < 2000; ++i) d.as_dict().set(i * step, i);
  // 5*step is about 7.4e10, below 2^53, so the double is exact and equals the int key at place 5:
  // the value is replaced and the key stays an int.
  d.as_dict().set(static_cast<double>(5 * step), "five");
  ASSERT_EQ(d.size(), 2000u);
  EXPECT_EQ(d.as_dict().items()[5].second, Value("five"));
  EXPECT_TRUE(d.as_dict().items()[5].first.is_int());
  EXPECT_EQ(Value("ab").hash(), Value(std::string("ab")).hash());
  // str and bytes with the same content must hash apart, as they never compare equal.
  EXPECT_NE(Value("ab").hash(), Value::bytes("ab").hash());
}

// An array value shares its pixels with its copies; replacing the array
// through one value leaves the others alone.
TEST(Value, ArrayCopiesSharePixelsNotHeader) {
  // a and b hold one shared array header, so a pixel written through b shows through a.
  Value a(cv::Mat(cv::Mat::zeros(2, 2, CV_8U)));
  Value b = a;
  EXPECT_TRUE(a.is(b));
  b.as_array().at<std::uint8_t>(0, 0) = 7;
  EXPECT_EQ(std::as_const(a).as_array().at<std::uint8_t>(0, 0), 7);
  // Per the ArrP rule, the non-const accessor gives b a header of its own, so assigning a new Mat
  // leaves a with its 2 rows.
  b.as_array() = cv::Mat::ones(3, 3, CV_8U);
  EXPECT_EQ(std::as_const(a).as_array().rows, 2);
  EXPECT_FALSE(a.is(b));
}

TEST(Value, ContainersAreSharedHandles) {
  Value a = Value::list({1, 2});
  // b shares a's list, so the push through b grows a; == compares items while is() compares
  // identity.
  Value b = a;
  b.items().push_back(3);
  EXPECT_EQ(a.size(), 3u);
  EXPECT_TRUE(a.is(b));
  EXPECT_FALSE(a.is(Value::list({1, 2, 3})));
  EXPECT_EQ(a, Value::list({1, 2, 3}));
  EXPECT_EQ(a[-1], Value(3));
  // Index 3 is past the end of three items and -4 is before the start.
  EXPECT_THROW(a[3], IndexError);
  EXPECT_THROW(a[-4], IndexError);
}

// Lists and tuples built of scalars only are freed without visiting their
// items; whatever is put into them later is still released (a leak here
// shows under the address sanitizer).
TEST(Value, ScalarListsReleaseWhatIsAddedLater) {
  // Both start as scalar-only; items() and operator[] clear that mark, so the strings, lists and
  // dicts put in later are still released.
  for (Value seq : {Value::list({1, 2.5, true, nullptr}), Value::tuple({1, 2.5, true, nullptr})}) {
    Value shared = Value::list({Value("text")});
    std::vector<Value>& items = seq.items();
    items.push_back(Value("a longer text that does not fit in place"));
    items[0] = shared;
    seq[1] = Value::dict({{"k", Value::list({Value("v")})}});
    EXPECT_EQ(seq.size(), 5u);
    EXPECT_EQ(seq[0][0], Value("text"));
    EXPECT_EQ(seq[1]["k"][0], Value("v"));
  }
  // A deep copy of a scalar list must also drop the mark once its items are reached, or the added
  // text would leak.
  Value copy = Value::list({1, 2}).deepcopy();
  copy.items().push_back(Value("x"));
  EXPECT_EQ(copy, Value::list({1, 2, "x"}));
}

TEST(Value, DeepcopyKeepsSharingInsideTheCopy) {
  Value inner = Value::list({1});
  cv::Mat m(2, 2, CV_8UC1, cv::Scalar(5));
  // inner is reached twice, and the two array values come from one Mat; the memo makes each come
  // out as one shared value in the copy, apart from the original.
  Value outer = Value::dict({{"a", inner}, {"b", inner}, {"m", m}, {"m2", m}});
  Value copy = outer.deepcopy();
  EXPECT_EQ(copy, outer);
  EXPECT_FALSE(copy["a"].is(inner));
  EXPECT_TRUE(copy["a"].is(copy["b"]));
  EXPECT_TRUE(copy["m"].is(copy["m2"]));
  EXPECT_FALSE(copy["m"].is(outer["m"]));
  copy["a"].items().push_back(2);
  EXPECT_EQ(inner.size(), 1u);
  EXPECT_EQ(copy["b"].size(), 2u);
}

TEST(Value, DeepcopyOfCycleTerminates) {
  Value l = Value::list();
  // The list now holds itself; deepcopy only ends because the memo maps l to its copy before the
  // items are visited.
  l.items().push_back(l);
  Value c = l.deepcopy();
  EXPECT_TRUE(c[0].is(c));
  EXPECT_FALSE(c.is(l));
  // Each list holds a handle to itself, so neither count reaches zero until the items are cleared.
  l.items().clear();  // break the cycles so the handles are freed
  c.items().clear();
}

TEST(Value, ValueCast) {
  EXPECT_EQ(value_cast<int>(Value(3)), 3);
  EXPECT_EQ(value_cast<double>(Value(3)), 3.0);
  EXPECT_EQ((value_cast<std::vector<int>>(Value::tuple({640, 480}))), (std::vector<int>{640, 480}));
  EXPECT_EQ(value_cast<std::optional<int>>(Value()), std::nullopt);
  // 300 is above 255, the uint8 maximum, so the range check throws ValueError rather than
  // wrapping.
  EXPECT_THROW(value_cast<std::uint8_t>(Value(300)), ValueError);
  // No conversion from int to text is made: as_str throws TypeError.
  EXPECT_THROW(value_cast<std::string>(Value(3)), TypeError);
}

// ---- attribute objects ------------------------------------------------

std::vector<std::string> dict_keys(const Value& d) {
  // as_str throws TypeError if any key is not a str.
  std::vector<std::string> out;
  for (const auto& k : d.as_dict().keys()) out.push_back(k.as_str());
  return out;
}

TEST(BasDataObj, EmptyObjectGivesEmptyDict) {
  BasDataObj o;
  EXPECT_EQ(o.todict().size(), 0u);
}

// todict leaves out every name that contains "__" anywhere and every callable value, while has
// still sees them.
TEST(BasDataObj, DoubleUnderscoreNamesAndCallablesAreHidden) {
  BasDataObj o;
  o.set("__hidden", 1);
  o.set("a__b", 2);
  o.set("_private", 3);
  o.set("one_two", 4);
  o.set("fn", Callable([](const std::vector<Value>&) { return Value(); }));
  EXPECT_TRUE(o.has("__hidden"));
  EXPECT_EQ(dict_keys(o.todict()), (std::vector<std::string>{"_private", "one_two"}));
}

TEST(BasDataObj, ReplacingKeepsPosition) {
  BasDataObj o;
  o.set("b", 1);
  o.set("a", 2);
  o.set("b", 3);
  Value d = o.todict();
  EXPECT_EQ(dict_keys(d), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(d["b"], Value(3));
}

// fromdict replaces existing names in place, appends new ones and stores the value itself; an
// empty dict changes nothing.
TEST(BasDataObj, FromdictUpdatesInPlaceAndAppends) {
  BasDataObj o;
  o.set("x", 1);
  o.set("y", 2);
  Value lst = Value::list({1});
  o.fromdict(Value::dict({{"z", 9}, {"x", lst}}));
  Value d = o.todict();
  EXPECT_EQ(dict_keys(d), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_TRUE(d["x"].is(lst));  // the value itself, not a copy
  o.fromdict(Value::dict());
  EXPECT_EQ(o.todict(), d);
}

// fromdict stops at the first non-str key: names before it stay set and names after it are never
// set.
TEST(BasDataObj, NonStringKeyFailsAfterEarlierKeysAreSet) {
  BasDataObj o;
  Value d = Value::dict({{"a", 1}, {2, 2}, {"c", 3}});
  EXPECT_THROW(o.fromdict(d), TypeError);
  EXPECT_TRUE(o.has("a"));
  EXPECT_FALSE(o.has("c"));
  EXPECT_THROW(o.get("c"), AttributeError);
}

// todict hands out the stored values, so a list changed through the dict is changed in the object
// too.
TEST(BasDataObj, TodictSharesValues) {
  BasDataObj o;
  o.set("l", Value::list());
  o.todict()["l"].items().push_back(1);
  EXPECT_EQ(o.get("l").size(), 1u);
}

}  // namespace
}  // namespace mylo

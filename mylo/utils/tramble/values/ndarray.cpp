/*
 * Implements NdArray, whose elements sit in a buffer owned by a cv::Mat, so copies and mat() views
 * share one reference count. Every size goes through shape_count, which rejects negative
 * dimensions and overflowing byte counts. over() checks a byte length against the shape before
 * taking a buffer: either a fresh copy (from_bytes) or an adopted byte string (adopt_bytes via
 * KeptBytes), whose Value is freed with the last Mat. Attributes expose read-only shape and dtype
 * beside those of BasDataObj.
 */
#include "mylo/utils/tramble/values/ndarray.hpp"

#include <climits>
#include <cstring>
#include <limits>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo {

namespace {

// The read-only attributes, also the first keys of todict().
constexpr std::string_view kFields[] = {"shape", "dtype"};

bool is_field(std::string_view name) {
  for (auto f : kFields)
    if (f == name) return true;
  return false;
}

// A byte buffer of `n` bytes held by a cv::Mat (none for 0 bytes).
cv::Mat byte_buffer(std::size_t n) {
  if (n == 0) return {};
  // cv::Mat takes its column count as an int, so a longer buffer cannot be described.
  if (n > static_cast<std::size_t>(INT_MAX)) throw ValueError("array is too big");
  return cv::Mat(1, static_cast<int>(n), CV_8U);
}

// Holds a byte string under a cv::Mat over its characters: the reference
// count of the Mat's data frees the string with the last Mat.
class KeptBytes final : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int, const int*, int, void*, size_t*, cv::AccessFlag,
                         cv::UMatUsageFlags) const override {
    return nullptr;  // only wraps what adopt() is given
  }
  bool allocate(cv::UMatData*, cv::AccessFlag, cv::UMatUsageFlags) const override { return false; }
  // Runs when the last Mat sharing u drops its reference: deleting the kept Value releases the
  // byte string, then the UMatData goes.
  void deallocate(cv::UMatData* u) const override {
    if (!u) return;
    delete static_cast<Value*>(u->userdata);
    delete u;
  }

  // A 1 x n byte Mat over the characters of the byte string `bytes`.
  cv::Mat adopt(Value bytes) {
    const std::string& s = bytes.as_bytes();
    // chars is taken before `bytes` moves into userdata; kAdoptMin keeps away short strings, whose
    // characters may sit inside the string object.
    auto* chars = reinterpret_cast<uchar*>(const_cast<char*>(s.data()));
    cv::Mat m(1, static_cast<int>(s.size()), CV_8U, chars);
    auto* u = new cv::UMatData(this);
    u->data = u->origdata = chars;
    u->size = s.size();
    u->userdata = new Value(std::move(bytes));
    // This one reference is the returned Mat's; copies and mat() views raise it.
    u->refcount = 1;
    m.u = u;
    m.allocator = this;
    return m;
  }
};

// Never destroyed: arrays may outlive static destruction.
KeptBytes& kept_bytes() {
  static KeptBytes* const a = new KeptBytes;
  return *a;
}

// Byte strings at least this long are adopted rather than copied (shorter
// ones may live inside the string object itself).
constexpr std::size_t kAdoptMin = 4096;

}  // namespace

// Every sign is checked before any multiplication, so a zero anywhere returns 0 even if the other
// sizes would overflow, and an empty shape gives 1. With element_size 8 the limit is 2^60-1; shape
// (2^31, 2^31) passes the first size, then fails because 2^31 > limit / 2^31.
std::size_t shape_count(const NdArray::Shape& shape, std::size_t element_size) {
  std::size_t count = 1;
  bool empty = false;
  for (std::int64_t d : shape) {
    if (d < 0) throw ValueError("negative dimensions are not allowed");
    if (d == 0) empty = true;
  }
  if (empty) return 0;
  const std::size_t limit = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) /
                            (element_size ? element_size : 1);
  for (std::int64_t d : shape) {
    const auto u = static_cast<std::size_t>(d);
    if (count > limit / u) throw ValueError("array is too big");
    count *= u;
  }
  return count;
}

NdArray::NdArray() : NdArray(element_type("float64"), {}) {}

NdArray::NdArray(const ElementType& dtype, Shape shape)
    : dtype_(&dtype), shape_(std::move(shape)), count_(shape_count(shape_, dtype.size())) {
  // byte_buffer gives an empty Mat for 0 bytes, so data_ stays null and the memset is skipped.
  owner_ = byte_buffer(nbytes());
  data_ = owner_.data;
  if (data_) std::memset(data_, 0, nbytes());
}

template <class MakeOwner>
NdArray NdArray::over(const ElementType& dtype, Shape shape, std::size_t nbytes, MakeOwner&& make_owner) {
  const std::size_t count = shape_count(shape, dtype.size());
  // The product cannot overflow: shape_count bounded it by PTRDIFF_MAX.
  if (count * dtype.size() != nbytes)
    throw ValueError("cannot reshape " + std::to_string(nbytes) + " bytes of " + std::string(dtype.name) +
                     " into the given shape");
  // Starts from the default array and overwrites each field; its buffer is dropped when owner_ is
  // replaced.
  NdArray a;
  a.dtype_ = &dtype;
  a.shape_ = std::move(shape);
  a.count_ = count;
  // make_owner runs only after the length check, so adopt_bytes gives up its Value only when the
  // shape fits.
  a.owner_ = make_owner();
  a.data_ = a.owner_.data;
  return a;
}

NdArray NdArray::from_bytes(const ElementType& dtype, Shape shape, std::string_view bytes) {
  NdArray a = over(dtype, std::move(shape), bytes.size(), [&] { return byte_buffer(bytes.size()); });
  if (!bytes.empty()) std::memcpy(a.data_, bytes.data(), bytes.size());
  return a;
}

NdArray NdArray::adopt_bytes(const ElementType& dtype, Shape shape, Value bytes) {
  if (!bytes.is_bytes()) throw TypeError("an array adopts a byte string, not '" + bytes.type_name() + "'");
  const std::size_t n = bytes.as_bytes().size();
  // Short strings and strings too long for a Mat go to from_bytes, which copies them; byte_buffer
  // then rejects the oversized ones.
  if (n < kAdoptMin || n > static_cast<std::size_t>(INT_MAX))
    return from_bytes(dtype, std::move(shape), bytes.as_bytes());
  return over(dtype, std::move(shape), n, [&] { return kept_bytes().adopt(std::move(bytes)); });
}

NdArray NdArray::from_mat(const cv::Mat& m) {
  NdArray a;
  a.dtype_ = &element_type_of_depth(m.depth());
  // An empty Mat has dims 0 and rows = cols = 0, giving count 0.
  if (m.dims <= 2) {
    a.shape_ = {m.rows, m.cols};
  } else {
    a.shape_.assign(m.size.p, m.size.p + m.dims);
  }
  if (m.channels() > 1) a.shape_.push_back(m.channels());
  a.count_ = shape_count(a.shape_, a.dtype_->size());
  if (a.count_ == 0) {
    a.owner_ = cv::Mat();
    a.data_ = nullptr;
  } else {
    // A non-continuous Mat, such as a submatrix with row gaps, is cloned so that data_ covers
    // count_ elements in a row.
    a.owner_ = m.isContinuous() ? m : m.clone();
    a.data_ = a.owner_.data;
  }
  return a;
}

cv::Mat NdArray::mat() const {
  if (dtype_->cv_depth < 0)
    throw ValueError("image arrays cannot hold elements of type '" + std::string(dtype_->name) + "'");
  std::vector<int> sizes;
  int channels = 1;
  auto dim = [](std::int64_t d) {
    if (d > INT_MAX) throw ValueError("array dimension too large for an image array");
    return static_cast<int>(d);
  };
  if (shape_.empty()) {
    sizes = {1, 1};
  } else if (shape_.size() == 1) {
    sizes = {dim(shape_[0]), 1};
  } else if (shape_.size() == 3 && shape_[2] >= 1 && shape_[2] <= CV_CN_MAX) {
    sizes = {dim(shape_[0]), dim(shape_[1])};
    channels = static_cast<int>(shape_[2]);
  } else {
    if (shape_.size() > 32)  // cv::Mat's largest number of dimensions
      throw ValueError("too many dimensions for an image array");
    for (auto d : shape_) sizes.push_back(dim(d));
  }
  const int type = CV_MAKETYPE(dtype_->cv_depth, channels);
  // With no buffer to share, a fresh Mat of that size is returned.
  if (count_ == 0) return cv::Mat(static_cast<int>(sizes.size()), sizes.data(), type);
  cv::Mat view(static_cast<int>(sizes.size()), sizes.data(), type, data_);
  if (owner_.u) {
    // The view shares the buffer's reference count, so it keeps the
    // elements alive after this array is gone.
    view.u = owner_.u;
    // Atomic, matching the release the view does when destroyed.
    CV_XADD(&view.u->refcount, 1);
  }
  return view;
}

bool NdArray::equals(const NdArray& other) const noexcept {
  // dtype is compared by address; empty arrays skip memcmp, where data_ may be null.
  return dtype_ == other.dtype_ && shape_ == other.shape_ &&
         (nbytes() == 0 || std::memcmp(data_, other.data_, nbytes()) == 0);
}

std::shared_ptr<tramble::BasDataObj> NdArray::deepcopy(DeepCopyMemo& memo) const {
  // The shallow copy shares owner_. It is put in memo before the attributes are copied, so cycles
  // back to this array find c; a non-empty buffer is then cloned.
  auto c = std::make_shared<NdArray>(*this);
  memo.copies.emplace(this, c);
  if (count_ != 0) {
    c->owner_ = owner_.clone();
    c->data_ = c->owner_.data;
  }
  c->deepcopy_attrs(memo);
  return c;
}

bool NdArray::has(std::string_view name) const { return is_field(name) || BasDataObj::has(name); }

Value NdArray::get(std::string_view name) const {
  if (name == "shape") {
    std::vector<Value> dims;
    dims.reserve(shape_.size());
    for (auto d : shape_) dims.emplace_back(d);
    return Value::tuple(std::move(dims));
  }
  if (name == "dtype") return Value(std::string(dtype_->name));
  return BasDataObj::get(name);
}

void NdArray::set(std::string_view name, Value value) {
  if (is_field(name))
    throw AttributeError("attribute '" + std::string(name) + "' of 'ndarray' objects is not writable");
  BasDataObj::set(name, std::move(value));
}

Value NdArray::todict() const {
  Value out = Value::dict();
  Dict& d = out.as_dict();
  for (auto name : kFields) d.set(Value(std::string(name)), get(name));
  const Value extra = BasDataObj::todict();
  for (const auto& [k, v] : extra.as_dict()) d.set(k, v);
  return out;
}

}  // namespace mylo

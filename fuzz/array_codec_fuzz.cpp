// Older array codec and request form: fixed-header array bytes either are
// refused or read to an array whose bytes, written again, read back to the
// same array; a request either is refused or reads to a dict that, written
// in the older form, reads back to an equal dict. The first input byte
// picks the reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/same_message.hpp"
#include "mylo/basic/wickam/array_codec.hpp"
#include "mylo/basic/wickam/internal/detect_form.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

// Freed memory waits in a quarantine of 16 MB instead of 256 MB before it is
// reused: the inputs are small, and filling the large one with fresh pages
// took a good part of every run.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

void array_bytes(std::string_view input) {
  mylo::NdArray a;
  try {
    a = mylo::wickam::bytes2ndarray(input);
  } catch (const mylo::ValueError&) {
    return;
  }
  if (a.bytes() != input.substr(mylo::wickam::kArrayHeaderSize)) fail("elements changed", input);
  std::string again;
  try {
    again = mylo::wickam::ndarray2bytes(a);
  } catch (const mylo::Error&) {
    fail("array read cannot be written", input);
  }
  if (!mylo::wickam::bytes2ndarray(again).equals(a)) fail("written array reads back to another", again);
}

void request(std::string_view input) {
  mylo::Value req;
  try {
    req = mylo::wickam::internal::decode_detect_request(input);
  } catch (const mylo::ValueError&) {
    return;
  }
  std::string text;
  try {
    text = mylo::wickam::internal::encode_detect_reply(req);
  } catch (const mylo::Error&) {
    fail("request read cannot be written", input);
  }
  mylo::Value again;
  try {
    again = mylo::wickam::internal::decode_detect_request(text);
  } catch (const mylo::Error&) {
    fail("written request is refused", text);
  }
  if (!same_message(req, again)) fail("written request reads back to another dict", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1)
    request(input);
  else
    array_bytes(input);
  return 0;
}

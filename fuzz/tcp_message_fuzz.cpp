// TCP message reader: any payload is either refused or reads to a dict whose
// message, written again, reads back to an equal dict and the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/same_message.hpp"
#include "mylo/basic/wickam/message.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", what, text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // A message: the header when the input starts with one, else the payload alone.
  std::string_view payload = input;
  if (size >= mylo::wickam::kHeaderSize) {
    if (auto n = mylo::wickam::parse_header(input.substr(0, mylo::wickam::kHeaderSize))) {
      if (*n != size - mylo::wickam::kHeaderSize) return 0;
      payload = input.substr(mylo::wickam::kHeaderSize);
    }
  }
  mylo::Value value;
  try {
    value = mylo::wickam::byte2dict(payload);
  } catch (const mylo::ValueError&) {
    return 0;
  }
  const std::string message = mylo::wickam::encode_message(value);
  const auto n = mylo::wickam::parse_header(std::string_view(message).substr(0, mylo::wickam::kHeaderSize));
  if (!n || *n != message.size() - mylo::wickam::kHeaderSize) fail("header does not match", message);
  const std::string_view text = std::string_view(message).substr(mylo::wickam::kHeaderSize);
  mylo::Value again;
  try {
    again = mylo::wickam::byte2dict(text);
  } catch (const mylo::Error&) {
    fail("written message is refused", std::string(text));
  }
  if (!same_message(value, again)) fail("written message reads back to another dict", std::string(text));
  if (mylo::wickam::dict2byte(again) != text) fail("written message is not stable", std::string(text));
  return 0;
}

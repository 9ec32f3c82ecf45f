// TCP message reader: any payload is either refused or reads to a dict whose
// message, written again, reads back to an equal dict and the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/same_message.hpp"
#include "mylo/basic/wickam/internal/codec.hpp"
#include "mylo/basic/wickam/message.hpp"

// Freed memory waits in a quarantine of 16 MB instead of 256 MB before it is
// reused: the inputs are small, and filling the large one with fresh pages
// took a good part of every run.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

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
  // byte2dict, in its two steps: most inputs are no literal text, refused
  // here without the cost of an exception.
  std::optional<mylo::Value> parsed = mylo::parse_literal(payload, mylo::wickam::internal::peer_profile());
  if (!parsed) return 0;
  mylo::Value value;
  try {
    value = mylo::wickam::internal::records_of(std::move(parsed));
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

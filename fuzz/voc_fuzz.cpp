// Fuzzes the Pascal VOC annotation reader: arbitrary bytes either fail with
// one of the library's errors or give a well-formed record, which the writer
// turns into text that reads back to the same record.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mylo/utils/polket/voc_annotation.hpp"
#include "mylo/utils/tramble/values/utf8.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_text(const mylo::Value& v) { check(v.is_none() || (v.is_str() && mylo::valid_utf8(v.as_str()))); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view xml(reinterpret_cast<const char*>(data), size);
  mylo::Value record;
  try {
    record = mylo::polket::parse_voc_annotation(xml, "<fuzz>");
  } catch (const mylo::Error&) {
    return 0;
  }
  const mylo::Value& info = record["im_info"];
  check(info.size() == 4);
  check_text(info["filename"]);
  for (const char* k : {"width", "height", "depth"}) check(info[k].is_int());
  const mylo::Value& boxes = record["boxes"];
  const mylo::Value& classes = record["classes"];
  check(boxes.size() == classes.size());
  for (const mylo::Value& b : boxes.items()) {
    check(b.is_tuple() && b.size() == 4);
    for (const mylo::Value& x : b.items()) check(x.is_int());
  }
  for (const mylo::Value& c : classes.items()) check_text(c);

  std::string text;
  try {
    text = mylo::polket::voc_annotation_text(info, classes, boxes);
  } catch (const mylo::ValueError&) {
    return 0;  // a text holding a character XML cannot carry
  }
  for (unsigned char c : text) check(c < 0x80);
  const mylo::Value again = mylo::polket::parse_voc_annotation(text, "<written>");
  // A carriage return written as it is reads back as a line feed.
  if (text.find('\r') == std::string::npos) check(again == record);
  return 0;
}

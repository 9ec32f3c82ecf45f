// Literal text: the textual form of nested values (configuration values and
// the TCP message payload). Reading is a parser of literals only: nothing in
// the text is executed or looked up. Reading and writing are linear in the
// length of the text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo {

// Deepest nesting of brackets the reader accepts; deeper text is not literal text.
inline constexpr int kLiteralMaxDepth = 200;

// Which forms the reader accepts.
struct LiteralProfile {
  // Only the forms the writer writes, with few tolerances (for text from a
  // network peer): whitespace is any run of spaces, tabs, carriage returns
  // and line feeds around tokens; a comma may end a dict, a list or a tuple
  // of two or more items; numbers may carry a leading "+", floats "E", an
  // exponent without a sign or a point with digits on one side only;
  // strings either quote, byte strings the prefix b alone. Escapes: \\, \',
  // \", \t, \n, \r, \xhh, and in texts \uhhhh and \Uhhhhhhhh. Byte strings
  // hold only the characters from space to '~' besides escapes. Refused:
  // comments, line continuations, string concatenation, other prefixes,
  // triple quotes, bare tuples, a parenthesised single value, integers with
  // leading zeros, other bases or underscores, and numbers beyond the float
  // range.
  bool strict = false;
  // Byte strings of a megabyte or more are read in this many parts on
  // threads of their own.
  unsigned threads = 1;
};

// The one value the whole text denotes, or nullopt when the text is not
// literal text (including invalid UTF-8, a NUL character, or nesting deeper
// than kLiteralMaxDepth).
MYLO_API std::optional<Value> parse_literal(std::string_view text, LiteralProfile profile = {});

// Reads text of the strict profile while it arrives: long byte strings are
// decoded part by part as their characters come (by the reader's own steps),
// between the caller's receives while the data is fresh in the cache, so
// that reading the complete text is left with the rest. finish() gives
// exactly what parse_literal gives for the complete text under the same
// profile. Memory held grows with the text given, never ahead of it.
class MYLO_API LiteralStreamReader {
 public:
  // `profile` is made strict.
  explicit LiteralStreamReader(LiteralProfile profile);
  ~LiteralStreamReader();
  LiteralStreamReader(const LiteralStreamReader&) = delete;
  LiteralStreamReader& operator=(const LiteralStreamReader&) = delete;
  // `text` is all the text received so far: what the last call had, and
  // more (it may have moved in memory meanwhile).
  void advance(std::string_view text);
  // The length the complete text will have, when the caller knows it: a
  // long byte string then gets room for the rest of the text at once
  // instead of growing as it arrives (room reserved, not written, until the
  // text comes). It only sizes memory; a text of another length reads the
  // same.
  void expect_size(std::size_t text_size);
  // The value of the complete text, as parse_literal.
  std::optional<Value> finish(std::string_view text);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The literal text of a value. Throws TypeError for image arrays, objects and
// callables, which have no literal text.
MYLO_API std::string to_literal(const Value& v);
// Appends the literal text of `v` to `out` (no intermediate copies).
MYLO_API void append_literal(std::string& out, const Value& v);
// Appends the literal text of the byte string `bytes` (as for Value::bytes),
// straight from the caller's buffer.
MYLO_API void append_bytes_literal(std::string& out, std::string_view bytes);

// The literal text of one byte string written in pieces into the caller's
// memory, for writers that send long text while they write it: its length
// is known before the first piece. The pieces together are exactly what
// append_bytes_literal appends. The byte string must outlive the writer.
class MYLO_API BytesLiteralWriter {
 public:
  explicit BytesLiteralWriter(std::string_view bytes);
  // Length of the whole literal text.
  std::size_t size() const { return size_; }
  // Writes the next characters to [out, out + room) and returns how many
  // (fewer than `room` when an escape does not fit whole; 0 once the text
  // is complete, or when `room` is under 4).
  std::size_t write(char* out, std::size_t room);
  bool done() const { return stage_ == 3; }

 private:
  std::string_view bytes_;
  std::size_t size_ = 0;
  std::size_t next_ = 0;  // bytes written so far
  char quote_;
  int stage_ = 0;  // 0 prefix, 1 body, 2 closing quote, 3 done
};

// The plain text of a value: the string itself for a string, the literal
// text for every other kind.
MYLO_API std::string plain_text(const Value& v);

// The configuration value rule: a text or byte string holding literal text
// becomes the value it denotes (sequences element by element) and the text
// "None" becomes none; anything else stays as it is.
MYLO_API Value value_from_express(const Value& express);

}  // namespace mylo

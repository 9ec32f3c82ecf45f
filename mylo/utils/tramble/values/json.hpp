// JSON text: one reader and one writer for every JSON file mylo reads or
// writes (annotation files, COCO files, object-framework files).
//
// Reading keeps the key order of objects, reads numbers without fraction or
// exponent as integers (beyond 64 bits as exact BigInt) and all others as
// floats, objects as dicts, arrays as lists.
//
// Writing produces the one-line form every JSON file of the system uses:
// ", " between items, ": " after keys, keys in insertion order, pure ASCII
// (other characters as lower-case \uXXXX escapes, surrogate pairs above
// U+FFFF), floats in their shortest round-trip form keeping ".0", tuples as
// arrays, no trailing newline.
#pragma once

#include <string>
#include <string_view>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo {

// Deepest nesting of arrays and objects that is read or written.
inline constexpr int kJsonMaxDepth = 1000;

// Decodes one JSON document (surrounding white space allowed). Throws
// ValueError, naming the line and column, when the text is not one
// well-formed document, nests deeper than kJsonMaxDepth, or holds a number
// too large for a float.
MYLO_API Value json_parse(std::string_view text);

// The JSON text of a value. Throws TypeError for a value with no JSON form
// (bytes, image arrays, objects, callables, dict keys that are not strings),
// ValueError for a non-finite float, a string that is not valid UTF-8, a
// container that contains itself, or nesting deeper than kJsonMaxDepth.
MYLO_API std::string json_dumps(const Value& v);
// Appends the JSON text of `v` to `out`. On failure `out` is left as it was.
MYLO_API void json_dump(std::string& out, const Value& v);

// Reads and decodes the whole file at `path`. Throws FileNotFoundError when
// it does not exist, OSError when it cannot be read (a folder, no
// permission), and ValueError naming the file and position when its text is
// not one JSON document.
MYLO_API Value json_read_file(const std::string& path);

// Writes the JSON text of `v` to `path`, creating the file or replacing its
// content. The text is built first: a value that cannot be written throws
// (as json_dumps) before the file is touched. Throws FileNotFoundError when
// the folder does not exist and OSError on any other write failure.
MYLO_API void json_write_file(const std::string& path, const Value& v);

}  // namespace mylo

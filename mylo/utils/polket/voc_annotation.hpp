// The Pascal VOC annotation file as text: the writer's exact form and the
// reader of any well-formed VOC XML document. DataUtils adds the file
// handling; the fuzz target drives the reader directly.
//
// Written form (one line, no XML declaration, pure ASCII):
//   <annotation><folder>TORVA 2019</folder><filename>im.png</filename>
//   <source><database>ARBO DB</database><annotation>ARBO 2019</annotation></source>
//   <size><width>640</width><height>480</height><depth>3</depth></size>
//   <segmented>0</segmented><object><name>cat</name><difficult>0</difficult>
//   <bndbox><xmin>1</xmin><ymin>2</ymin><xmax>3</xmax><ymax>4</ymax></bndbox></object>
//   </annotation>
// In texts only &, < and > are escaped; characters outside ASCII become
// decimal character references (&#233;); an element without text is written
// as <name />.
#pragma once

#include <string>
#include <string_view>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::polket {

// The text of the VOC annotation file of the image info record `im_info`
// ("filename", "width", "height", "depth") with one object per pair
// (classes[i], boxes[i]), as many as the shorter list has. Sizes and box
// values are written as their decimal text (a string unchanged, an integer's
// digits, a float's shortest text: 640.0 stays "640.0"); a box is a tuple,
// list or one-dimensional array of which the first four elements count;
// `boxes` may also be a two-dimensional array with one box per row.
//
// Throws KeyError for a missing entry of `im_info`, IndexError for a box
// with fewer than four elements, TypeError for a value that has no text
// form (a class name or "filename" other than a string or none, a size or box
// value other than a string or number), and ValueError for a text that is
// not valid UTF-8 or holds a character XML cannot carry (control characters
// other than tab, line feed and carriage return).
MYLO_API std::string voc_annotation_text(const Value& im_info, const Value& classes, const Value& boxes);

// The VOC annotation record of the XML document `xml`:
//   {"im_info": {"filename", "width", "height", "depth"},
//    "boxes": [(xmin, ymin, xmax, ymax), ...], "classes": [name, ...]}
// Every lookup takes the first child element of that tag directly under the
// element named; objects are the root's direct "object" children in document
// order. Sizes are whole decimal numbers, box values decimal numbers
// truncated toward zero; "filename" and names without text are none.
//
// The reader loads no DTD and expands no entity other than the five
// predefined ones and character references: any other entity reference stays
// in the text as written. `source` names the document in error messages.
//
// Throws ValueError when the text is not a well-formed document (naming the
// line and column), a size or box text is not a number of its kind or a box
// value is not finite, or a text is not valid UTF-8; IndexError for a missing
// element; TypeError for a size or box element without text.
MYLO_API Value parse_voc_annotation(std::string_view xml, std::string_view source);

}  // namespace mylo::polket

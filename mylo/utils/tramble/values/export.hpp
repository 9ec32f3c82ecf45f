// The export macro of the public API.
//
// Every library is built with hidden symbols (-fvisibility=hidden
// -fvisibility-inlines-hidden, see cmake/mylo.cmake); what a user may call,
// derive from or catch carries MYLO_API, so that it is visible outside its
// library: classes (class MYLO_API X), free functions declared in public
// headers, and class templates a library instantiates for its users
// (RectT, RGBDFrame). Error classes and interfaces defined whole in a
// header (ImageWindows, GripContainer, ...) carry it too: exceptions and
// dynamic_cast compare type information across libraries. Inline functions
// and function templates defined in a header need no mark; helpers of a
// library's own (internal/ headers, anonymous namespaces) get none.
// Only names in namespace mylo are exported (cmake/exports.map).
#pragma once

#define MYLO_API __attribute__((visibility("default")))

// The export macro of the public API.
//
// Every library is built with hidden symbols (-fvisibility=hidden); what a
// user may call, derive from or catch carries MYLO_API, so that it is
// visible outside its library. Error classes carry it too: exceptions and
// dynamic_cast compare type information across libraries. Classes that are
// defined whole in a header (templates, inline helpers) need no mark.
#pragma once

#define MYLO_API __attribute__((visibility("default")))

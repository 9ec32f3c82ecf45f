// The Tcl/Tk primitives of libmylo_tolvin_tk.so, the library that links Tcl
// and Tk and is opened when the first TkApp is made (so a program that opens
// no Tk window maps neither Tcl, Tk, X11 nor the font libraries they bring
// in). Plain functions on an opaque interpreter handle: the library links
// nothing of mylo, Tcl objects never leave it, and no exception leaves it.
// Text crosses as UTF-8 with its length; the library converts it to and from
// Tcl's own form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/internal_library.hpp"

namespace mylo::tolvin::tk_module {

// Receives one piece of text (UTF-8, `len` bytes), valid only during the call.
using TextSink = void (*)(void* context, const char* text, std::size_t len);

// One word of a command. A list word is followed by its `count` items, each
// a word (lists nest the same way).
enum WordKind : int { kText = 0, kInt = 1, kDouble = 2, kList = 3 };
struct Word {
  int kind;
  const char* text;   // kText: UTF-8, `count` bytes
  std::size_t count;  // kText: bytes; kList: items
  std::int64_t i;     // kInt
  double d;           // kDouble
};

struct Text {
  const char* text;
  std::size_t len;
};

// A C++ command: receives the words after the command name and sets its
// result with `result(result_context, ...)` (empty when it does not).
using CommandFn = void (*)(void* context, const Text* args, int nargs, TextSink result, void* result_context);
// Called once when the command is deleted (by name or with its interpreter).
using ReleaseFn = void (*)(void* context);
// Runs queued work on the thread an event was queued for.
using JobFn = void (*)(void* context);

// Status of the calls that can fail.
enum Status : int { kOk = 0, kError = 1, kNoPhoto = 2 };

struct Ops {
  static constexpr std::uint32_t kVersion = 1;
  tramble::InternalLibraryHeader header;

  // A new interpreter with Tcl and Tk initialised, owned by the calling
  // thread; null, with the reason given to `error`, when that fails (no
  // display, say).
  void* (*create)(TextSink error, void* context);
  // Destroys the main window (if any) and the interpreter.
  void (*destroy)(void* interp);
  // True while the interpreter's main window exists.
  bool (*has_main_window)(void* interp);

  // Runs the command `words[0..n)` (top-level words; list items follow
  // their list) at global level. kOk: the result goes to `sink` once, or
  // item by item when `as_list`; kError: the error message goes to `sink`
  // once.
  int (*eval)(void* interp, const Word* words, std::size_t n, bool as_list, TextSink sink, void* context);
  // Makes `fn(context, ...)` the command `name`; `release(context)` runs
  // when it is deleted, and also when it cannot be made (kError, the
  // message to `error`).
  int (*create_command)(void* interp, const char* name, CommandFn fn, ReleaseFn release, void* context,
                        TextSink error, void* error_context);
  // kError when there is no such command.
  int (*delete_command)(void* interp, const char* name);

  // Sets the photo image `image` to `height` rows of `width` 8-bit pixels
  // of `channels` (1 grey, 3 red-green-blue, 4 with alpha), rows `pitch`
  // bytes apart. kNoPhoto when there is no such photo image, kError (the
  // message to `error`) when Tk refuses.
  int (*put_photo)(void* interp, const char* image, const unsigned char* pixels, int width, int height,
                   int pitch, int channels, TextSink error, void* context);

  // Handles one event of any kind; waits for one unless `dont_wait`.
  // True when one was handled.
  bool (*do_one_event)(bool dont_wait);

  // The calling thread, for queue_job.
  void* (*current_thread)();
  // From any thread: queues `fn(context)` for `thread` (run by its event
  // loop when window events are handled) and wakes that thread.
  void (*queue_job)(void* thread, JobFn fn, void* context);
  // On the thread the jobs were queued for: drops every job queued with
  // `fn` and `context` that has not run.
  void (*drop_jobs)(JobFn fn, void* context);
};

inline constexpr char kLibrary[] = "libmylo_tolvin_tk.so";
inline constexpr char kEntry[] = "mylo_tolvin_tk_module";

}  // namespace mylo::tolvin::tk_module

extern "C" MYLO_API const mylo::tolvin::tk_module::Ops* mylo_tolvin_tk_module();

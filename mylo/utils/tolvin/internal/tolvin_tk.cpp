// Tcl and Tk behind plain functions; opened when the first TkApp is made.
#include <climits>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mylo/utils/tolvin/internal/tk_module.hpp"

// Last: the Tk header pulls in Xlib, whose macros (None, Bool, ...) would
// clash with names in the headers above.
#include <tcl.h>
#include <tk.h>

namespace mylo::tolvin::tk_module {
namespace {

// Text and file names are UTF-8 here, whatever the locale says. Set once
// per process, kept for its life.
Tcl_Encoding g_utf8 = nullptr;

// call_once makes the process-wide setup run once even when the first interpreters are created on
// several threads at the same time. g_utf8 stays null if Tcl has no utf-8 encoding, and create
// checks for that.
void init_process() {
  static std::once_flag once;
  std::call_once(once, [] {
    Tcl_FindExecutable(nullptr);
    Tcl_SetSystemEncoding(nullptr, "utf-8");
    g_utf8 = Tcl_GetEncoding(nullptr, "utf-8");
  });
}

Tcl_Interp* as_interp(void* interp) { return static_cast<Tcl_Interp*>(interp); }

void say(TextSink sink, void* context, std::string_view text) { sink(context, text.data(), text.size()); }

// Holds one reference to a Tcl object.
class ObjRef {
 public:
  // Takes a reference on construction; a move leaves the source null so that only one destructor
  // releases the reference. Holding these references keeps the command words alive through
  // Tcl_EvalObjv.
  explicit ObjRef(Tcl_Obj* o) : o_(o) { Tcl_IncrRefCount(o_); }
  ObjRef(ObjRef&& other) noexcept : o_(std::exchange(other.o_, nullptr)) {}
  ObjRef& operator=(ObjRef&&) = delete;
  ~ObjRef() {
    if (o_) Tcl_DecrRefCount(o_);
  }
  Tcl_Obj* get() const noexcept { return o_; }

 private:
  Tcl_Obj* o_;
};

// Plain ASCII is the same in UTF-8 and in Tcl's own form, so only other text needs converting; NUL
// is left out because Tcl stores it differently.
bool plain_ascii(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    auto u = static_cast<unsigned char>(p[i]);
    if (u == 0 || u >= 0x80) return false;
  }
  return true;
}

// UTF-8 text as a Tcl string, or null when it is too long for Tcl. Tcl keeps
// NUL and characters beyond U+FFFF in a form of its own, so anything but
// plain ASCII goes through Tcl's UTF-8 encoding.
Tcl_Obj* new_text_obj(const char* p, std::size_t n) {
  // Tcl lengths are int, so longer text cannot be passed to it.
  if (n > static_cast<std::size_t>(INT_MAX)) return nullptr;
  int len = static_cast<int>(n);
  if (plain_ascii(p, n)) return Tcl_NewStringObj(p, len);
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(g_utf8, p, len, &ds);
  Tcl_Obj* o = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return o;
}

// Hands the text of `o` to `sink` as UTF-8.
void give_text(Tcl_Obj* o, TextSink sink, void* context) {
  int len = 0;
  // Builds the string form if needed; the converted copy lives only until Tcl_DStringFree, which
  // matches TextSink's rule that text is valid only during the call.
  const char* p = Tcl_GetStringFromObj(o, &len);
  if (plain_ascii(p, static_cast<std::size_t>(len))) {
    sink(context, p, static_cast<std::size_t>(len));
    return;
  }
  Tcl_DString ds;
  Tcl_UtfToExternalDString(g_utf8, p, len, &ds);
  sink(context, Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
}

// The word at `*at` (and, for a list, its items) as a Tcl object; null when
// the words run out or a text is too long.
Tcl_Obj* word_obj(const Word* words, std::size_t n, std::size_t* at) {
  // Advances *at past the word and, for a list, past all of its items, recursively. With words
  // [list count 2, text "a", int 3], *at goes from 0 to 3. An unknown kind gives null.
  if (*at >= n) return nullptr;
  const Word& w = words[(*at)++];
  switch (w.kind) {
    case kText:
      return new_text_obj(w.text, w.count);
    case kInt:
      return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(w.i));
    case kDouble:
      return Tcl_NewDoubleObj(w.d);
    case kList: {
      // The list takes a reference to each item it is given.
      Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
      for (std::size_t k = 0; k < w.count; ++k) {
        Tcl_Obj* item = word_obj(words, n, at);
        if (!item) {
          // The increment and decrement free the list, and with it any items already appended,
          // since the list held their only references.
          Tcl_IncrRefCount(list);
          Tcl_DecrRefCount(list);
          return nullptr;
        }
        Tcl_ListObjAppendElement(nullptr, list, item);
      }
      return list;
    }
    default:
      return nullptr;
  }
}

// ---- interpreters ----------------------------------------------------------

void destroy(void* handle) {
  Tcl_Interp* interp = as_interp(handle);
  if (!interp) return;
  // The main window "." is destroyed before the interpreter is deleted; a null handle is ignored.
  if (Tk_MainWindow(interp)) {
    Tcl_Obj* words[2] = {Tcl_NewStringObj("destroy", -1), Tcl_NewStringObj(".", -1)};
    for (auto* w : words) Tcl_IncrRefCount(w);
    Tcl_EvalObjv(interp, 2, words, TCL_EVAL_GLOBAL);
    for (auto* w : words) Tcl_DecrRefCount(w);
  }
  Tcl_DeleteInterp(interp);
}

void* create(TextSink error, void* context) {
  init_process();
  if (!g_utf8) {
    say(error, context, "Tcl has no utf-8 encoding");
    return nullptr;
  }
  Tcl_Interp* interp = Tcl_CreateInterp();
  // Set before Tcl_Init so that initialisation runs non-interactively.
  Tcl_SetVar(interp, "tcl_interactive", "0", TCL_GLOBAL_ONLY);
  if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
    // The message is handed on before destroy, because it lives in the interpreter.
    give_text(Tcl_GetObjResult(interp), error, context);
    destroy(interp);
    return nullptr;
  }
  return interp;
}

bool has_main_window(void* handle) {
  Tcl_Interp* interp = as_interp(handle);
  bool has = Tk_MainWindow(interp) != nullptr;
  // A failed main-window lookup can leave a message in the result, so the result is reset before
  // returning.
  Tcl_ResetResult(interp);
  return has;
}

int eval(void* handle, const Word* words, std::size_t n, bool as_list, TextSink sink, void* context) {
  Tcl_Interp* interp = as_interp(handle);
  try {
    std::vector<ObjRef> held;
    held.reserve(n);
    // Each pass takes one top-level word together with its list items, so `held` gets one object
    // per top-level word.
    for (std::size_t at = 0; at < n;) {
      Tcl_Obj* o = word_obj(words, n, &at);
      if (!o) {
        say(sink, context, "a word of the command is malformed or too long for Tcl");
        return kError;
      }
      held.emplace_back(o);
    }
    // n of 0 leaves `held` empty: a command needs at least its name.
    if (held.empty() || held.size() > static_cast<std::size_t>(INT_MAX)) {
      say(sink, context, "a Tcl command needs its name and at most INT_MAX words");
      return kError;
    }
    std::vector<Tcl_Obj*> objv;
    objv.reserve(held.size());
    for (const auto& o : held) objv.push_back(o.get());
    if (Tcl_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL) == TCL_ERROR) {
      give_text(Tcl_GetObjResult(interp), sink, context);
      return kError;
    }
    // The reference keeps the result alive even if Tcl_ListObjGetElements replaces the
    // interpreter's result with an error message.
    ObjRef result(Tcl_GetObjResult(interp));
    if (!as_list) {
      give_text(result.get(), sink, context);
      return kOk;
    }
    int count = 0;
    Tcl_Obj** items = nullptr;
    if (Tcl_ListObjGetElements(interp, result.get(), &count, &items) != TCL_OK) {
      give_text(Tcl_GetObjResult(interp), sink, context);
      return kError;
    }
    for (int i = 0; i < count; ++i) give_text(items[i], sink, context);
    return kOk;
  } catch (const std::bad_alloc&) {
    say(sink, context, "out of memory");
    return kError;
  }
}

// ---- C++ commands ----------------------------------------------------------

struct CommandBox {
  // Owned by the Tcl command and freed in command_delete.
  CommandFn fn;
  ReleaseFn release;
  void* context;
};

void set_result(void* context, const char* text, std::size_t len) {
  auto* interp = static_cast<Tcl_Interp*>(context);
  // Text too long for Tcl leaves the result empty, because command_proc reset it beforehand.
  if (Tcl_Obj* o = new_text_obj(text, len)) Tcl_SetObjResult(interp, o);
}

// Always returns TCL_OK, so a C++ command never raises a Tcl error. objv[0] is the command name
// and is skipped. `converted` is sized before the loop and never grows, so the data pointers taken
// from it stay valid for the call.
int command_proc(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  const auto* box = static_cast<const CommandBox*>(cd);
  Tcl_ResetResult(interp);
  try {
    // The words stay alive in the interpreter for the call; those not plain
    // ASCII are converted first.
    const std::size_t count = objc > 1 ? static_cast<std::size_t>(objc - 1) : 0;
    std::vector<std::string> converted(count);
    std::vector<Text> args(count);
    for (std::size_t k = 0; k < count; ++k) {
      int len = 0;
      const char* p = Tcl_GetStringFromObj(objv[k + 1], &len);
      if (plain_ascii(p, static_cast<std::size_t>(len))) {
        args[k] = {p, static_cast<std::size_t>(len)};
      } else {
        // A lambda without captures converts to the TextSink function pointer; it copies the
        // converted text into converted[k].
        give_text(
            objv[k + 1],
            [](void* c, const char* t, std::size_t l) { static_cast<std::string*>(c)->assign(t, l); },
            &converted[k]);
        args[k] = {converted[k].data(), converted[k].size()};
      }
    }
    box->fn(box->context, args.data(), static_cast<int>(args.size()), set_result, interp);
  } catch (const std::bad_alloc&) {
    Tcl_ResetResult(interp);
  }
  return TCL_OK;
}

// Called by Tcl when the command is deleted, and directly by create_command when creation fails,
// so release always runs exactly once.
void command_delete(ClientData cd) {
  auto* box = static_cast<CommandBox*>(cd);
  box->release(box->context);
  delete box;
}

int create_command(void* handle, const char* name, CommandFn fn, ReleaseFn release, void* context,
                   TextSink error, void* error_context) {
  Tcl_Interp* interp = as_interp(handle);
  // On allocation failure the context is still released, as the contract in the header requires.
  auto* box = new (std::nothrow) CommandBox{fn, release, context};
  if (!box) {
    release(context);
    say(error, error_context, "out of memory");
    return kError;
  }
  if (!Tcl_CreateObjCommand(interp, name, command_proc, box, command_delete)) {
    command_delete(box);
    give_text(Tcl_GetObjResult(interp), error, error_context);
    return kError;
  }
  return kOk;
}

int delete_command(void* handle, const char* name) {
  // Tcl_DeleteCommand returns 0 on success and -1 when there is no such command.
  return Tcl_DeleteCommand(as_interp(handle), name) == 0 ? kOk : kError;
}

// ---- photo images ----------------------------------------------------------

int put_photo(void* handle, const char* image, const unsigned char* pixels, int width, int height, int pitch,
              int channels, TextSink error, void* context) {
  Tcl_Interp* interp = as_interp(handle);
  Tk_PhotoHandle photo = Tk_FindPhoto(interp, image);
  if (!photo) return kNoPhoto;
  Tk_PhotoImageBlock block;
  block.pixelPtr = const_cast<unsigned char*>(pixels);
  block.width = width;
  block.height = height;
  block.pitch = pitch;
  block.pixelSize = channels;
  // Grey uses offset 0 for all three colours. With 3 channels, the alpha offset is 3, equal to
  // pixelSize, so the pixels are opaque.
  if (channels == 1) {
    block.offset[0] = block.offset[1] = block.offset[2] = 0;
  } else {
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
  }
  // An alpha offset at or past the pixel size means "opaque".
  block.offset[3] = channels == 4 ? 3 : channels;
  // The photo is sized first so that it matches the block exactly; TK_PHOTO_COMPOSITE_SET replaces
  // the pixels instead of blending them.
  if (Tk_PhotoSetSize(interp, photo, width, height) != TCL_OK ||
      Tk_PhotoPutBlock(interp, photo, &block, 0, 0, width, height, TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
    give_text(Tcl_GetObjResult(interp), error, context);
    return kError;
  }
  return kOk;
}

// ---- event loop and hand-over ----------------------------------------------

bool do_one_event(bool dont_wait) {
  return Tcl_DoOneEvent(TCL_ALL_EVENTS | (dont_wait ? TCL_DONT_WAIT : 0)) != 0;
}

void* current_thread() { return Tcl_GetCurrentThread(); }

struct JobEvent {
  Tcl_Event header;
  JobFn fn;
  void* context;
};

int job_event_proc(Tcl_Event* ev, int flags) {
  // Returning 0 leaves the job queued until a pass that handles window events; returning 1 marks
  // it as handled.
  if (!(flags & TCL_WINDOW_EVENTS)) return 0;  // not now: keep it queued
  auto* job = reinterpret_cast<JobEvent*>(ev);
  job->fn(job->context);
  return 1;
}

void queue_job(void* thread, JobFn fn, void* context) {
  // Allocated with ckalloc because Tcl takes ownership of queued events and frees them with
  // ckfree.
  auto* ev = reinterpret_cast<JobEvent*>(ckalloc(sizeof(JobEvent)));
  ev->header.proc = job_event_proc;
  ev->header.nextPtr = nullptr;
  ev->fn = fn;
  ev->context = context;
  Tcl_ThreadQueueEvent(static_cast<Tcl_ThreadId>(thread), &ev->header, TCL_QUEUE_TAIL);
  // The alert wakes the target thread if it is blocked waiting for an event.
  Tcl_ThreadAlert(static_cast<Tcl_ThreadId>(thread));
}

struct JobKey {
  JobFn fn;
  void* context;
};

int is_job_of(Tcl_Event* ev, ClientData cd) {
  const auto* key = static_cast<const JobKey*>(cd);
  // Checking the handler first keeps events that are not jobs from being reinterpreted as
  // JobEvent.
  if (ev->proc != job_event_proc) return 0;
  const auto* job = reinterpret_cast<const JobEvent*>(ev);
  return job->fn == key->fn && job->context == key->context;
}

void drop_jobs(JobFn fn, void* context) {
  JobKey key{fn, context};
  // Tcl_DeleteEvents works on the calling thread's queue, which is why the caller must be the
  // thread the jobs were queued for.
  Tcl_DeleteEvents(is_job_of, &key);
}

// The function table handed out by the entry point; its header comes from internal_table_header
// for Ops.
constexpr Ops kOps{
    .header = tramble::internal_table_header<Ops>(),
    .create = create,
    .destroy = destroy,
    .has_main_window = has_main_window,
    .eval = eval,
    .create_command = create_command,
    .delete_command = delete_command,
    .put_photo = put_photo,
    .do_one_event = do_one_event,
    .current_thread = current_thread,
    .queue_job = queue_job,
    .drop_jobs = drop_jobs,
};

}  // namespace
}  // namespace mylo::tolvin::tk_module

// Returns the address of the same static table on every call.
extern "C" const mylo::tolvin::tk_module::Ops* mylo_tolvin_tk_module() {
  return &mylo::tolvin::tk_module::kOps;
}

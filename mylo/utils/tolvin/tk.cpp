#include "mylo/utils/tolvin/tk.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "mylo/utils/tramble/values/utf8.hpp"

// Last: the Tk header pulls in Xlib, whose macros (None, Bool, ...) would
// clash with names in the headers above.
#include <tcl.h>
#include <tk.h>

namespace mylo::tolvin {

TclError::~TclError() = default;

namespace detail {

struct TkState {
  // Fixed at creation.
  Tcl_ThreadId thread = nullptr;
  std::thread::id owner;
  // Window thread only; interp is null once the app is destroyed.
  Tcl_Interp* interp = nullptr;
  Tcl_Encoding utf8 = nullptr;
  std::uint64_t next_command = 0;
  std::atomic<bool> alive{false};

  // Hand-over from other threads.
  std::mutex mu;
  bool accepting = true;      // false once the app is being destroyed
  bool event_queued = false;  // a JobEvent is waiting in the window thread's queue
  std::deque<std::function<void()>> jobs;
};

}  // namespace detail

using detail::TkState;

namespace {

// Newest apps last; per thread, since an app belongs to its thread.
thread_local std::vector<std::weak_ptr<TkState>> t_apps;
thread_local std::function<void(TkApp&)> t_open_hook;

void report(std::string_view what, std::string_view detail) {
  fmt::print(stderr, "{}: {}\n", what, detail);
  std::fflush(stderr);
}

// Holds one reference to a Tcl object.
class ObjRef {
 public:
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

int checked_length(std::size_t n) {
  if (n > static_cast<std::size_t>(INT_MAX)) throw ValueError("text too long for Tk");
  return static_cast<int>(n);
}

bool plain_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u != 0 && u < 0x80;
  });
}

// UTF-8 text as a Tcl string. Tcl keeps NUL and characters beyond U+FFFF
// in a form of its own, so anything but plain ASCII goes through Tcl's
// UTF-8 encoding.
Tcl_Obj* new_text_obj(const TkState& s, std::string_view text) {
  int len = checked_length(text.size());
  if (plain_ascii(text)) return Tcl_NewStringObj(text.data(), len);
  if (!valid_utf8(text)) throw ValueError("text handed to Tk is not valid UTF-8");
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(s.utf8, text.data(), len, &ds);
  Tcl_Obj* o = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return o;
}

std::string obj_text(const TkState& s, Tcl_Obj* o) {
  int len = 0;
  const char* p = Tcl_GetStringFromObj(o, &len);
  std::string_view text(p, static_cast<std::size_t>(len));
  if (plain_ascii(text)) return std::string(text);
  Tcl_DString ds;
  Tcl_UtfToExternalDString(s.utf8, p, len, &ds);
  std::string out(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  return out;
}

ObjRef to_obj(const TkState& s, const TclArg& a) {
  return std::visit(
      [&](const auto& v) -> ObjRef {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return ObjRef(new_text_obj(s, v));
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return ObjRef(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(v)));
        } else if constexpr (std::is_same_v<T, double>) {
          return ObjRef(Tcl_NewDoubleObj(v));
        } else {
          ObjRef list(Tcl_NewListObj(0, nullptr));
          for (const auto& w : v->words) {
            ObjRef item = to_obj(s, w);
            Tcl_ListObjAppendElement(nullptr, list.get(), item.get());
          }
          return list;
        }
      },
      a.value());
}

std::string interp_message(const TkState& s) { return obj_text(s, Tcl_GetObjResult(s.interp)); }

// Runs one command word by word; the result stays in the interpreter.
void eval_words(const TkState& s, const std::vector<TclArg>& argv) {
  if (argv.empty()) throw ValueError("a Tcl command needs at least its name");
  std::vector<ObjRef> held;
  held.reserve(argv.size());
  for (const auto& a : argv) held.push_back(to_obj(s, a));
  std::vector<Tcl_Obj*> objv;
  objv.reserve(held.size());
  for (const auto& o : held) objv.push_back(o.get());
  int rc = Tcl_EvalObjv(s.interp, checked_length(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  if (rc == TCL_ERROR) throw TclError(interp_message(s));
}

// ---- C++ commands ---------------------------------------------------------

struct CommandBox {
  const TkState* state;
  // Shared so that a command may delete itself while it runs.
  std::shared_ptr<const TclCallback> fn;
};

int command_proc(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* box = static_cast<CommandBox*>(cd);
  const TkState& s = *box->state;
  std::shared_ptr<const TclCallback> fn = box->fn;
  try {
    std::vector<std::string> args;
    args.reserve(objc > 1 ? static_cast<std::size_t>(objc - 1) : 0);
    for (int i = 1; i < objc; ++i) args.push_back(obj_text(s, objv[i]));
    std::string result = (*fn)(args);
    Tcl_SetObjResult(interp, new_text_obj(s, result));
  } catch (const std::exception& e) {
    report("Exception in Tk callback", e.what());
    Tcl_ResetResult(interp);
  } catch (...) {
    report("Exception in Tk callback", "unknown exception");
    Tcl_ResetResult(interp);
  }
  return TCL_OK;
}

void command_delete(ClientData cd) { delete static_cast<CommandBox*>(cd); }

void make_command(const TkState& s, const std::string& name, TclCallback fn) {
  if (!fn) throw ValueError("a Tcl command needs a callback");
  auto box = std::make_unique<CommandBox>(CommandBox{&s, std::make_shared<const TclCallback>(std::move(fn))});
  if (!Tcl_CreateObjCommand(s.interp, name.c_str(), command_proc, box.get(), command_delete))
    throw TclError(interp_message(s));
  box.release();
}

// ---- hand-over ------------------------------------------------------------

struct JobEvent {
  Tcl_Event header;
  TkState* state;
};

void run_jobs(TkState& s) {
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lk(s.mu);
    s.event_queued = false;
    jobs.swap(s.jobs);
  }
  for (auto& job : jobs) {
    try {
      job();
    } catch (const std::exception& e) {
      report("Exception in Tk job", e.what());
    } catch (...) {
      report("Exception in Tk job", "unknown exception");
    }
  }
}

int job_event_proc(Tcl_Event* ev, int flags) {
  if (!(flags & TCL_WINDOW_EVENTS)) return 0;  // not now: keep it queued
  run_jobs(*reinterpret_cast<JobEvent*>(ev)->state);
  return 1;
}

int is_job_event_of(Tcl_Event* ev, ClientData cd) {
  return ev->proc == job_event_proc && reinterpret_cast<JobEvent*>(ev)->state == cd;
}

// Ends an app on its own thread: no more jobs, the windows and the
// interpreter go. Safe to call on a half-built state.
void destroy_state(TkState& s) {
  s.alive = false;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lk(s.mu);
    s.accepting = false;
    dropped.swap(s.jobs);
  }
  Tcl_DeleteEvents(is_job_event_of, &s);
  if (s.interp) {
    Tcl_Interp* interp = s.interp;
    if (Tk_MainWindow(interp)) {
      Tcl_Obj* words[2] = {Tcl_NewStringObj("destroy", -1), Tcl_NewStringObj(".", -1)};
      for (auto* w : words) Tcl_IncrRefCount(w);
      Tcl_EvalObjv(interp, 2, words, TCL_EVAL_GLOBAL);
      for (auto* w : words) Tcl_DecrRefCount(w);
    }
    Tcl_DeleteInterp(interp);
    s.interp = nullptr;
  }
  if (s.utf8) {
    Tcl_FreeEncoding(s.utf8);
    s.utf8 = nullptr;
  }
  std::erase_if(t_apps, [&](const std::weak_ptr<TkState>& w) {
    auto p = w.lock();
    return !p || p.get() == &s;
  });
}

}  // namespace

// ---- TclArg ---------------------------------------------------------------

TclArg TclArg::list(std::vector<TclArg> words) {
  return TclArg(std::make_shared<const List>(List{std::move(words)}));
}

// ---- TkRef ----------------------------------------------------------------

std::optional<TkRef> TkRef::current() {
  for (auto it = t_apps.rbegin(); it != t_apps.rend(); ++it)
    if (auto p = it->lock(); p && p->alive) return TkRef(std::move(p));
  return std::nullopt;
}

bool TkRef::alive() const noexcept { return s_ && s_->alive; }

bool TkRef::on_window_thread() const noexcept { return s_ && s_->owner == std::this_thread::get_id(); }

TkState& TkRef::state() const {
  if (!s_) throw TclError("no Tk application");
  if (s_->owner != std::this_thread::get_id())
    throw TclError("Tk is used from a thread that does not own the application");
  if (!s_->interp) throw TclError("the Tk application has been destroyed");
  return *s_;
}

bool TkRef::exists() const {
  auto& s = state();
  bool has = Tk_MainWindow(s.interp) != nullptr;
  Tcl_ResetResult(s.interp);
  return has;
}

std::string TkRef::call(std::initializer_list<TclArg> argv) const { return call(std::vector<TclArg>(argv)); }

std::string TkRef::call(const std::vector<TclArg>& argv) const {
  auto& s = state();
  eval_words(s, argv);
  return interp_message(s);
}

std::vector<std::string> TkRef::call_list(std::initializer_list<TclArg> argv) const {
  return call_list(std::vector<TclArg>(argv));
}

std::vector<std::string> TkRef::call_list(const std::vector<TclArg>& argv) const {
  auto& s = state();
  eval_words(s, argv);
  ObjRef result(Tcl_GetObjResult(s.interp));
  int n = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(s.interp, result.get(), &n, &items) != TCL_OK) throw TclError(interp_message(s));
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(obj_text(s, items[i]));
  return out;
}

void TkRef::create_command(const std::string& name, TclCallback fn) const {
  make_command(state(), name, std::move(fn));
}

std::string TkRef::create_command(TclCallback fn) const {
  auto& s = state();
  std::string name = fmt::format("::mylo::cmd{}", ++s.next_command);
  make_command(s, name, std::move(fn));
  return name;
}

void TkRef::delete_command(const std::string& name) const {
  auto& s = state();
  if (Tcl_DeleteCommand(s.interp, name.c_str()) != 0)
    throw TclError(fmt::format("invalid command name \"{}\"", name));
}

void TkRef::put_photo(const std::string& image, const cv::Mat& im) const {
  auto& s = state();
  if (im.empty()) throw ValueError("cannot make a Tk image of an empty array");
  int ch = im.channels();
  if (im.dims != 2 || im.depth() != CV_8U || (ch != 1 && ch != 3 && ch != 4))
    throw TypeError(
        fmt::format("cannot make a Tk image of an array with {} dimensions, {} channels and element type {}",
                    im.dims, ch, im.depth()));
  if (im.step[0] > static_cast<std::size_t>(INT_MAX)) throw ValueError("array too large for a Tk image");
  Tk_PhotoHandle photo = Tk_FindPhoto(s.interp, image.c_str());
  if (!photo) throw TclError(fmt::format("image \"{}\" doesn't exist or is not a photo image", image));

  Tk_PhotoImageBlock block;
  block.pixelPtr = const_cast<unsigned char*>(im.ptr<unsigned char>());
  block.width = im.cols;
  block.height = im.rows;
  block.pitch = static_cast<int>(im.step[0]);
  block.pixelSize = ch;
  if (ch == 1) {
    block.offset[0] = block.offset[1] = block.offset[2] = 0;
  } else {
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
  }
  // An alpha offset at or past the pixel size means "opaque".
  block.offset[3] = ch == 4 ? 3 : ch;
  if (Tk_PhotoSetSize(s.interp, photo, im.cols, im.rows) != TCL_OK ||
      Tk_PhotoPutBlock(s.interp, photo, &block, 0, 0, im.cols, im.rows, TK_PHOTO_COMPOSITE_SET) != TCL_OK)
    throw TclError(interp_message(s));
}

bool TkRef::post(std::function<void()> job) const {
  if (!s_ || !job) return false;
  std::lock_guard lk(s_->mu);
  if (!s_->accepting) return false;
  s_->jobs.push_back(std::move(job));
  if (!s_->event_queued) {
    auto* ev = reinterpret_cast<JobEvent*>(ckalloc(sizeof(JobEvent)));
    ev->header.proc = job_event_proc;
    ev->header.nextPtr = nullptr;
    ev->state = s_.get();
    Tcl_ThreadQueueEvent(s_->thread, &ev->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(s_->thread);
    s_->event_queued = true;
  }
  return true;
}

void TkRef::update() const {
  state();
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
  }
}

bool TkRef::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) const {
  state();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void TkRef::mainloop() const {
  while (exists()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

// ---- TkApp ----------------------------------------------------------------

TkApp::TkApp(const TkAppOptions& options) {
  static std::once_flag tcl_ready;
  std::call_once(tcl_ready, [] {
    Tcl_FindExecutable(nullptr);
    // File names and text are UTF-8 here, whatever the locale says.
    Tcl_SetSystemEncoding(nullptr, "utf-8");
  });

  auto s = std::make_shared<TkState>();
  s->thread = Tcl_GetCurrentThread();
  s->owner = std::this_thread::get_id();
  s->interp = Tcl_CreateInterp();
  s->utf8 = Tcl_GetEncoding(nullptr, "utf-8");
  try {
    if (!s->utf8) throw TclError("Tcl has no utf-8 encoding");
    Tcl_SetVar(s->interp, "tcl_interactive", "0", TCL_GLOBAL_ONLY);
    if (Tcl_Init(s->interp) != TCL_OK) throw TclError(interp_message(*s));
    if (Tk_Init(s->interp) != TCL_OK) throw TclError(interp_message(*s));
    eval_words(*s, {"namespace", "eval", "::mylo", ""});
    // Errors of event handlers are printed; Tk's default opens a dialog.
    make_command(*s, "::mylo::bgerror", [](const std::vector<std::string>& args) {
      report("Tk background error", args.empty() ? std::string() : args[0]);
      return std::string();
    });
    eval_words(*s, {"interp", "bgerror", "", "::mylo::bgerror"});
    if (options.withdrawn) eval_words(*s, {"wm", "withdraw", "."});
  } catch (...) {
    destroy_state(*s);
    throw;
  }
  s->alive = true;
  s_ = s;
  t_apps.push_back(s);
  if (t_open_hook) {
    try {
      t_open_hook(*this);
    } catch (const std::exception& e) {
      report("Exception in Tk open hook", e.what());
    }
  }
}

TkApp::~TkApp() {
  if (!s_) return;
  if (s_->owner != std::this_thread::get_id()) {
    // Tcl forbids touching the interpreter here: the app is only shut to
    // new work, and its state is kept for events still queued for it.
    report("Tk application destroyed on a thread that does not own it", "interpreter left open");
    s_->alive = false;
    {
      std::lock_guard lk(s_->mu);
      s_->accepting = false;
    }
    static_cast<void>(new std::shared_ptr<TkState>(s_));
    return;
  }
  destroy_state(*s_);
}

std::function<void(TkApp&)> TkApp::set_open_hook(std::function<void(TkApp&)> hook) {
  return std::exchange(t_open_hook, std::move(hook));
}

// ---- Widget ---------------------------------------------------------------

std::string Widget::call(std::initializer_list<TclArg> argv) const {
  std::vector<TclArg> words;
  words.reserve(argv.size() + 1);
  words.emplace_back(path_);
  words.insert(words.end(), argv.begin(), argv.end());
  return tk_.call(words);
}

std::string Widget::widget_class() const { return tk_.call({"winfo", "class", path_}); }

// ---- PhotoImage -----------------------------------------------------------

PhotoImage::PhotoImage(TkRef tk, const cv::Mat& im) : tk_(std::move(tk)) {
  name_ = tk_.call({"image", "create", "photo"});
  try {
    tk_.put_photo(name_, im);
  } catch (...) {
    release();
    throw;
  }
}

PhotoImage::~PhotoImage() { release(); }

PhotoImage::PhotoImage(PhotoImage&& other) noexcept
    : tk_(other.tk_), name_(std::exchange(other.name_, std::string())) {}

PhotoImage& PhotoImage::operator=(PhotoImage&& other) noexcept {
  if (this != &other) {
    release();
    tk_ = other.tk_;
    name_ = std::exchange(other.name_, std::string());
  }
  return *this;
}

int PhotoImage::width() const { return std::stoi(tk_.call({"image", "width", name_})); }
int PhotoImage::height() const { return std::stoi(tk_.call({"image", "height", name_})); }
void PhotoImage::put(const cv::Mat& im) const { tk_.put_photo(name_, im); }

void PhotoImage::release() noexcept {
  if (name_.empty()) return;
  std::string name = std::exchange(name_, std::string());
  if (!tk_.alive()) return;  // the interpreter took its images with it
  try {
    if (tk_.on_window_thread()) {
      tk_.call({"image", "delete", name});
    } else {
      tk_.post([tk = tk_, name] { tk.call({"image", "delete", name}); });
    }
  } catch (...) {
    // Nothing to do: the image or the app is already gone.
  }
}

}  // namespace mylo::tolvin

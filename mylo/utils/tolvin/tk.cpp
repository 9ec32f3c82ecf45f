#include "mylo/utils/tolvin/tk.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "mylo/utils/tolvin/internal/tk_module.hpp"
#include "mylo/utils/tramble/values/internal_library.hpp"
#include "mylo/utils/tramble/values/utf8.hpp"

// Tcl and Tk live in libmylo_tolvin_tk.so (internal/tk_module.hpp), opened
// when the first TkApp is made: loading this library maps neither of them,
// nor X11 and the font libraries they bring in.

namespace mylo::tolvin {

TclError::~TclError() = default;

namespace detail {

struct TkState {
  // Fixed at creation.
  const tk_module::Ops* ops = nullptr;
  void* thread = nullptr;  // the window thread, as Tcl knows it
  std::thread::id owner;
  // Window thread only; interp is null once the app is destroyed.
  void* interp = nullptr;
  std::uint64_t next_command = 0;
  std::atomic<bool> alive{false};

  // Hand-over from other threads.
  std::mutex mu;
  bool accepting = true;      // false once the app is being destroyed
  bool event_queued = false;  // a job event is waiting in the window thread's queue
  std::deque<std::function<void()>> jobs;
};

}  // namespace detail

using detail::TkState;

namespace {

// Thread-safe; when opening fails (OSError naming the library), the next
// call tries again.
const tk_module::Ops& tk_library() {
  static const tk_module::Ops& ops =
      tramble::open_internal_table<tk_module::Ops>(tk_module::kLibrary, tk_module::kEntry);
  return ops;
}

// Newest apps last; per thread, since an app belongs to its thread.
thread_local std::vector<std::weak_ptr<TkState>> t_apps;
thread_local std::function<void(TkApp&)> t_open_hook;

void report(std::string_view what, std::string_view detail) {
  fmt::print(stderr, "{}: {}\n", what, detail);
  std::fflush(stderr);
}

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

// Text handed to Tk: valid UTF-8 that Tcl can hold.
void check_text(std::string_view text) {
  checked_length(text.size());
  if (!plain_ascii(text) && !valid_utf8(text)) throw ValueError("text handed to Tk is not valid UTF-8");
}

// Sinks for the library's text: no exception may leave them.
void append_text(void* context, const char* text, std::size_t len) {
  try {
    static_cast<std::vector<std::string>*>(context)->emplace_back(text, len);
  } catch (...) {
  }
}

void set_text(void* context, const char* text, std::size_t len) {
  try {
    static_cast<std::string*>(context)->assign(text, len);
  } catch (...) {
  }
}

// The words of `a` (a list followed by its items); the texts point into `a`.
void add_words(const TclArg& a, std::vector<tk_module::Word>& out) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        tk_module::Word w{};
        if constexpr (std::is_same_v<T, std::string>) {
          check_text(v);
          w.kind = tk_module::kText;
          w.text = v.data();
          w.count = v.size();
          out.push_back(w);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          w.kind = tk_module::kInt;
          w.i = v;
          out.push_back(w);
        } else if constexpr (std::is_same_v<T, double>) {
          w.kind = tk_module::kDouble;
          w.d = v;
          out.push_back(w);
        } else {
          w.kind = tk_module::kList;
          w.count = v->words.size();
          out.push_back(w);
          for (const auto& item : v->words) add_words(item, out);
        }
      },
      a.value());
}

// Runs one command word by word: its result, whole or split as a list.
std::vector<std::string> eval_words(const TkState& s, const std::vector<TclArg>& argv, bool as_list) {
  if (argv.empty()) throw ValueError("a Tcl command needs at least its name");
  checked_length(argv.size());
  std::vector<tk_module::Word> words;
  words.reserve(argv.size());
  for (const auto& a : argv) add_words(a, words);
  std::vector<std::string> out;
  if (s.ops->eval(s.interp, words.data(), words.size(), as_list, append_text, &out) != tk_module::kOk)
    throw TclError(out.empty() ? std::string("Tcl error") : out.front());
  return out;
}

// ---- C++ commands ---------------------------------------------------------

struct CommandBox {
  // Shared so that a command may delete itself while it runs.
  std::shared_ptr<const TclCallback> fn;
};

void command_proc(void* context, const tk_module::Text* argv, int argc, tk_module::TextSink result,
                  void* result_context) {
  std::shared_ptr<const TclCallback> fn = static_cast<const CommandBox*>(context)->fn;
  try {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(std::max(argc, 0)));
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i].text, argv[i].len);
    std::string out = (*fn)(args);
    check_text(out);
    result(result_context, out.data(), out.size());
  } catch (const std::exception& e) {
    report("Exception in Tk callback", e.what());
  } catch (...) {
    report("Exception in Tk callback", "unknown exception");
  }
}

void command_release(void* context) { delete static_cast<CommandBox*>(context); }

void make_command(const TkState& s, const std::string& name, TclCallback fn) {
  if (!fn) throw ValueError("a Tcl command needs a callback");
  // The library owns the box from here: it releases it with the command,
  // or at once when the command cannot be made.
  auto* box = new CommandBox{std::make_shared<const TclCallback>(std::move(fn))};
  std::string error;
  if (s.ops->create_command(s.interp, name.c_str(), command_proc, command_release, box, set_text, &error) !=
      tk_module::kOk)
    throw TclError(error);
}

// ---- hand-over ------------------------------------------------------------

void run_jobs(void* context) {
  auto& s = *static_cast<TkState*>(context);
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
  if (s.ops) s.ops->drop_jobs(run_jobs, &s);
  if (s.interp) {
    s.ops->destroy(s.interp);
    s.interp = nullptr;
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
  return s.ops->has_main_window(s.interp);
}

std::string TkRef::call(std::initializer_list<TclArg> argv) const { return call(std::vector<TclArg>(argv)); }

std::string TkRef::call(const std::vector<TclArg>& argv) const {
  auto out = eval_words(state(), argv, false);
  return out.empty() ? std::string() : std::move(out.front());
}

std::vector<std::string> TkRef::call_list(std::initializer_list<TclArg> argv) const {
  return call_list(std::vector<TclArg>(argv));
}

std::vector<std::string> TkRef::call_list(const std::vector<TclArg>& argv) const {
  return eval_words(state(), argv, true);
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
  if (s.ops->delete_command(s.interp, name.c_str()) != tk_module::kOk)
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
  std::string error;
  int rc = s.ops->put_photo(s.interp, image.c_str(), im.ptr<unsigned char>(), im.cols, im.rows,
                            static_cast<int>(im.step[0]), ch, set_text, &error);
  if (rc == tk_module::kNoPhoto)
    throw TclError(fmt::format("image \"{}\" doesn't exist or is not a photo image", image));
  if (rc != tk_module::kOk) throw TclError(error);
}

bool TkRef::post(std::function<void()> job) const {
  if (!s_ || !job) return false;
  std::lock_guard lk(s_->mu);
  if (!s_->accepting) return false;
  s_->jobs.push_back(std::move(job));
  if (!s_->event_queued) {
    s_->ops->queue_job(s_->thread, run_jobs, s_.get());
    s_->event_queued = true;
  }
  return true;
}

void TkRef::update() const {
  auto& s = state();
  while (s.ops->do_one_event(true)) {
  }
}

bool TkRef::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) const {
  const auto& ops = *state().ops;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!ops.do_one_event(true)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void TkRef::mainloop() const {
  const auto& ops = *state().ops;
  while (exists()) ops.do_one_event(false);
}

// ---- TkApp ----------------------------------------------------------------

TkApp::TkApp(const TkAppOptions& options) {
  const tk_module::Ops& ops = tk_library();
  auto s = std::make_shared<TkState>();
  s->ops = &ops;
  s->thread = ops.current_thread();
  s->owner = std::this_thread::get_id();
  std::string error;
  s->interp = ops.create(set_text, &error);
  if (!s->interp) throw TclError(error.empty() ? std::string("cannot start Tk") : error);
  try {
    eval_words(*s, {"namespace", "eval", "::mylo", ""}, false);
    // Errors of event handlers are printed; Tk's default opens a dialog.
    make_command(*s, "::mylo::bgerror", [](const std::vector<std::string>& args) {
      report("Tk background error", args.empty() ? std::string() : args[0]);
      return std::string();
    });
    eval_words(*s, {"interp", "bgerror", "", "::mylo::bgerror"}, false);
    if (options.withdrawn) eval_words(*s, {"wm", "withdraw", "."}, false);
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

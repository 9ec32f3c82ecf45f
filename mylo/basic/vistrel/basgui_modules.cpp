// Module rows, worker initialisation, the configuration editor and the
// propagation of configurations between the viewer and its entries.
//
// Locks. The viewer's configuration (configuration.hpp) guards its args_,
// args and work space with its own mutex, held only while one is read or
// replaced. An entry's mutex (worker_mutex) is held by an initialisation's
// steps from reading the viewer's sections on, by every merge into the
// entry's flat configuration (which its worker reads) and by every call
// into its worker; a merge reads the viewer's sections as they stand with
// the entry's mutex held, so an older copy never lands after a newer one.
// Nothing here holds a lock while it waits for the window thread.
//
// An entry's sectioned configuration (args_) is never changed in place once
// it is stored: it is replaced whole, so it may be read without the entry's
// mutex. The merges copy both it and the viewer's sections, so the entry's
// flat configuration shares no value with the viewer or with another entry.
#include <fmt/core.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/internal/own_cfg_path.hpp"
#include "mylo/basic/vistrel/internal/viewer_state.hpp"
#include "mylo/utils/tolvin/tolvin.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::vistrel {

using tolvin::Widget;
using tramble::CFG;

namespace {

constexpr const char* kTag = "++++++++++";

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::shared_ptr<CFG> section(const CFG& cfg, const std::string& name) { return cfg.get(name).as<CFG>(); }

std::shared_ptr<CFG> need_args_(const GuiModule& m) {
  std::shared_ptr<CFG> a = m.args_.get();
  if (!a) throw AttributeError("'GuiModule' object has no attribute 'args_'");
  return a;
}

// The entry's sectioned configuration as read from its file (empty without
// one).
std::shared_ptr<CFG> read_module_file(const GuiModule& m) {
  return std::make_shared<CFG>(tramble::CFGOptions{.cfg_path = m.cfg_path.get(), .separate = true});
}

// Completes a copy of the entry's args_ with the viewer's sections (the
// viewer's values win), flattens it and stores it as the entry's args, or
// merges it into the args it has. The entry's mutex is held; `viewer_args_`
// is not changed by anyone meanwhile.
void merge_module_args(GuiModule& m, const CFG& viewer_args_) {
  std::shared_ptr<CFG> work = need_args_(m)->copy();
  std::shared_ptr<CFG> viewer = viewer_args_.copy();
  for (const auto& s : viewer->keys()) {
    Value vs = viewer->get(s);
    if (work->has(s)) {
      std::shared_ptr<CFG> ws = section(*work, s);
      std::shared_ptr<CFG> vsec = vs.as<CFG>();
      for (const auto& o : vsec->keys()) ws->set(o, vsec->get(o));
    } else {
      work->set(s, vs);
    }
  }
  std::shared_ptr<CFG> flat = work->flatten();
  if (std::shared_ptr<CFG> args = m.args.get()) {
    args->merge_with(*flat);
  } else {
    m.args.set(flat);
  }
}

// Hands the entry's flat configuration to its worker, if it has one, and
// lets the worker apply it when `reload`. The entry's mutex is held.
void pass_to_worker(GuiModule& m, bool reload) {
  std::shared_ptr<ModuleWorker> worker = m.worker.get();
  if (!worker) return;
  worker->args = m.args.get();
  if (reload) worker->reload_params();
}

// Merges the viewer's sections into every entry and hands the result to
// its worker. Each entry takes the sections as they stand while its mutex
// is held: of two propagations, the later one's merge comes last.
void update_all_modules_args_of(ViewerState& st) {
  for (const auto& m : st.modules) {
    std::lock_guard lk(m->worker_mutex);
    if (!m->args_.get()) m->args_.set(read_module_file(*m));
    merge_module_args(*m, *st.config->sections());
    pass_to_worker(*m, true);
  }
}

// The viewer's flat configuration made anew from args_, then every entry
// merged.
void propagate(ViewerState& st) {
  st.config->flatten();
  update_all_modules_args_of(st);
}

// The last steps of a propagation, after every entry has merged: the
// work space, then the "dovrents" text on the window thread, rewritten from
// the configuration as it is when the rewrite runs (so a rewrite handed
// over earlier never shows an older text than one made later).
void after_propagation(BasGUI& gui) {
  gui.set_workspace();
  const ViewerState& st = *state_of(gui);
  if (!gui.default_conf_viewer || !st.tk) return;
  auto rewrite = [w = *gui.default_conf_viewer, weak = std::weak_ptr<ViewerState>(state_of(gui))] {
    std::shared_ptr<ViewerState> s = weak.lock();
    if (!s) return;
    const std::string text = s->config->sections()->to_string();
    tolvin::Tolvin().update_textbox(w, text);
  };
  if (st.tk->on_window_thread()) {
    rewrite();
  } else {
    st.tk->post(rewrite);
  }
}

// The initialisation itself; it captures nothing of the BasGUI, so it runs
// on after the window is gone.
void init_module_body(const std::shared_ptr<ViewerState>& stp, const std::shared_ptr<GuiModule>& m,
                      bool change_cfg_path) {
  ViewerState& st = *stp;
  // Declared outside the try: a failure is reported while the entry is
  // still held, as a success is.
  std::unique_lock entry_lock(m->worker_mutex, std::defer_lock);
  try {
    // 1. The dialog belongs to the window thread; no lock is held meanwhile.
    std::optional<std::optional<std::string>> chosen;
    if (change_cfg_path) {
      std::string title = fmt::format("Select a {} config file", m->type);
      std::optional<tolvin::TkRef> tk = st.tk;
      if (!tk) throw tolvin::TclError("the viewer window is closed");
      std::string path = st.window_call([tk = *tk, title] {
        return tk.call({"tk_getOpenFile", "-initialdir", "configs", "-title", title});
      });
      // Cancelled: nothing changes.
      if (path.empty()) return;
      chosen.emplace(path);
    }
    // The viewer's sections are taken with the entry's mutex held: a
    // propagation merges into the entry before or after this, never with
    // an older copy after its own.
    entry_lock.lock();
    std::shared_ptr<const CFG> viewer_args_ = st.config->sections();
    if (chosen) m->cfg_path.set(*chosen);
    // 2. to 5.
    m->args_.set(read_module_file(*m));
    merge_module_args(*m, *viewer_args_);
    const auto* factory = std::get_if<WorkerFactory>(&m->module);
    if (!factory || !*factory) throw TypeError(fmt::format("{} has no worker factory", m->name));
    std::shared_ptr<ModuleWorker> worker = (*factory)(m->args.get());
    if (!worker) throw ValueError(fmt::format("the worker factory of {} made no worker", m->name));
    // The old worker goes with the entry held, outside the field's own lock.
    std::shared_ptr<ModuleWorker> old = m->worker.get();
    m->worker.set(std::move(worker));
    old.reset();
    print_line(fmt::format("{} {} initialized ...", kTag, m->name));
  } catch (const std::exception& e) {
    print_line(fmt::format("{} {} initialization failed: {}", kTag, m->name, e.what()));
  } catch (...) {
    print_line(fmt::format("{} {} initialization failed: unknown error", kTag, m->name));
  }
}

}  // namespace

// ---- module rows -------------------------------------------------------------------

void BasGUI::add_module(const std::shared_ptr<GuiModule>& module) {
  if (!fr_task_cmd) throw AttributeError("'BasGUI' object has no attribute 'fr_task_cmd'");
  const Widget panel = *fr_task_cmd;
  const int w5 = btn_w5.value_or(1), w3 = btn_w3.value_or(3);

  pack(make("label", panel, {"-text", module->name}), {"-fill", "x"});

  Widget fr_buttons = make("frame", panel);
  const std::string title = fmt::format("{} args_", module->name);
  const std::vector<std::pair<const char*, std::function<void()>>> buttons = {
      {"Int", [this, module] { init_module(module, true); }},
      {"Int_", [this, module] { init_module(module, false); }},
      {"args_", [this, module, title] { popup_args(module, title); }},
      {"prep", [this, module] { set_preprocess_params_from_module(module); }},
      {"dir", [this, module] { open_dir_from_args(module); }},
  };
  for (std::size_t c = 0; c < buttons.size(); ++c) {
    Widget b = make("button", fr_buttons,
                    {"-text", buttons[c].first, "-width", w5, "-command", command(buttons[c].second)});
    grid(b, 0, static_cast<int>(c));
  }
  pack(fr_buttons);

  const std::int64_t num_method = module->num_method;
  Widget fr_run = make("frame", panel);
  for (std::int64_t i = 0; i < num_method; ++i) {
    std::string text = num_method <= 1 ? std::string("Run") : fmt::format("Run{}", i);
    const int method_ind = static_cast<int>(i);
    Widget b = make("button", fr_run,
                    {"-text", text, "-width", w3, "-command",
                     command([this, module, method_ind] { run_module(module, method_ind); })});
    grid(b, static_cast<int>(i / 3 + 1), static_cast<int>(i % 3));
  }
  pack(fr_run);

  init_module(module, false);
}

// ---- worker initialisation ----------------------------------------------------------

void BasGUI::init_module(const std::shared_ptr<GuiModule>& module, bool change_cfg_path) {
  state->tasks->start(
      fmt::format("initialisation of '{}'", module->name),
      [st = state, module, change_cfg_path] { init_module_body(st, module, change_cfg_path); });
}

void BasGUI::init_module_(const std::shared_ptr<GuiModule>& module, bool change_cfg_path) {
  init_module_body(state, module, change_cfg_path);
}

// ---- the configuration editor --------------------------------------------------------

void BasGUI::popup_args(const std::shared_ptr<GuiModule>& module, const std::string& name) {
  if (!window) throw AttributeError("'BasGUI' object has no attribute 'window'");
  const tolvin::TkRef& tk = *state->tk;
  Widget popup_root = make("toplevel", *window);
  tk.call({"wm", "geometry", popup_root.path(), fmt::format("{}x{}", gui_size[0] / 2, gui_size[1])});
  tk.call({"wm", "title", popup_root.path(), name});
  Widget fr_button = make("frame", popup_root);
  Widget fr_viewer = make("frame", popup_root);
  Widget viewer_parent = make("ttk::notebook", fr_viewer);

  Widget tbx_args_ = set_textbox_viewer("args_", viewer_parent);
  tolvin::Tolvin().update_textbox(tbx_args_, need_args_(*module)->to_string());
  Widget tbx_args = set_textbox_viewer("args", viewer_parent);
  std::string args_text;
  {
    std::lock_guard lk(module->worker_mutex);
    std::shared_ptr<CFG> args = module->args.get();
    if (!args) throw AttributeError("'NoneType' object has no attribute 'to_string'");
    args_text = args->to_string();
  }
  tolvin::Tolvin().update_textbox(tbx_args, args_text);

  using Action = void (BasGUI::*)(const std::shared_ptr<GuiModule>&, const Widget&, const Widget&);
  const std::vector<std::pair<const char*, Action>> actions = {
      {"Reload configs", &BasGUI::reload_args},
      {"Save configs", &BasGUI::save_args},
      {"Reset configs", &BasGUI::reset_args},
  };
  for (std::size_t c = 0; c < actions.size(); ++c) {
    Action action = actions[c].second;
    Widget b = make("button", fr_button,
                    {"-text", actions[c].first, "-width", 10, "-command",
                     command([this, action, module, tbx_args_, tbx_args] {
                       (this->*action)(module, tbx_args_, tbx_args);
                     })});
    grid(b, 0, static_cast<int>(c));
  }

  pack(viewer_parent, {"-fill", "both"});
  pack(fr_button, {"-fill", "both", "-expand", 0});
  pack(fr_viewer, {"-fill", "both", "-expand", 0});
}

void BasGUI::reload_args(const std::shared_ptr<GuiModule>& module, const Widget& tbx_args_,
                         const Widget& tbx_args) {
  ViewerState& st = *state;
  std::shared_ptr<CFG> parsed = CFG().from_string(tolvin::Tolvin().textbox2text(tbx_args_), true);
  std::string shown;
  {
    std::lock_guard entry_lock(module->worker_mutex);
    module->args_.set(parsed);
    merge_module_args(*module, *st.config->sections());
    pass_to_worker(*module, true);
    shown = module->args.get()->to_string();
  }
  tolvin::Tolvin().update_textbox(tbx_args, shown);
}

void BasGUI::save_args(const std::shared_ptr<GuiModule>& module, const Widget& tbx_args_,
                       const Widget& tbx_args) {
  reload_args(module, tbx_args_, tbx_args);
  std::shared_ptr<CFG> parsed = CFG().from_string(tolvin::Tolvin().textbox2text(tbx_args_), true);
  std::lock_guard lk(module->worker_mutex);
  std::optional<std::string> cfg_path = module->cfg_path.get();
  if (cfg_path) {
    parsed->write(*cfg_path);
  } else {
    // Each entry without a file of its own saves to a file of its own,
    // which is its file from then on.
    std::string path = internal::own_cfg_path(module->name);
    parsed->write(path);
    module->cfg_path.set(path);
  }
}

void BasGUI::reset_args(const std::shared_ptr<GuiModule>& module, const Widget& tbx_args_,
                        const Widget& tbx_args) {
  ViewerState& st = *state;
  std::string shown_args, shown_args_;
  {
    std::lock_guard entry_lock(module->worker_mutex);
    std::shared_ptr<CFG> fresh = read_module_file(*module);
    module->args_.set(fresh);
    merge_module_args(*module, *st.config->sections());
    pass_to_worker(*module, false);
    shown_args = module->args.get()->to_string();
    shown_args_ = fresh->to_string();
  }
  tolvin::Tolvin().update_textbox(tbx_args, shown_args);
  tolvin::Tolvin().update_textbox(tbx_args_, shown_args_);
}

// ---- merging and propagation -----------------------------------------------------------

void BasGUI::get_module_args(const std::shared_ptr<GuiModule>& module) {
  ViewerState& st = *state;
  std::lock_guard entry_lock(module->worker_mutex);
  merge_module_args(*module, *st.config->sections());
}

void BasGUI::update_all_modules_args() { update_all_modules_args_of(*state); }

void BasGUI::update_after_change_args_() {
  propagate(*state);
  after_propagation(*this);
}

void BasGUI::copy_args_sections_from_module(const std::shared_ptr<CFG>& module_args_,
                                            const std::optional<std::vector<std::string>>& section_names) {
  if (!module_args_) {
    print_line(fmt::format("{} config is None o...", kTag));
    return;
  }
  // The lines are printed once the edit is done, also when it fails
  // part-way.
  std::vector<std::string> lines;
  auto print_lines = [&lines] {
    for (const auto& line : lines) print_line(line);
  };
  try {
    state->config->edit([&](CFG& args_) {
      for (const auto& s : section_names ? *section_names : module_args_->keys()) {
        if (!module_args_->has(s)) {
          lines.push_back(fmt::format("{} config is None or has no {} section ...", kTag, s));
          continue;
        }
        std::shared_ptr<CFG> vs = section(args_, s);
        std::shared_ptr<CFG> ms = section(*module_args_, s);
        for (const auto& o : ms->keys()) vs->set(o, ms->get(o));
      }
    });
  } catch (...) {
    print_lines();
    throw;
  }
  print_lines();
}

void BasGUI::set_preprocess_params_from_module(const std::shared_ptr<GuiModule>& module) {
  copy_args_sections_from_module(module->args_.get(), std::vector<std::string>{"preprocess"});
  update_after_change_args_();
}

void BasGUI::reload_configs() {
  if (!default_conf_viewer) throw AttributeError("'BasGUI' object has no attribute 'default_conf_viewer'");
  ViewerState& st = *state;
  std::shared_ptr<CFG> parsed = CFG().from_string(tolvin::Tolvin().textbox2text(*default_conf_viewer), true);
  // Stored first: a file that cannot be written leaves the viewer as it was.
  parsed->write(default_cfg_path);
  st.config->set_sections(parsed);
  propagate(st);
  after_propagation(*this);
}

}  // namespace mylo::vistrel

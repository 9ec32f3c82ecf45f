// The viewer shell: construction and start-up, tabs and key help, the
// control panel.
#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/internal/test_dirs.hpp"
#include "mylo/basic/vistrel/internal/viewer_state.hpp"
#include "mylo/configs/dovrent/dovrent.hpp"
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/tolvin/tolvin.hpp"
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/literal.hpp"

namespace mylo::vistrel {

using tolvin::TclArg;
using tolvin::Widget;
using tramble::CFG;

namespace {

// Per-thread hook that the constructor calls once, after the whole window is built and before the
// main loop starts; set_run_hook replaces it.
thread_local std::function<void(BasGUI&)> t_run_hook;

// Gives every caller the same AttributeError for an unset optional field, naming that field,
// instead of dereferencing an empty optional.
template <class T>
T need(const std::optional<T>& v, const char* field) {
  if (!v) throw AttributeError(fmt::format("'BasGUI' object has no attribute '{}'", field));
  return *v;
}

// Parses the whole string as a decimal int; an empty string, trailing text or an out-of-range
// value gives 0, e.g. "12" gives 12, "-3" gives -3, "12px" gives 0.
int to_int(const std::string& s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() ? v : 0;
}

// The other captions a panel button takes while the viewer runs: its
// width fits them all, so the panel keeps its size when one is relabelled.
const std::map<std::string, std::vector<std::string>>& other_captions() {
  static const std::map<std::string, std::vector<std::string>> m = {
      {"Run", {"Stop"}},
      {"Pause", {"Resume"}},
      {"Select ws", {"Set ws"}},
      {"Save vid", {"Stop save", "Save video"}}};
  return m;
}

// Widens every captioned control below `w` whose width (in characters of
// the width of "0" in its font, as Tk counts) would cut its caption; the
// panel widths stay the least widths. The panel then takes the width its
// widest row needs.
void fit_captions(const tolvin::TkRef& tk, const std::string& w) {
  // Frames are walked recursively, so controls in nested rows such as the grid frames are fitted
  // too.
  for (const auto& child : tk.call_list({"winfo", "children", w})) {
    const std::string cls = tk.call({"winfo", "class", child});
    if (cls == "Frame") {
      fit_captions(tk, child);
      continue;
    }
    if (cls != "Button" && cls != "Checkbutton" && cls != "Radiobutton" && cls != "Label") continue;
    const int width = to_int(tk.call({child, "cget", "-width"}));
    if (width <= 0) continue;  // natural size: the caption shows whole
    // The current caption plus, from the table above, the captions it may later switch to, so the
    // width covers the longest of them.
    std::vector<std::string> captions = {tk.call({child, "cget", "-text"})};
    if (auto it = other_captions().find(captions.front()); it != other_captions().end())
      captions.insert(captions.end(), it->second.begin(), it->second.end());
    const std::string font = tk.call({child, "cget", "-font"});
    // Pixel width of "0" in the control's font, kept at least 1 so the division below can never be
    // by zero.
    const int zero = std::max(1, to_int(tk.call({"font", "measure", font, "-displayof", child, "0"})));
    int need = width;
    for (const auto& c : captions) {
      const int px = to_int(tk.call({"font", "measure", font, "-displayof", child, c}));
      // Rounds up to whole "0" widths: a 50 px caption with a 7 px "0" needs (50 + 6) / 7 = 8
      // characters, so a width of 7 becomes 8.
      need = std::max(need, (px + zero - 1) / zero);
    }
    // Only ever widens; a control already wide enough keeps its set width.
    if (need > width) tk.call({child, "configure", "-width", need});
  }
}

}  // namespace

// ---- ViewerState ----------------------------------------------------------------

int ViewerState::get_current_tab_ind() {
  // Same error text as need(), for a state whose notebook has not been set.
  if (!viewer_parent) throw AttributeError("'BasGUI' object has no attribute 'viewer_parent'");
  Widget nb = *viewer_parent;
  // The notebook is queried through window_call; "index current" gives the selected tab's
  // position, and a non-numeric answer becomes 0.
  return window_call([nb] { return to_int(nb.call({"index", "current"})); });
}

// ---- construction ------------------------------------------------------------------

BasGUI::BasGUI(const BasGUIArgs& a)
    : test_dirs(a.test_dirs), gui_size(a.gui_size), state(std::make_shared<ViewerState>()) {
  ViewerState& st = *state;
  // Steps 1 to 6 run before any window exists.
  st.modules = a.modules;
  st.display->set_im_disp_scale(a.im_disp_scale);
  // Used when the arguments give no config path.
  default_cfg_path = a.default_cfg_path.value_or("configs/default.cfg");

  std::shared_ptr<CFG> args_;
  // A config file at that path is loaded; otherwise the built-in defaults from dovrent are used.
  if (tramble::Tramble().is_exist(default_cfg_path)) {
    args_ = std::make_shared<CFG>(tramble::CFGOptions{.cfg_path = default_cfg_path, .separate = true});
  } else {
    args_ = dovrent::default_args();
  }
  // The config keeps both the flattened arguments and the sectioned tree; the tree is what the
  // configuration tab shows later.
  st.config->set_args(args_->flatten());
  st.config->set_sections(args_);
  key_commands = tramble::Tramble().get_command_keys(commands);
  // Needs the modules and the config set above; it fixes the sensor and viewer counts that
  // layout_module's tabs must match.
  init_params();

  // The main window.
  app_ = std::make_unique<tolvin::TkApp>();
  tolvin::TkRef tk = app_->ref();
  // The widget helpers (make, command, event_command) all go through state->tk, so it must be set
  // before any of them is called.
  st.tk = tk;
  window = Widget(tk, ".");
  // gui_size gives width then height, e.g. {1600, 900} becomes "1600x900".
  tk.call({"wm", "geometry", ".", fmt::format("{}x{}", gui_size[0], gui_size[1])});
  tk.call({"wm", "title", ".", a.title});

  // The toolkit variables, private to the viewer.
  tk.call({"namespace", "eval", "::vistrel", ""});
  // E.g. "show_steps_var" becomes "::vistrel::show_steps_var".
  auto var = [](const char* name) { return std::string("::vistrel::") + name; };
  st.show_steps_var.emplace(tk, var("show_steps_var"));
  st.flag_run_all_var.emplace(tk, var("flag_run_all_var"));
  st.flag_run_acc_var.emplace(tk, var("flag_run_acc_var"));
  st.flag_hold_var.emplace(tk, var("flag_hold_var"));
  st.str_range_min.emplace(tk, var("str_range_min"));
  st.str_range_max.emplace(tk, var("str_range_max"));
  st.ann_format_var.emplace(tk, var("ann_format_var"));
  st.flag_show_mask_var.emplace(tk, var("flag_show_mask_var"));
  st.flag_show_box_var.emplace(tk, var("flag_show_box_var"));
  st.flag_show_add_im_var.emplace(tk, var("flag_show_add_im_var"));
  st.flag_show_add_sym_var.emplace(tk, var("flag_show_add_sym_var"));
  st.flag_show_add_key_var.emplace(tk, var("flag_show_add_key_var"));
  st.flag_show_add_graph_var.emplace(tk, var("flag_show_add_graph_var"));
  // Start values: "CT" annotation format selected, mask and added-image overlays on.
  st.ann_format_var->set("CT");
  st.flag_show_mask_var->set(true);
  st.flag_show_add_im_var->set(true);

  // Control panel at the left, the notebook of tabs at the right.
  fr_task_cmd = make("frame", *window);
  fr_config = make("frame", *window, {"-borderwidth", 5, "-relief", "raised"});
  viewer_parent = make("ttk::notebook", *fr_config);
  // Shared with the state so ViewerState::get_current_tab_ind can reach the notebook.
  st.viewer_parent = viewer_parent;

  layout_module();
  init_display();

  pack(*viewer_parent, {"-fill", "both", "-expand", 0});
  // The panel is packed before the config frame, so with both on the left side the panel sits
  // leftmost.
  pack(*fr_task_cmd, {"-side", "left", "-fill", "both", "-expand", 0});
  pack(*fr_config, {"-side", "left", "-fill", "both", "-expand", 1});

  // Bindings on the toplevel "." fire for key and wheel events in any of its widgets, since each
  // widget's bindtags include its toplevel.
  tk.call({"bind", ".", "<Key>", event_command([this](const TkEvent& e) { do_key_press(e); })});
  tk.call({"bind", ".", "<Up>", event_command([this](const TkEvent& e) { do_upKey(e); })});
  tk.call({"bind", ".", "<Down>", event_command([this](const TkEvent& e) { do_downKey(e); })});
  tk.call({"bind", ".", "<Button-4>", event_command([this](const TkEvent& e) { do_mouseRollUp(e); })});
  tk.call({"bind", ".", "<Button-5>", event_command([this](const TkEvent& e) { do_mouseRollDown(e); })});

  // Hook errors are printed and swallowed, so a failing hook never keeps the main loop from
  // starting.
  if (t_run_hook) {
    try {
      t_run_hook(*this);
    } catch (const std::exception& e) {
      fmt::print(stderr, "Exception in viewer run hook: {}\n", e.what());
      std::fflush(stderr);
    }
  }
  // Blocks until the window closes, so the constructor returns only after the viewer has ended and
  // the teardown below has run.
  app_->mainloop();
  // Runs and recordings end at their next step; the camera loops are told
  // to end and the cameras stop.
  state->tasks->request_stop();
  state->stop_all_sensors();
  // The window is gone: no job handed over from now on runs, and waits for
  // the window thread give up.
  app_.reset();
  // Every task is waited for; one stuck past the bound is named.
  state->tasks->close();
}

BasGUI::~BasGUI() = default;

std::function<void(BasGUI&)> BasGUI::set_run_hook(std::function<void(BasGUI&)> hook) {
  // Returns the previous hook so a caller can restore it; only the calling thread's hook changes.
  return std::exchange(t_run_hook, std::move(hook));
}

void BasGUI::init_params() {
  ViewerState& st = *state;
  // Counts sensor modules; each gets its own tab, and one more tab is the file viewer, hence
  // num_viewer = num_sensor + 1.
  st.num_sensor = static_cast<int>(
      std::count_if(st.modules.begin(), st.modules.end(), [](const auto& m) { return m->is_sensor(); }));
  update_all_modules_args();
  set_workspace();
  st.num_viewer = st.num_sensor + 1;
  // Pointer, result, frames, scales, clicks, flags and modes at their start
  // values.
  st.display->reset(static_cast<std::size_t>(st.num_viewer));
}

// ---- widget helpers ------------------------------------------------------------------

std::string BasGUI::child_path(const Widget& parent) {
  // The root "." is dropped so its children are ".w1" rather than "..w1".
  std::string base = parent.path() == "." ? std::string() : parent.path();
  // One counter for the whole window keeps paths unique across parents, e.g. parent ".w3" with
  // counter 7 gives ".w3.w8".
  return fmt::format("{}.w{}", base, ++next_widget_);
}

std::string BasGUI::command(std::function<void()> fn) {
  // Wraps fn as a Tcl command that ignores its words and returns an empty result; the returned
  // name is used as a -command option.
  return state->tk->create_command([fn = std::move(fn)](const std::vector<std::string>&) {
    fn();
    return std::string();
  });
}

std::string BasGUI::event_command(std::function<void(const TkEvent&)> fn) {
  std::string name = state->tk->create_command([fn = std::move(fn)](const std::vector<std::string>& w) {
    TkEvent e;
    // With fewer than five words the event keeps its default fields.
    if (w.size() >= 5) {
      e.x = to_int(w[0]);
      e.y = to_int(w[1]);
      e.char_ = w[2];
      e.keysym = w[3];
      e.widget = w[4];
    }
    fn(e);
    return std::string();
  });
  // Tk substitutes each field as one word.
  return name + " %x %y %A %K %W";
}

// Runs "kind path options..." to create the widget under a fresh child path and returns a wrapper
// for that path.
Widget BasGUI::make(const std::string& kind, const Widget& parent, std::vector<TclArg> options) {
  std::string path = child_path(parent);
  std::vector<TclArg> words{kind, path};
  words.insert(words.end(), options.begin(), options.end());
  state->tk->call(words);
  return Widget(*state->tk, path);
}

void BasGUI::pack(const Widget& w, std::vector<TclArg> options) {
  std::vector<TclArg> words{"pack", w.path()};
  words.insert(words.end(), options.begin(), options.end());
  state->tk->call(words);
}

void BasGUI::grid(const Widget& w, int row, int column) {
  state->tk->call({"grid", w.path(), "-row", row, "-column", column});
}

// ---- tabs and key help ------------------------------------------------------------------

Widget BasGUI::set_vision_viewer(const std::string& tab_caption, const std::optional<Widget>& parent) {
  // Without a parent the tab goes into the main notebook.
  Widget nb = parent ? *parent : need(viewer_parent, "viewer_parent");
  Widget page = make("ttk::frame", nb);
  Widget inner = make("frame", page);
  // The page becomes a notebook tab with the caption; the label inside it shows the frames and
  // receives the mouse bindings.
  nb.call({"add", page.path(), "-text", tab_caption});
  pack(inner, {"-fill", "both", "-expand", 1, "-side", "left", "-anchor", "nw"});
  Widget label = make("label", inner);
  // Click and motion are bound on this label only, not on the page or the notebook.
  state->tk->call(
      {"bind", label.path(), "<Button 1>", event_command([this](const TkEvent& e) { do_mouse_click(e); })});
  state->tk->call(
      {"bind", label.path(), "<Motion>", event_command([this](const TkEvent& e) { do_mouse_move(e); })});
  pack(label, {"-fill", "both", "-expand", 1, "-side", "left", "-anchor", "nw"});
  // The caller keeps the label; layout_module stores it in viewers.
  return label;
}

Widget BasGUI::set_textbox_viewer(const std::string& name, const std::optional<Widget>& parent) {
  Widget nb = parent ? *parent : need(viewer_parent, "viewer_parent");
  Widget page = make("ttk::frame", nb);
  nb.call({"add", page.path(), "-text", name});
  // Width and height are in characters and lines; tab_width and tab_height must be set first, as
  // layout_module does just before calling.
  Widget text =
      make("text", page, {"-width", need(tab_width, "tab_width"), "-height", need(tab_height, "tab_height")});
  pack(text, {"-fill", "both"});
  return text;
}

int BasGUI::get_current_tab_ind() { return state->get_current_tab_ind(); }

void BasGUI::update_key_command_viewer() {
  std::string text;
  // One "key: command" line per entry, in the order as_dict yields them.
  for (const auto& [key, cmd] : key_commands.as_dict())
    text += plain_text(key) + ": " + plain_text(cmd) + "\n";
  need(key_command_viewer, "key_command_viewer").call({"configure", "-text", text});
}

// ---- the control panel ------------------------------------------------------------------

void BasGUI::layout_module() {
  ViewerState& st = *state;
  const Widget panel = need(fr_task_cmd, "fr_task_cmd");

  // Widths in characters; fit_captions later widens any that would cut a caption, e.g. the width-1
  // source buttons.
  btn_w2 = 7;
  btn_w2_lb = 5;
  btn_w3 = 3;
  btn_w4 = 2;
  btn_w5 = 1;

  // Frame sources, then the test-folder buttons, five a row.
  Widget fr_source = make("frame", panel);
  const std::vector<std::pair<const char*, std::function<void()>>> sources = {
      {"img", [this] { open_image(); }},           {"dir", [this] { open_dir(); }},
      {"root>", [this] { open_rgbd_dir(); }},      {"cfg>", [this] { open_dir_from_args(); }},
      {"pdf>", [this] { open_image_from_pdf(); }},
  };
  // The five source buttons fill row 0.
  for (std::size_t c = 0; c < sources.size(); ++c) {
    Widget b = make("button", fr_source,
                    {"-text", sources[c].first, "-width", *btn_w5, "-command", command(sources[c].second)});
    grid(b, 0, static_cast<int>(c));
  }
  // Test-folder buttons start at row 1, five a row: j = 7 lands at row 2, column 2.
  for (std::size_t j = 0; j < test_dirs.size(); ++j) {
    auto source = internal::test_dir_source(test_dirs[j]);
    Widget b = make("button", fr_source,
                    {"-text", fmt::format("dir{}", j), "-width", *btn_w5, "-command",
                     command([this, root = std::move(source.first), pattern = std::move(source.second)] {
                       open_dir_(root, pattern);
                     })});
    grid(b, static_cast<int>(j / 5 + 1), static_cast<int>(j % 5));
  }
  pack(fr_source);

  // Sensor rows and tabs, then the file viewer's tab.
  viewers.clear();
  int counter = 0;
  for (const auto& m : st.modules) {
    if (!m->is_sensor()) continue;
    // An empty label as a spacer row between panel sections.
    pack(make("label", panel, {"-text", ""}), {"-fill", "x"});
    add_sensor(m);
    m->viewer_ind = counter;
    Widget label = set_vision_viewer(m->name);
    ++counter;
    viewers.push_back(label);
  }
  viewers.push_back(set_vision_viewer("viewer"));
  pack(make("label", panel, {"-text", ""}), {"-fill", "x"});

  // Run options.
  Widget fr_run = make("frame", panel);
  // Pointers into the state's variables, which the constructor emplaced before calling
  // layout_module.
  const std::vector<std::pair<const char*, const BooleanVar*>> run_boxes = {
      {"Step", &*st.show_steps_var},
      {"Hold", &*st.flag_hold_var},
      {"All", &*st.flag_run_all_var},
      {"Acc", &*st.flag_run_acc_var},
  };
  for (std::size_t c = 0; c < run_boxes.size(); ++c) {
    Widget cb =
        make("checkbutton", fr_run,
             {"-text", run_boxes[c].first, "-variable", run_boxes[c].second->name(), "-width", *btn_w4});
    grid(cb, 0, static_cast<int>(c));
  }
  grid(make("label", fr_run, {"-text", "Range", "-width", *btn_w2_lb}), 1, 0);
  // The two entries edit the range bounds through their string variables.
  grid(make("ttk::entry", fr_run, {"-textvariable", st.str_range_min->name(), "-width", *btn_w2_lb}), 1, 1);
  grid(make("ttk::entry", fr_run, {"-textvariable", st.str_range_max->name(), "-width", *btn_w2_lb}), 1, 2);
  pack(fr_run);

  // Module rows.
  for (const auto& m : st.modules) {
    // Sensors already have rows above; only the remaining modules get rows here, each followed by
    // a spacer.
    if (m->is_sensor()) continue;
    add_module(m);
    pack(make("label", panel, {"-text", ""}), {"-fill", "x"});
  }

  // Tools, two a row.
  Widget fr_tools = make("frame", panel);
  struct Tool {
    const char* text;
    std::function<void()> fn;
    // Set for buttons that are relabelled later, so the created widget is kept in that member;
    // nullptr for the rest.
    std::optional<Widget>* field;
  };
  const std::vector<Tool> tools = {
      {"Load cfg", [this] { reload_configs(); }, nullptr},
      {"Select ws", [this] { mouse_select_workspace(); }, &btn_select_workspace},
      {"Unset ws", [this] { unset_workspace(); }, nullptr},
      {"Save im", [this] { save_image(); }, nullptr},
      {"Save vid", [this] { save_video(); }, &btn_save_video},
      {"Make Vid", [this] { create_video(); }, nullptr},
  };
  for (std::size_t k = 0; k < tools.size(); ++k) {
    Widget b = make("button", fr_tools,
                    {"-text", tools[k].text, "-width", *btn_w2, "-command", command(tools[k].fn)});
    // Six tools in three rows of two.
    grid(b, static_cast<int>(k / 2), static_cast<int>(k % 2));
    if (tools[k].field) *tools[k].field = b;
  }
  pack(fr_tools);
  pack(make("label", panel));

  // Annotation format and overlays.
  Widget fr_ann = make("frame", panel);
  // The radio buttons share ann_format_var, each setting it to its own caption, so the "CT" start
  // value selects the first.
  const char* formats[] = {"CT", "VOC", "LM"};
  for (int c = 0; c < 3; ++c) {
    grid(make("radiobutton", fr_ann,
              {"-text", formats[c], "-variable", st.ann_format_var->name(), "-value", formats[c], "-width",
               *btn_w3}),
         0, c);
  }
  pack(fr_ann);
  Widget fr_overlay = make("frame", panel);
  const std::vector<std::pair<const char*, const BooleanVar*>> overlays = {
      {"msk", &*st.flag_show_mask_var},    {"box", &*st.flag_show_box_var},
      {"im", &*st.flag_show_add_im_var},   {"sym", &*st.flag_show_add_sym_var},
      {"key", &*st.flag_show_add_key_var}, {"grh", &*st.flag_show_add_graph_var},
  };
  // Six overlays in two rows of three.
  for (std::size_t i = 0; i < overlays.size(); ++i) {
    grid(make("checkbutton", fr_overlay,
              {"-text", overlays[i].first, "-variable", overlays[i].second->name(), "-width", *btn_w3}),
         static_cast<int>(i / 3), static_cast<int>(i % 3));
  }
  pack(fr_overlay);

  // Every caption shows whole.
  fit_captions(panel.tk(), panel.path());

  // Key help.
  key_command_viewer = make("label", panel);
  pack(*key_command_viewer, {"-fill", "x"});
  update_key_command_viewer();

  // The configuration text tab.
  tab_height = 80;
  tab_width = 200;
  default_conf_viewer = set_textbox_viewer("dovrents", viewer_parent);
  std::string text;
  // The configuration tab shows the sectioned config read in the constructor.
  text = st.config->sections()->to_string();
  tolvin::Tolvin().update_textbox(*default_conf_viewer, text);
}

}  // namespace mylo::vistrel

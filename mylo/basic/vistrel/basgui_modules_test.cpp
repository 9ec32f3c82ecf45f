/*
 * Drives a real viewer through DriveViewer, checking the module rows, worker initialisation, the
 * configuration editor, "prep", "Load cfg" and concurrent merges. Each test builds entries whose
 * worker factory counts calls, builds and reloads in a shared Counters object, then constructs a
 * BasGUI with those entries. Inside the callback, the test presses the rows' and the editor's
 * buttons by widget path. It then checks the flat and sectioned configurations, the files written,
 * the text boxes and the lines printed. Start-up initialisations run as tasks, so most callbacks
 * wait for them first, and later ones wait on the counters and the entry's mutex. Entries and
 * counters are shared_ptrs held outside the viewer, so they can still be checked after the BasGUI
 * is gone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/internal/own_cfg_path.hpp"
#include "mylo/basic/vistrel/internal/viewer_state.hpp"
#include "mylo/basic/vistrel/viewer_test_util.hpp"
#include "mylo/testing/screenshot.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tolvin/tk_test_util.hpp"
#include "mylo/utils/tolvin/tolvin.hpp"
#include "mylo/utils/tramble/values/literal.hpp"

namespace mylo::vistrel {
namespace {

using namespace std::chrono_literals;
using namespace mylo::vistrel::testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using tolvin::TkRef;
using tolvin::Widget;
using tramble::CFG;

// The rule line placed under each section header when a configuration is rendered; the expected
// texts saved_08, saved_03, file_shown and rendered are built from it.
const std::string kRule = "; ++++++++++++++++++++++++++++++++++++++++++++++++++\n";

// ---- recording workers -----------------------------------------------------------------

struct Counters {
  std::atomic<int> attempts{0};     // calls of the factory
  std::atomic<int> constructed{0};  // workers made
  std::atomic<int> reloads{0};      // reload_params() calls
  std::atomic<bool> fail{false};    // the factory throws
};

// A worker that only counts: its constructor and reload_params() bump the shared Counters, and
// gui_run_module does nothing. This lets the tests see how often an initialisation built a worker
// or a propagation reloaded it.
class RecordingWorker : public ModuleWorker, public GeneralWorker {
 public:
  RecordingWorker(std::shared_ptr<CFG> a, std::shared_ptr<Counters> c) : counters_(std::move(c)) {
    // Keeps the very object the factory received, so the tests can compare the worker's args with
    // the entry's args by pointer.
    args = std::move(a);
    ++counters_->constructed;
  }
  void reload_params() override { ++counters_->reloads; }
  void gui_run_module(int) override {}

 private:
  std::shared_ptr<Counters> counters_;
};

std::shared_ptr<GuiModule> recording_entry(const std::shared_ptr<Counters>& c, GuiModuleArgs a) {
  // The attempt is counted before the factory may throw. So attempts includes failed calls, while
  // constructed counts only the workers actually built.
  WorkerFactory factory = [c](std::shared_ptr<CFG> args) -> std::shared_ptr<ModuleWorker> {
    ++c->attempts;
    if (c->fail) throw ValueError("cannot build the worker");
    return std::make_shared<RecordingWorker>(std::move(args), c);
  };
  // Entries of one test may share one Counters object, in which case their builds and reloads add
  // up.
  return std::make_shared<GuiModule>(factory, std::move(a));
}

// ---- finding widgets ---------------------------------------------------------------------

// The three widgets of an entry's row: its label, the button frame, the Run
// frame.
struct Row {
  std::string label, buttons, runs;
};

Row module_row(BasGUI& gui, const std::string& name) {
  TkRef tk = gui.tk();
  // pack slaves lists the panel's children in packing order. add_module packs an entry's label,
  // then its button frame, then its Run frame, so the two widgets after the matching label belong
  // to that entry.
  auto slaves = tk.call_list({"pack", "slaves", gui.fr_task_cmd->path()});
  for (std::size_t i = 0; i + 2 < slaves.size(); ++i)
    if (describe(tk, slaves[i]) == "Label:" + name) return {slaves[i], slaves[i + 1], slaves[i + 2]};
  // A missing row is recorded as a test failure, but an empty Row is returned so the test goes on
  // instead of stopping here.
  ADD_FAILURE() << "no row for " << name;
  return {};
}

// The child of `parent` whose text is `text`.
std::string child_with_text(const TkRef& tk, const std::string& parent, const std::string& text) {
  // The first child with the text is returned; any later child with the same text is never
  // reached.
  for (const auto& w : tk.call_list({"winfo", "children", parent}))
    if (cget(tk, w, "-text") == text) return w;
  ADD_FAILURE() << "no " << text << " in " << parent;
  return "";
}

void invoke(const TkRef& tk, const std::string& button) { tk.call({button, "invoke"}); }

// Presses a button of the entry's row.
void press(BasGUI& gui, const std::string& name, const std::string& text) {
  TkRef tk = gui.tk();
  invoke(tk, child_with_text(tk, module_row(gui, name).buttons, text));
}

// Runs the event loop until `n` factory calls were made for the entry, then
// until the initialisation let the entry go (its line is printed).
void await_attempts(BasGUI& gui, GuiModule& m, const Counters& c, int n) {
  // A factory call alone does not mean the initialisation is done, because the worker is stored
  // and the line printed after it.
  EXPECT_TRUE(gui.tk().run_until([&] { return c.attempts >= n; }, 20s)) << "attempt " << n;
  // Taking the entry's mutex blocks until init_module_body releases its lock on return. That
  // happens after the "initialized" or "failed" line is printed, so output captured around this
  // call holds that line.
  std::lock_guard lk(m.worker_mutex);
}

std::shared_ptr<CFG> section(const std::shared_ptr<const CFG>& cfg, const std::string& name) {
  return cfg->get<std::shared_ptr<CFG>>(name);
}

std::string text_of(const Widget& w) { return tolvin::Tolvin().textbox2text(w); }

int count_lines(const std::string& out, const std::string& line) {
  int n = 0;
  // Only matches followed by a newline are counted, and each search resumes past the previous
  // match. For example, two printed "Det initialized ..." lines give 2.
  for (std::size_t at = 0; (at = out.find(line + "\n", at)) != std::string::npos; at += line.size()) ++n;
  return n;
}

// ---- module rows ---------------------------------------------------------------------------

TEST_F(ViewerTest, ModuleRowsAndTheirRunButtons) {
  const std::string B = "Button";
  struct Case {
    std::string name;
    std::int64_t num_method;
    std::vector<Cell> runs;
  };
  // Run buttons go on grid row i / 3 + 1 and column i % 3. With four methods, Run0 to Run2 fill
  // row 1 and Run3 starts row 2 at column 0. One method gives a single "Run" without an index, and
  // zero methods give an empty Run frame.
  const std::vector<Case> cases = {
      {"One", 1, {{B, "Run", 1, 0, 3, ""}}},
      {"Four",
       4,
       {{B, "Run0", 1, 0, 3, ""},
        {B, "Run1", 1, 1, 3, ""},
        {B, "Run2", 1, 2, 3, ""},
        {B, "Run3", 2, 0, 3, ""}}},
      {"None", 0, {}},
  };
  auto counters = std::make_shared<Counters>();
  std::vector<std::shared_ptr<GuiModule>> modules;
  for (const auto& c : cases)
    modules.push_back(recording_entry(counters, {.name = c.name, .num_method = c.num_method}));
  DriveViewer drive([&](BasGUI& gui) {
    TkRef tk = gui.tk();
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const Case& c = cases[k];
      SCOPED_TRACE(c.name);
      Row row = module_row(gui, c.name);
      EXPECT_EQ(option_map(tk.call_list({"pack", "info", row.label}))["-fill"], "x");
      // The five row buttons sit on grid row 0 in columns 0 to 4 at width 1, while the Run buttons
      // are expected at width 3.
      const std::vector<Cell> buttons = {
          {B, "Int", 0, 0, 1, ""},  {B, "Int_", 0, 1, 1, ""}, {B, "args_", 0, 2, 1, ""},
          {B, "prep", 0, 3, 1, ""}, {B, "dir", 0, 4, 1, ""},
      };
      EXPECT_THAT(fitted_cells(tk, row.buttons, buttons), ElementsAreArray(buttons));
      EXPECT_THAT(fitted_cells(tk, row.runs, c.runs), ElementsAreArray(c.runs));
      // Each Run button runs its own method of its own entry.
      auto runs = tk.call_list({"winfo", "children", row.runs});
      // Pressing from the last Run button to the first makes each expected index differ from the
      // one recorded by the previous press.
      for (int i = static_cast<int>(runs.size()) - 1; i >= 0; --i) {
        invoke(tk, runs[static_cast<std::size_t>(i)]);
        // runs records the entry and method index of the latest run_module call, which is what
        // each Run button's command passes on.
        EXPECT_EQ(state_of(gui)->runs->just_executed_module(), modules[k]);
        EXPECT_EQ(state_of(gui)->runs->just_executed_method_ind(), i);
      }
    }
    // Every row started its entry's initialisation, the one without Run
    // buttons too.
    EXPECT_TRUE(wait_workers(gui));
  });
  // stdout is captured for the viewer's whole life, so the lines printed by the start-up
  // initialisation tasks land in out.
  std::string out = mylo::testing::capture_stdout([&] { BasGUI gui({.modules = modules}); });
  EXPECT_EQ(drive.runs(), 1);
  // One worker per entry, built by add_module's closing init_module(module, false); the entry
  // without methods is included.
  EXPECT_EQ(counters->constructed, 3);
  for (const auto& c : cases) EXPECT_THAT(out, HasSubstr("++++++++++ " + c.name + " initialized ...\n"));
}

// ---- initialisation and merging ---------------------------------------------------------------

TEST_F(ViewerTest, StartUpInitialisationMergesTheViewerConfiguration) {
  // The viewer's sections. The [preprocess] values 20 and 400 win over the entry's 5 and 300 in
  // the merge, and [path] exists only in the viewer.
  tmp_.write("configs/default.cfg",
             "[preprocess]\nbound_margin = 20\ndepth_min = 400\n\n[path]\nroot_dir = data\n");
  tmp_.write("configs/det.cfg", "[preprocess]\nbound_margin = 5\ndepth_min = 300\n\n[model]\nthres = 0.5\n");
  auto counters = std::make_shared<Counters>();
  auto det = recording_entry(
      counters, {.type = "det", .name = "Det", .category = "detector", .cfg_path = "configs/det.cfg"});
  auto given = std::make_shared<CFG>();
  given->set("own", Value(1));
  auto given_counters = std::make_shared<Counters>();
  // An entry given a flat configuration but no file. Its args_ is read as an empty configuration,
  // so its merge adds only the viewer's sections.
  auto with_args = recording_entry(given_counters, {.name = "Given", .args = given});

  DriveViewer drive([&](BasGUI& gui) {
    ASSERT_TRUE(wait_workers(gui));
    std::shared_ptr<CFG> args = det->args.get();
    // bound_margin is 20, not the file's 5, because merge_module_args copies every viewer option
    // over the entry's copy of args_ before flattening.
    EXPECT_EQ(args->get<std::int64_t>("bound_margin"), 20);
    EXPECT_EQ(args->get<std::int64_t>("depth_min"), 400);
    EXPECT_EQ(args->get<double>("thres"), 0.5);
    EXPECT_EQ(args->get<std::string>("root_dir"), "data");
    // The key order follows the flattened sections: the entry's [preprocess] and [model] first,
    // then [path], which the merge appended because the entry lacked it.
    EXPECT_EQ(args->keys(), (std::vector<std::string>{"bound_margin", "depth_min", "thres", "root_dir"}));
    // The entry's own configuration keeps its file's values.
    EXPECT_EQ(section(det->args_.get(), "preprocess")->get<std::int64_t>("bound_margin"), 5);
    EXPECT_EQ(section(det->args_.get(), "preprocess")->get<std::int64_t>("depth_min"), 300);
    EXPECT_EQ(det->worker.get()->args, args);  // the worker reads the entry's object
    // An entry made with a flat configuration keeps that very object.
    EXPECT_EQ(with_args->args.get(), given);
    EXPECT_EQ(with_args->worker.get()->args, given);
    // "own" stays first because the merge goes into the existing object through merge_with. thres
    // is absent because this entry has no file.
    EXPECT_EQ(given->keys(), (std::vector<std::string>{"own", "bound_margin", "depth_min", "root_dir"}));

    // An option deleted from the file stays in the flat configuration.
    tmp_.write("configs/det.cfg", "[preprocess]\nbound_margin = 5\n\n[model]\nother = 1\n");
    std::shared_ptr<ModuleWorker> first = det->worker.get();
    press(gui, "Det", "Int_");
    await_attempts(gui, *det, *counters, 2);
    EXPECT_NE(det->worker.get(), first);
    // The flat object is the same one as before: merge_with keeps the earlier thres and adds
    // other, while args_ is replaced whole by the fresh file.
    EXPECT_EQ(det->args.get(), args);
    EXPECT_EQ(args->get<double>("thres"), 0.5);
    EXPECT_EQ(args->get<std::int64_t>("other"), 1);
    EXPECT_FALSE(section(det->args_.get(), "model")->has("thres"));

    // A propagation keeps each entry's args_, merges it again and reloads.
    std::shared_ptr<CFG> args_ = det->args_.get();
    int reloads = counters->reloads;
    // args_ is already set, so update_all_modules_args_of does not re-read the file. It merges
    // again and calls pass_to_worker with reload, giving one reload for this entry.
    gui.update_all_modules_args();
    EXPECT_EQ(det->args_.get(), args_);
    EXPECT_EQ(counters->reloads, reloads + 1);
    EXPECT_EQ(det->worker.get()->args, args);
  });
  std::string out = mylo::testing::capture_stdout([&] { BasGUI gui({.modules = {det, with_args}}); });
  EXPECT_EQ(drive.runs(), 1);
  // Det is built twice, at start-up and by Int_. Given's builds are counted in given_counters
  // instead.
  EXPECT_EQ(counters->constructed, 2);
  EXPECT_EQ(count_lines(out, "++++++++++ Det initialized ..."), 2);
  EXPECT_THAT(out, HasSubstr("++++++++++ Given initialized ...\n"));
}

TEST_F(ViewerTest, IntAsksForTheConfigurationFile) {
  tmp_.write("configs/a.cfg", "[model]\nthres = 0.5\n");
  std::string b = tmp_.write("configs/b.cfg", "[model]\nthres = 0.7\nonly_b = 1\n");
  auto counters = std::make_shared<Counters>();
  auto det = recording_entry(counters, {.type = "det", .name = "Det", .cfg_path = "configs/a.cfg"});
  // The dialog is opened with the relative folder "configs". The test expects its folder to be the
  // canonical path of that folder in the temporary directory.
  const std::string configs = std::filesystem::canonical(tmp_ / "configs").string();

  DriveViewer drive([&](BasGUI& gui) {
    TkRef tk = gui.tk();
    ASSERT_TRUE(wait_workers(gui));
    std::shared_ptr<CFG> args = det->args.get();

    // A file chosen in the dialog becomes the entry's file.
    auto dialog = answer_dialog(tk, b);
    press(gui, "Det", "Int");
    await_attempts(gui, *det, *counters, 2);
    EXPECT_EQ(dialog->title, "Select a det config file");
    EXPECT_EQ(dialog->folder, configs);
    EXPECT_EQ(det->cfg_path.get(), b);
    // The change reaches the flat object taken before the press, because the merge goes into the
    // existing args.
    EXPECT_EQ(args->get<double>("thres"), 0.7);
    EXPECT_EQ(counters->constructed, 2);

    // Cancelled: nothing changes, no worker is built, nothing is printed.
    std::shared_ptr<ModuleWorker> built = det->worker.get();
    std::shared_ptr<CFG> file_args = det->args_.get();
    // An empty answer is a cancel: init_module_body returns before locking the entry, so no
    // attempt is counted and nothing is printed.
    answer_dialog(tk, "");
    std::string quiet = mylo::testing::capture_stdout([&] {
      press(gui, "Det", "Int");
      // With no factory call to wait on, the test waits until no task is running.
      EXPECT_TRUE(tk.run_until([&] { return state_of(gui)->tasks->running().empty(); }, 20s));
    });
    EXPECT_EQ(quiet, "");
    EXPECT_EQ(det->cfg_path.get(), b);
    EXPECT_EQ(det->args_.get(), file_args);
    EXPECT_EQ(det->worker.get(), built);
    EXPECT_EQ(args->get<double>("thres"), 0.7);
    EXPECT_EQ(args->get<std::int64_t>("only_b"), 1);
    EXPECT_EQ(counters->attempts, 2);
    EXPECT_EQ(counters->constructed, 2);

    // A chosen file that is no configuration file ends the initialisation
    // after the path is taken.
    std::string bad = tmp_.write("configs/bad.cfg", "x = 1\n");
    // An option above any section header makes the file read throw after cfg_path has been set.
    // The new path is kept, the factory is never reached, and attempts stays 2.
    answer_dialog(tk, bad);
    std::string out = mylo::testing::capture_stdout([&] {
      press(gui, "Det", "Int");
      // No attempt is counted on this path, so the test waits for the new path. It then takes the
      // entry's mutex, which is released only after the failure line is printed.
      EXPECT_TRUE(tk.run_until([&] { return det->cfg_path.get() == bad; }, 20s));
      std::lock_guard lk(det->worker_mutex);
    });
    EXPECT_THAT(out, ::testing::StartsWith("++++++++++ Det initialization failed: "));
    EXPECT_EQ(counters->attempts, 2);

    // A failing constructor keeps the old worker; the new configuration stays.
    det->cfg_path.set("configs/a.cfg");
    std::shared_ptr<ModuleWorker> old = det->worker.get();
    // The factory now throws after args_ and args have been replaced from configs/a.cfg. The entry
    // keeps its old worker, and that worker still holds the same flat object, now with thres 0.5.
    counters->fail = true;
    out = mylo::testing::capture_stdout([&] {
      press(gui, "Det", "Int_");
      await_attempts(gui, *det, *counters, 3);
    });
    EXPECT_EQ(out, "++++++++++ Det initialization failed: cannot build the worker\n");
    EXPECT_EQ(det->worker.get(), old);
    EXPECT_EQ(section(det->args_.get(), "model")->get<double>("thres"), 0.5);
    EXPECT_EQ(args->get<double>("thres"), 0.5);
    EXPECT_EQ(counters->constructed, 2);
  });
  BasGUI gui({.modules = {det}});
  EXPECT_EQ(drive.runs(), 1);
}

// ---- the configuration editor ---------------------------------------------------------------

TEST_F(ViewerTest, ConfigurationEditor) {
  const std::string det_file = "[model]\nthres = 0.5\nkeep = 1\n";
  tmp_.write("configs/det.cfg", det_file);
  auto counters = std::make_shared<Counters>();
  auto det = recording_entry(counters, {.type = "det", .name = "Det", .cfg_path = "configs/det.cfg"});

  // One after the other in one editor window; what a case applies stays.
  using Path = std::optional<std::string>;
  // cfg_path nests two optionals: the outer one says whether to set the path at all, and the inner
  // one is the path. An empty inner value, made with std::in_place, clears the path.
  struct Case {
    const char* what;
    std::optional<Path> cfg_path;  // set first; none: left as it is
    std::string text;              // typed into the "args_" tab
    const char* button;
    bool error;
    double thres;                           // the entry's flat thres afterwards
    int reloads;                            // reload_params() calls of the action
    std::string file;                       // a file to read back afterwards
    std::optional<std::string> file_text;   // its content; none: no such file
    std::optional<std::string> args_shown;  // the "args_" tab; none: as typed
  };
  // Saved texts are rendered from the parsed configuration as the header, the rule line, the
  // options and a blank line. The "; mine" comment is not kept.
  const std::string saved_08 = "[model]\n" + kRule + "thres = 0.8\n\n";
  const std::string saved_03 = "[model]\n" + kRule + "thres = 0.3\n\n";
  const std::string file_shown = "[model]\n" + kRule + "thres = 0.5\nkeep = 1\n\n\n";
  // The cases run in order on one editor and one entry, so each starts from the state the previous
  // case left. For example, the empty text and the rejected text both keep the thres 0.7 set by
  // the first case.
  const std::vector<Case> cases = {
      {"an option deleted from the text stays", std::nullopt, "[model]\n; mine\nthres = 0.7\n",
       "Reload configs", false, 0.7, 1, "configs/det.cfg", det_file, std::nullopt},
      {"an empty text keeps every option", std::nullopt, "", "Reload configs", false, 0.7, 1,
       "configs/det.cfg", det_file, std::nullopt},
      {"an option line above the header changes nothing", std::nullopt, "x = 1\n[model]\nthres = 0.9\n",
       "Reload configs", true, 0.7, 0, "configs/det.cfg", det_file, std::nullopt},
      {"save into a missing folder", Path("new/sub/det.cfg"), "[model]\n; mine\nthres = 0.8\n",
       "Save configs", false, 0.8, 1, "new/sub/det.cfg", saved_08, std::nullopt},
      {"a .txt path is applied, not written", Path("det.txt"), "[model]\nthres = 0.6\n", "Save configs", true,
       0.6, 1, "det.txt", std::nullopt, std::nullopt},
      {"reset reads the file and does not reload", Path("configs/det.cfg"), "[model]\nthres = 0.1\n",
       "Reset configs", false, 0.5, 0, "configs/det.cfg", det_file, file_shown},
      {"without a file the entry saves to its own", std::optional<Path>(std::in_place),
       "[model]\nthres = 0.3\n", "Save configs", false, 0.3, 1, "configs/Det.cfg", saved_03, std::nullopt},
      {"reset reads that file back", std::nullopt, "", "Reset configs", false, 0.3, 0, "configs/Det.cfg",
       saved_03, saved_03 + "\n"},
  };

  // Filled inside the callback with a grab of the editor window, and saved as an artefact after
  // the viewer is gone.
  cv::Mat shot;
  DriveViewer drive([&](BasGUI& gui) {
    TkRef tk = gui.tk();
    ASSERT_TRUE(wait_workers(gui));
    auto before = tk.call_list({"winfo", "children", "."});
    press(gui, "Det", "args_");
    auto after = tk.call_list({"winfo", "children", "."});
    // popup_args adds exactly one child to ".", and the newest child is taken to be the editor.
    ASSERT_EQ(after.size(), before.size() + 1);
    const std::string popup = after.back();
    EXPECT_EQ(tk.call({"winfo", "class", popup}), "Toplevel");
    EXPECT_EQ(tk.call({"wm", "title", popup}), "Det args_");
    EXPECT_TRUE(tk.run_until([&] { return tk.call({"winfo", "ismapped", popup}) == "1"; }, 10s));
    tk.call({"update"});
    // The width is half the viewer's width and the height is the viewer's height; the viewer's
    // size here gives 600 by 800.
    EXPECT_EQ(tk.call({"winfo", "width", popup}), "600");
    EXPECT_EQ(tk.call({"winfo", "height", popup}), "800");

    // Buttons above the notebook; tabs "args_" (shown) and "args".
    auto parts = tk.call_list({"pack", "slaves", popup});
    ASSERT_EQ(parts.size(), 2u);
    for (const auto& p : parts) {
      auto info = option_map(tk.call_list({"pack", "info", p}));
      EXPECT_EQ(info["-fill"], "both");
      EXPECT_EQ(info["-expand"], "0");
    }
    const std::string B = "Button";
    EXPECT_THAT(cells(tk, parts[0]), ElementsAreArray(std::vector<Cell>{{B, "Reload configs", 0, 0, 10, ""},
                                                                        {B, "Save configs", 0, 1, 10, ""},
                                                                        {B, "Reset configs", 0, 2, 10, ""}}));
    auto nb = tk.call_list({"pack", "slaves", parts[1]});
    ASSERT_EQ(nb.size(), 1u);
    EXPECT_EQ(tk.call({"winfo", "class", nb[0]}), "TNotebook");
    EXPECT_THAT(tab_captions(tk, nb[0]), ElementsAre("args_", "args"));
    EXPECT_EQ(tk.call({nb[0], "index", "current"}), "0");
    auto tabs = tk.call_list({nb[0], "tabs"});
    // Each tab's first child is taken to be its text box.
    Widget tbx_args_(tk, tk.call_list({"winfo", "children", tabs[0]}).at(0));
    Widget tbx_args(tk, tk.call_list({"winfo", "children", tabs[1]}).at(0));
    EXPECT_EQ(cget(tk, tbx_args_.path(), "-width"), "200");
    EXPECT_EQ(cget(tk, tbx_args_.path(), "-height"), "80");
    // Text boxes read back with one trailing newline more than was put in, which every text
    // comparison here accounts for.
    EXPECT_EQ(text_of(tbx_args_), det->args_.get()->to_string() + "\n");
    EXPECT_EQ(text_of(tbx_args), det->args.get()->to_string() + "\n");
    shot = mylo::testing::grab_window(std::stoul(tk.call({"winfo", "id", popup}), nullptr, 0));

    std::shared_ptr<CFG> args = det->args.get();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      if (c.cfg_path) det->cfg_path.set(*c.cfg_path);
      tolvin::Tolvin().update_textbox(tbx_args_, c.text);
      std::string args_before = text_of(tbx_args);
      std::shared_ptr<CFG> args__before = det->args_.get();
      int reloads = counters->reloads;
      ::testing::internal::CaptureStderr();
      // The button is invoked as Tk would invoke it. An action that throws does not reach the test
      // but is reported on stderr, and that report is how c.error is checked.
      invoke(tk, child_with_text(tk, parts[0], c.button));
      std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(err.find("Exception in Tk callback") != std::string::npos, c.error) << err;
      // merge_module_args merges into the existing flat object, so no action replaces it and the
      // worker keeps pointing at it.
      EXPECT_EQ(det->args.get(), args);  // never replaced
      EXPECT_EQ(det->worker.get()->args, args);
      EXPECT_EQ(args->get<double>("thres"), c.thres);
      // keep came from the file at start-up. Merges never remove options, so texts without keep
      // leave it at 1.
      EXPECT_EQ(args->get<std::int64_t>("keep"), 1);
      // Reload reloads the worker once, and so does Save, through reload_args. Reset passes the
      // configuration with reload set to false. A text the parser rejects stops Reload before any
      // change.
      EXPECT_EQ(counters->reloads, reloads + c.reloads);
      // Only a rejected Reload leaves args_ and the args tab untouched. A failing Save has already
      // applied its text through reload_args before the write fails.
      if (c.error && std::string(c.button) == "Reload configs") {
        EXPECT_EQ(det->args_.get(), args__before);
        EXPECT_EQ(text_of(tbx_args), args_before);
      } else {
        EXPECT_EQ(text_of(tbx_args), args->to_string() + "\n");
      }
      // Only Reset rewrites the args_ tab, with the file it read; the other actions leave the
      // typed text in place.
      EXPECT_EQ(text_of(tbx_args_), c.args_shown.value_or(c.text + "\n"));
      if (c.file_text) {
        EXPECT_EQ(mylo::testing::read_file(c.file), *c.file_text);
      } else {
        EXPECT_FALSE(std::filesystem::exists(c.file));
      }
    }
    // The entry without a file now names its own; nothing wrote "args.cfg".
    EXPECT_EQ(det->cfg_path.get(), "configs/Det.cfg");
    EXPECT_FALSE(std::filesystem::exists("args.cfg"));
  });
  BasGUI gui({.modules = {det}});
  EXPECT_EQ(drive.runs(), 1);
  ASSERT_FALSE(shot.empty());
  // The grab has the editor window's size.
  EXPECT_EQ(shot.size(), cv::Size(600, 800));
  mylo::testing::save_artefact(shot, "vistrel_config_editor", start_dir_ + "/artefacts");
}

TEST_F(ViewerTest, EditorOfAnEntryWithoutConfigurationYet) {
  // The window is made and titled, then opening fails: it stays empty.
  auto counters = std::make_shared<Counters>();
  auto det = recording_entry(counters, {.name = "Det"});
  DriveViewer drive([&](BasGUI& gui) {
    TkRef tk = gui.tk();
    ASSERT_TRUE(wait_workers(gui));
    auto unset = recording_entry(counters, {.name = "Unset"});
    auto before = tk.call_list({"winfo", "children", "."});
    // The unset entry was never initialised, so its args_ is empty. need_args_ throws after the
    // toplevel was made and titled, but before anything was packed into it.
    EXPECT_THROW(gui.popup_args(unset, "Unset args_"), AttributeError);
    auto after = tk.call_list({"winfo", "children", "."});
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(tk.call({"wm", "title", after.back()}), "Unset args_");
    EXPECT_TRUE(tk.call_list({"pack", "slaves", after.back()}).empty());
  });
  BasGUI gui({.modules = {det}});
  EXPECT_EQ(drive.runs(), 1);
}

TEST_F(ViewerTest, EditorIsHalfAsWideAsTheViewer) {
  auto counters = std::make_shared<Counters>();
  auto det = recording_entry(counters, {.name = "Det"});
  DriveViewer drive([&](BasGUI& gui) {
    TkRef tk = gui.tk();
    ASSERT_TRUE(wait_workers(gui));
    press(gui, "Det", "args_");
    const std::string popup = tk.call_list({"winfo", "children", "."}).back();
    EXPECT_TRUE(tk.run_until([&] { return tk.call({"winfo", "ismapped", popup}) == "1"; }, 10s));
    tk.call({"update"});
    EXPECT_EQ(tk.call({"winfo", "width", popup}), "600");
    EXPECT_EQ(tk.call({"winfo", "height", popup}), "700");
  });
  // The editor's width is 1201 / 2 = 600 by integer division, and its height is the viewer's 700.
  BasGUI gui({.gui_size = {1201, 700}, .modules = {det}});
  EXPECT_EQ(drive.runs(), 1);
}

TEST(OwnCfgPath, NameBecomesAFileInConfigs) {
  // Letters, digits, "-" and "_" are kept. Each other character in these cases becomes one "_", so
  // "../etc/x" turns into a file name inside configs, and an empty name yields "_".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Det", "configs/Det.cfg"},
      {"Test Module", "configs/Test_Module.cfg"},
      {"a-b_c9", "configs/a-b_c9.cfg"},
      {"../etc/x", "configs/___etc_x.cfg"},
      {"Gr\xc3\xb6\xc3\x9f"
       "e",
       "configs/Gr__e.cfg"},  // one "_" per character
      {"bad\xff", "configs/bad_.cfg"},
      {"", "configs/_.cfg"},
  };
  for (const auto& [name, path] : cases) EXPECT_EQ(internal::own_cfg_path(name), path) << name;
}

// ---- "prep" and "Load cfg" ---------------------------------------------------------------------

TEST_F(ViewerTest, PrepTakesOverTheEntrysPreprocessSection) {
  tmp_.write("configs/default.cfg",
             "[preprocess]\nbound_margin = 20\ndepth_min = 400\n\n[path]\nroot_dir = data\n");
  tmp_.write("configs/p.cfg", "[preprocess]\nbound_margin = 5\nextra = 3\n\n[model]\nthres = 0.5\n");
  auto counters = std::make_shared<Counters>();
  auto with = recording_entry(counters, {.name = "With", .cfg_path = "configs/p.cfg"});
  auto without = recording_entry(counters, {.name = "Without"});
  struct Case {
    std::string entry;
    std::string printed;
    std::int64_t bound_margin;
    bool extra;
  };
  // "Without" runs first, while the viewer's bound_margin is still 20. Its empty args_ has no
  // [preprocess], so the copy prints a line and changes nothing, yet the propagation still runs.
  // "With" then copies bound_margin 5 and extra into the viewer's [preprocess].
  const std::vector<Case> cases = {
      {"Without", "++++++++++ config is None or has no preprocess section ...\n", 20, false},
      {"With", "", 5, true},
  };
  DriveViewer drive([&](BasGUI& gui) {
    ASSERT_TRUE(wait_workers(gui));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.entry);
      // The scribbled text shows that the propagation rewrites the "dovrents" box from the
      // viewer's sections. Because the press happens on the window thread, the rewrite runs at
      // once.
      tolvin::Tolvin().update_textbox(*gui.default_conf_viewer, "scribbled");
      int reloads = counters->reloads;
      std::string out = mylo::testing::capture_stdout([&] { press(gui, c.entry, "prep"); });
      EXPECT_EQ(out, c.printed);
      std::shared_ptr<const CFG> args_ = state_of(gui)->config->sections();
      EXPECT_EQ(text_of(*gui.default_conf_viewer), args_->to_string() + "\n");
      EXPECT_EQ(counters->reloads, reloads + 2);  // every worker
      std::shared_ptr<CFG> args = state_of(gui)->config->args();
      EXPECT_EQ(args->get<std::int64_t>("bound_margin"), c.bound_margin);
      EXPECT_EQ(args->has("extra"), c.extra);
      EXPECT_EQ(section(args_, "preprocess")->has("extra"), c.extra);
      EXPECT_FALSE(args->has("thres"));  // only [preprocess] is taken over
      // The viewer's value wins in each entry's merge, so both entries end with the viewer's
      // bound_margin, "With" included even though its file says 5.
      for (const auto& m : {with, without})
        EXPECT_EQ(m->args.get()->get<std::int64_t>("bound_margin"), c.bound_margin);
    }
  });
  BasGUI gui({.modules = {with, without}});
  EXPECT_EQ(drive.runs(), 1);
}

TEST_F(ViewerTest, LoadCfgStoresAndAppliesTheText) {
  const std::string original = "[preprocess]\nbound_margin = 20\n";
  tmp_.write("configs/default.cfg", original);
  auto counters = std::make_shared<Counters>();
  auto det = recording_entry(counters, {.name = "Det"});
  struct Case {
    const char* what;
    std::string cfg_file;  // the viewer's default_cfg_path for the press
    std::string text;      // typed into the "dovrents" tab
    bool error;
    std::int64_t bound_margin;         // the viewer's and the entry's afterwards
    std::optional<std::string> file;   // the file afterwards; none: absent
    std::optional<std::string> shown;  // the tab afterwards; none: as typed
  };
  // Load cfg writes the parsed text, and the viewer then shows its sections rendered the same way,
  // so comments are dropped in both.
  const std::string rendered = "[preprocess]\n" + kRule + "bound_margin = 9\n\n";
  // The rejected text throws in the parser before any write. The .txt path fails in the write,
  // which comes before set_sections, so the viewer and the entry keep 9 and no worker is reloaded.
  const std::vector<Case> cases = {
      {"a rejected text leaves everything", "configs/default.cfg", "x = 1\n[preprocess]\nbound_margin = 9\n",
       true, 20, original, std::nullopt},
      {"comments are not kept", "configs/default.cfg", "[preprocess]\n; mine\nbound_margin = 9\n", false, 9,
       rendered, rendered + "\n"},
      {"a file that cannot be written changes nothing", "configs/default.txt",
       "[preprocess]\nbound_margin = 11\n", true, 9, std::nullopt, std::nullopt},
  };
  DriveViewer drive([&](BasGUI& gui) {
    TkRef tk = gui.tk();
    ASSERT_TRUE(wait_workers(gui));
    const std::string load = panel_button(gui, "Load cfg");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      gui.default_cfg_path = c.cfg_file;
      tolvin::Tolvin().update_textbox(*gui.default_conf_viewer, c.text);
      std::shared_ptr<const CFG> args_ = state_of(gui)->config->sections();
      std::shared_ptr<CFG> args = state_of(gui)->config->args();
      int reloads = counters->reloads;
      ::testing::internal::CaptureStderr();
      invoke(tk, load);
      std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(err.find("Exception in Tk callback") != std::string::npos, c.error) << err;
      if (c.error) {
        // On error the viewer keeps the very same sections object and flat object.
        EXPECT_EQ(state_of(gui)->config->sections(), args_);
        EXPECT_EQ(state_of(gui)->config->args(), args);
      }
      // There is one entry, so a successful load reloads one worker.
      EXPECT_EQ(counters->reloads, reloads + (c.error ? 0 : 1));
      EXPECT_EQ(state_of(gui)->config->args()->get<std::int64_t>("bound_margin"), c.bound_margin);
      EXPECT_EQ(det->args.get()->get<std::int64_t>("bound_margin"), c.bound_margin);
      EXPECT_EQ(text_of(*gui.default_conf_viewer), c.shown.value_or(c.text + "\n"));
      if (c.file) {
        EXPECT_EQ(mylo::testing::read_file(c.cfg_file), *c.file);
      } else {
        EXPECT_FALSE(std::filesystem::exists(c.cfg_file));
      }
    }
  });
  BasGUI gui({.modules = {det}});
  EXPECT_EQ(drive.runs(), 1);
}

TEST_F(ViewerTest, CopySectionsFromAnEntry) {
  DriveViewer drive([&](BasGUI& gui) {
    // Adds an option that only the viewer has, showing that a copy sets options one by one rather
    // than replacing the section.
    state_of(gui)->config->edit(
        [](CFG& args_) { args_.get<std::shared_ptr<CFG>>("preprocess")->set("viewer_only", Value(1)); });
    auto entry_args_ =
        CFG().from_string("[preprocess]\nbound_margin = 5\nentry_only = 2\n\n[nosuch]\na = 1\n", true);
    // Every section: a section the viewer lacks is an error after the ones
    // before are copied.
    EXPECT_THROW(gui.copy_args_sections_from_module(entry_args_), AttributeError);
    std::shared_ptr<CFG> viewer_pre = section(state_of(gui)->config->sections(), "preprocess");
    EXPECT_EQ(viewer_pre->get<std::int64_t>("bound_margin"), 5);
    EXPECT_EQ(viewer_pre->get<std::int64_t>("entry_only"), 2);
    EXPECT_EQ(viewer_pre->get<std::int64_t>("viewer_only"), 1);
    std::string out = mylo::testing::capture_stdout([&] {
      // A null configuration prints the short line and returns. A named section the entry lacks
      // prints its own line, and the loop moves on to the next name.
      gui.copy_args_sections_from_module(nullptr);
      gui.copy_args_sections_from_module(entry_args_, std::vector<std::string>{"model", "preprocess"});
    });
    EXPECT_EQ(out, "++++++++++ config is None o...\n++++++++++ config is None or has no model section ...\n");
    // Nothing is propagated.
    EXPECT_FALSE(state_of(gui)->config->args()->has("entry_only"));
  });
  // A viewer without entries.
  BasGUI gui(BasGUIArgs{});
  EXPECT_EQ(drive.runs(), 1);
}

// ---- threads ---------------------------------------------------------------------------------

// Initialisations, merges and propagations on four threads while the window
// thread runs editor actions and calls into the workers go on: every lock
// is taken in order, and afterwards every entry holds the viewer's values
// and hands its one configuration object to its worker.
TEST_F(ViewerTest, ConcurrentInitialisationsEditorActionsAndMerges) {
  tmp_.write("configs/a.cfg", "[model]\nthres = 0.5\n");
  // The second thread copies c's bound_margin 7 into the viewer, so the viewer ends with 7.
  tmp_.write("configs/c.cfg", "[preprocess]\nbound_margin = 7\n\n[model]\nthres = 0.2\n");
  auto counters = std::make_shared<Counters>();
  auto a = recording_entry(counters, {.name = "A", .cfg_path = "configs/a.cfg"});
  auto b = recording_entry(counters, {.name = "B"});
  auto c = recording_entry(counters, {.name = "C", .cfg_path = "configs/c.cfg"});
  std::vector<std::shared_ptr<GuiModule>> modules = {a, b, c};
  std::atomic<int> mismatches{0};
  DriveViewer drive([&](BasGUI& gui) {
    TkRef tk = gui.tk();
    ASSERT_TRUE(wait_workers(gui));
    // Opens an editor for A; the window thread keeps pressing its Reload and Reset while the four
    // threads run.
    press(gui, "A", "args_");
    const std::string popup = tk.call_list({"winfo", "children", "."}).back();
    const std::string buttons = tk.call_list({"pack", "slaves", popup}).at(0);
    const std::string reload = child_with_text(tk, buttons, "Reload configs");
    const std::string reset = child_with_text(tk, buttons, "Reset configs");

    constexpr int kRounds = 30;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // Runs the initialisation body on this thread rather than as a task; each call builds one
        // worker.
        gui.init_module_(a);
        gui.init_module_(b);
      }
      ++done;
    });
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        gui.copy_args_sections_from_module(c->args_.get(), std::vector<std::string>{"preprocess"});
        gui.update_after_change_args_();
      }
      ++done;
    });
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        gui.get_module_args(c);
        gui.update_all_modules_args();
      }
      ++done;
    });
    threads.emplace_back([&] {
      // A run: calls into each worker, one call at a time under its entry.
      for (int i = 0; i < kRounds * 10; ++i) {
        for (const auto& m : modules) {
          // The entry's mutex is held here, as every merge and initialisation holds it, so the
          // worker and args are read between changes. The worker must point at the entry's flat
          // object. depth_min, which neither a.cfg, c.cfg nor B supplies, shows that the viewer's
          // sections were merged in.
          std::lock_guard lk(m->worker_mutex);
          std::shared_ptr<ModuleWorker> w = m->worker.get();
          if (w->args != m->args.get() || !w->args->has("depth_min")) ++mismatches;
        }
      }
      ++done;
    });
    std::string out = mylo::testing::capture_stdout([&] {
      // The window thread keeps pressing A's Reload and Reset until all four threads finish, and
      // tk.update runs the rewrites those threads post.
      for (int k = 0; done < 4; ++k) {
        invoke(tk, k % 2 ? reset : reload);
        tk.update();
      }
    });
    for (auto& t : threads) t.join();
    tk.update();  // rewrites handed over by the threads

    std::shared_ptr<CFG> viewer = state_of(gui)->config->args();
    EXPECT_EQ(viewer->get<std::int64_t>("bound_margin"), 7);
    for (const auto& m : modules) {
      SCOPED_TRACE(m->name);
      std::lock_guard lk(m->worker_mutex);
      std::shared_ptr<CFG> args = m->args.get();
      EXPECT_EQ(m->worker.get()->args, args);
      // Each entry must hold every viewer option with the viewer's value; values are compared
      // through their literal text.
      for (const auto& o : viewer->keys())
        EXPECT_EQ(to_literal(args->get(o)), to_literal(viewer->get(o))) << o;
    }
    // Each rewrite reads the configuration when it runs, so the last one run shows the final
    // sections.
    EXPECT_EQ(text_of(*gui.default_conf_viewer), state_of(gui)->config->sections()->to_string() + "\n");
    EXPECT_THAT(out, ::testing::Not(HasSubstr("failed")));
  });
  BasGUI gui({.modules = modules});
  EXPECT_EQ(drive.runs(), 1);
  // Checked after the viewer is gone; the atomic is declared outside the callback and outlives it.
  EXPECT_EQ(mismatches, 0);
  // Three start-up builds, plus two per round of the first thread (A and B) over 30 rounds. Editor
  // actions and merges build no worker.
  EXPECT_EQ(counters->constructed, 3 + 2 * 30);
}

}  // namespace
}  // namespace mylo::vistrel

/*
 * Tests BasGUI by arming a DriveViewer callback and then building the viewer; the callback runs
 * once during construction, as drive.runs() shows right after the constructor returns, or never if
 * construction throws. Inside the callback the tests query Tk through gui.tk() for window size,
 * pack order, notebook tabs, grid cells and bindings. After construction they read the ViewerState
 * through state_of. The entry helper makes sensor or processing modules, and panel_order builds
 * the expected top-to-bottom control panel for a given set of entries. Further tests cover loading
 * the configuration file, the key help, calls from other threads to the window thread, and a saved
 * screenshot.
 */
#include "mylo/basic/vistrel/basgui.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mylo/basic/vistrel/internal/viewer_state.hpp"
#include "mylo/basic/vistrel/viewer_test_util.hpp"
#include "mylo/configs/dovrent/dovrent.hpp"
#include "mylo/testing/screenshot.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tolvin/tk_test_util.hpp"
#include "mylo/utils/tolvin/tolvin.hpp"

namespace mylo::vistrel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using tolvin::TkRef;
using tramble::CFG;

using namespace mylo::vistrel::testing;

// ---- entries -------------------------------------------------------------------------

class Worker : public ModuleWorker, public GeneralWorker {
 public:
  // Does nothing, so a processing entry has a worker whose runs change no state.
  void gui_run_module(int) override {}
};

// Picks the factory by is_sensor_category: sensor entries get a factory that returns a null
// worker, so no device is started, and every other category gets a Worker.
std::shared_ptr<GuiModule> entry(const std::string& name, const std::string& category) {
  if (is_sensor_category(category))
    return std::make_shared<GuiModule>(
        SensorFactory([]() -> std::shared_ptr<SensorWorker> { return nullptr; }),
        GuiModuleArgs{.name = name, .category = category});
  return std::make_shared<GuiModule>(WorkerFactory([](std::shared_ptr<CFG>) -> std::shared_ptr<ModuleWorker> {
                                       return std::make_shared<Worker>();
                                     }),
                                     GuiModuleArgs{.name = name, .category = category});
}

// Text of the key-help label. kKeyTable below is the same six keys as printed on stdout during
// construction, with a tab after each colon.
const std::string kKeyHelp =
    "1: show_annotation\n2: switch_imshow\n3: show_roi\n4: 90_rot\n5: crop_roi\n6: measure\n";
const std::string kKeyTable =
    "1: \t show_annotation\n2: \t switch_imshow\n3: \t show_roi\n4: \t 90_rot\n5: \t crop_roi\n6: \t "
    "measure\n";

// The panel from top to bottom with `sensors` sensor entries and processing
// entries of the names `others` (each a row: its name, the button frame and
// the Run frame, then a spacer).
std::vector<std::string> panel_order(int sensors, const std::vector<std::string>& others) {
  // Worked example: panel_order(1, {"D"}) gives 1 top frame, 2 for the camera row, 2 for the fixed
  // pair, 4 for D and 5 for the tail, 14 items in all. panel_order(0, {}) gives the 8 frames that
  // ControlPanelCells indexes.
  std::vector<std::string> out{"Frame"};
  for (int i = 0; i < sensors; ++i) out.insert(out.end(), {"Label:", "Frame"});  // spacer, camera row
  out.insert(out.end(), {"Label:", "Frame"});
  for (const auto& name : others) out.insert(out.end(), {"Label:" + name, "Frame", "Frame", "Label:"});
  out.insert(out.end(), {"Frame", "Label:", "Frame", "Frame", "Label:" + kKeyHelp});
  return out;
}

// ---- tests ---------------------------------------------------------------------------

TEST_F(ViewerTest, DefaultViewerWithBuiltInConfiguration) {
  // Runs in the window thread while the viewer is being built, so every check here sees the
  // freshly laid-out window.
  DriveViewer drive([](BasGUI& gui) {
    TkRef tk = gui.tk();
    EXPECT_EQ(tk.call({"wm", "title", "."}), "unnamed");
    EXPECT_EQ(tk.call({"winfo", "width", "."}), "1200");
    EXPECT_EQ(tk.call({"winfo", "height", "."}), "800");
    // Only the size is checked, because the position part of the geometry string depends on the
    // window manager.
    EXPECT_THAT(tk.call({"wm", "geometry", "."}), ::testing::StartsWith("1200x800"));

    // Panel left of the notebook's frame, which fills the rest.
    std::string panel = gui.fr_task_cmd->path(), config = gui.fr_config->path();
    EXPECT_THAT(tk.call_list({"pack", "slaves", "."}), ElementsAre(panel, config));
    auto panel_info = option_map(tk.call_list({"pack", "info", panel}));
    EXPECT_EQ(panel_info["-side"], "left");
    EXPECT_EQ(panel_info["-fill"], "both");
    EXPECT_EQ(panel_info["-expand"], "0");
    auto config_info = option_map(tk.call_list({"pack", "info", config}));
    EXPECT_EQ(config_info["-side"], "left");
    EXPECT_EQ(config_info["-expand"], "1");
    EXPECT_EQ(cget(tk, config, "-borderwidth"), "5");
    EXPECT_EQ(cget(tk, config, "-relief"), "raised");
    EXPECT_THAT(tk.call_list({"pack", "slaves", config}), ElementsAre(gui.viewer_parent->path()));

    // Tabs: the file viewer, then the configuration text.
    std::string nb = gui.viewer_parent->path();
    EXPECT_EQ(tk.call({"winfo", "class", nb}), "TNotebook");
    EXPECT_THAT(tab_captions(tk, nb), ElementsAre("viewer", "dovrents"));
    // The tab index follows the notebook selection, here changed directly through Tk.
    EXPECT_EQ(gui.get_current_tab_ind(), 0);
    tk.call({nb, "select", 1});
    EXPECT_EQ(gui.get_current_tab_ind(), 1);
    EXPECT_THAT(pack_slaves(tk, panel), ElementsAreArray(panel_order(0, {})));

    // The configuration text tab: 200 x 80, showing the configuration.
    std::string text = gui.default_conf_viewer->path();
    EXPECT_EQ(tk.call({"winfo", "class", text}), "Text");
    EXPECT_EQ(cget(tk, text, "-width"), "200");
    EXPECT_EQ(cget(tk, text, "-height"), "80");
    // A Tk text widget always ends with a newline, so the shown text is the default configuration
    // plus one newline.
    EXPECT_EQ(tolvin::Tolvin().textbox2text(*gui.default_conf_viewer),
              dovrent::default_args()->to_string() + "\n");

    // Variables as the window starts.
    ViewerState& st = *state_of(gui);
    EXPECT_EQ(st.ann_format_var->get(), "CT");
    EXPECT_TRUE(st.flag_show_mask_var->get());
    EXPECT_TRUE(st.flag_show_add_im_var->get());
    // Loops over pointers to eight variables; name() in the failure message tells which one was
    // wrongly set.
    for (const auto* v : {&*st.show_steps_var, &*st.flag_run_all_var, &*st.flag_run_acc_var,
                          &*st.flag_hold_var, &*st.flag_show_box_var, &*st.flag_show_add_sym_var,
                          &*st.flag_show_add_key_var, &*st.flag_show_add_graph_var})
      EXPECT_FALSE(v->get()) << v->name();
    EXPECT_EQ(st.str_range_min->get(), "");
    EXPECT_EQ(st.str_range_max->get(), "");

    // Keys and wheel on the main window; clicks and motion on the picture.
    EXPECT_THAT(
        tk.call_list({"bind", "."}),
        ::testing::UnorderedElementsAre("<Key>", "<Key-Up>", "<Key-Down>", "<Button-4>", "<Button-5>"));
    ASSERT_EQ(gui.viewers.size(), 1u);
    EXPECT_THAT(tk.call_list({"bind", gui.viewers[0].path()}),
                ::testing::UnorderedElementsAre("<Button-1>", "<Motion>"));
  });
  std::optional<BasGUI> gui;
  // Stdout is captured only around construction, where the missing default file is reported before
  // the key table is printed.
  std::string out = mylo::testing::capture_stdout([&] { gui.emplace(BasGUIArgs{}); });
  EXPECT_EQ(drive.runs(), 1);
  EXPECT_EQ(out, "configs/default.cfg does not exist\n" + kKeyTable);

  const ViewerState& st = *state_of(*gui);
  EXPECT_EQ(gui->default_cfg_path, "configs/default.cfg");
  EXPECT_EQ(st.config->sections()->to_string(), dovrent::default_args()->to_string());
  // The flat args hold the built-in default, 400 for depth_min, because no configuration file was
  // read.
  EXPECT_EQ(st.config->args()->get<std::int64_t>("depth_min"), 400);
  EXPECT_EQ(st.config->workspace(), nullptr);
  EXPECT_EQ(st.num_sensor, 0);
  EXPECT_EQ(st.num_viewer, 1);
  EXPECT_EQ(st.display->num_tabs(), 1u);
  EXPECT_EQ(st.display->rgbd(0), nullptr);
  ASSERT_EQ(st.display->num_tabs(), 1u);
  EXPECT_EQ(st.display->view_scale(0), (std::array<double, 2>{1, 1}));
  // The display area defaults to 1000 by 600, inside the 1200 by 800 window.
  EXPECT_EQ(st.display->im_disp_scale(), (std::array<int, 2>{1000, 600}));
  EXPECT_EQ(st.display->mouse_loc(), (std::array<int, 2>{0, 0}));
  EXPECT_TRUE(st.display->click_locs()->empty());
  EXPECT_EQ(st.display->detected(), nullptr);
  EXPECT_THAT(*st.display->flag_imshow_modes(), ElementsAre("rgb", "depth", "depth_norm", "depth_jet"));
  EXPECT_FALSE(st.display->flag(&DisplayFlags::show_click_locs) ||
               st.display->flag(&DisplayFlags::show_roi) || st.display->flag(&DisplayFlags::show_detected) ||
               st.display->flag(&DisplayFlags::rot_90) || st.display->flag(&DisplayFlags::show_annotation) ||
               st.display->flag(&DisplayFlags::measure));
  // Made on first use elsewhere: not set yet.
  const FileBrowser::Snapshot shown = st.files->snapshot();
  EXPECT_FALSE(shown.data_root || shown.paths || shown.im_ind || shown.num_im || shown.rgbd_path ||
               shown.use_rgb || shown.use_depth || st.display->viewer_info() ||
               st.runs->just_executed_method_ind() || st.recorder->current());
  EXPECT_EQ(st.runs->just_executed_module(), nullptr);
  EXPECT_FALSE(gui->flag_rollUp || gui->pressed_key);
  // These widths are the same numbers that appear as the fifth field of the cells checked in
  // ControlPanelCells.
  EXPECT_EQ(gui->btn_w2, 7);
  EXPECT_EQ(gui->btn_w2_lb, 5);
  EXPECT_EQ(gui->btn_w3, 3);
  EXPECT_EQ(gui->btn_w4, 2);
  EXPECT_EQ(gui->btn_w5, 1);
  EXPECT_EQ(gui->tab_width, 200);
  EXPECT_EQ(gui->tab_height, 80);
}

TEST_F(ViewerTest, TabsAndIndicesFollowTheSensorEntries) {
  // The entries are listed in construction order; viewer_ind has one expected value per entry,
  // with nullopt for an entry that gets no tab.
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;  // name, category
    std::vector<std::string> captions;
    std::vector<std::optional<int>> viewer_ind;  // per entry
  };
  // The second case shows a detector listed first still gets no tab, and sensors take indices 0
  // and 1 in order of appearance. The third shows the category check is exact: "vision_sensor" and
  // "sensors" count as sensors, but "Sensor" does not.
  const std::vector<Case> cases = {
      {{}, {"viewer", "dovrents"}, {}},
      {{{"D", "detector"}, {"A", "vision_sensor"}, {"B", "vision_sensor"}},
       {"A", "B", "viewer", "dovrents"},
       {std::nullopt, 0, 1}},
      {{{"X", "vision_sensor"}, {"Y", "sensors"}, {"Z", "Sensor"}},
       {"X", "Y", "viewer", "dovrents"},
       {0, 1, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.captions));
    std::vector<std::shared_ptr<GuiModule>> modules;
    int sensors = 0;
    std::vector<std::string> others;
    for (const auto& [name, category] : c.entries) {
      modules.push_back(entry(name, category));
      if (is_sensor_category(category)) {
        ++sensors;
      } else {
        others.push_back(name);
      }
    }
    DriveViewer drive([&](BasGUI& gui) {
      TkRef tk = gui.tk();
      std::string nb = gui.viewer_parent->path();
      EXPECT_THAT(tab_captions(tk, nb), ElementsAreArray(c.captions));
      // Picture label k lies in tab k.
      auto tabs = tk.call_list({nb, "tabs"});
      // There is one picture label per sensor, plus the file viewer's label.
      ASSERT_EQ(gui.viewers.size(), static_cast<std::size_t>(sensors + 1));
      for (std::size_t k = 0; k < gui.viewers.size(); ++k) {
        // Each picture label sits in an inner frame, and the tab is that frame's parent.
        std::string inner = tk.call({"winfo", "parent", gui.viewers[k].path()});
        EXPECT_EQ(tk.call({"winfo", "parent", inner}), tabs[k]);
      }
      // The text tab is the last; selecting it gives its index.
      tk.call({nb, "select", static_cast<int>(tabs.size()) - 1});
      // With s sensors the text tab is index s + 1, after s sensor tabs and the viewer tab.
      EXPECT_EQ(gui.get_current_tab_ind(), sensors + 1);
      EXPECT_THAT(pack_slaves(tk, gui.fr_task_cmd->path()), ElementsAreArray(panel_order(sensors, others)));
      EXPECT_TRUE(wait_workers(gui));
    });
    BasGUI gui({.modules = modules});
    EXPECT_EQ(drive.runs(), 1);
    EXPECT_EQ(state_of(gui)->num_sensor, sensors);
    EXPECT_EQ(state_of(gui)->num_viewer, sensors + 1);
    EXPECT_EQ(state_of(gui)->display->num_tabs(), static_cast<std::size_t>(sensors + 1));
    EXPECT_EQ(state_of(gui)->display->num_tabs(), static_cast<std::size_t>(sensors + 1));
    // viewer_ind is written onto the caller's modules, so the expectations are read from the same
    // objects that were passed in.
    for (std::size_t i = 0; i < modules.size(); ++i) EXPECT_EQ(modules[i]->viewer_ind, c.viewer_ind[i]) << i;
    // Compares shared pointers, so the state must hold the passed entries themselves, not copies.
    EXPECT_EQ(state_of(gui)->modules, modules);  // the very entries
  }
}

TEST_F(ViewerTest, ControlPanelCells) {
  std::vector<std::string> dirs;
  // Seven test folders give buttons dir0 to dir6, laid out five to a row: row 1 holds columns 0 to
  // 4 and row 2 holds columns 0 and 1.
  for (int j = 0; j < 7; ++j) dirs.push_back("data/set" + std::to_string(j) + "/image");
  DriveViewer drive([](BasGUI& gui) {
    TkRef tk = gui.tk();
    const ViewerState& st = *state_of(gui);
    auto frames = tk.call_list({"pack", "slaves", gui.fr_task_cmd->path()});
    ASSERT_EQ(frames.size(), 8u);  // no entries: source, spacer, run, tools, blank, formats, overlays, keys
    const std::string B = "Button", C = "Checkbutton", R = "Radiobutton", E = "TEntry", L = "Label";
    {
      const std::vector<Cell> expected{
          {B, "img", 0, 0, 1, ""},  {B, "dir", 0, 1, 1, ""},  {B, "root>", 0, 2, 1, ""},
          {B, "cfg>", 0, 3, 1, ""}, {B, "pdf>", 0, 4, 1, ""}, {B, "dir0", 1, 0, 1, ""},
          {B, "dir1", 1, 1, 1, ""}, {B, "dir2", 1, 2, 1, ""}, {B, "dir3", 1, 3, 1, ""},
          {B, "dir4", 1, 4, 1, ""}, {B, "dir5", 2, 0, 1, ""}, {B, "dir6", 2, 1, 1, ""},
      };
      EXPECT_THAT(fitted_cells(tk, frames[0], expected), ElementsAreArray(expected));
    }
    {
      const std::vector<Cell> expected{
          {C, "Step", 0, 0, 2, st.show_steps_var->name()},
          {C, "Hold", 0, 1, 2, st.flag_hold_var->name()},
          {C, "All", 0, 2, 2, st.flag_run_all_var->name()},
          {C, "Acc", 0, 3, 2, st.flag_run_acc_var->name()},
          {L, "Range", 1, 0, 5, ""},
          {E, "", 1, 1, 5, st.str_range_min->name()},
          {E, "", 1, 2, 5, st.str_range_max->name()},
      };
      EXPECT_THAT(fitted_cells(tk, frames[2], expected), ElementsAreArray(expected));
    }
    {
      const std::vector<Cell> expected{
          {B, "Load cfg", 0, 0, 7, ""}, {B, "Select ws", 0, 1, 7, ""}, {B, "Unset ws", 1, 0, 7, ""},
          {B, "Save im", 1, 1, 7, ""},  {B, "Save vid", 2, 0, 7, ""},  {B, "Make Vid", 2, 1, 7, ""},
      };
      EXPECT_THAT(fitted_cells(tk, frames[3], expected), ElementsAreArray(expected));
    }
    // Children follow creation order, so index 1 is Select ws and index 4 is Save vid, matching
    // the cells above.
    auto tools = tk.call_list({"winfo", "children", frames[3]});
    EXPECT_EQ(gui.btn_select_workspace->path(), tools[1]);
    EXPECT_EQ(gui.btn_save_video->path(), tools[4]);
    // The captions these two take while the viewer runs show whole too.
    for (const auto& [button, other] :
         {std::pair{*gui.btn_select_workspace, "Set ws"}, std::pair{*gui.btn_save_video, "Stop save"}}) {
      const std::string text = button.call({"cget", "-text"});
      button.call({"configure", "-text", other});
      EXPECT_TRUE(caption_fits(tk, button.path()));
      button.call({"configure", "-text", text});
    }
    std::string ann = st.ann_format_var->name();
    {
      const std::vector<Cell> expected{
          {R, "CT", 0, 0, 3, ann}, {R, "VOC", 0, 1, 3, ann}, {R, "LM", 0, 2, 3, ann}};
      EXPECT_THAT(fitted_cells(tk, frames[5], expected), ElementsAreArray(expected));
    }
    // Each radiobutton's value equals its caption, so choosing VOC stores "VOC" in ann_format_var.
    for (const auto& w : tk.call_list({"winfo", "children", frames[5]}))
      EXPECT_EQ(cget(tk, w, "-value"), cget(tk, w, "-text"));
    {
      const std::vector<Cell> expected{
          {C, "msk", 0, 0, 3, st.flag_show_mask_var->name()},
          {C, "box", 0, 1, 3, st.flag_show_box_var->name()},
          {C, "im", 0, 2, 3, st.flag_show_add_im_var->name()},
          {C, "sym", 1, 0, 3, st.flag_show_add_sym_var->name()},
          {C, "key", 1, 1, 3, st.flag_show_add_key_var->name()},
          {C, "grh", 1, 2, 3, st.flag_show_add_graph_var->name()},
      };
      EXPECT_THAT(fitted_cells(tk, frames[6], expected), ElementsAreArray(expected));
    }
    EXPECT_EQ(frames[7], gui.key_command_viewer->path());
    EXPECT_EQ(option_map(tk.call_list({"pack", "info", frames[7]}))["-fill"], "x");
    EXPECT_EQ(option_map(tk.call_list({"pack", "info", frames[1]}))["-fill"], "x");  // spacer

    // The variables follow their controls, and other threads read them.
    auto steps = tk.call_list({"winfo", "children", frames[2]});
    tk.call({steps[0], "invoke"});
    tk.call({steps[5], "insert", 0, "12"});
    // Child 1 of the formats frame is the VOC radiobutton.
    tk.call({tk.call_list({"winfo", "children", frames[5]})[1], "invoke"});
    bool step = false;
    std::string range, format;
    // The variables are read from a separate thread and joined at once, so the reads must not need
    // the window loop to turn.
    std::thread([&] {
      step = st.show_steps_var->get();
      range = st.str_range_min->get();
      format = st.ann_format_var->get();
    }).join();
    EXPECT_TRUE(step);
    EXPECT_EQ(range, "12");
    EXPECT_EQ(format, "VOC");
  });
  BasGUI gui({.test_dirs = dirs});
  EXPECT_EQ(drive.runs(), 1);
}

TEST_F(ViewerTest, ConfigurationFileOfTheViewer) {
  // The leading ";" line is a comment in the file, and the result has only the two sections
  // preprocess and path.
  const std::string text =
      "[preprocess]\n; x\nbound_margin = 7\ncrop_rect = [0, 0, 10, 10]\n\n[path]\nroot_dir = data\n";
  tmp_.write("configs/default.cfg", text);
  tmp_.write("other.cfg", "[disp]\nline_thick = 3\n");
  struct Case {
    std::optional<std::string> path;
    std::string message;
    std::vector<std::string> sections;
  };
  // No path reads the written configs/default.cfg; other.cfg gives just its own section. A missing
  // path prints a message and falls back to the built-in five sections, even though
  // configs/default.cfg exists.
  for (const Case& c : {
           Case{std::nullopt, "", {"preprocess", "path"}},
           Case{"other.cfg", "", {"disp"}},
           Case{"my/viewer.cfg",
                "my/viewer.cfg does not exist\n",
                {"flag", "preprocess", "path", "sensor", "disp"}},
       }) {
    SCOPED_TRACE(c.path.value_or("none"));
    std::string shown;
    DriveViewer drive([&](BasGUI& gui) { shown = tolvin::Tolvin().textbox2text(*gui.default_conf_viewer); });
    std::optional<BasGUI> gui;
    std::string out =
        mylo::testing::capture_stdout([&] { gui.emplace(BasGUIArgs{.default_cfg_path = c.path}); });
    EXPECT_EQ(out, c.message + kKeyTable);
    EXPECT_EQ(gui->default_cfg_path, c.path.value_or("configs/default.cfg"));
    std::shared_ptr<const CFG> args_ = state_of(*gui)->config->sections();
    EXPECT_EQ(args_->keys(), c.sections);
    EXPECT_EQ(shown, args_->to_string() + "\n");
    // The flat configuration holds every option.
    for (const auto& s : args_->keys())
      for (const auto& o : args_->get<std::shared_ptr<CFG>>(s)->keys())
        EXPECT_TRUE(state_of(*gui)->config->args()->has(o)) << o;
  }
}

TEST_F(ViewerTest, UnreadableConfigurationFileOpensNoWindow) {
  // An option before any section header cannot be parsed, so construction throws ValueError before
  // the callback ever runs.
  tmp_.write("configs/default.cfg", "option_before_any_section = 1\n");
  DriveViewer drive([](BasGUI&) {});
  EXPECT_THROW(BasGUI(BasGUIArgs{}), ValueError);
  EXPECT_EQ(drive.runs(), 0);
}

TEST_F(ViewerTest, KeyHelpFollowsTheKeyTable) {
  DriveViewer drive([](BasGUI& gui) {
    TkRef tk = gui.tk();
    EXPECT_EQ(cget(tk, gui.key_command_viewer->path(), "-text"), kKeyHelp);
    // Rebinding key 3 in key_commands changes the label only after update_key_command_viewer
    // rebuilds its text.
    gui.key_commands.as_dict().set(Value("3"), Value("stop_show_roi"));
    gui.update_key_command_viewer();
    EXPECT_EQ(cget(tk, gui.key_command_viewer->path(), "-text"),
              "1: show_annotation\n2: switch_imshow\n3: stop_show_roi\n4: 90_rot\n5: crop_roi\n6: measure\n");
  });
  BasGUI gui(BasGUIArgs{});
  EXPECT_EQ(drive.runs(), 1);
}

TEST_F(ViewerTest, TextTabWithoutName) {
  DriveViewer drive([](BasGUI& gui) {
    TkRef tk = gui.tk();
    // With no name, the new tab is captioned unnamed_configs, holds empty text and takes the
    // 200-column tab width.
    tolvin::Widget text = gui.set_textbox_viewer();
    EXPECT_THAT(tab_captions(tk, gui.viewer_parent->path()),
                ElementsAre("viewer", "dovrents", "unnamed_configs"));
    EXPECT_EQ(tolvin::Tolvin().textbox2text(text), "\n");
    EXPECT_EQ(cget(tk, text.path(), "-width"), "200");
  });
  BasGUI gui(BasGUIArgs{});
  EXPECT_EQ(drive.runs(), 1);
}

TEST_F(ViewerTest, OtherThreadsAskTheWindowThreadUntilTheWindowIsGone) {
  std::shared_ptr<ViewerState> state;
  std::thread late;
  std::optional<int> late_answer;
  bool late_refused = false;
  DriveViewer drive([&](BasGUI& gui) {
    TkRef tk = gui.tk();
    state = state_of(gui);
    tk.call({gui.viewer_parent->path(), "select", 1});
    // An answer from the window thread while its loop turns.
    std::optional<int> answer;
    std::atomic<bool> done{false};
    std::thread asker([&] {
      // The answer comes from the window thread, so the callback turns the loop with run_until
      // until done is set.
      answer = state->get_current_tab_ind();
      done = true;
    });
    EXPECT_TRUE(tk.run_until([&] { return done.load(); }, 10s));
    asker.join();
    EXPECT_EQ(answer, 1);
    // An error on the window thread reaches the thread that asked.
    std::string error;
    done = false;
    std::thread failing([&] {
      try {
        // An exception thrown inside window_call reaches the calling thread with its message
        // unchanged.
        state->window_call([]() -> int { throw ValueError("bad question"); });
      } catch (const ValueError& e) {
        error = e.what();
      }
      done = true;
    });
    EXPECT_TRUE(tk.run_until([&] { return done.load(); }, 10s));
    failing.join();
    EXPECT_EQ(error, "bad question");
    // A question still waiting when the window closes gets no answer.
    late = std::thread([&] {
      try {
        late_answer = state->get_current_tab_ind();
      } catch (const tolvin::TclError&) {
        late_refused = true;
      }
    });
  });
  { BasGUI gui(BasGUIArgs{}); }
  late.join();
  EXPECT_TRUE(late_refused);
  EXPECT_EQ(late_answer, std::nullopt);
  // The state outlives the viewer; the window is gone for every thread.
  EXPECT_THROW(state->get_current_tab_ind(), tolvin::TclError);
  bool refused = false;
  std::thread([&] {
    try {
      state->get_current_tab_ind();
    } catch (const tolvin::TclError&) {
      refused = true;
    }
  }).join();
  EXPECT_TRUE(refused);
  // Once the window is gone, post returns false instead of queuing the task.
  EXPECT_FALSE(state->tk->post([] {}));
}

TEST_F(ViewerTest, Screenshot) {
  std::vector<std::shared_ptr<GuiModule>> modules = {entry("Test Module", "uncategorized"),
                                                     entry("Realsense0", "vision_sensor")};
  std::vector<std::string> dirs;
  for (int j = 0; j < 7; ++j) dirs.push_back("data/set" + std::to_string(j) + "/image");
  cv::Mat shot, text_shot;
  DriveViewer drive([&](BasGUI& gui) {
    TkRef tk = gui.tk();
    // Base 0 lets stoul read the window id in the hexadecimal form Tk prints.
    unsigned long id = std::stoul(tk.call({"winfo", "id", "."}), nullptr, 0);
    // Test programs running at once share the display: the window is raised
    // and the grab repeated while another one's window may cover it.
    auto grab = [&] {
      cv::Mat im;
      for (int attempt = 0; attempt < 20; ++attempt) {
        tk.call({"raise", "."});
        tk.call({"update"});
        im = mylo::testing::grab_window(id);
        double lo = 0, hi = 0;
        // reshape(1) folds the channels into one so minMaxLoc can run; lo < hi means the grab is
        // not a single flat color.
        if (!im.empty()) cv::minMaxLoc(im.reshape(1), &lo, &hi);
        if (lo < hi) break;
        // The grab is tried up to 20 times with 50 ms pauses, about one second in all.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return im;
    };
    shot = grab();
    // With one sensor the tabs are Realsense0, viewer and dovrents, so index 2 is the
    // configuration text.
    tk.call({gui.viewer_parent->path(), "select", 2});
    tk.call({"update"});
    text_shot = grab();
    EXPECT_TRUE(wait_workers(gui));
  });
  // One processing entry and one sensor give the panel both kinds of rows, and the title replaces
  // the default "unnamed".
  BasGUI gui({.title = "test GUI", .modules = modules, .test_dirs = dirs});
  ASSERT_FALSE(shot.empty());
  EXPECT_EQ(shot.size(), cv::Size(1200, 800));
  double lo = 0, hi = 0;
  cv::minMaxLoc(shot.reshape(1), &lo, &hi);
  EXPECT_LT(lo, hi);  // something is drawn
  // Kept in the tests' working folder, to look at.
  mylo::testing::save_artefact(shot, "vistrel_window", start_dir_ + "/artefacts");
  ASSERT_FALSE(text_shot.empty());
  mylo::testing::save_artefact(text_shot, "vistrel_config_tab", start_dir_ + "/artefacts");
}

}  // namespace
}  // namespace mylo::vistrel

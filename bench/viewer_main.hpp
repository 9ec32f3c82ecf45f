// The main function of the viewer benchmarks: a viewer window is opened with
// `args`, the benchmarks run inside its event loop (the viewer in `*gui`),
// then the window closes.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "mylo/basic/vistrel/basgui.hpp"

inline int run_viewer_benchmarks(int argc, char** argv, mylo::vistrel::BasGUIArgs args,
                                 mylo::vistrel::BasGUI** gui) {
  benchmark::Initialize(&argc, argv);
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "%s needs a display: run it under xvfb-run\n", argv[0]);
    return 1;
  }
  mylo::vistrel::BasGUI::set_run_hook([gui](mylo::vistrel::BasGUI& g) {
    *gui = &g;
    const mylo::tolvin::TkRef tk = g.tk();
    tk.update();  // the window is shown
    benchmark::RunSpecifiedBenchmarks();
    tk.call({"destroy", "."});
  });
  { mylo::vistrel::BasGUI viewer(std::move(args)); }
  benchmark::Shutdown();
  return 0;
}

// The PDF source in running viewers (skipped without a display): page
// files and their names, the page folder replaced whole, failures that
// change nothing, pages above the pixel limit refused, and a renderer
// library that cannot be opened.
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/internal/viewer_state.hpp"
#include "mylo/basic/vistrel/viewer_test_util.hpp"
#include "mylo/testing/child_process.hpp"
#include "mylo/testing/mapped_libraries.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/testing/without_library.hpp"
#include "mylo/utils/tolvin/tk_test_util.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/literal.hpp"

namespace mylo::vistrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace mylo::vistrel::testing;
using mylo::testing::capture_stdout;
using mylo::testing::names_in;
using ::testing::HasSubstr;
using tramble::CFG;

int count_lines(const std::string& out, const std::string& line) {
  int n = 0;
  for (std::size_t at = 0; (at = out.find(line + "\n", at)) != std::string::npos; at += line.size()) ++n;
  return n;
}

// A PDF of `pages` pages of w x h points, each drawn by `content`.
std::string make_pdf(int pages, int w, int h, const std::string& content) {
  std::vector<std::string> objs;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 4 + i);
  objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objs.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  objs.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  for (int i = 0; i < pages; ++i)
    objs.push_back(
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Contents 3 0 R >>", w, h));
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t k = 0; k < objs.size(); ++k) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", k + 1, objs[k]);
  }
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objs.size() + 1);
  for (std::size_t off : offsets) out += fmt::format("{:010d} 00000 n \n", off);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objs.size() + 1, xref);
  return out;
}

// The document chosen in the dialog, the output while the operation ran
// (the window's events handled until its pages are written and opened).
std::string open_pdf(BasGUI& gui, const std::string& path) {
  auto dialog = answer_dialog(gui.tk(), path);
  std::string out = capture_stdout([&] {
    gui.open_image_from_pdf();
    EXPECT_TRUE(gui.tk().run_until([&] { return state_of(gui)->tasks->running().empty(); }, 120s));
  });
  EXPECT_EQ(dialog->title, "Select a pdf file...");
  return out;
}

std::optional<std::string> data_root(BasGUI& gui) { return state_of(gui)->files->data_root(); }

std::shared_ptr<CFG> path_section(BasGUI& gui) {
  return state_of(gui)->config->sections()->get<std::shared_ptr<CFG>>("path")->copy();
}

// A page of 72 x 36 points with a red square in its middle: 300 x 150
// pixels at 300 dots per inch; names of the pages and the old page folder.
TEST_F(ViewerTest, PdfPagesReplaceThePageFolder) {
  const std::string red = make_pdf(2, 72, 36, "1 0 0 rg 18 9 36 18 re f");
  struct Case {
    const char* file;
    std::vector<std::string> pages;
  };
  const std::vector<Case> cases = {
      {"doc.pdf", {"doc_000.png", "doc_001.png"}},
      {"report.PDF", {"report.PDF_000.png", "report.PDF_001.png"}},
      {"a.pdf.pdf", {"a_000.png", "a_001.png"}},
  };
  DriveViewer drive([&](BasGUI& gui) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.file);
      const std::string sub = fmt::format("doc{}", &c - cases.data());
      const std::string dir = tmp_ / sub;
      fs::create_directories(dir + "/image/sub");
      tmp_.write(sub + "/image/old.png", "old");
      const std::string pdf = tmp_.write(sub + "/" + c.file, red);
      std::string out = open_pdf(gui, pdf);
      EXPECT_EQ(names_in(dir + "/image"), c.pages);
      std::vector<std::string> listing = {c.file, "image"};  // nothing left aside
      std::sort(listing.begin(), listing.end());
      EXPECT_EQ(names_in(dir), listing);
      for (const auto& p : c.pages)
        EXPECT_THAT(out, HasSubstr("image saved at " + dir + "/image/" + p + "\n"));
      EXPECT_EQ(data_root(gui), dir);
      auto path = path_section(gui);
      EXPECT_EQ(to_literal(path->get("im_suffixes")), "['image/*']");
      EXPECT_FALSE(path->has("depth_suffixes"));
      cv::Mat page = cv::imread(dir + "/image/" + c.pages[0], cv::IMREAD_UNCHANGED);
      ASSERT_EQ(page.type(), CV_8UC3);
      EXPECT_EQ(page.size(), cv::Size(300, 150));
      EXPECT_EQ(page.at<cv::Vec3b>(75, 150), cv::Vec3b(0, 0, 255));  // red, blue-green-red in the file
      EXPECT_EQ(page.at<cv::Vec3b>(3, 3), cv::Vec3b(255, 255, 255));
      EXPECT_EQ(page.at<cv::Vec3b>(75, 40), cv::Vec3b(255, 255, 255));
    }
  });
  { BasGUI gui(BasGUIArgs{}); }
  EXPECT_EQ(drive.runs(), 1);
}

// A document that cannot be read, a plain file named "image" and a cancelled
// dialog change nothing on disk and print nothing.
TEST_F(ViewerTest, PdfFailuresKeepTheOldPageFolder) {
  DriveViewer drive([&](BasGUI& gui) {
    state_of(gui)->files->set_data_root("/before");
    const std::string before = to_literal(path_section(gui)->todict());
    // Cancelled.
    EXPECT_EQ(open_pdf(gui, ""), "");
    EXPECT_EQ(data_root(gui), "/before");
    struct Case {
      const char* what;
      std::string content;
      bool image_is_file;
    };
    const std::vector<Case> cases = {
        {"not a pdf", "just some text\n", false},
        {"cut short", make_pdf(3, 72, 36, "0 0 1 rg 0 0 10 10 re f").substr(0, 120), false},
        {"empty", "", false},
        {"image is a file", make_pdf(1, 72, 36, ""), true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string dir = tmp_ / fmt::format("d{}", &c - cases.data());
      if (c.image_is_file) {
        tmp_.write(fs::path(dir).filename().string() + "/image", "a file");
      } else {
        tmp_.write(fs::path(dir).filename().string() + "/image/keep.png", "keep");
      }
      const std::string doc = tmp_.write(fs::path(dir).filename().string() + "/doc.pdf", c.content);
      const std::vector<std::string> listing = names_in(dir);
      EXPECT_EQ(open_pdf(gui, doc), "");
      EXPECT_EQ(names_in(dir), listing);
      if (c.image_is_file) {
        EXPECT_EQ(mylo::testing::read_file(dir + "/image"), "a file");
      } else {
        EXPECT_EQ(names_in(dir + "/image"), std::vector<std::string>{"keep.png"});
      }
      EXPECT_EQ(data_root(gui), dir);
      EXPECT_EQ(to_literal(path_section(gui)->todict()), before);
    }
  });
  { BasGUI gui(BasGUIArgs{}); }
  EXPECT_EQ(drive.runs(), 1);
}

TEST_F(ViewerTest, PdfPageNumbersGrowPastThreeDigits) {
  DriveViewer drive([&](BasGUI& gui) {
    const std::string doc = tmp_.write("long/many.pdf", make_pdf(1001, 1, 1, ""));
    std::string out = open_pdf(gui, doc);
    const std::vector<std::string> pages = names_in(tmp_ / "long/image");
    ASSERT_EQ(pages.size(), 1001u);
    for (const char* p : {"many_000.png", "many_099.png", "many_999.png", "many_1000.png"})
      EXPECT_TRUE(std::binary_search(pages.begin(), pages.end(), std::string(p))) << p;
    EXPECT_THAT(out,
                HasSubstr("/long/image/many_999.png\nimage saved at " + tmp_ / "long/image/many_1000.png\n"));
    EXPECT_EQ(count_lines(out, "image saved at " + tmp_ / "long/image/many_1000.png"), 1);
  });
  { BasGUI gui(BasGUIArgs{}); }
  EXPECT_EQ(drive.runs(), 1);
}

// A page of 5000 x 5000 points renders to 20833 x 20833 pixels at 300 dots
// per inch, above the pixel limit: it is refused by number and size before
// any page is rendered, and the page folder stays as it was.
TEST_F(ViewerTest, PdfPageAboveThePixelLimitIsRefused) {
  DriveViewer drive([&](BasGUI& gui) {
    tmp_.write("big/image/keep.png", "keep");
    const std::string doc = tmp_.write("big/poster.pdf", make_pdf(1, 5000, 5000, ""));
    const std::string before = to_literal(path_section(gui)->todict());
    const std::string out = open_pdf(gui, doc);
    EXPECT_EQ(out, "++++++++++ page 1/1 of '" + doc +
                       "' is 20833 x 20833 pixels at 300 dpi, more than the 178956970 pixels an image may "
                       "have: no page rendered\n");
    EXPECT_EQ(names_in(tmp_ / "big"), (std::vector<std::string>{"image", "poster.pdf"}));
    EXPECT_EQ(names_in(tmp_ / "big/image"), std::vector<std::string>{"keep.png"});
    EXPECT_EQ(to_literal(path_section(gui)->todict()), before);
  });
  { BasGUI gui(BasGUIArgs{}); }
  EXPECT_EQ(drive.runs(), 1);
}

// Progress is printed as each page is written, before the pages are named.
TEST_F(ViewerTest, PdfPagesPrintTheirProgress) {
  DriveViewer drive([&](BasGUI& gui) {
    const std::string doc = tmp_.write("three/doc.pdf", make_pdf(3, 36, 36, ""));
    const std::string out = open_pdf(gui, doc);
    const std::string dir = tmp_ / "three/image/";
    EXPECT_THAT(out, HasSubstr("page 1/3\npage 2/3\npage 3/3\nimage saved at " + dir + "doc_000.png\n"));
    EXPECT_THAT(out, HasSubstr("3 images ...\n"));
  });
  { BasGUI gui(BasGUIArgs{}); }
  EXPECT_EQ(drive.runs(), 1);
}

// Without libmylo_vistrel_pdf.so beside libmylo_tramble.so, "pdf>" fails
// with an OSError naming the library before its dialog, and changes
// nothing; the next press tries again. The test runs itself again in a
// child whose mylo libraries come from a folder of links lacking the
// renderer.
constexpr char kMissingMark[] = "MYLO_TEST_PDF_RENDERER_MISSING";

TEST_F(ViewerTest, PdfRendererThatCannotBeOpenedIsAnOSError) {
  if (::getenv(kMissingMark)) {
    DriveViewer drive([&](BasGUI& gui) {
      state_of(gui)->files->set_data_root("/before");
      const std::string before = to_literal(path_section(gui)->todict());
      const std::string doc = tmp_.write("doc.pdf", make_pdf(1, 72, 36, ""));
      auto dialog = answer_dialog(gui.tk(), doc);
      for (int attempt = 0; attempt < 2; ++attempt) {
        try {
          gui.open_image_from_pdf();
          ADD_FAILURE() << "no error";
        } catch (const OSError& e) {
          EXPECT_THAT(e.what(), HasSubstr("libmylo_vistrel_pdf.so"));
        }
      }
      gui.tk().update();
      EXPECT_FALSE(dialog->answered);
      EXPECT_EQ(data_root(gui), "/before");
      EXPECT_EQ(to_literal(path_section(gui)->todict()), before);
      EXPECT_EQ(mylo::testing::mapped(mylo::testing::mapped_libraries(), "libpoppler-cpp"), "");
    });
    { BasGUI gui(BasGUIArgs{}); }
    EXPECT_EQ(drive.runs(), 1);
    return;
  }
  const auto r = mylo::testing::run_without_library("libmylo_vistrel_pdf.so", kMissingMark,
                                                    "ViewerTest.PdfRendererThatCannotBeOpenedIsAnOSError",
                                                    tmp_ / "libs");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("[  PASSED  ] 1 test")) << r.output;
}

}  // namespace
}  // namespace mylo::vistrel

// Every operation of the library that reads an image file, each on the image
// files readers must take cleanly: a small PNG announcing a huge picture, a
// PNG cut short, a FIFO named like an image and a JPEG named .png. Only the
// project's errors may leave a read, and no read may wait on a FIFO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "mylo/basic/ostrel/basim.hpp"
#include "mylo/basic/ostrel/baspoly.hpp"
#include "mylo/basic/ostrel/seqim.hpp"
#include "mylo/testing/image_fixtures.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/duskel/rgbd.hpp"
#include "mylo/utils/nistral/nistral.hpp"
#include "mylo/utils/polket/coco_utils.hpp"
#include "mylo/utils/polket/data_utils.hpp"
#include "mylo/utils/tramble/display/window.hpp"
#include "mylo/utils/tramble/geometry/polyutils.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace {

namespace fs = std::filesystem;
using mylo::Value;
using mylo::testing::TempDir;

constexpr int kRows = 48, kCols = 64;

// What an entry point reads: a colour picture or a depth map.
enum class Kind { colour, depth };

// The pictures behind the fixtures: noise, so that a PNG of them is not
// mostly empty stream.
cv::Mat source_picture(Kind kind) {
  cv::RNG rng(7);
  if (kind == Kind::colour) {
    cv::Mat m(kRows, kCols, CV_8UC3);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
  }
  cv::Mat m(kRows, kCols, CV_16UC1);
  rng.fill(m, cv::RNG::UNIFORM, 300, 1200);
  return m;
}

std::string encoded(const std::string& ext, const cv::Mat& m) {
  std::vector<uchar> buf;
  if (!cv::imencode(ext, m, buf)) throw std::runtime_error("cannot encode the fixture as " + ext);
  return {buf.begin(), buf.end()};
}

// A JPEG of the source picture (grey for depth), and a PNG of the very
// pixels that JPEG decodes to.
std::string jpeg_bytes(Kind kind) {
  cv::Mat m = source_picture(kind);
  if (kind == Kind::depth) m.convertTo(m, CV_8U, 255.0 / 1200.0);
  return encoded(".jpg", m);
}

std::string png_of_jpeg_pixels(Kind kind) {
  const std::string jpeg = jpeg_bytes(kind);
  const cv::Mat pixels = cv::imdecode(
      cv::Mat(1, static_cast<int>(jpeg.size()), CV_8U, const_cast<char*>(jpeg.data())), cv::IMREAD_UNCHANGED);
  return encoded(".png", pixels);
}

void write_bytes(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Makes the image file under test at the path it is given.
using Place = std::function<void(const std::string& path)>;

// ---- entry points ---------------------------------------------------------------

// Runs one reading operation in the fresh folder `dir` on the image file
// `place` makes; returns what it read (or drew on what it read), none when
// it read nothing.
using Run = std::function<std::optional<cv::Mat>(const TempDir& dir, const Place& place)>;

struct EntryPoint {
  std::string name;
  Kind kind;
  Run run;
  // The operation prints an error and ends quietly instead of raising it.
  bool ends_quietly_on_errors = false;
};

template <class Frame>
std::vector<EntryPoint> frame_entry_points(const std::string& module) {
  const std::string at = module + "::RGBD ";
  return {
      {at + "built from rgb_path", Kind::colour,
       [](const TempDir& d, const Place& place) {
         place(d / "frame/rgb.png");
         return Frame({.rgb_path = d / "frame/rgb.png"}).rgb;
       }},
      {at + "built from depth_path", Kind::depth,
       [](const TempDir& d, const Place& place) {
         place(d / "frame/depth.png");
         return Frame({.depth_path = d / "frame/depth.png"}).depth;
       }},
      {at + "set_bg_rgb from a path", Kind::colour,
       [](const TempDir& d, const Place& place) {
         place(d / "frame/rgb.png");
         Frame f({.rgb = source_picture(Kind::colour)});
         f.set_bg_rgb(std::nullopt, d / "frame/rgb.png");
         return f.rgb_bg;
       }},
      {at + "set_bg_depth from a path", Kind::depth,
       [](const TempDir& d, const Place& place) {
         place(d / "frame/depth.png");
         Frame f({.depth = source_picture(Kind::depth)});
         f.set_bg_depth(std::nullopt, d / "frame/depth.png");
         return f.depth_bg;
       }},
  };
}

// An image folder (image/1.png, depth/1.png) with a background folder bg/.
std::shared_ptr<mylo::ostrel::CFG> folder_cfg(const TempDir& d) {
  auto cfg = std::make_shared<mylo::ostrel::CFG>();
  cfg->set("root_dir", Value(d.path()));
  cfg->set("im_suffixes", Value("image/*"));
  cfg->set("depth_suffixes", Value("depth/*"));
  cfg->set("bg_dir", Value("bg"));
  cfg->set("depth_min", Value(300));
  cfg->set("depth_max", Value(1200));
  return cfg;
}

// The frame of the folder's one entry; `rel` (one of image/1.png,
// depth/1.png, bg/rgb.png, bg/depth.png) is the file under test, the
// colour and depth files are real ones when not under test.
std::shared_ptr<mylo::omnivel::RGBD> folder_frame(const TempDir& d, const Place& place,
                                                  const std::string& rel) {
  if (rel != "image/1.png") write_bytes(d / "image/1.png", encoded(".png", source_picture(Kind::colour)));
  if (rel != "depth/1.png") write_bytes(d / "depth/1.png", encoded(".png", source_picture(Kind::depth)));
  place(d / rel);
  mylo::ostrel::BasSeqIm seq;
  seq.load_params(folder_cfg(d));
  seq.get_im_list();
  seq.get_rgbd_from_path({d / "image/1.png", d / "depth/1.png"});
  return seq.rgbd;
}

// The backgrounds (colour, depth) load_params finds in the folder bg/.
std::pair<std::optional<cv::Mat>, std::optional<cv::Mat>> loaded_backgrounds(const TempDir& d,
                                                                             const Place& place,
                                                                             const std::string& rel) {
  place(d / rel);
  mylo::ostrel::BasIm im;
  im.load_params(folder_cfg(d));
  return {im.bg_rgb, im.bg_depth};
}

// A polygon annotation of one class.
std::string polygon_json(const TempDir& d) {
  return d.write("poly.json", R"({"Info": {"filename": "im.png"}, "Classes": ["cup"], )"
                              R"("Polygons": [[[5, 5], [40, 8], [30, 30]]]})");
}

// A COCO file of one image (id 1, images/a.png) and one annotation.
std::string coco_json(const TempDir& d) {
  const mylo::polket::CocoUtils maker;
  auto ints = [](std::initializer_list<std::int64_t> v) {
    Value out = Value::list();
    for (auto i : v) out.items().emplace_back(i);
    return out;
  };
  const Value images = maker.make_ann_images(1, "images/a.png", ints({kCols, kRows}));
  const Value cats = maker.make_ann_categories(Value::list({"box"}), Value::list({Value::list({"p", "q"})}),
                                               Value::list({Value::list({ints({1, 2})})}));
  cv::Mat mask = cv::Mat::zeros(kRows, kCols, CV_8U);
  mask(cv::Rect(4, 4, 10, 8)).setTo(1);
  const Value anns = maker.make_annotations(mask, ints({4, 4, 10, 8}), 0, 1, 1, ints({5, 5, 2, 12, 10, 2}));
  maker.save(d / "coco.json", images, anns, cats);
  return d / "coco.json";
}

// Restores the image windows at the end of the scope.
struct WindowsSwap {
  explicit WindowsSwap(std::shared_ptr<mylo::tramble::ImageWindows> w)
      : previous(mylo::tramble::set_image_windows(std::move(w))) {}
  ~WindowsSwap() { mylo::tramble::set_image_windows(previous); }
  std::shared_ptr<mylo::tramble::ImageWindows> previous;
};

std::vector<EntryPoint> entry_points() {
  std::vector<EntryPoint> out = frame_entry_points<mylo::duskel::RGBD>("duskel");
  for (EntryPoint& e : frame_entry_points<mylo::brindle::RGBD>("brindle")) out.push_back(std::move(e));
  const std::vector<EntryPoint> rest = {
      {"BasSeqIm::get_rgbd_from_path, colour", Kind::colour,
       [](const TempDir& d, const Place& place) { return folder_frame(d, place, "image/1.png")->rgb; }},
      {"BasSeqIm::get_rgbd_from_path, depth", Kind::depth,
       [](const TempDir& d, const Place& place) { return folder_frame(d, place, "depth/1.png")->depth; }},
      {"BasSeqIm::get_rgbd_from_path, colour background", Kind::colour,
       [](const TempDir& d, const Place& place) { return folder_frame(d, place, "bg/rgb.png")->rgb_bg; }},
      {"BasSeqIm::get_rgbd_from_path, depth background", Kind::depth,
       [](const TempDir& d, const Place& place) { return folder_frame(d, place, "bg/depth.png")->depth_bg; }},
      {"BasIm::load_params, colour background", Kind::colour,
       [](const TempDir& d, const Place& place) { return loaded_backgrounds(d, place, "bg/rgb.png").first; }},
      {"BasIm::load_params, depth background", Kind::depth,
       [](const TempDir& d, const Place& place) {
         return loaded_backgrounds(d, place, "bg/depth.png").second;
       }},
      {"BasPoly::draw_polys_from_json", Kind::colour,
       [](const TempDir& d, const Place& place) -> std::optional<cv::Mat> {
         place(d / "im.png");
         return mylo::ostrel::BasPoly().draw_polys_from_json(polygon_json(d), {.im_path = d / "im.png"});
       }},
      {"PolyUtils::draw_polys_from_json", Kind::colour,
       [](const TempDir& d, const Place& place) -> std::optional<cv::Mat> {
         place(d / "im.png");
         return mylo::tramble::PolyUtils().draw_polys_from_json(
             polygon_json(d), {.im = std::nullopt, .im_path = d / "im.png"});
       }},
      {"nistral::visualize_polygon", Kind::colour,
       [](const TempDir& d, const Place& place) -> std::optional<cv::Mat> {
         place(d / "im.png");
         return mylo::nistral::visualize_polygon(polygon_json(d), {.im_path = d / "im.png"});
       }},
      {"CocoUtils::get_im_from_ind", Kind::colour,
       [](const TempDir& d, const Place& place) -> std::optional<cv::Mat> {
         place(d / "images/a.png");
         return mylo::polket::CocoUtils(coco_json(d)).get_im_from_ind(1, d / "images");
       }},
      {"CocoUtils::show", Kind::colour,
       [](const TempDir& d, const Place& place) -> std::optional<cv::Mat> {
         place(d / "images/a.png");
         auto windows = std::make_shared<mylo::tramble::ScriptedWindows>();
         const WindowsSwap swap(windows);
         mylo::polket::CocoUtils(coco_json(d)).show(d / "images");  // one picture, then past the end
         const auto shown = windows->windows();
         if (!shown.count("coco_viewer") || shown.at("coco_viewer").shows == 0) return std::nullopt;
         return shown.at("coco_viewer").image;
       },
       true},
      {"DataUtils::get_db_mean_var", Kind::colour,
       [](const TempDir& d, const Place& place) -> std::optional<cv::Mat> {
         place(d / "db/a.png");
         const auto [mean, sd] = mylo::polket::DataUtils().get_db_mean_var(d / "db");
         return cv::Mat(std::vector<double>{mean[0], mean[1], mean[2], sd[0], sd[1], sd[2]}, true);
       }},
      {"DataUtils::visualize_VOC_annotation", Kind::colour,
       [](const TempDir& d, const Place& place) -> std::optional<cv::Mat> {
         place(d / "im.png");
         const mylo::polket::DataUtils data;
         data.save_VOC_annotation(
             d / "v.xml",
             Value::dict({{"filename", "im.png"}, {"width", kCols}, {"height", kRows}, {"depth", 3}}),
             Value::list({"cup"}), Value::list({Value::tuple({5, 10, 30, 40})}));
         return data.visualize_VOC_annotation(d / "v.xml", std::nullopt, d / "im.png");
       }},
  };
  for (const EntryPoint& e : rest) out.push_back(e);
  return out;
}

// ---- fixtures ---------------------------------------------------------------------

enum class Expect {
  too_large,         // ValueError naming the announced size
  error_or_nothing,  // a project error or nothing read
  as_png,            // what a PNG of the same pixels gives
};

struct Fixture {
  std::string name;
  std::function<void(const std::string& path, Kind kind)> make;
  Expect expect;
};

const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all = {
      {"a PNG announcing 60000 x 60000",
       [](const std::string& p, Kind) { write_bytes(p, mylo::testing::png_announcing(60000, 60000)); },
       Expect::too_large},
      {"a PNG cut in half",
       [](const std::string& p, Kind kind) {
         const std::string png = encoded(".png", source_picture(kind));
         write_bytes(p, png.substr(0, png.size() / 2));
       },
       Expect::error_or_nothing},
      {"a FIFO named like an image",
       [](const std::string& p, Kind) {
         fs::create_directories(fs::path(p).parent_path());
         if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed for " + p);
       },
       Expect::error_or_nothing},
      {"a JPEG named .png", [](const std::string& p, Kind kind) { write_bytes(p, jpeg_bytes(kind)); },
       Expect::as_png},
  };
  return all;
}

// ---- running with a bound -------------------------------------------------------

struct Outcome {
  std::optional<cv::Mat> read;
  std::exception_ptr error;
  bool blocked = false;  // still running after the bound
};

// Runs `entry` in a fresh folder on the file `make` writes, in a thread of
// its own, bounded to 5 s. A call still running then is released by
// opening the FIFO under test for writing (its reader sees the end).
Outcome read_with(const EntryPoint& entry, const std::function<void(const std::string&)>& make) {
  using namespace std::chrono_literals;
  TempDir dir;
  std::string placed;
  const Place place = [&](const std::string& p) {
    placed = p;
    make(p);
  };
  std::promise<Outcome> promise;
  std::future<Outcome> done = promise.get_future();
  ::testing::internal::CaptureStdout();  // the operations' progress lines
  std::thread worker([&] {
    Outcome o;
    try {
      o.read = entry.run(dir, place);
    } catch (...) {
      o.error = std::current_exception();
    }
    promise.set_value(std::move(o));
  });
  bool blocked = false;
  if (done.wait_for(5s) == std::future_status::timeout) {
    blocked = true;
    const int fd = ::open(placed.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    if (done.wait_for(5s) == std::future_status::timeout) {
      ::testing::internal::GetCapturedStdout();
      std::fprintf(stderr, "%s is still blocked on '%s'\n", entry.name.c_str(), placed.c_str());
      std::abort();
    }
  }
  worker.join();
  ::testing::internal::GetCapturedStdout();
  Outcome o = done.get();
  o.blocked = blocked;
  return o;
}

// The error of an outcome as seen by a caller.
struct Raised {
  bool project = false;      // derived from mylo::Error
  bool value_error = false;  // a mylo::ValueError
  std::string text;
};

Raised raised(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const mylo::ValueError& err) {
    return {true, true, err.what()};
  } catch (const mylo::Error& err) {
    return {true, false, err.what()};
  } catch (const std::exception& err) {
    return {false, false, std::string(typeid(err).name()) + ": " + err.what()};
  } catch (...) {
    return {false, false, "an exception of no standard kind"};
  }
}

TEST(ImageReads, EveryReaderOnEveryFixture) {
  for (const EntryPoint& entry : entry_points()) {
    for (const Fixture& fixture : fixtures()) {
      SCOPED_TRACE(entry.name + " on " + fixture.name);
      const Outcome got = read_with(entry, [&](const std::string& p) { fixture.make(p, entry.kind); });
      EXPECT_FALSE(got.blocked) << "still reading after 5 s";
      const std::optional<Raised> error = got.error ? std::optional(raised(got.error)) : std::nullopt;
      if (error) {
        EXPECT_TRUE(error->project) << "not an error of the project: " << error->text;
      }
      switch (fixture.expect) {
        case Expect::too_large:
          if (entry.ends_quietly_on_errors) {
            EXPECT_FALSE(error) << error->text;
            EXPECT_FALSE(got.read) << "a picture from the huge file";
          } else if (!error) {
            ADD_FAILURE() << "no error";
          } else {
            EXPECT_TRUE(error->value_error && error->text.find("60000 x 60000") != std::string::npos)
                << "not a ValueError naming the size: " << error->text;
          }
          break;
        case Expect::error_or_nothing:
          if (!error) {
            EXPECT_FALSE(got.read) << "a picture from the file";
          }
          break;
        case Expect::as_png: {
          if (error || !got.read) {
            ADD_FAILURE() << (error ? error->text : "nothing read");
            break;
          }
          const std::string png = png_of_jpeg_pixels(entry.kind);
          const Outcome twin = read_with(entry, [&](const std::string& p) { write_bytes(p, png); });
          if (twin.error || !twin.read) {
            ADD_FAILURE() << "the PNG of the same pixels: "
                          << (twin.error ? raised(twin.error).text : "nothing read");
            break;
          }
          EXPECT_TRUE(mylo::testing::same_pixels(*got.read, *twin.read));
          break;
        }
      }
    }
  }
}

}  // namespace

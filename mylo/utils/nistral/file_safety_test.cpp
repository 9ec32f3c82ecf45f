// Files across the library: every saver, failing part-way under a file-size
// limit, leaves the file it would replace byte-identical and no temporary
// file; every reader refuses a FIFO or a device without waiting or reading.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "mylo/omnivel.hpp"
#include "mylo/testing/file_limits.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/nistral/nistral.hpp"
#include "mylo/utils/tramble/values/image_file.hpp"
#include "mylo/utils/tramble/values/json.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace {

using mylo::Value;
using mylo::testing::ChildEnd;
using mylo::testing::folder_names;
using mylo::testing::read_file;
using mylo::testing::TempDir;

// Writes beyond 4096 bytes fail while the limit holds.
constexpr rlim_t kLimit = 4096;
// 20000 bytes, far over kLimit, so any save that contains kBig must fail part-way.
const std::string kBig(20000, 'v');  // more than the limit once written

// Random pixels compress poorly, so the encoded image also exceeds kLimit.
cv::Mat noise_image() {
  cv::Mat im(160, 160, CV_8UC3);
  cv::randu(im, 0, 256);
  return im;
}

Value big_dict() { return Value::dict({{"k", Value(kBig)}}); }

// One save to test. target is first filled with old, and save must either leave old byte for byte
// or replace it completely. setup, when set, writes other files the save needs before it runs.
struct Saver {
  const char* name;
  std::string target;  // relative to the scratch folder
  std::string old;     // its content before the save
  std::function<void(const TempDir&)> save;
  std::function<void(const TempDir&)> setup = nullptr;  // other inputs
};

std::vector<Saver> savers() {
  using mylo::polket::CocoUtils;
  using mylo::polket::DataUtils;
  using mylo::polket::JsonUtils;
  using mylo::tramble::CFG;
  using mylo::tramble::Mavren;
  using mylo::tramble::Tramble;
  // Section a holds kBig, so removing b or selecting a still writes more than the limit.
  const std::string cfg_old = "[a]\nx = " + kBig + "\n[b]\ny = 1\n";
  return {
      {"write_file_bytes", "f.bin", "old",
       [](const TempDir& t) { mylo::write_file_bytes(t / "f.bin", kBig); }},
      {"json_write_file", "d.json", "{}",
       [](const TempDir& t) { mylo::json_write_file(t / "d.json", big_dict()); }},
      {"save_poly_json", "p.json", "{}",
       [](const TempDir& t) {
         JsonUtils().save_poly_json(t / "p.json", big_dict(), Value::list(), Value::list());
       }},
      {"save_polyogon_json", "q.json", "{}",
       [](const TempDir& t) {
         mylo::nistral::save_polyogon_json(t / "q.json", big_dict(), Value::list(), Value::list());
       }},
      {"CocoUtils.save", "coco.json", "{}",
       [](const TempDir& t) {
         CocoUtils().save(t / "coco.json", Value::list(), Value::list(), Value::list(), big_dict(),
                          Value::dict());
       }},
      {"CFG.write", "c.cfg", "[a]\nx = 1\n",
       [](const TempDir& t) {
         CFG cfg;
         cfg.set("x", Value(kBig));
         cfg.write(t / "c.cfg");
       }},
      {"replace_confile_value", "r.cfg", "[a]\nx = 1\n",
       [](const TempDir& t) { Tramble().replace_confile_value(t / "r.cfg", "a", "x", Value(kBig)); }},
      {"remove_confile_section", "s.cfg", cfg_old,
       [](const TempDir& t) { Tramble().remove_confile_section(t / "s.cfg", {"b"}, t / "s.cfg"); }},
      {"select_confile_section", "s.cfg", cfg_old,
       [](const TempDir& t) { Tramble().select_confile_section(t / "s.cfg", {"a"}, t / "s.cfg"); }},
      {"save_VOC_annotation", "ann.xml", "<old/>",
       [](const TempDir& t) {
         Value info = Value::dict(
             {{"filename", Value(kBig)}, {"width", Value(4)}, {"height", Value(4)}, {"depth", Value(3)}});
         DataUtils().save_VOC_annotation(t / "ann.xml", info, Value::list(), Value::list());
       }},
      {"copyfile", "dst.bin", "old",
       [](const TempDir& t) { Mavren().copyfile(t / "src.bin", t / "dst.bin"); },
       [](const TempDir& t) { t.write("src.bin", kBig); }},
      {"save_array", "im.png", "old",
       [](const TempDir& t) {
         // save_array is given the scratch folder, the name "im" and ".png", so it targets the
         // same im.png that was filled with "old".
         Mavren().save_array(noise_image(), std::vector<std::string>{t.path()}, "im", ".png");
       }},
      {"save_array_v2", "im.png", "old",
       [](const TempDir& t) { Mavren().save_array_v2(noise_image(), t.path(), "im", ".png"); }},
      {"save_array_v3", "im.png", "old",
       [](const TempDir& t) { Mavren().save_array_v3(noise_image(), t / "im.png", false); }},
  };
}

// Each save runs under the file-size limit and must end with a library error, not a crash. The
// target must still hold its old bytes, and the folder listing must match the one from before, so
// no temporary file is left behind. Run again without the limit, the same save must change the
// target and still add no file.
TEST(SafeSave, EverySaverFailingPartWayLeavesTheOldFile) {
  for (const Saver& s : savers()) {
    SCOPED_TRACE(s.name);
    TempDir tmp;
    const std::string target = tmp.write(s.target, s.old);
    if (s.setup) s.setup(tmp);
    const std::vector<std::string> before = folder_names(tmp.path());
    // The limit applies only inside this run, so the retry below is free of it.
    const ChildEnd end = mylo::testing::run_with_file_size_limit([&] { s.save(tmp); }, kLimit);
    EXPECT_EQ(end, ChildEnd::threw_library_error);
    EXPECT_EQ(read_file(target), s.old);
    EXPECT_EQ(folder_names(tmp.path()), before);

    // Without the limit the same save replaces the file.
    mylo::testing::capture_stdout([&] { s.save(tmp); });
    // If the content differs from old, the save really wrote, so the earlier check was not passing
    // because the save did nothing.
    EXPECT_NE(read_file(target), s.old);
    EXPECT_EQ(folder_names(tmp.path()), before);
  }
}

TEST(SafeSave, VocListsAreAllCheckedBeforeTheFirstIsWritten) {
  TempDir tmp;
  tmp.write("JPEGImages/a.jpg", "");
  const std::string train = tmp.write("train.txt", "old train\n");
  ASSERT_EQ(::mkdir((tmp / "test.txt").c_str(), 0755), 0);
  EXPECT_THROW(mylo::polket::DataUtils().get_VOC_train_layout(tmp.path()), mylo::OSError);
  EXPECT_EQ(read_file(train), "old train\n");
  EXPECT_EQ(folder_names(tmp.path()), (std::vector<std::string>{"JPEGImages", "test.txt", "train.txt"}));
}

TEST(SafeSave, RewritingAnUnreadableConfigurationFailsAndWritesNothing) {
  TempDir tmp;
  // Neither a FIFO nor a folder can be read as a configuration file.
  ASSERT_EQ(::mkfifo((tmp / "fifo.cfg").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir((tmp / "dir.cfg").c_str(), 0755), 0);
  mylo::tramble::Tramble t;
  // Each input must throw OSError from all three rewriters, and no out.cfg may be created; the
  // listing below confirms it.
  for (const std::string& in : {tmp / "fifo.cfg", tmp / "dir.cfg"}) {
    SCOPED_TRACE(in);
    EXPECT_THROW(t.remove_confile_section(in, {"a"}, tmp / "out.cfg"), mylo::OSError);
    EXPECT_THROW(t.select_confile_section(in, {"a"}, tmp / "out.cfg"), mylo::OSError);
    EXPECT_THROW(t.replace_confile_value(in, "a", "x", Value(1)), mylo::OSError);
  }
  EXPECT_EQ(folder_names(tmp.path()), (std::vector<std::string>{"dir.cfg", "fifo.cfg"}));
  // A file that does not exist still reads as empty.
  t.remove_confile_section(tmp / "missing.cfg", {"a"}, tmp / "out.cfg");
  // A missing input reads as an empty configuration, so the output is written and is empty.
  EXPECT_EQ(read_file(tmp / "out.cfg"), "");
}

// ---- readers of special files ----------------------------------------------------

TEST(SpecialFiles, ReadersRefuseAFifoAndADevice) {
  TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  // Each reader gets only the path. Opening a FIFO for reading would block without a writer, and
  // /dev/zero never ends, so a throw here also shows the readers did not wait or read.
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> readers = {
      {"read_txt_file", [](const std::string& p) { mylo::tramble::Tramble().read_txt_file(p); }},
      {"json_read_file", [](const std::string& p) { mylo::json_read_file(p); }},
      {"read_json", [](const std::string& p) { mylo::polket::JsonUtils().read_json(Value(p)); }},
      {"extract_VOC_annotation",
       [](const std::string& p) { mylo::polket::DataUtils().extract_VOC_annotation(p); }},
      {"read_file_bytes", [](const std::string& p) { mylo::read_file_bytes(p); }},
  };
  for (const std::string& special : {tmp / "fifo", std::string("/dev/zero")}) {
    for (const auto& [name, read] : readers) {
      SCOPED_TRACE(std::string(name) + " " + special);
      EXPECT_THROW(read(special), mylo::OSError);
    }
    // Image readers find no image there, without waiting.
    EXPECT_TRUE(mylo::read_image_file_on_demand(special).empty());
    // A configuration that cannot be read is an empty one.
    EXPECT_TRUE(mylo::tramble::CFG(special).keys().empty());
    // Both constructor forms turn an unreadable special file into a configuration with no keys
    // instead of throwing.
    EXPECT_TRUE(mylo::tramble::CFG(special, true).keys().empty());
  }
  // A FIFO among the images of a folder is no image.
  TempDir db;
  // get_db_mean_var must reject a FIFO named like a PNG with ValueError rather than block on
  // opening it.
  ASSERT_EQ(::mkfifo((db / "x.png").c_str(), 0644), 0);
  EXPECT_THROW(mylo::polket::DataUtils().get_db_mean_var(db.path()), mylo::ValueError);
}

}  // namespace

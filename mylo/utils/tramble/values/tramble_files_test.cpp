/*
 * Tests Tramble's file, path, process and time-string helpers against real files in a temporary
 * folder. Image checks work from leading bytes. Text and CSV reading must match exactly, including
 * quoting and line-ending rules. rmdir must remove only real folders. open_dir must start a file
 * manager, which the tests replace with a fake program on PATH that logs its arguments. Time
 * strings are checked against a fixed local instant.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <regex>

#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/image_kind.hpp"
#include "mylo/utils/tramble/values/path.hpp"
#include "mylo/utils/tramble/values/process.hpp"
#include "mylo/utils/tramble/values/timefmt.hpp"

namespace mylo::tramble {
namespace {

using testing::capture_stdout;
using testing::TempDir;

// The explicit length of 16 keeps the NUL bytes inside the literal; image_kind reads these bytes
// as png.
const std::string kPngHead("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

TEST(Isexists, Cases) {
  TempDir tmp;
  Tramble tr;
  std::string out = capture_stdout([&] {
    EXPECT_FALSE(tr.isexists(std::nullopt));
    EXPECT_FALSE(tr.isexists(""));
    EXPECT_FALSE(tr.isexists(tmp / "missing"));
    // A path with an embedded NUL gives false rather than an exception.
    EXPECT_FALSE(tr.isexists(std::string("a\0b", 3)));
    EXPECT_TRUE(tr.isexists(tmp.path()));
    EXPECT_TRUE(tr.isexists(tmp.write("f", "")));
  });
  // isexists prints nothing, whatever the case.
  EXPECT_EQ(out, "");
}

TEST(IsExist, PrintsOnlyForMissingPaths) {
  TempDir tmp;
  Tramble tr;
  bool r = true;
  EXPECT_EQ(capture_stdout([&] { r = tr.is_exist(std::nullopt); }), "");
  EXPECT_FALSE(r);
  EXPECT_EQ(capture_stdout([&] { r = tr.is_exist(tmp.path()); }), "");
  EXPECT_TRUE(r);
  std::string missing = tmp / "args.cfg";
  EXPECT_EQ(capture_stdout([&] { r = tr.is_exist(missing); }), missing + " does not exist\n");
  EXPECT_FALSE(r);
  // An empty path still counts as given, so the message is printed with an empty name.
  EXPECT_EQ(capture_stdout([&] { r = tr.is_exist(""); }), " does not exist\n");
  EXPECT_FALSE(r);
}

TEST(Isimpath, ByLeadingBytesOnly) {
  TempDir tmp;
  Tramble tr;
  // A folder whose name ends in .png must still not count as an image.
  std::filesystem::create_directory(tmp / "folder.png");
  struct Case {
    std::optional<std::string> path;
    bool want;
  };
  for (const auto& c : {
           Case{std::nullopt, false},
           Case{"", false},
           Case{tmp / "missing.png", false},
           Case{tmp / "folder.png", false},
           Case{tmp.write("empty.png", ""), false},
           Case{tmp.write("text.png", "hello, world\n"), false},
           Case{tmp.write("image.txt", kPngHead), true},
           Case{tmp.write("photo.jpg", "\xff\xd8\xff\xe0\0\x10JFIF"), true},
       }) {
    EXPECT_EQ(tr.isimpath(c.path), c.want) << c.path.value_or("None");
  }
}

TEST(Isimpath, UnreadableFileFails) {
  // Opens, but reading its start fails (EIO), for every user.
  EXPECT_THROW(Tramble().isimpath("/proc/self/mem"), OSError);
  if (::geteuid() == 0) return;  // root opens every file
  TempDir tmp;
  // Mode 0000 keeps an ordinary user from opening the file, so the read fails with OSError.
  std::string p = tmp.write("locked.png", kPngHead, 0000);
  EXPECT_THROW(Tramble().isimpath(p), OSError);
}

TEST(ImageKind, Signatures) {
  using namespace std::string_literals;
  struct Case {
    std::string head;
    std::optional<std::string_view> kind;
  };
  std::string bmp = "BM"s + std::string(12, '\0') + "\x28\0\0\0"s;  // 40-byte DIB header
  for (const auto& c : {
           Case{kPngHead, "png"},
           Case{"\xff\xd8\xff\xdb", "jpeg"},
           Case{"II*\0\x08\0\0\0"s, "tiff"},
           Case{"MM\0*"s, "tiff"},
           Case{"RIFF\x10\0\0\0WEBPVP8 "s, "webp"},
           Case{bmp, "bmp"},
           Case{"BM is not a bitmap header", std::nullopt},
           Case{"P5\n640 480\n255\n", "pgm"},
           Case{"P6 1 1 255 ", "ppm"},
           Case{"P4\n", "pbm"},
           Case{"Pf\n", "pfm"},
           Case{"P5x", std::nullopt},
           Case{"\x59\xa6\x6a\x95", "rast"},
           Case{"\x76\x2f\x31\x01", "exr"},
           Case{"#?RADIANCE\n", "hdr"},
           Case{"\0\0\0\x0cjP  \r\n\x87\n"s, "jp2"},
           Case{"GIF89a", std::nullopt},  // not readable as an image here
           Case{"", std::nullopt},
           Case{"\x89PNG", std::nullopt},
       }) {
    EXPECT_EQ(image_kind(c.head), c.kind) << c.head;
  }
}

TEST(ReadTxtFile, WholeText) {
  TempDir tmp;
  Tramble tr;
  EXPECT_EQ(tr.read_txt_file(tmp.write("empty.txt", "")), "");
  EXPECT_EQ(tr.read_txt_file(tmp.write("a.txt", "one\ntwo\n")), "one\ntwo\n");
  EXPECT_EQ(tr.read_txt_file(tmp.write("b.txt", "no end")), "no end");
  // Multibyte UTF-8 text comes back byte for byte.
  EXPECT_EQ(tr.read_txt_file(tmp.write("u.txt", "gr\xc3\xbc\xc3\x9f")), "gr\xc3\xbc\xc3\x9f");
  EXPECT_THROW(tr.read_txt_file(tmp.write("bad.txt", "\xff\xfe")), ValueError);
  EXPECT_THROW(tr.read_txt_file(tmp / "missing.txt"), FileNotFoundError);
  // A directory path raises OSError rather than FileNotFoundError.
  EXPECT_THROW(tr.read_txt_file(tmp.path()), OSError);
}

TEST(ReadCsv, Records) {
  TempDir tmp;
  Tramble tr;
  using Rows = std::vector<std::vector<std::string>>;
  struct Case {
    std::string text;
    Rows rows;
  };
  for (const auto& c : {
           Case{"a,\"b,c\"\n1,2\n", Rows{{"a", "b,c"}, {"1", "2"}}},
           Case{"", Rows{}},
           Case{"h1,h2\r\nx,y", Rows{{"h1", "h2"}, {"x", "y"}}},
           Case{"a\n\nb\n", Rows{{"a"}, {}, {"b"}}},
           Case{"a,,\n", Rows{{"a", "", ""}}},
           Case{",\n", Rows{{"", ""}}},
           Case{"\"say \"\"hi\"\"\",2\n", Rows{{"say \"hi\"", "2"}}},
           Case{"\"two\nlines\",x\n", Rows{{"two\nlines", "x"}}},
           Case{"ab\"c,d\n", Rows{{"ab\"c", "d"}}},
           Case{"\"ab\"c,d\n", Rows{{"abc", "d"}}},
           Case{"\"open", Rows{{"open"}}},
           Case{"a\rb\r", Rows{{"a"}, {"b"}}},
           Case{"1.5,-2\n", Rows{{"1.5", "-2"}}},
       }) {
    EXPECT_EQ(tr.read_csv(tmp.write("f.csv", c.text)), c.rows) << c.text;
  }
  EXPECT_THROW(tr.read_csv(tmp / "none.csv"), FileNotFoundError);
  EXPECT_THROW(tr.read_csv(tmp.write("bad.csv", "a,\xc3")), ValueError);
}

TEST(Rmdir, RemovesTreesOnly) {
  TempDir tmp;
  Tramble tr;
  tmp.write("tree/a/b/c.txt", "x");
  tmp.write("tree/d.txt", "y");
  tr.rmdir(tmp / "tree");
  EXPECT_FALSE(path_exists(tmp / "tree"));
  // A missing path is a silent no-op.
  EXPECT_EQ(capture_stdout([&] { tr.rmdir(tmp / "missing"); }), "");
  std::string f = tmp.write("file.txt", "z");
  EXPECT_THROW(tr.rmdir(f), OSError);
  // The refused file is left in place.
  EXPECT_TRUE(path_exists(f));
  // A link to a folder is refused; the folder it points to stays.
  tmp.write("real/keep.txt", "k");
  std::filesystem::create_directory_symlink(tmp / "real", tmp / "link");
  EXPECT_THROW(tr.rmdir(tmp / "link"), OSError);
  EXPECT_TRUE(path_exists(tmp / "real/keep.txt"));
}

// A stand-in file manager that records its arguments, one per line.
TEST(OpenDir, StartsTheFileManagerWithThePathAsOneArgument) {
  TempDir tmp;
  // A fake nautilus in tmp/bin records its arguments, and PrependPath puts that folder first on
  // PATH for this test.
  std::string log = arg_logging_program(tmp, "nautilus");
  testing::PrependPath path(tmp / "bin");
  Tramble tr;
  // If a shell had read this name, the touch would create a "pwned" file; its absence and the
  // single logged line show the path went through as one argument.
  std::string odd = tmp / "my dir; touch pwned $(id)";
  std::filesystem::create_directory(odd);
  EXPECT_EQ(capture_stdout([&] { tr.open_dir(odd); }), "");
  EXPECT_EQ(testing::read_file(log), odd + "\n");
  EXPECT_FALSE(path_exists("pwned"));
  EXPECT_FALSE(path_exists(tmp / "pwned"));
}

TEST(OpenDir, FolderNamedLikeAnOption) {
  TempDir tmp;
  std::string log = arg_logging_program(tmp, "nautilus");
  testing::PrependPath path(tmp / "bin");
  testing::ChangeDir cd(tmp.path());
  std::filesystem::create_directory("--help");
  Tramble().open_dir("--help");
  // The "./" prefix keeps the fake program from reading the name as its --help option.
  EXPECT_EQ(testing::read_file(log), "./--help\n");
}

TEST(OpenDir, NotAFolderRunsNothing) {
  TempDir tmp;
  std::string log = arg_logging_program(tmp, "nautilus");
  testing::PrependPath path(tmp / "bin");
  Tramble tr;
  std::string f = tmp.write("f.txt", "");
  EXPECT_EQ(capture_stdout([&] { tr.open_dir(f); }), f + " is not dir\n");
  EXPECT_EQ(capture_stdout([&] { tr.open_dir(tmp / "nothing"); }), tmp / "nothing" + " is not dir\n");
  // The log file does not exist, so the program was never started.
  EXPECT_FALSE(path_exists(log));
}

TEST(OpenDir, MissingFileManagerOnlyReports) {
  TempDir tmp;
  testing::EnvGuard path("PATH");
  ::setenv("PATH", (tmp / "bin").c_str(), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(Tramble().open_dir(tmp.path()));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("nautilus"), std::string::npos);
}

TEST(RunProgram, ExitStatusAndArguments) {
  EXPECT_EQ(run_program({"sh", "-c", "exit 3"}), 3);
  EXPECT_EQ(run_program({"true"}), 0);
  // A child killed by a signal reports 128 plus the signal number.
  EXPECT_EQ(run_program({"sh", "-c", "kill -TERM $$"}), 128 + SIGTERM);
  EXPECT_THROW(run_program({}), ValueError);
  // An empty argument list and an argument with a NUL are rejected before anything runs.
  EXPECT_THROW(run_program({"echo", std::string("a\0b", 3)}), ValueError);
}

TEST(TimeStrings, FormatsAFixedInstant) {
  std::tm tm{};
  tm.tm_year = 2021 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 7;
  tm.tm_min = 8;
  tm.tm_sec = 9;
  // tm_isdst = -1 lets mktime choose daylight saving time, so the instant maps back to the same
  // local fields in any time zone.
  tm.tm_isdst = -1;
  auto t = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::microseconds(42);
  EXPECT_EQ(format_local_time("%Y%m%d%H%M%S%f", t), "20210305070809000042");
  EXPECT_EQ(format_local_time("%m%d", t), "0305");
  EXPECT_EQ(format_local_time("%Y", t), "2021");
  EXPECT_EQ(format_local_time("%d", t), "05");
  EXPECT_EQ(format_local_time("no directives", t), "no directives");
  EXPECT_EQ(format_local_time("", t), "");
  // "%%" stays a literal percent sign, so only the second "%f" is expanded.
  EXPECT_EQ(format_local_time("%%f=%f", t), "%f=000042");
  EXPECT_EQ(format_local_time(std::string(300, 'x') + "%Y", t), std::string(300, 'x') + "2021");
  EXPECT_THROW(format_local_time(std::string("%Y\0", 3), t), ValueError);
  // A whole second ends in six zeros.
  EXPECT_EQ(format_local_time("%S%f", std::chrono::system_clock::from_time_t(std::mktime(&tm))), "09000000");
}

TEST(TimeStrings, CurrentTime) {
  Tramble tr;
  std::string s = tr.get_current_time_str();
  // The default format gives twenty digits, so names made later sort after earlier ones as text.
  EXPECT_TRUE(std::regex_match(s, std::regex("[0-9]{20}"))) << s;
  std::string later = tr.get_time_name();
  EXPECT_LE(s, later);  // sorts in time order as text
  EXPECT_TRUE(std::regex_match(tr.get_time_name("%m%d"), std::regex("[0-9]{4}")));
  EXPECT_EQ(tr.get_current_time_str("plain"), "plain");
}

TEST(GetDtypeName, KindsHaveDistinctNames) {
  Tramble tr;
  std::vector<Value> values = {Value(),       Value(true),       Value(1),       Value(1.5),
                               Value("s"),    Value::bytes("b"), Value::tuple(), Value::list(),
                               Value::dict(), Value(cv::Mat())};
  std::set<std::string> names;
  for (const auto& v : values) names.insert(tr.get_dtype_name(v));
  // Every kind of Value gets its own type name.
  EXPECT_EQ(names.size(), values.size());
  // The name depends on the kind only, not on the value held.
  EXPECT_EQ(tr.get_dtype_name(Value(2)), tr.get_dtype_name(Value(-7)));
  EXPECT_EQ(tr.get_dtype_name(Value("x")), "str");
}

}  // namespace
}  // namespace mylo::tramble

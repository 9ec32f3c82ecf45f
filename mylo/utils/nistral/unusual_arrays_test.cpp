// Unusual arrays through every public operation that takes an array: only
// the library's own error kinds may escape, and the input stays unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "mylo/omnivel.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/duskel/rgbd.hpp"
#include "mylo/utils/nistral/nistral.hpp"
#include "mylo/utils/polket/coco_rle.hpp"
#include "mylo/utils/tramble/arrays/rotate.hpp"

namespace {

using mylo::Value;
namespace tr = mylo::tramble;

// The name appears in the trace message when a case fails, next to the array under test.
struct Unusual {
  const char* name;
  cv::Mat array;
};

// The arrays are rebuilt on every call, with random contents from cv::randu. They cover an empty
// array, one pixel, five channels, float64, int8, a non-continuous view and a 3-D array.
std::vector<Unusual> unusual_arrays() {
  // The larger source lets the region below be a view whose rows are not next to each other in
  // memory, so isContinuous() is false for it.
  cv::Mat big(10, 12, CV_8UC3);
  cv::randu(big, 0, 256);
  cv::Mat five(6, 7, CV_8UC(5));
  cv::randu(five, 0, 256);
  cv::Mat f64(6, 7, CV_64F);
  cv::randu(f64, -1e3, 1e3);
  cv::Mat s8(6, 7, CV_8S);
  cv::randu(s8, -128, 127);
  const int dims[] = {3, 4, 5};
  // A 3-D array has dims 3, and OpenCV sets its rows and cols to -1, so code that assumes two
  // dimensions is exercised.
  cv::Mat cube(3, dims, CV_8U);
  cv::randu(cube, 0, 256);
  return {
      {"0x0", cv::Mat()},   {"1x1", cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3))},
      {"5 channels", five}, {"float64", f64},
      {"int8", s8},         {"region", big(cv::Rect(2, 3, 5, 4))},
      {"3-D", cube},
  };
}

// Header and bytes of an array, to see that an operation left it alone.
struct Snapshot {
  // flags holds the type and the continuity bit. data is the buffer pointer, so an operation that
  // swapped the buffer is caught even if the bytes happen to match.
  int flags, dims;
  std::vector<int> size;
  const uchar* data;
  std::string bytes;
  explicit Snapshot(const cv::Mat& m) : flags(m.flags), dims(m.dims), data(m.data) {
    // Reading m.size[d] instead of rows and cols also works for the 3-D array.
    for (int d = 0; d < m.dims; ++d) size.push_back(m.size[d]);
    // An empty array is compared by header only, with no bytes.
    if (m.empty()) return;
    // A continuous array is copied in one piece, total() elements of elemSize() bytes.
    if (m.isContinuous()) {
      bytes.assign(reinterpret_cast<const char*>(m.data), m.total() * m.elemSize());
    } else {
      // Among the shown arrays only the region takes this path. It is copied row by row because
      // its row step is wider than cols * elemSize().
      for (int y = 0; y < m.rows; ++y)
        bytes.append(reinterpret_cast<const char*>(m.ptr(y)), m.cols * m.elemSize());
    }
  }
  // The defaulted == compares every field, including the data pointer and the bytes.
  bool operator==(const Snapshot&) const = default;
};

using Op = std::function<void(const cv::Mat&)>;

// Each Op passes the array to one public operation, in one or more argument positions, and
// discards any result. The test judges only which exceptions escape and whether the array changed.
std::vector<std::pair<std::string, Op>> operations() {
  // The helper objects are const and captured by copy in the [=] lambdas, so every Op can be
  // called after this function returns.
  const tr::Mavren mv;
  const tr::Tramble t;
  const tr::PolyUtils pu;
  const tr::MaskUtils mu;
  const tr::VisUtils vu;
  const mylo::polket::CocoUtils coco;
  const mylo::polket::DataUtils du;
  // A small triangle inside a 4 x 4 area, used as the polygon argument for the drawing operations.
  const tr::Poly poly = {{0, 0}, {3, 0}, {3, 3}};
  std::vector<std::pair<std::string, Op>> ops = {
      // tramble: arrays
      {"piecewise_linear", [=](const cv::Mat& a) { mv.piecewise_linear(a, 0, 0, 1, 2); }},
      {"matto3Dmat", [=](const cv::Mat& a) { mv.matto3Dmat(a, a, a, 1, 1); }},
      {"repmat",
       [=](const cv::Mat& a) {
         mv.repmat(a, {2, 2});
       }},
      {"get_gradient", [=](const cv::Mat& a) { mv.get_gradient(a); }},
      {"get_gradient axis 1", [=](const cv::Mat& a) { mv.get_gradient(a, 1, 1); }},
      {"get_3point_normals_mat", [=](const cv::Mat& a) { mv.get_3point_normals_mat(a, a, a); }},
      {"get_mat_normal_map", [=](const cv::Mat& a) { mv.get_mat_normal_map(a); }},
      {"get_mat_normal_map_U8", [=](const cv::Mat& a) { mv.get_mat_normal_map_U8(a, true); }},
      {"get_mat_normals", [=](const cv::Mat& a) { mv.get_mat_normals(a); }},
      {"find_minmax_loc", [=](const cv::Mat& a) { mv.find_minmax_loc(a); }},
      {"get_grid_locs_partition", [=](const cv::Mat& a) { mv.get_grid_locs_partition(a); }},
      {"reval", [=](const cv::Mat& a) { mv.reval(a); }},
      {"truncate", [=](const cv::Mat& a) { mv.truncate(a, 1.0, 5.0); }},
      {"scale_val",
       [=](const cv::Mat& a) {
         mv.scale_val(a, {0, 10, 0, 1});
       }},
      {"convert_dtype", [=](const cv::Mat& a) { mv.convert_dtype(a, "uint16"); }},
      {"crop_array_patch",
       [=](const cv::Mat& a) {
         mv.crop_array_patch(a, {1, 1}, {2, 2});
       }},
      {"crop_im", [=](const cv::Mat& a) { mv.crop_im(a, {.left = 1, .top = 1}); }},
      {"resize",
       [=](const cv::Mat& a) {
         mv.resize(a, {5, 4}, true, true);
       }},
      {"concat_fixsize", [=](const cv::Mat& a) { mv.concat_fixsize(a, a); }},
      {"concat_fixsize_list",
       [=](const cv::Mat& a) {
         mv.concat_fixsize_list({a, a}, "uint8", 1);
       }},
      {"append_array", [=](const cv::Mat& a) { mv.append_array(a, a); }},
      {"rotate_array", [](const cv::Mat& a) { mylo::rotate_array(a, 30, true); }},
      {"center_bias",
       [](const cv::Mat& a) {
         // A fixed 4 x 4 rectangle is applied to the array, whatever the array's size.
         tr::Rect({0, 0}, {4, 4}).center_bias(a);
       }},
      // tramble: the Tramble object
      {"fix_size",
       [=](const cv::Mat& a) {
         t.fix_size(a, {4, 5});
       }},
      {"Tramble.crop_im",
       [=](const cv::Mat& a) {
         t.crop_im(a, {1, 1, 3, 3});
       }},
      {"unresize_im",
       [=](const cv::Mat& a) {
         t.unresize_im(a, {8, 9}, {1, 1, 1, 1});
       }},
      {"resize_im fit_pad",
       [=](const cv::Mat& a) {
         t.resize_im(a, {8, 9});
       }},
      {"resize_im other",
       [=](const cv::Mat& a) {
         t.resize_im(a, {8, 9}, "crop");
       }},
      // tramble: polygons, masks, texts
      {"mask2poly", [=](const cv::Mat& a) { pu.mask2poly(a); }},
      {"draw_poly", [=](const cv::Mat& a) { pu.draw_poly(a, poly); }},
      {"draw_polys",
       [=](const cv::Mat& a) {
         pu.draw_polys(a, {poly, poly});
       }},
      {"mask2pts", [=](const cv::Mat& a) { mu.mask2pts(a); }},
      {"inst2boxes", [=](const cv::Mat& a) { mu.inst2boxes(a); }},
      {"inst2rgb", [=](const cv::Mat& a) { mu.inst2rgb(a); }},
      {"rgb2inst", [=](const cv::Mat& a) { mu.rgb2inst(a); }},
      {"showCTmask", [=](const cv::Mat& a) { mu.showCTmask(a, a); }},
      {"extract_ints_mask", [=](const cv::Mat& a) { mu.extract_ints_mask(a); }},
      {"mask2boundlocs", [=](const cv::Mat& a) { mu.mask2boundlocs(a); }},
      {"sparse_mask", [=](const cv::Mat& a) { mu.sparse_mask(a, a); }},
      {"draw_texts_blend",
       [=](const cv::Mat& a) {
         vu.draw_texts_blend(a, {"x", "y"});
       }},
      // polket
      {"binary_mask_to_rle", [=](const cv::Mat& a) { coco.binary_mask_to_rle(a); }},
      {"make_annotations",
       [=](const cv::Mat& a) {
         coco.make_annotations(a, Value::list({0, 0, 1, 1}), 0, 1, 1);
       }},
      {"visualize_instance",
       [=](const cv::Mat& a) {
         Value inst = Value::dict({{Value("segmentation"), Value::list({Value::list({0, 0, 3, 0, 3, 3})})},
                                   {Value("bbox"), Value::list({0, 0, 2, 2})}});
         coco.visualize_instance(a, inst, Value::list());
       }},
      {"rle_encode", [](const cv::Mat& a) { mylo::polket::rle_encode(a); }},
      {"thicken_binary", [=](const cv::Mat& a) { du.thicken_binary(a); }},
      {"shrink_binary", [=](const cv::Mat& a) { du.shrink_binary(a); }},
      {"paste_roi_on_im",
       [=](const cv::Mat& a) {
         // The first argument is a clone, so a writable image can be changed freely, while the
         // second and third arguments are the original array, which must stay unchanged.
         du.paste_roi_on_im(a.clone(), a, a, Value::tuple({1, 1}), 10, 1);
       }},
      {"paste_roi_on_im as roi",
       [=](const cv::Mat& a) {
         // The target is a valid 20 x 20 black image, so the unusual array acts only as the roi
         // and its mask.
         du.paste_roi_on_im(cv::Mat(20, 20, CV_8UC3, cv::Scalar::all(0)), a, a, Value::tuple({1, 1}), 10, 1);
       }},
      {"visualize_VOC_annotation",
       [=](const cv::Mat& a) { du.visualize_VOC_annotation("/nonexistent.xml", a); }},
      // nistral
      {"nistral.draw_poly",
       [](const cv::Mat& a) {
         mylo::nistral::draw_poly(a, {{0, 0}, {2, 0}, {2, 2}});
       }},
  };
  // The frames of both modules.
  auto frame_ops = [&]<class F>(const std::string& mod) {
    ops.push_back({mod + " create rgb", [](const cv::Mat& a) { F::create({.rgb = a}); }});
    ops.push_back({mod + " create depth", [](const cv::Mat& a) { F::create({.depth = a}); }});
    ops.push_back({mod + " create depth repaired", [](const cv::Mat& a) {
                     // The inpaint radius and denoise kernel size make depth creation go through
                     // the repair steps as well.
                     F::create({.depth = a, .depth_inpaint_rad = 2, .depth_denoise_ksize = 3});
                   }});
    ops.push_back({mod + " set_rgb", [](const cv::Mat& a) {
                     // A valid 4 x 5 frame is built first, so set_rgb receives the unusual array
                     // as a replacement for good data.
                     auto f = F::create({.rgb = cv::Mat(4, 5, CV_8UC3, cv::Scalar::all(9)),
                                         .depth = cv::Mat(4, 5, CV_16U, cv::Scalar(600))});
                     f->set_rgb(a);
                   }});
    ops.push_back({mod + " set_depth", [](const cv::Mat& a) {
                     auto f = F::create({.rgb = cv::Mat(4, 5, CV_8UC3, cv::Scalar::all(9))});
                     f->set_depth(a);
                   }});
    ops.push_back({mod + " backgrounds", [](const cv::Mat& a) {
                     auto f = F::create({.rgb = cv::Mat(4, 5, CV_8UC3, cv::Scalar::all(9))});
                     // A library error from set_bg_rgb is swallowed so that set_bg_depth still
                     // runs on the same frame. Any other exception still reaches the outer
                     // handler.
                     try {
                       f->set_bg_rgb(a);
                     } catch (const mylo::Error&) {
                     }
                     f->set_bg_depth(a);
                   }});
    ops.push_back({mod + " views", [](const cv::Mat& a) {
                     // If create rejects the array, the calls below never run. Otherwise every
                     // view is computed from a frame built on it.
                     auto f = F::create({.depth = a});
                     f->depth_U8();
                     f->depth_color();
                     f->invalid_depth_mask();
                     f->depth_hist();
                     f->array();
                     f->array(false, true, true);
                     f->get_crop_depth_edges({0, 1000, 0, 1});
                   }});
    ops.push_back(
        {mod + " inpaint_depth of map", [](const cv::Mat& a) { F::create()->inpaint_depth(2, a); }});
    ops.push_back(
        {mod + " invalid_depth_mask of map", [](const cv::Mat& a) { F::create()->invalid_depth_mask(a); }});
    ops.push_back(
        {mod + " fromdict", [](const cv::Mat& a) {
           // Both keys carry the array, so fromdict has to handle the unusual value as rgb and as
           // depth in one call.
           F::create()->fromdict(Value::dict({{Value("rgb"), Value(a)}, {Value("depth"), Value(a)}}));
         }});
  };
  // F cannot be deduced from the arguments, so it is given as an explicit template argument to the
  // lambda's call operator.
  frame_ops.template operator()<mylo::duskel::RGBD>("duskel");
  frame_ops.template operator()<mylo::brindle::RGBD>("brindle");
  ops.push_back({"duskel draw_mask", [](const cv::Mat& a) {
                   auto f = mylo::duskel::RGBD::create({.rgb = cv::Mat(4, 5, CV_8UC3, cv::Scalar::all(9))});
                   // The array goes in first as the mask, then as the image to draw on. In the
                   // second call it is cloned, so drawing cannot change the original.
                   f->draw_mask(cv::Mat(4, 5, CV_8UC3, cv::Scalar::all(1)), a);
                   f->draw_mask(a.clone(), cv::Mat(4, 5, CV_8U, cv::Scalar(1)));
                 }});
  ops.push_back({"duskel draw on", [](const cv::Mat& a) {
                   auto f = mylo::duskel::RGBD::create({.rgb = cv::Mat(4, 5, CV_8UC3, cv::Scalar::all(9))});
                   // Both drawing calls get clones, so the original array stays unchanged even
                   // when drawing succeeds.
                   f->draw_workspace(a.clone());
                   f->draw_pt(a.clone(), {1, 1});
                 }});
  ops.push_back({"brindle draw_workspace", [](const cv::Mat& a) {
                   auto f = mylo::brindle::RGBD::create({.rgb = cv::Mat(4, 5, CV_8UC3, cv::Scalar::all(9))});
                   cv::Mat im = a.clone();
                   f->draw_workspace(im);
                 }});
  return ops;
}

TEST(UnusualArrays, OnlyLibraryErrorsEscapeAndInputsStayUnchanged) {
  mylo::testing::TempDir tmp;
  // Relative paths that an operation uses resolve inside the temporary folder.
  mylo::testing::ChangeDir cd(tmp.path());
  // operations() is built once, while unusual_arrays() is rebuilt for each operation, so no
  // operation sees arrays that an earlier one touched.
  for (const auto& [op_name, op] : operations()) {
    for (const Unusual& u : unusual_arrays()) {
      // Gives every failure message the operation and the array it ran on.
      SCOPED_TRACE(op_name + " on " + u.name);
      const Snapshot before(u.array);
      try {
        // mylo::Error is the accepted outcome and is caught first, so library errors never reach
        // the std::exception handler. Any other standard exception, such as an OpenCV error, is
        // reported as escaped.
        op(u.array);
      } catch (const mylo::Error&) {
      } catch (const std::exception& e) {
        ADD_FAILURE() << "escaped: " << e.what();
      }
      // The input is checked after every call, including calls that threw.
      EXPECT_TRUE(Snapshot(u.array) == before) << "input changed";
    }
  }
}

}  // namespace

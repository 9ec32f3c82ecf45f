/*
 * Default bodies for the detector hooks: a Model whose reload does nothing, a BasDetect that
 * stores no model and prints its steps, and viewer hooks that do nothing. BasDetectObj ties model
 * building to construction.
 */
#include "mylo/basic/ostrel/detect.hpp"

#include <iostream>

namespace mylo::ostrel {

Model::~Model() = default;
void Model::reload_params() {}

BasDetect::~BasDetect() = default;

void BasDetect::get_model() {
  model = nullptr;
  std::cout << "Model loaded ...\n";
}

Value BasDetect::detect(const Value&) {
  std::cout << "Detecting ...\n";
  return Value();
}

void BasDetectObj::construct(const ObjArgs& a) {
  // The base steps run first so that get_model sees the loaded options.
  BasObj::construct(a);
  get_model();
}

void BasDetectObj::reload_params() {
  BasObj::reload_params();
  // The default get_model leaves the model null, hence the test.
  if (model) model->reload_params();
}

std::optional<cv::Mat> DetGui::gui_process_single(const std::shared_ptr<brindle::RGBD>&, int,
                                                  const std::string&, const std::string&) {
  return std::nullopt;
}

void DetGui::finalize_acc() {}
void DetGui::init_acc() {}

}  // namespace mylo::ostrel

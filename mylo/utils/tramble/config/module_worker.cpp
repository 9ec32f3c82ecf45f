// Out-of-line destructors: the seam's type information lives in tramble
// alone, so dynamic_cast finds the same types in every library.
#include "mylo/utils/tramble/config/module_worker.hpp"

namespace mylo {

ArgsHolder::~ArgsHolder() = default;
void ModuleWorker::reload_params() {}
DetectorWorker::~DetectorWorker() = default;
DatasetWorker::~DatasetWorker() = default;
GeneralWorker::~GeneralWorker() = default;

}  // namespace mylo

// Module polket: the dataset annotation formats, in three stateless-or-simple
// helper classes: DataUtils, JsonUtils, CocoUtils.
#pragma once

#include "mylo/utils/polket/coco_utils.hpp"
#include "mylo/utils/polket/data_utils.hpp"
#include "mylo/utils/polket/json_utils.hpp"

// The literal benchmarks' input: the value of a 1280x720 RGB-D payload
// (random colour and depth bytes, shape, type, scale and frame number).
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::bench {

inline std::string random_bytes(std::size_t n, std::mt19937_64& rng) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t r = rng();
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) s[i + k] = static_cast<char>(r >> (8 * k));
  }
  return s;
}

inline mylo::Value payload() {
  std::mt19937_64 rng(7);
  return mylo::Value::dict({
      {mylo::Value("rgb"), mylo::Value::bytes(random_bytes(1280 * 720 * 3, rng))},
      {mylo::Value("depth"), mylo::Value::bytes(random_bytes(1280 * 720 * 2, rng))},
      {mylo::Value("shape"), mylo::Value::tuple({mylo::Value(720), mylo::Value(1280), mylo::Value(3)})},
      {mylo::Value("dtype"), mylo::Value("uint8")},
      {mylo::Value("depth_scale"), mylo::Value(0.001)},
      {mylo::Value("frame"), mylo::Value(12345)},
  });
}

}  // namespace mylo::bench

// The sequence tools: key-driven folder loops, the accumulator and the
// folder-to-video tool, the detection video writer and the renamer.
#pragma once

#include "mylo/basic/sarnet/accumulator.hpp"
#include "mylo/basic/sarnet/callback.hpp"
#include "mylo/basic/sarnet/looper.hpp"
#include "mylo/basic/sarnet/npy.hpp"
#include "mylo/basic/sarnet/seqtools.hpp"

// One input of the colour fuzz target: a file read through qpdf's library
// and its pages taken through the qpdf-side colour code (named colour
// spaces, shadings and their functions, CalGray spaces, picture XObjects,
// the gray content edit with its inline pictures). The fuzzer (target/)
// and the seeds' replay in the normal test run both call it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzzing {

void colour_fuzz_one(const uint8_t* data, size_t size);

}  // namespace fuzzing

#ifndef FRAMELIMIT_H
#define FRAMELIMIT_H

#include <cstddef>
#include <cstdint>

// The fuzzer runs under a memory limit of its own (-rss_limit_mb in
// scripts/fuzz): a frame whose decoding could take more than this (its
// pixels, and the coefficients that a progressive file keeps for every
// block) is left out, as going over the fuzzer's limit would count as a
// finding. The program's own memory check then sees a machine with this much
// at most; everything below it is decoded.
inline constexpr std::uint64_t kFrameMemoryLimit = std::uint64_t(1) << 30;

// Whether the frame that the data's header announces fits under the limit;
// true when there is no readable header, so that the decoder sees those too.
bool FrameFits(const std::uint8_t *data, std::size_t size);

#endif

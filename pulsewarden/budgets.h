// The budgets a renderer is held to, alone and with the others. A renderer may
// use 65 % of one processor for ever and the renderers together 150 %, with
// bursts of 6 and 12 CPU-seconds above that.
#pragma once

#include <cstdint>

namespace pulsewarden {

inline constexpr double rendererCpuCapacitySeconds = 6.0;
inline constexpr double rendererCpuRefillPerSecond = 0.65;
inline constexpr double sharedCpuCapacitySeconds = 12.0;
inline constexpr double sharedCpuRefillPerSecond = 1.5;
inline constexpr uint64_t rendererMemoryBytes = 2147483648u;  // 2 GiB
inline constexpr uint64_t sharedMemoryBytes = 4294967296u;    // 4 GiB

}  // namespace pulsewarden

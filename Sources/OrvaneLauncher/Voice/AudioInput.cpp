#include "Sources/OrvaneLauncher/Voice/AudioInput.h"

#include <algorithm>
#include <cmath>

namespace launcher {

float audioLevel(std::span<const std::int16_t> samples) {
  if (samples.empty())
    return 0;
  double sum = 0;
  for (std::int16_t sample : samples) {
    const double value = sample / 32768.0;
    sum += value * value;
  }
  return std::min(1.0f, static_cast<float>(std::sqrt(sum / samples.size()) * 12));
}

}  // namespace launcher

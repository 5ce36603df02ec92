#include "kit/sys/DecodeBudget.h"

#include <algorithm>

#include "kit/sys/SysUtils.h"

namespace kit {

DecodeBudget DecodeBudget::For(size_t input_size, size_t factor) {
  if (factor == 0) return Unlimited();
  const size_t counted = std::max(input_size, kMinimumInput);
  if (counted > std::numeric_limits<size_t>::max() / factor) return Unlimited();
  return DecodeBudget(counted * factor);
}

void DecodeBudget::Exceeded() const {
  throw EDecodeBudget(Format("Decoding needs more memory than its budget allows (%s bytes)",
                             std::to_string(limit_)));
}

}  // namespace kit

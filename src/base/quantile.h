// The quantile of a set of values by nearest rank below, as every level
// distribution of the program reads it.
#ifndef QS_BASE_QUANTILE_H_
#define QS_BASE_QUANTILE_H_

#include <algorithm>
#include <cstddef>
#include <span>

namespace qs {

// The quantile halfway through the values.
inline constexpr double kMedian = 0.5;

// The rank (0-based, in ascending order) of quantile `q` (0 to 1) among
// `n` values, n > 0: q (n - 1), truncated.
[[nodiscard]] constexpr std::size_t quantile_rank(std::size_t n, double q) {
  return static_cast<std::size_t>(q * static_cast<double>(n - 1));
}

// The value of quantile_rank(values.size(), q) among `values`, which must
// not be empty; it reorders them (std::nth_element).
template <typename T>
[[nodiscard]] T quantile(std::span<T> values, double q) {
  const auto at = values.begin() +
                  static_cast<std::ptrdiff_t>(quantile_rank(values.size(), q));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

}  // namespace qs

#endif  // QS_BASE_QUANTILE_H_

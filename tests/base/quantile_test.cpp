#include "base/quantile.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace qs {
namespace {

// Nearest rank below: the rank q (n - 1) truncated, whatever the order the
// values come in.
TEST(Quantile, NearestRankBelow) {
  const struct {
    std::vector<double> values;
    double q;
    std::size_t rank;
    double want;
  } cases[] = {
      {{7.0}, 0.0, 0, 7.0},
      {{7.0}, 0.9, 0, 7.0},
      {{3.0, 1.0, 2.0}, kMedian, 1, 2.0},
      {{4.0, 1.0, 3.0, 2.0}, kMedian, 1, 2.0},  // 1.5 truncated
      {{4.0, 1.0, 3.0, 2.0}, 1.0, 3, 4.0},
      {{9, 1, 8, 2, 7, 3, 6, 4, 5, 0, 10}, 0.1, 1, 1.0},
      {{9, 1, 8, 2, 7, 3, 6, 4, 5, 0, 10}, 0.8, 8, 8.0},
      {{9, 1, 8, 2, 7, 3, 6, 4, 5, 0}, 0.9, 8, 8.0},  // 8.1 truncated
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.values.size() << " values, " << c.q);
    EXPECT_EQ(quantile_rank(c.values.size(), c.q), c.rank);
    std::vector<double> values = c.values;
    EXPECT_EQ(quantile(std::span<double>(values), c.q), c.want);
  }
  // 0.29 times 100 lies just below 29 in binary: the rank is 28.
  std::vector<float> hundred;
  for (int k = 0; k <= 100; ++k)
    hundred.push_back(static_cast<float>((k * 37) % 101));
  EXPECT_EQ(quantile_rank(hundred.size(), 0.29), 28U);
  EXPECT_EQ(quantile(std::span<float>(hundred), 0.29), 28.0F);
}

}  // namespace
}  // namespace qs

// For the certified search's tests: two outcomes the same to the bit, the
// cross, the bound and every count.
#ifndef MORVANTA_CERTIFY_SAME_OUTCOME_H_
#define MORVANTA_CERTIFY_SAME_OUTCOME_H_

#include <gtest/gtest.h>

#include "certify/certified_search.h"
#include "test_util.h"

namespace morvanta_pso::internal {

inline void expectSameOutcome(const CertifiedOutcome& a, const CertifiedOutcome& b) {
  EXPECT_TRUE(sameBits(a.cross.x, b.cross.x));
  EXPECT_TRUE(sameBits(a.cross.y, b.cross.y));
  EXPECT_TRUE(sameBits(a.cross.angle, b.cross.angle));
  EXPECT_TRUE(sameBits(a.cross.fitness, b.cross.fitness));
  EXPECT_TRUE(sameBits(a.upperBound, b.upperBound));
  EXPECT_EQ(a.cells, b.cells);
  EXPECT_EQ(a.pointVisits, b.pointVisits);
  EXPECT_EQ(a.evaluations, b.evaluations);
}

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_CERTIFY_SAME_OUTCOME_H_

// Exponential_Backoff_Iterator: positions, delays and cumulations.

#include <climits>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "vorlin/exponential_backoff_iterator.h"

namespace
{
struct Walk
{
  std::vector<unsigned int> delays;
  std::vector<unsigned int> cumulations;
};

Walk walk(unsigned int slot, unsigned int n, unsigned int cap)
{
  Walk w;
  for (Exponential_Backoff_Iterator it(slot, n, cap, false), end; it != end; ++it)
    {
      w.delays.push_back(*it);
      w.cumulations.push_back(it.cumulation());
    }
  return w;
}

struct Backoff_Case
{
  unsigned int slot;
  unsigned int max_retries;
  unsigned int cap;
  std::vector<unsigned int> delays;
  std::vector<unsigned int> cumulations;
};

TEST(BackoffIteratorTest, YieldsTheFirstAttemptAndEveryRetry)
{
  const Backoff_Case cases[] = {
    { 2, 0, 100, { 2 }, { 0 } },
    { 2, 1, 100, { 2, 4 }, { 0, 2 } },
    { 2, 3, 100, { 2, 4, 8, 16 }, { 0, 2, 6, 14 } },
    { 2, 3, 5, { 2, 4, 5, 5 }, { 0, 2, 6, 11 } },
    { 1, 3, 0, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } },
    { 0, 3, 100, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } },
    { UINT_MAX, 2, UINT_MAX, { UINT_MAX, UINT_MAX, UINT_MAX }, { 0, UINT_MAX, UINT_MAX } },  // saturates
  };
  for (const Backoff_Case& c : cases)
    {
      SCOPED_TRACE(::testing::Message() << c.slot << "/" << c.max_retries << "/" << c.cap);
      const Walk w = walk(c.slot, c.max_retries, c.cap);
      EXPECT_EQ(c.delays, w.delays);
      EXPECT_EQ(c.cumulations, w.cumulations);
    }
}

TEST(BackoffIteratorTest, DelaysDoubleUpToTheCapWithoutOverflow)
{
  // slot 1, no effective cap: 2^k up to 2^31, then the cap (2^32 does not fit).
  Exponential_Backoff_Iterator it(1, 40, UINT_MAX, false);
  for (unsigned k = 0; k < 32; ++k, ++it)
    EXPECT_EQ(1u << k, *it) << k;
  for (unsigned k = 32; k <= 40; ++k, ++it)
    EXPECT_EQ(UINT_MAX, *it) << k;
  EXPECT_TRUE(it == Exponential_Backoff_Iterator());
}

TEST(BackoffIteratorTest, TheLargestRetryCountDoesNotWrap)
{
  // A negative retry count converted to unsigned: 2^32 positions, not none.
  Exponential_Backoff_Iterator it(3, UINT_MAX, 60, false);
  const Exponential_Backoff_Iterator end;
  ASSERT_TRUE(it != end);
  EXPECT_EQ(0u, it.position());
  EXPECT_EQ(3u, *it);
  for (int i = 0; i < 100; ++i)
    ++it;
  EXPECT_TRUE(it != end);
  EXPECT_EQ(100u, it.position());
  EXPECT_EQ(60u, *it);
}

TEST(BackoffIteratorTest, JitterStaysWithinTheDelayAndNoJitterRepeats)
{
  for (Exponential_Backoff_Iterator it(4, 6, 50, true), plain(4, 6, 50, false), end; it != end; ++it, ++plain)
    EXPECT_LE(*it, *plain);
  EXPECT_EQ(walk(3, 5, 40).delays, walk(3, 5, 40).delays);
}

TEST(BackoffIteratorTest, EndIsStable)
{
  Exponential_Backoff_Iterator it(1, 0, 10, false);
  const Exponential_Backoff_Iterator end;
  EXPECT_TRUE(it != end);
  Exponential_Backoff_Iterator old = it++;
  EXPECT_TRUE(old != end);
  EXPECT_TRUE(it == end);
  ++it;  // past the end: stays there
  EXPECT_TRUE(it == end);
  EXPECT_EQ(0u, *end);
}
}

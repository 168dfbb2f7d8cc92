#include <climits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/ews/paginator.h"

namespace
{
typedef std::vector<std::pair<int, int> > Windows;

// Every window the paginator yields, and where it stands once next() returned false.  A guard
// stops a runaway iteration so that a fault fails the test instead of hanging it.
Windows windows_of(Paginator& p, std::pair<int, int>* after = nullptr)
{
  Windows w;
  while (p.next() && w.size() < 100)
    w.emplace_back(p.offset(), p.limit());
  if (after)
    *after = std::make_pair(p.offset(), p.limit());
  return w;
}

struct Case
{
  int total;
  int steps;
  Windows expected;
  std::pair<int, int> after;  // offset() and limit() once next() returned false
};

TEST(Paginator, CutsTotalIntoWindowsOfTheStepWithAShorterLastOne)
{
  const Case cases[] = {
    { 10, 4, { { 0, 4 }, { 4, 4 }, { 8, 2 } }, { 10, 0 } },
    { 12, 4, { { 0, 4 }, { 4, 4 }, { 8, 4 } }, { 12, 0 } },
    { 3, 50, { { 0, 3 } }, { 3, 0 } },
    { 1, 1, { { 0, 1 } }, { 1, 0 } },
    { 0, 5, {}, { 0, 0 } },
    { -7, 5, {}, { 0, 0 } },
    { INT_MIN, 5, {}, { 0, 0 } },
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(testing::Message() << "Paginator(" << c.total << ", " << c.steps << ")");
      Paginator p(c.total, c.steps);
      std::pair<int, int> after;
      EXPECT_EQ(windows_of(p, &after), c.expected);
      EXPECT_EQ(after, c.after);
      // Once exhausted it stays exhausted.
      EXPECT_FALSE(p.next());
      EXPECT_EQ(p.offset(), c.after.first);
      EXPECT_EQ(p.limit(), 0);
    }
}

TEST(Paginator, LargestTotalEndsExactlyOnItWithoutOverflow)
{
  Paginator p(INT_MAX, 1000);
  int windows = 0;
  long long covered = 0;
  std::pair<int, int> last;
  while (p.next())
    {
      ASSERT_EQ(p.offset(), covered);
      ASSERT_GE(p.limit(), 1);
      covered += p.limit();
      last = std::make_pair(p.offset(), p.limit());
      ++windows;
    }
  EXPECT_EQ(covered, INT_MAX);
  EXPECT_EQ(last, std::make_pair(INT_MAX - 647, 647));
  EXPECT_EQ(windows, INT_MAX / 1000 + 1);
  EXPECT_EQ(p.offset(), INT_MAX);
  EXPECT_EQ(p.limit(), 0);

  // A step as large as the total: one window, then the end, with no sum past INT_MAX.
  Paginator whole(INT_MAX, INT_MAX);
  EXPECT_EQ(windows_of(whole), Windows({ { 0, INT_MAX } }));
}

TEST(Paginator, ReportsTheClampedFirstWindowBeforeTheFirstNext)
{
  const struct
  {
    int total, steps, limit;
  } cases[] = { { 10, 4, 4 }, { 10, 20, 10 }, { 10, -3, 0 }, { -1, 4, 0 } };
  for (const auto& c : cases)
    {
      SCOPED_TRACE(testing::Message() << "Paginator(" << c.total << ", " << c.steps << ")");
      Paginator p(c.total, c.steps);
      EXPECT_EQ(p.offset(), 0);
      EXPECT_EQ(p.limit(), c.limit);
    }
}

TEST(Paginator, StepBelowOneNeverAdvancesOverAPositiveTotal)
{
  // Why the callers refuse such steps: the window stays (0, 0) and next() keeps returning true.
  for (int steps : { 0, -5 })
    {
      Paginator p(10, steps);
      for (int n = 0; n < 3; ++n)
        {
          ASSERT_TRUE(p.next());
          EXPECT_EQ(p.offset(), 0);
          EXPECT_EQ(p.limit(), 0);
        }
    }
}
}

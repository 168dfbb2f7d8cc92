/*
 * Tests natoi, which reads a decimal int from text, up to an optional end pointer, and reports
 * three things: the value, errno and where reading stopped. The table covers signs, leading zeros,
 * trailing text, the int limits, overflow and text without digits. Separate tests cover a null
 * text, an end bound and the pre-condition trait.
 */
#include <cerrno>
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "vorlin/natoi.h"

namespace
{
struct Natoi_Case
{
  const char* text;
  int value;
  // The errno expected after the call; 0 means success.
  int err;
  size_t stop;  // where reading stopped, as an offset into text
};

class Natoi : public ::testing::TestWithParam<Natoi_Case>
{
};

TEST_P(Natoi, ReadsValueErrnoAndStopPosition)
{
  const Natoi_Case& c = GetParam();
  std::string buf(c.text);
  char* beg = &buf[0];
  char* stop = nullptr;
  // errno is set to a value natoi does not produce, so an expected 0 proves natoi clears errno
  // itself on success.
  errno = 12345;
  const int v = natoi<int, char*>(beg, nullptr, &stop);
  EXPECT_EQ(v, c.value);
  EXPECT_EQ(errno, c.err);
  EXPECT_EQ(static_cast<size_t>(stop - beg), c.stop);
}

// On overflow the value is INT_MAX even for "-2147483649", and stop lands on the digit that
// overflowed: "2147483648" stops at offset 9, before its last digit. Invalid text stops at 0,
// except after a lone leading sign, which stops at 1.
INSTANTIATE_TEST_SUITE_P(
  Table, Natoi,
  ::testing::Values(Natoi_Case{ "0", 0, 0, 1 }, Natoi_Case{ "-0", 0, 0, 2 }, Natoi_Case{ "42", 42, 0, 2 },
                    Natoi_Case{ "000000000000042", 42, 0, 15 }, Natoi_Case{ "+7", 7, 0, 2 },
                    Natoi_Case{ "-5", -5, 0, 2 }, Natoi_Case{ "30x", 30, 0, 2 },
                    Natoi_Case{ "2147483647", INT_MAX, 0, 10 }, Natoi_Case{ "-2147483648", INT_MIN, 0, 11 },
                    Natoi_Case{ "2147483648", INT_MAX, ERANGE, 9 }, Natoi_Case{ "-2147483649", INT_MAX, ERANGE, 10 },
                    Natoi_Case{ "99999999999", INT_MAX, ERANGE, 9 }, Natoi_Case{ "x", 0, EINVAL, 0 },
                    Natoi_Case{ "+", 0, EINVAL, 1 }, Natoi_Case{ "-", 0, EINVAL, 1 }, Natoi_Case{ "+-1", 0, EINVAL, 1 },
                    Natoi_Case{ " 5", 0, EINVAL, 0 }, Natoi_Case{ "\xC3\xA9", 0, EINVAL, 0 },
                    Natoi_Case{ "", 0, EINVAL, 0 }));

TEST(NatoiBounds, NullTextIsInvalidAndReportsTheStart)
{
  // stop starts non-null, so the test sees natoi write the null start back.
  char* stop = reinterpret_cast<char*>(1);
  errno = 0;
  EXPECT_EQ((natoi<int, char*>(nullptr, nullptr, &stop)), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(stop, nullptr);
}

TEST(NatoiBounds, EndBoundStopsReading)
{
  std::string buf("12345");
  char* stop = nullptr;
  // The end bound three bytes in stops reading at "123", even though more digits follow.
  EXPECT_EQ((natoi<int, char*>(&buf[0], &buf[0] + 3, &stop)), 123);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(stop, &buf[0] + 3);
}

TEST(NatoiBounds, PreConditionRejectsNullAndEmpty)
{
  char empty[] = "";
  char one[] = "1";
  EXPECT_FALSE((natoi_traits<char*, true>::pre_cond(nullptr)));
  EXPECT_FALSE((natoi_traits<char*, true>::pre_cond(empty)));
  EXPECT_TRUE((natoi_traits<char*, true>::pre_cond(one)));
}
}

#ifndef VORLIN_NATOI_H
#define VORLIN_NATOI_H

#include <cerrno>
#include <limits>
#include <type_traits>

#include <ace/OS_NS_errno.h>

// Decimal text to integer without locale, blanks or base prefixes.
//
// natoi<T>(beg, end, eptr) reads an optional sign and decimal digits from beg.  end is an
// exclusive bound (null: read until the first non-digit); eptr, when not null, receives where
// reading stopped.  errno is set through ACE_OS::last_error: 0 on success, EINVAL when there is no
// digit (the result is 0), ERANGE on overflow (the result is the type's maximum, whatever the sign).

template <typename U, bool IS_PTR>
struct natoi_traits;

template <typename U>
struct natoi_traits<U, true>
{
  static bool pre_cond(U p) { return p != 0 && *p != 0; }
};

template <typename T, typename U>
T natoi(U beg, U end, U* eptr)
{
  typedef typename std::make_unsigned<T>::type UT;
  typedef natoi_traits<U, std::is_pointer<U>::value> traits;

  if (eptr != 0)
    *eptr = beg;
  if (!traits::pre_cond(beg))
    {
      ACE_OS::last_error(EINVAL);
      return 0;
    }

  int flag = 1;
  U p = beg;
  U first = beg;
  if (*p == '+')
    {
      ++p;
      ++first;
    }
  else if (*p == '-')
    {
      flag = -1;
      ++p;
      ++first;
    }

  const UT type_max = flag > 0 ? static_cast<UT>(std::numeric_limits<T>::max())
                               : static_cast<UT>(static_cast<UT>(std::numeric_limits<T>::max()) + 1u);
  const UT q = type_max / 10;
  const UT r = type_max % 10;
  UT result = 0;
  int e = 0;

  for (; p != end; ++p)
    {
      const unsigned v = static_cast<unsigned>(static_cast<int>(static_cast<signed char>(*p)) - '0');
      if (v > 9)
        break;
      if (result > q || (result == q && v > r))
        {
          e = ERANGE;
          break;
        }
      result = static_cast<UT>(result * 10 + v);
    }

  if (eptr != 0)
    *eptr = p;
  if (e != 0)
    {
      ACE_OS::last_error(ERANGE);
      return std::numeric_limits<T>::max();
    }
  if (p == first)
    {
      ACE_OS::last_error(EINVAL);
      return 0;
    }
  ACE_OS::last_error(0);
  // Two's complement wrap-around: "-2147483648" gives the smallest value.
  return static_cast<T>(flag > 0 ? result : static_cast<UT>(0u - result));
}

#endif

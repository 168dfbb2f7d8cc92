// Inline definitions of vorlin/string_sprintf.h.

#include <ace/OS_NS_stdio.h>

template <class T>
int string_vsprintf(std::basic_string<T>& s, const T* fmt, va_list args, bool append)
{
  const size_t pos = append ? s.length() : 0;
  // ACE_OS::vsnprintf reports a failing formatter as one more than the room it was given, just
  // like a text that did not fit.  The second pass is sized from the first and always fits a real
  // text, so a second pass that still does not fit is the formatter failing: never a third.
  for (int pass = 1;; ++pass)
    {
      int size = static_cast<int>(s.length()) - static_cast<int>(pos);
      if (size < STRING_SPRINTF_INITIAL_SIZE)
        {
          size = STRING_SPRINTF_INITIAL_SIZE;
          s.resize(pos + size);
        }

      va_list ap;
      va_copy(ap, args);
      int len = ACE_OS::vsnprintf(&s[pos], static_cast<size_t>(size), fmt, ap);
      va_end(ap);

      if (len >= size && pass >= 2)
        len = -1;
      if (len < 0)
        {
          if (append)
            s.resize(pos);
          else
            std::basic_string<T>().swap(s);
          return len;
        }
      if (len < size)
        {
          s.resize(pos + len);
          return static_cast<int>(s.length());
        }
      // Did not fit: len is the length the whole text needs.
      if (len == size + 1)
        len += STRING_SPRINTF_INITIAL_SIZE;
      s.resize(pos + static_cast<size_t>(len) + 1);
    }
}

template <class T>
std::basic_string<T> string_sprintf(const T* fmt, ...)
{
  std::basic_string<T> s;
  va_list ap;
  va_start(ap, fmt);
  string_vsprintf(s, fmt, ap, false);
  va_end(ap);
  return s;
}

#ifndef VORLIN_SNPRINTF_T_H
#define VORLIN_SNPRINTF_T_H

#include <cstdarg>
#include <cstddef>

// printf-style formatting into an inline buffer of N characters that moves to the heap only when
// the text does not fit.  A text of up to N - 1 characters is formatted once, without allocation;
// a longer one twice (cut into the present buffer first, then whole into the heap block).  Once on
// the heap an object stays there; later calls reuse the block and enlarge it only when needed.
template <size_t N, class T>
class snprintf_t
{
public:
  snprintf_t();
  explicit snprintf_t(const T* fmt, ...);
  ~snprintf_t();

  snprintf_t(const snprintf_t&) = delete;
  snprintf_t& operator=(const snprintf_t&) = delete;

  // Format anew; return the text's length, or a negative value: -1 when the formatter fails
  // (c_str() then holds no defined text), -1 with length() 0 when the heap block could not be
  // enlarged (c_str() holds the text cut to the buffer in use).  At most two formatting passes.
  int set(const T* fmt, ...);
  int vset(const T* fmt, va_list args);

  const T* c_str() const { return ptr_ != 0 ? ptr_ : buf_; }
  const T* data() const { return c_str(); }
  int length() const { return len_; }

protected:
  T buf_[N];
  int len_;
  T* ptr_;
  size_t size_;
};

#include "vorlin/snprintf_t.inl"

#endif

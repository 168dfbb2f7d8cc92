// Inline definitions of vorlin/snprintf_t.h.

#include <climits>

#include <ace/OS_NS_stdio.h>
#include <ace/OS_NS_stdlib.h>

template <size_t N, class T>
snprintf_t<N, T>::snprintf_t() : len_(0), ptr_(0), size_(0)
{
  buf_[0] = 0;
}

template <size_t N, class T>
snprintf_t<N, T>::snprintf_t(const T* fmt, ...) : len_(0), ptr_(0), size_(0)
{
  va_list ap;
  va_start(ap, fmt);
  vset(fmt, ap);
  va_end(ap);
}

template <size_t N, class T>
snprintf_t<N, T>::~snprintf_t()
{
  if (ptr_ != 0)
    ACE_OS::free(ptr_);
}

template <size_t N, class T>
int snprintf_t<N, T>::set(const T* fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  const int n = vset(fmt, ap);
  va_end(ap);
  return n;
}

template <size_t N, class T>
int snprintf_t<N, T>::vset(const T* fmt, va_list args)
{
  // As in string_vsprintf: ACE_OS::vsnprintf reports a failing formatter as one more than the
  // capacity, so a second pass that still does not fit is a failure, not a reason for a third.
  for (int pass = 1;; ++pass)
    {
      T* target = ptr_ != 0 ? ptr_ : buf_;
      const size_t capacity = ptr_ != 0 ? size_ : N;

      va_list ap;
      va_copy(ap, args);
      len_ = ACE_OS::vsnprintf(target, capacity, fmt, ap);
      va_end(ap);

      if (len_ < static_cast<int>(capacity))
        return len_;
      if (pass >= 2)
        {
          len_ = -1;
          return len_;
        }

      // One more than the capacity: leave generous room for the next text as well.  (Never
      // doubled past what an int holds.)
      if (static_cast<size_t>(len_) == capacity + 1 && len_ <= INT_MAX / 2)
        len_ *= 2;

      T* p = static_cast<T*>(ACE_OS::realloc(ptr_, (static_cast<size_t>(len_) + 1) * sizeof(T)));
      if (p == 0)
        {
          len_ = 0;
          return -1;
        }
      ptr_ = p;
      size_ = static_cast<size_t>(len_) + 1;
    }
}

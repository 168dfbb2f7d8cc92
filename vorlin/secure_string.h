#ifndef VORLIN_SECURE_STRING_H
#define VORLIN_SECURE_STRING_H

#include <cstddef>
#include <memory>
#include <string>

#include "vorlin/secure_memset.h"

// An allocator that wipes every block before it goes back to the free store.
template <typename T>
class secure_allocator : public std::allocator<T>
{
public:
  typedef size_t size_type;
  typedef T* pointer;

  template <typename U>
  struct rebind
  {
    typedef secure_allocator<U> other;
  };

  secure_allocator() noexcept : std::allocator<T>() {}
  secure_allocator(const secure_allocator& rhs) noexcept : std::allocator<T>(rhs) {}
  template <typename U>
  secure_allocator(const secure_allocator<U>& rhs) noexcept : std::allocator<T>(rhs)
  {
  }

  void deallocate(pointer p, size_type n)
  {
    secure_memset(p, 0, n * sizeof(T));
    std::allocator<T>::deallocate(p, n);
  }
};

template <typename T, typename U>
inline bool operator==(const secure_allocator<T>&, const secure_allocator<U>&) noexcept
{
  return true;
}

template <typename T, typename U>
inline bool operator!=(const secure_allocator<T>&, const secure_allocator<U>&) noexcept
{
  return false;
}

// A string for passwords and other secrets: its heap block is zeroed when released.
typedef std::basic_string<char, std::char_traits<char>, secure_allocator<char> > secure_string;

#endif

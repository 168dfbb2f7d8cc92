#ifndef TESTS_SUPPORT_COMMON_FREED_BLOCK_WATCH_H
#define TESTS_SUPPORT_COMMON_FREED_BLOCK_WATCH_H

// Replaces the global allocation forms so that a test can look at one heap block, the one it
// watches, at the moment it is freed.  It defines those forms: include it in one source file of a
// program of its own.
//
// Every replaced form takes its memory from malloc and gives it back with free, so that the
// allocations stay paired the same way under the sanitizers, which see only malloc and free.  The
// aligned forms are not replaced; they stay paired among themselves.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace freed_block_watch
{
// The block under watch, a text looked for in it (or null), and what its bytes were when it was
// freed.  The free hook reads nothing but this block.
std::atomic<const void*> watched{ nullptr };
std::atomic<std::size_t> watched_size{ 0 };
std::atomic<const char*> looked_for{ nullptr };
std::atomic<bool> watched_freed{ false };
std::atomic<std::size_t> nonzero_at_free{ 0 };
std::atomic<std::size_t> first_nonzero_at_free{ 0 };
std::atomic<bool> found_at_free{ false };

void inspect(void* p) noexcept
{
  if (p == nullptr || p != watched.load())
    return;
  const unsigned char* bytes = static_cast<const unsigned char*>(p);
  const std::size_t size = watched_size.load();
  std::size_t nonzero = 0;
  std::size_t first = size;
  for (std::size_t n = 0; n < size; ++n)
    {
      if (bytes[n] != 0 && nonzero++ == 0)
        first = n;
    }
  bool found = false;
  if (const char* text = looked_for.load())
    {
      const std::size_t text_size = std::strlen(text);
      for (std::size_t n = 0; n + text_size <= size && !found; ++n)
        found = std::memcmp(bytes + n, text, text_size) == 0;
    }
  nonzero_at_free = nonzero;
  first_nonzero_at_free = first;
  found_at_free = found;
  watched = nullptr;
  watched_freed = true;
}

void* allocate(std::size_t n)
{
  if (void* p = std::malloc(n != 0 ? n : 1))
    return p;
  throw std::bad_alloc();
}

void release(void* p) noexcept
{
  inspect(p);
  std::free(p);
}

// Watches one heap block of size bytes, for as long as it lives, and for the text (a literal)
// when one is given.
class Watch
{
public:
  Watch(const void* block, std::size_t size, const char* text = nullptr)
  {
    watched_freed = false;
    nonzero_at_free = 0;
    first_nonzero_at_free = 0;
    found_at_free = false;
    watched_size = size;
    looked_for = text;
    watched = block;
  }
  ~Watch() { watched = nullptr; }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  bool freed() const { return watched_freed.load(); }
  std::size_t size() const { return watched_size.load(); }
  // What the block held when it was freed: its non-zero bytes, the first of them, the text.
  std::size_t nonzero() const { return nonzero_at_free.load(); }
  std::size_t first_nonzero() const { return first_nonzero_at_free.load(); }
  bool found() const { return found_at_free.load(); }
};
}

void* operator new(std::size_t n)
{
  return freed_block_watch::allocate(n);
}

void* operator new[](std::size_t n)
{
  return freed_block_watch::allocate(n);
}

void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
  return std::malloc(n != 0 ? n : 1);
}

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
  return std::malloc(n != 0 ? n : 1);
}

void operator delete(void* p) noexcept
{
  freed_block_watch::release(p);
}

void operator delete[](void* p) noexcept
{
  freed_block_watch::release(p);
}

void operator delete(void* p, std::size_t) noexcept
{
  freed_block_watch::release(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
  freed_block_watch::release(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
  freed_block_watch::release(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
  freed_block_watch::release(p);
}

#endif

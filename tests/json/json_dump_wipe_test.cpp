// The text of a value that holds a secure string is wiped before its memory goes back: this program
// replaces the global allocation forms so that a test can look at one heap block, the one it
// watches, at the moment it is freed.
//
// Every replaced form takes its memory from malloc and gives it back with free, so that the
// allocations stay paired the same way under the sanitizers, which see only malloc and free.  The
// aligned forms are not replaced; they stay paired among themselves.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "json_spirit/json.h"
#include "json_spirit/value.h"
#include "vorlin/secure_string.h"

namespace
{
// The block under watch, the text looked for in it, and what its bytes were when it was freed.
// The free hook reads nothing but this block.
std::atomic<const void*> watched{ nullptr };
std::atomic<std::size_t> watched_size{ 0 };
std::atomic<const char*> looked_for{ nullptr };
std::atomic<bool> watched_freed{ false };
std::atomic<std::size_t> nonzero_at_free{ 0 };
std::atomic<bool> found_at_free{ false };

const char SECRET[] = "pa55-w0rd-of-the-tenant-that-outgrows-any-inline-buffer";

void inspect(void* p) noexcept
{
  if (p == nullptr || p != watched.load())
    return;
  const unsigned char* bytes = static_cast<const unsigned char*>(p);
  const std::size_t size = watched_size.load();
  std::size_t nonzero = 0;
  for (std::size_t n = 0; n < size; ++n)
    {
      if (bytes[n] != 0)
        ++nonzero;
    }
  const char* text = looked_for.load();
  const std::size_t text_size = std::strlen(text);
  bool found = false;
  for (std::size_t n = 0; n + text_size <= size && !found; ++n)
    found = std::memcmp(bytes + n, text, text_size) == 0;
  nonzero_at_free = nonzero;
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
}

void* operator new(std::size_t n)
{
  return allocate(n);
}

void* operator new[](std::size_t n)
{
  return allocate(n);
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
  release(p);
}

void operator delete[](void* p) noexcept
{
  release(p);
}

void operator delete(void* p, std::size_t) noexcept
{
  release(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
  release(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
  release(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
  release(p);
}

using json_spirit::Array;
using json_spirit::Object;
using json_spirit::Value;

namespace
{
// Watches one heap block of size bytes for the text, a literal.
class Block_Watch
{
public:
  Block_Watch(const void* block, std::size_t size, const char* text)
  {
    watched_freed = false;
    nonzero_at_free = 0;
    found_at_free = false;
    watched_size = size;
    looked_for = text;
    watched = block;
  }
  ~Block_Watch() { watched = nullptr; }
  Block_Watch(const Block_Watch&) = delete;
  Block_Watch& operator=(const Block_Watch&) = delete;

  bool freed() const { return watched_freed.load(); }
  std::size_t nonzero() const { return nonzero_at_free.load(); }
  // Whether the text was in the block when it was freed.
  bool found() const { return found_at_free.load(); }
};

struct Value_Case
{
  const char* name;
  Value value;
};

Value holding(Value&& secret)
{
  Object o;
  o["client_id"] = Value("0c6f2d5e-backup-agent");
  o["client_secret"] = std::move(secret);
  o["scope"] = Value(Array{ Value("https://outlook.office365.com/.default"), Value(3) });
  return Value(std::move(o));
}

TEST(Json_Dump_Wipe, TheTextOfASecureStringIsZeroWhenTheDumpGoes)
{
  const Value_Case cases[] = {
    { "secure string", Value(secure_string(SECRET)) },
    { "secure string in an object", holding(Value(secure_string(SECRET))) },
    { "secure string deep in arrays", Value(Array{ Value(Array{ Value(1), Value(secure_string(SECRET)) }) }) },
  };
  for (const Value_Case& c : cases)
    {
      for (bool pretty : { false, true })
        {
          SCOPED_TRACE(std::string(c.name) + (pretty ? " (pretty)" : " (compact)"));
          std::unique_ptr<JSON_Dump> dump(new JSON_Dump(c.value, pretty));
          const std::string& text = dump->str();
          ASSERT_NE(text.find(SECRET), std::string::npos) << text;
          Block_Watch watch(text.data(), text.capacity() + 1, SECRET);
          dump.reset();
          ASSERT_TRUE(watch.freed());
          EXPECT_EQ(watch.nonzero(), 0u);
          EXPECT_FALSE(watch.found());
        }
    }
}

TEST(Json_Dump_Wipe, TheWatchSeesTheTextOfAnOrdinaryString)
{
  // The same value with an ordinary string: its text goes as it is, which the watch sees.
  std::unique_ptr<JSON_Dump> dump(new JSON_Dump(holding(Value(std::string(SECRET))), false));
  const std::string& text = dump->str();
  Block_Watch watch(text.data(), text.capacity() + 1, SECRET);
  dump.reset();
  ASSERT_TRUE(watch.freed());
  EXPECT_TRUE(watch.found());
  EXPECT_NE(watch.nonzero(), 0u);
}

TEST(Json_Dump_Wipe, AShortSecretInsideTheDumpIsGoneWithIt)
{
  // Text short enough to live inside the string object, and so inside the dump object's block.
  for (bool secure : { true, false })
    {
      SCOPED_TRACE(secure ? "secure string" : "ordinary string (the watch sees the text)");
      std::unique_ptr<JSON_Dump> dump(new JSON_Dump(secure ? Value(secure_string("pw-7")) : Value("pw-7"), false));
      ASSERT_EQ(dump->str(), "\"pw-7\"");
      const char* object = reinterpret_cast<const char*>(dump.get());
      ASSERT_TRUE(dump->str().data() >= object && dump->str().data() < object + sizeof(JSON_Dump));
      Block_Watch watch(dump.get(), sizeof(JSON_Dump), "\"pw-7\"");
      dump.reset();
      ASSERT_TRUE(watch.freed());
      EXPECT_EQ(watch.found(), !secure);
    }
}

TEST(Json_Dump_Wipe, ARefusedValueLeavesNoText)
{
  const Value refused[] = {
    Value(Array{ Value(secure_string(SECRET)), Value(std::numeric_limits<double>::quiet_NaN()) }),
    holding(Value(Array{ Value(secure_string(SECRET)), Value(std::numeric_limits<double>::infinity()) })),
  };
  for (const Value& v : refused)
    {
      for (bool pretty : { false, true })
        {
          JSON_Dump dump(v, pretty);
          EXPECT_EQ(dump.str(), "");
        }
    }
}
}

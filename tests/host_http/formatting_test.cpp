// string_sprintf, string_vsprintf and snprintf_t: results, growth and the number of formatting
// passes at the buffer boundaries.

#include <printf.h>

#include <clocale>
#include <cstdarg>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "vorlin/snprintf_t.h"
#include "vorlin/string_sprintf.h"

namespace
{
// A "%W" conversion that prints nothing and counts how often the formatter ran over it, so a test
// can tell one formatting pass from two.
int passes = 0;

int count_pass(FILE*, const printf_info*, const void* const*)
{
  ++passes;
  return 0;
}

int count_pass_arginfo(const printf_info*, size_t, int*, int*)
{
  return 0;  // takes no argument
}

class Formatting_Test : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { register_printf_specifier('W', count_pass, count_pass_arginfo); }
  void SetUp() override { passes = 0; }
};

// The format is a variable so that the compiler does not check the unknown "%W".
const char* const counted_text = "%W%s";

int vformat(std::string& s, bool append, const char* fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  const int n = string_vsprintf(s, fmt, ap, append);
  va_end(ap);
  return n;
}

// Formats twice from one argument list: the list must not be consumed by the first call.
void vformat_twice(std::string& a, std::string& b, const char* fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  string_vsprintf(a, fmt, ap, false);
  string_vsprintf(b, fmt, ap, false);
  va_end(ap);
}

// Exposes the buffers of snprintf_t.
struct Probe : public snprintf_t<64, char>
{
  Probe(const char* fmt, const char* arg) : snprintf_t<64, char>(fmt, arg) {}
  const char* buf() const { return buf_; }
  const char* ptr() const { return ptr_; }
  size_t size() const { return size_; }
  int len() const { return len_; }
};

struct Sprintf_Case
{
  size_t length;
  int passes;
};

TEST_F(Formatting_Test, StringSprintfFormatsTwiceOnlyFromOneHundredTwentyEightCharacters)
{
  const Sprintf_Case cases[] = { { 0, 1 }, { 1, 1 }, { 127, 1 }, { 128, 2 }, { 129, 2 }, { 300, 2 }, { 5000, 2 } };
  for (const Sprintf_Case& c : cases)
    {
      SCOPED_TRACE(c.length);
      passes = 0;
      const std::string text(c.length, 'x');
      const std::string s = string_sprintf(counted_text, text.c_str());
      EXPECT_EQ(text, s);
      EXPECT_EQ(c.passes, passes);
    }
}

TEST_F(Formatting_Test, OneMoreThanTheRoomGrowsTheStringBy128BeforeTheSecondPass)
{
  // 129 characters against a room of 128: the string is made 129 + 128 + 1 = 258 long before
  // the second pass, and then cut to the text.
  std::string s;
  const std::string text(129, 'y');
  EXPECT_EQ(129, vformat(s, false, "%s", text.c_str()));
  EXPECT_EQ(text, s);
  EXPECT_GE(s.capacity(), 258u);

  // 128 characters: the second pass gets exactly the length plus the NUL.
  std::string t;
  EXPECT_EQ(128, vformat(t, false, "%s", std::string(128, 'z').c_str()));
  EXPECT_EQ(std::string(128, 'z'), t);
  EXPECT_LT(t.capacity(), 258u);
}

TEST_F(Formatting_Test, AppendModeKeepsTheEarlierContent)
{
  std::string s = "0123456789";
  EXPECT_EQ(15, vformat(s, true, "%s", "abcde"));
  EXPECT_EQ("0123456789abcde", s);

  // Behind a long content, a text that needs the second pass.
  std::string l(200, 'a');
  const std::string more(150, 'b');
  EXPECT_EQ(350, vformat(l, true, "%s", more.c_str()));
  EXPECT_EQ(std::string(200, 'a') + more, l);
}

TEST_F(Formatting_Test, ReplaceModeOverwritesWhateverWasThere)
{
  std::string s(300, 'q');
  EXPECT_EQ(5, vformat(s, false, "%d", 12345));
  EXPECT_EQ("12345", s);

  std::string short_one = "abc";
  EXPECT_EQ(2, vformat(short_one, false, "%s", "xy"));
  EXPECT_EQ("xy", short_one);
}

TEST_F(Formatting_Test, AFailingFormatterRestoresOrEmptiesTheString)
{
  // In the C locale a wide character outside ASCII cannot be converted: vsnprintf fails.
  ASSERT_STREQ("C", std::setlocale(LC_CTYPE, nullptr));
  const wchar_t bad[] = { 0xe9, 0 };

  // The format is a variable: "%W" counts the passes, and there are never more than two.
  const char* const failing = "%W%ls";

  std::string s = "0123456789";
  EXPECT_LT(vformat(s, true, failing, bad), 0);
  EXPECT_EQ("0123456789", s);
  EXPECT_EQ(2, passes);

  passes = 0;
  std::string r(300, 'r');
  EXPECT_LT(vformat(r, false, failing, bad), 0);
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(std::string().capacity(), r.capacity());  // storage released
  EXPECT_EQ(2, passes);

  EXPECT_EQ("", string_sprintf(failing, bad));
}

TEST_F(Formatting_Test, TheArgumentListIsNotConsumed)
{
  const std::string text(200, 'v');
  std::string a;
  std::string b;
  vformat_twice(a, b, "%s-%d", text.c_str(), 7);
  EXPECT_EQ(text + "-7", a);
  EXPECT_EQ(text + "-7", b);
}

struct Snprintf_Case
{
  size_t length;
  bool heap;
  size_t heap_size;
  int passes;
};

TEST_F(Formatting_Test, SnprintfKeepsShortTextsInlineAndSizesTheHeapBlock)
{
  const Snprintf_Case cases[] = {
    { 0, false, 0, 1 },   { 55, false, 0, 1 }, { 63, false, 0, 1 },   { 64, true, 65, 2 },
    { 65, true, 131, 2 }, { 66, true, 67, 2 }, { 500, true, 501, 2 },
  };
  for (const Snprintf_Case& c : cases)
    {
      SCOPED_TRACE(c.length);
      passes = 0;
      const std::string text(c.length, 'p');
      Probe p(counted_text, text.c_str());
      EXPECT_EQ(text, p.c_str());
      EXPECT_EQ(static_cast<int>(c.length), p.len());
      EXPECT_EQ(static_cast<int>(c.length), p.length());
      EXPECT_EQ(c.heap, p.ptr() != nullptr);
      EXPECT_EQ(c.heap ? p.ptr() : p.buf(), p.c_str());
      EXPECT_EQ(c.heap_size, p.size());
      EXPECT_EQ(c.passes, passes);
    }
}

TEST_F(Formatting_Test, SnprintfReusesItsHeapBlockAndGrowsItOnlyWhenNeeded)
{
  Probe p("%s", std::string(100, 'a').c_str());
  const char* block = p.ptr();
  ASSERT_NE(nullptr, block);
  ASSERT_EQ(101u, p.size());

  // Shorter: same block, not back to the inline buffer.
  EXPECT_EQ(10, p.set("%s", "0123456789"));
  EXPECT_EQ(block, p.c_str());
  EXPECT_EQ(101u, p.size());
  EXPECT_STREQ("0123456789", p.c_str());

  // Exactly the block's capacity minus the NUL still fits.
  EXPECT_EQ(100, p.set("%s", std::string(100, 'b').c_str()));
  EXPECT_EQ(101u, p.size());

  // Longer: enlarged to the new length.
  const std::string longer(250, 'c');
  EXPECT_EQ(250, p.set("%s", longer.c_str()));
  EXPECT_EQ(251u, p.size());
  EXPECT_EQ(longer, p.c_str());
}

TEST_F(Formatting_Test, SnprintfReportsAFailingFormatter)
{
  const wchar_t bad[] = { 0xe9, 0 };
  const char* const failing = "%W%ls";
  snprintf_t<64, char> s(failing, bad);
  EXPECT_LT(s.length(), 0);
  EXPECT_EQ(2, passes);

  // Also from the heap.
  passes = 0;
  snprintf_t<64, char> h("%s", std::string(100, 'h').c_str());
  EXPECT_LT(h.set(failing, bad), 0);
  EXPECT_LT(h.length(), 0);
  EXPECT_EQ(2, passes);
  EXPECT_EQ(10, h.set("%s", "0123456789"));
  EXPECT_STREQ("0123456789", h.c_str());
}

TEST_F(Formatting_Test, TokenPathOfAGuidTenantStaysInline)
{
  Probe p("/%s/oauth2/v2.0/token", "72f988bf-86f1-41af-91ab-2d7cd011db47");
  EXPECT_STREQ("/72f988bf-86f1-41af-91ab-2d7cd011db47/oauth2/v2.0/token", p.c_str());
  EXPECT_EQ(55, p.len());
  EXPECT_EQ(nullptr, p.ptr());
}
}

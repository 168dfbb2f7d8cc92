// Percent-encoding with its flags, and the query-string builder.

#include <cstdio>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "vorlin/http_helpers.h"
#include "vorlin/http_query_string_builder.h"

namespace
{
// Builder appends to a std::string through a back-insert iterator. A raw char pointer is used as
// the output type in the last test.
typedef HTTP_Query_String_Builder_T<std::back_insert_iterator<std::string> > Builder;

// encode runs http_encode_string_i into a fresh string. When ok is given, it also passes back the
// function's bool result.
std::string encode(const char* s, unsigned long flags, bool* ok = nullptr)
{
  std::string out;
  const bool r = http_encode_string_i(s, flags, std::back_inserter(out));
  if (ok)
    *ok = r;
  return out;
}

struct Encode_Case
{
  const char* in;
  unsigned long flags;
  const char* out;
};

// With flags 0, a blank becomes %20, '/' stays and hex digits are lower case. HUT_FLAG_SPACE turns
// a blank into '+', HUT_FLAG_SLASH encodes '/', and HUT_FLAG_UPPERCASE gives upper-case hex.
// Letters, digits and "-_.~" are copied under every flag. The two JS flags keep exactly the
// punctuation shown in their rows and write upper-case hex.
TEST(PercentEncodingTest, FlagsDecideSlashBlankAndHexCase)
{
  const Encode_Case cases[] = {
    { "a b/c", 0, "a%20b/c" },
    { "a b/c", HUT_FLAG_SLASH | HUT_FLAG_SPACE, "a+b%2fc" },
    { "a b/c", HUT_FLAG_SLASH, "a%20b%2fc" },
    { "\xe9", HUT_FLAG_UPPERCASE, "%E9" },
    { "\xe9", 0, "%e9" },
    { "\xc3\xa9", 0, "%c3%a9" },
    { "%41", 0, "%2541" },  // nothing is ever decoded
    { "AZaz09-_.~", 0xffffffff, "AZaz09-_.~" },
    { "\x01\x7f", HUT_FLAG_UPPERCASE, "%01%7F" },
    { "a", 256, "a" },  // the unassigned value changes nothing
    { "a/b c(d)'*!:#", HUT_FLAG_JS_ENCODE_URI_COMPONENT, "a%2Fb%20c(d)'*!%3A%23" },
    { "http://x/a b?c=d&e#f,g;h$i+j@k", HUT_FLAG_JS_ENCODE_URI, "http://x/a%20b?c=d&e#f,g;h$i+j@k" },
  };
  for (const Encode_Case& c : cases)
    {
      SCOPED_TRACE(c.in);
      EXPECT_EQ(c.out, encode(c.in, c.flags));
    }
}

// Without flags each reserved character becomes '%' and two lower-case hex digits, and its own
// keep flag copies it unchanged.
TEST(PercentEncodingTest, EachKeepFlagCopiesOnlyItsCharacter)
{
  const struct
  {
    char c;
    unsigned long flag;
  } keeps[] = {
    { ':', HUT_FLAG_KEEP_COLON },         { '(', HUT_FLAG_KEEP_LEFT_PAREN }, { ')', HUT_FLAG_KEEP_RIGHT_PAREN },
    { '\'', HUT_FLAG_KEEP_SINGLE_QUOTE }, { '*', HUT_FLAG_KEEP_ASTERISK },   { '!', HUT_FLAG_KEEP_EXCLAMATION },
    { '#', HUT_FLAG_KEEP_POUND },         { '$', HUT_FLAG_KEEP_DOLLAR },     { '&', HUT_FLAG_KEEP_AMPERSAND },
    { '+', HUT_FLAG_KEEP_PLUS },          { ',', HUT_FLAG_KEEP_COMMA },      { ';', HUT_FLAG_KEEP_SEMICOLON },
    { '=', HUT_FLAG_KEEP_EQUAL },         { '?', HUT_FLAG_KEEP_QUESTION },   { '@', HUT_FLAG_KEEP_AT },
  };
  const std::string all = ":()'*!#$&+,;=?@";
  for (const auto& k : keeps)
    {
      SCOPED_TRACE(k.c);
      const char one[2] = { k.c, 0 };
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02x", static_cast<unsigned char>(k.c));
      EXPECT_EQ(hex, encode(one, 0));
      EXPECT_EQ(one, encode(one, k.flag));
      // With this flag alone, every other reserved character is still encoded.
      const std::string out = encode(all.c_str(), k.flag);
      // The kept character adds 1 output byte and each of the other 14 adds 3, so 15 input
      // characters give 1 + 3 * 14 = 43 bytes.
      EXPECT_EQ(1u + 3u * (all.size() - 1), out.size());
    }
}

// The result is false for empty or null input, with nothing written, and true once a character is
// written.
TEST(PercentEncodingTest, NullOrEmptyWritesNothing)
{
  bool ok = true;
  EXPECT_EQ("", encode("", 0, &ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ("", encode(nullptr, 0, &ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ("x", encode("x", 0, &ok));
  EXPECT_TRUE(ok);
}

// Keys and values are encoded as in the slash-and-space case: a blank becomes '+', '/' becomes %2f
// and '&' becomes %26, so a value cannot split into extra pairs. A high byte becomes a lower-case
// %xx.
TEST(QueryStringBuilderTest, PairsAreJoinedAndEncoded)
{
  std::string q;
  Builder b(std::back_inserter(q), false);
  b("with_password", "1")("uuid", "a b/c&d\xc3");
  EXPECT_EQ("with_password=1&uuid=a+b%2fc%26d%c3", q);
}

// A null or empty key is skipped without changing the separator state. A pair written later
// therefore gets a leading '&' only when the builder was built with true, that is, when it
// continues an existing query.
TEST(QueryStringBuilderTest, NullOrEmptyKeysWriteNothingAndKeepTheSeparatorState)
{
  std::string q;
  Builder b(std::back_inserter(q), false);
  b(nullptr, "x")("", "y")("k", "v");
  EXPECT_EQ("k=v", q);  // no leading "&"

  std::string after;
  Builder c(std::back_inserter(after), true);  // continuing an existing query
  c("", "y")("k", "v");
  EXPECT_EQ("&k=v", after);
}

// A null value writes only the key, while an empty value writes the key and '='. Both still count
// as pairs for the '&' that follows.
TEST(QueryStringBuilderTest, NullValueWritesTheBareKeyAndEmptyValueTheEqualsSign)
{
  std::string q;
  Builder b(std::back_inserter(q), false);
  b("flag", nullptr)("empty", "")("uuid", "");
  EXPECT_EQ("flag&empty=&uuid=", q);
}

// The two flags switch encoding on or off: both on in the first pair, both off in the second. The
// prefix gets the same treatment as the key it is placed before, and a null prefix adds nothing.
TEST(QueryStringBuilderTest, KeyPrefixIsEncodedSeparatelyOrCopied)
{
  std::string q;
  Builder b(std::back_inserter(q), false);
  b("k y", "v w", true, true, "p/")("k y", "v w", false, false, "p/")("k", "a&b", false, true, nullptr);
  EXPECT_EQ("p%2fk+y=v+w&p/k y=v w&k=a%26b", q);
}

// With a char* output the builder writes straight into the buffer. The buffer starts zeroed, so
// the result ends with a NUL and reads as a C string.
TEST(QueryStringBuilderTest, APointerIteratorMovesOn)
{
  char buf[64] = {};
  HTTP_Query_String_Builder_T<char*> b(buf, false);
  b("a b", "1")("c", "d/e");
  EXPECT_STREQ("a+b=1&c=d%2fe", buf);
}
}

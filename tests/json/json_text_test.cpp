// JSON text: writing with JSON_Dump and reading with loads_json.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "json_spirit/json.h"
#include "json_spirit/json_limits.h"
#include "json_spirit/value.h"

using json_spirit::Array;
using json_spirit::Object;
using json_spirit::Value;

namespace
{
// Reads text that must be valid; a failed read is recorded as a non-fatal failure naming the text,
// and v is returned as loads_json left it, so the caller's later checks fail too instead of the
// test stopping here.
Value parse(const std::string& text)
{
  Value v;
  EXPECT_TRUE(loads_json(text.c_str(), v)) << text;
  return v;
}

// Compact unless pretty is set; the tests treat an empty result as the writer's refusal, as for
// non-finite reals or nesting deeper than the limit.
std::string dump(const Value& v, bool pretty = false)
{
  return JSON_Dump(v, pretty).str();
}

// Builds depth levels of arrays with an empty array innermost: depth 1 gives [], depth 3 gives
// [[[]]]. Each pass moves the previous value into a one-element array. Depth 0 also gives [],
// since the loop does not run.
Value nested_arrays(unsigned int depth)
{
  Value v = Value(Array());
  for (unsigned int i = 1; i < depth; ++i)
    {
      Array a;
      a.push_back(std::move(v));
      v = Value(std::move(a));
    }
  return v;
}

// A nested value with null, both booleans, a negative integer, a real, empty object, empty array
// and empty string, plus an empty key and non-ASCII bytes in both a value and a key. The
// round-trip table and the joined-array test both use it.
Value sample_tree()
{
  Object inner;
  inner["name"] = Value("Posteingang \xc3\xa4\xc3\xb6\xc3\xbc");
  inner["count"] = Value(int64_t(-42));
  inner["ratio"] = Value(0.25);
  inner["empty_obj"] = Value(Object());
  inner["empty_arr"] = Value(Array());
  Array arr;
  arr.push_back(Value());
  arr.push_back(Value(true));
  arr.push_back(Value(false));
  arr.push_back(Value(std::move(inner)));
  arr.push_back(Value(""));
  Object top;
  top["list"] = Value(std::move(arr));
  top[""] = Value("empty key");
  top["\xe6\x97\xa5\xe6\x9c\xac"] = Value(int64_t(1));
  return Value(std::move(top));
}

// One named value for the round-trip table; name feeds SCOPED_TRACE, so a failure reports which
// entry and which layout broke.
struct Round_Trip_Case
{
  const char* name;
  Value value;
};

// For each value and each layout, the value is written, read back, and compared on equality and
// kind; reals are also compared on sign. Writing what was read must then reproduce the same text.
TEST(Json_Text, EveryKindReadsBackEqualInBothLayouts)
{
  // Edge values include the int64 limits, a real with no fraction that must stay real, negative
  // zero, the largest double and the smallest denormal. There is one string with every character
  // the writer must escape, one with an embedded NUL, and one with bytes that are not valid UTF-8,
  // which must come back unchanged.
  const Round_Trip_Case cases[] = {
    { "null", Value() },
    { "true", Value(true) },
    { "false", Value(false) },
    { "zero", Value(0) },
    { "minus one", Value(-1) },
    { "int64 max", Value(std::numeric_limits<int64_t>::max()) },
    { "int64 min", Value(std::numeric_limits<int64_t>::min()) },
    { "uint32 max", Value(4294967295u) },
    { "half", Value(0.5) },
    { "one tenth", Value(0.1) },
    { "integral real", Value(3.0) },
    { "negative zero", Value(-0.0) },
    { "huge real", Value(1.7976931348623157e308) },
    { "smallest denormal", Value(4.9406564584124654e-324) },
    { "empty string", Value("") },
    { "escapes", Value(std::string("quote\" backslash\\ slash/ \b\f\n\r\t ctrl\x01\x1f del\x7f")) },
    { "embedded nul", Value(std::string("a\0b", 3)) },
    { "non-ascii", Value("Gr\xc3\xb6\xc3\x9f"
                         "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80") },
    { "bytes that are not utf-8", Value(std::string("\xff\xfe\x80 x \xc3")) },
    { "secure string", Value(secure_string("s3cr\"et")) },
    { "empty object", Value(Object()) },
    { "empty array", Value(Array()) },
    { "tree", sample_tree() },
  };
  for (const Round_Trip_Case& c : cases)
    {
      for (bool pretty : { false, true })
        {
          SCOPED_TRACE(std::string(c.name) + (pretty ? " (pretty)" : " (compact)"));
          std::string text = dump(c.value, pretty);
          // An empty text means the writer refused the value, and no value in this table may be
          // refused.
          ASSERT_FALSE(text.empty());
          // The target starts as a non-null string, so a read that succeeds without storing
          // anything cannot pass the equality check.
          Value back(std::string("sentinel"));
          ASSERT_TRUE(loads_json(text.c_str(), back)) << text;
          EXPECT_TRUE(back == c.value) << text;
          // A secure string comes back as an ordinary one; every other kind as itself.
          json_spirit::Value_type expected =
            c.value.type() == json_spirit::secure_str_type ? json_spirit::str_type : c.value.type();
          EXPECT_EQ(back.type(), expected);
          // The sign bit is compared separately, so negative zero must come back negative even
          // where equality alone would not tell it from 0.0.
          if (c.value.type() == json_spirit::real_type)
            {
              EXPECT_EQ(std::signbit(back.get_real()), std::signbit(c.value.get_real()));
            }
          // Writing what was read gives the same text again.
          EXPECT_EQ(dump(back, pretty), text);
        }
    }
}

TEST(Json_Text, CompactFormAndEscapes)
{
  Object o;
  o["b"] = Value(Array{ Value(true), Value() });
  o["a"] = Value(1);
  o["s"] = Value(std::string("\"\\\n\t\x01", 5));
  EXPECT_EQ(dump(Value(o)), "{\"a\":1,\"b\":[true,null],\"s\":\"\\\"\\\\\\n\\t\\u0001\"}");
  EXPECT_EQ(dump(Value(std::string("a\0b", 3))), "\"a\\u0000b\"");
  // Bytes outside ASCII are written as they are.
  EXPECT_EQ(dump(Value("\xc3\xa9")), "\"\xc3\xa9\"");
  // An integral real keeps ".0". Written as "1", it would read back as an integer and change kind.
  EXPECT_EQ(dump(Value(1.0)), "1.0");
}

TEST(Json_Text, EscapesInTheTextAreDecoded)
{
  struct Case
  {
    const char* text;
    std::string expected;
  } cases[] = {
    { "\"\\u00e9\"", "\xc3\xa9" },
    { "\"\\u65e5\"", "\xe6\x97\xa5" },
    { "\"\\ud83d\\ude00\"", "\xf0\x9f\x98\x80" },
    { "\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"", "/\b\f\n\r\t\"\\" },
    { "\"a\\u0000b\"", std::string("a\0b", 3) },
    { "\"raw \xc3\xa9 bytes\"", "raw \xc3\xa9 bytes" },
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.text);
      Value v = parse(c.text);
      ASSERT_EQ(v.type(), json_spirit::str_type);
      EXPECT_EQ(v.get_str(), c.expected);
    }
}

// Any integer text within int64 reads as an exact integer, even where a double cannot hold it:
// 9007199254740993 is one past 2^53. "-0" stays integer 0. Outside int64 the value becomes the
// nearest real; for example, 18446744073709551615 rounds up to 2^64 = 18446744073709551616.0.
TEST(Json_Text, IntegersAreExactAcrossTheSigned64BitRange)
{
  struct Case
  {
    const char* text;
    json_spirit::Value_type type;
    int64_t i;
    double d;
  } cases[] = {
    { "0", json_spirit::int_type, 0, 0 },
    { "-0", json_spirit::int_type, 0, 0 },
    { "2147483648", json_spirit::int_type, 2147483648LL, 0 },
    { "4294967297", json_spirit::int_type, 4294967297LL, 0 },
    { "-2147483649", json_spirit::int_type, -2147483649LL, 0 },
    { "9223372036854775807", json_spirit::int_type, std::numeric_limits<int64_t>::max(), 0 },
    { "-9223372036854775808", json_spirit::int_type, std::numeric_limits<int64_t>::min(), 0 },
    { "9007199254740993", json_spirit::int_type, 9007199254740993LL, 0 },
    // Beyond the signed range: the nearest real.
    { "9223372036854775808", json_spirit::real_type, 0, 9223372036854775808.0 },
    { "18446744073709551615", json_spirit::real_type, 0, 18446744073709551616.0 },
    { "-9223372036854775809", json_spirit::real_type, 0, -9223372036854775808.0 },
    { "100000000000000000000000", json_spirit::real_type, 0, 1e23 },
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.text);
      Value v = parse(c.text);
      ASSERT_EQ(v.type(), c.type);
      if (c.type == json_spirit::int_type)
        {
          EXPECT_EQ(v.get_int64(), c.i);
        }
      else
        {
          EXPECT_EQ(v.get_real(), c.d);
        }
    }
}

// std::strtod is the reference for correct rounding. Each text must read as a real with the same
// value and sign as strtod gives, including halfway cases that round to even and texts near the
// subnormal boundary.
TEST(Json_Text, RealsAreReadAndWrittenExactly)
{
  // Texts whose nearest double a sloppy conversion misses.
  const char* texts[] = {
    "0.1",
    "2.2250738585072011e-308",
    "2.2250738585072014e-308",
    "1e23",
    "8.98846567431158e307",
    "4.9e-324",
    "0.30000000000000004",
    "1.7976931348623157e308",
    "123456789012345678901234567890.5",
    "1E2",
    "-1.5e+3",
    // halfway between 1 and the next double: rounds to even
    "1.00000000000000011102230246251565404236316680908203125",
    "1.00000000000000011102230246251565404236316680908203126",
    // below half the smallest subnormal, and just above it
    "2.4703282292062327e-324",
    "2.4703282292062328e-324",
    // zeros and underflow with exponents far out of range
    "0e77",
    "-0e77",
    "0.000e99",
    "0e-400",
    "1e-1000000000",
    "0.0000000000000000000000000000000000000000000000001e-300",
    "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286"
    "416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571"
    "366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497791.99999999999999",
  };
  for (const char* t : texts)
    {
      SCOPED_TRACE(t);
      Value v = parse(t);
      ASSERT_EQ(v.type(), json_spirit::real_type);
      // Underflow is accepted and gives strtod's result, zero or a subnormal. Overflow such as
      // 1e309 is refused instead; the invalid-text test covers that.
      double expected = std::strtod(t, nullptr);
      EXPECT_EQ(v.get_real(), expected);
      EXPECT_EQ(std::signbit(v.get_real()), std::signbit(expected));
    }

  // Any finite double survives writing and reading bit for bit.
  std::mt19937_64 rng(20240521);
  // A fixed seed keeps the random bit patterns the same on every run, so a failure reproduces.
  for (int i = 0; i < 20000; ++i)
    {
      uint64_t bits = rng();
      double d;
      // memcpy turns the 64 random bits into a double without aliasing problems. About 1 pattern
      // in 2048 has an all-ones exponent, which makes it a NaN or an infinity, and is skipped.
      std::memcpy(&d, &bits, sizeof d);
      if (!std::isfinite(d))
        continue;
      std::string text = dump(Value(d));
      Value back = parse(text);
      ASSERT_EQ(back.type(), json_spirit::real_type) << text;
      double r = back.get_real();
      // Bits are compared with memcmp rather than ==, so the writer must print enough digits for
      // every double to come back exactly, sign of zero included.
      ASSERT_EQ(std::memcmp(&r, &d, sizeof d), 0) << text;
    }
}

// JSON has no NaN or infinity, so the writer refuses the whole document rather than drop or
// replace the element. A bad real inside an array under an object empties the output in both
// layouts, even after a valid member has already been written.
TEST(Json_Text, NonFiniteRealsAreNotWritten)
{
  const double values[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity() };
  for (double d : values)
    {
      EXPECT_EQ(dump(Value(d)), "");
      Object o;
      o["ok"] = Value(1);
      o["x"] = Value(Array{ Value("before"), Value(d) });
      EXPECT_EQ(dump(Value(o)), "");
      EXPECT_EQ(dump(Value(o), true), "");
    }
}

// Each text must make loads_json return false and leave the target's previous string untouched.
// Cases cover blank input, unbalanced or trailing separators, unquoted or non-string keys, partial
// literals, leading zeros and other forbidden number forms, trailing content, single quotes, raw
// control bytes in strings, bad or unpaired surrogate escapes, reals that overflow double, NaN and
// Infinity words, comments, and extra leading bytes before [].
TEST(Json_Text, InvalidTextIsRefusedAndLeavesTheValueAlone)
{
  const std::string cases[] = {
    "",
    " ",
    "\n\t",
    "{",
    "}",
    "[",
    "[1,]",
    "[1 2]",
    "{\"a\"}",
    "{\"a\":}",
    "{\"a\":1,}",
    "{a:1}",
    "{1:2}",
    "nul",
    "tru",
    "01",
    "1.",
    ".5",
    "+1",
    "-",
    "1e",
    "0x10",
    "1 2",
    "[1] x",
    "'a'",
    "\"unterminated",
    "\"\x01\"",
    "\"tab\there\"",
    "\"\\x\"",
    "\"\\u12\"",
    "\"\\ud800\"",
    "\"\\ud800\\u0041\"",
    "1e309",
    "-1e309",
    "1.8e308",
    "NaN",
    "Infinity",
    "-Infinity",
    "// c\n1",
    "/* c */1",
    "\xef\xbb\xbf[]",
  };
  for (const std::string& text : cases)
    {
      SCOPED_TRACE(text);
      Value v(std::string("untouched"));
      EXPECT_FALSE(loads_json(text.c_str(), v));
      ASSERT_EQ(v.type(), json_spirit::str_type);
      EXPECT_EQ(v.get_str(), "untouched");
    }
  Value v(7);
  // A null text pointer is refused the same way, and v keeps its 7.
  EXPECT_FALSE(loads_json(nullptr, v));
  EXPECT_EQ(v.get_int64(), 7);
}

// The text handed over ends at the first NUL, so "[1]\0garbage" reads as [1]. Space, CR, LF and
// tab are accepted around the value and between its tokens.
TEST(Json_Text, TextEndsAtTheFirstNulAndSurroundingWhiteSpaceIsAllowed)
{
  std::string text("[1]\0garbage", 11);
  EXPECT_EQ(parse(text.c_str()), Value(Array{ Value(1) }));
  EXPECT_EQ(parse(" \r\n\t{\"a\" : [ 1 , 2 ] }\n "), Value(Object{ { "a", Value(Array{ Value(1), Value(2) }) } }));
}

// A later duplicate key replaces the earlier one whatever the kinds: a becomes the string, b
// becomes null, and the object holds two members, not four.
TEST(Json_Text, TheLastOfDuplicateKeysWins)
{
  Value v = parse("{\"a\":1,\"b\":{\"c\":[1,2,3]},\"a\":\"two\",\"b\":null}");
  ASSERT_EQ(v.type(), json_spirit::obj_type);
  const Object& o = v.get_obj();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o.at("a"), Value("two"));
  EXPECT_TRUE(o.at("b").is_null());
}

// Every array and object level counts toward the depth. Text exactly at max_nesting_depth,
// asserted here to be 1024, must be read, and one level more must be refused. This is checked for
// arrays, objects, and alternating array-object pairs.
TEST(Json_Text, NestingIsLimitedTo1024Levels)
{
  const unsigned int limit = json_spirit::max_nesting_depth;
  ASSERT_EQ(limit, 1024u);
  struct Case
  {
    const char* name;
    std::string open, close;
  } cases[] = {
    { "arrays", "[", "]" },
    { "objects", "{\"k\":", "}" },
    { "mixed", "[{\"k\":", "}]" },
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.name);
      // Mixed levels come in pairs.
      unsigned int per = c.open.size() > 1 && c.open[0] == '[' ? 2 : 1;
      for (unsigned int depth : { limit, limit + per })
        {
          std::string text;
          for (unsigned int i = 0; i < depth / per; ++i)
            text += c.open;
          text += "1";
          for (unsigned int i = 0; i < depth / per; ++i)
            text += c.close;
          Value v;
          // The read must succeed exactly when depth is at most the limit.
          EXPECT_EQ(loads_json(text.c_str(), v), depth <= limit) << depth;
        }
    }
  // Hostile text: a million open brackets, closed or not.
  std::string opens(1000000, '[');
  // Both million-bracket texts are far past the limit, and both must be refused, whether or not
  // the brackets are closed.
  Value v;
  EXPECT_FALSE(loads_json(opens.c_str(), v));
  EXPECT_FALSE(loads_json((opens + std::string(1000000, ']')).c_str(), v));
}

// The writer enforces the same limit. 1024 nested arrays write as 2 x 1024 = 2048 characters and
// read back equal. 1025 levels, or 1024 placed under an object member, give empty text in both
// layouts.
TEST(Json_Text, TheWriterRefusesWhatTheReaderWouldRefuse)
{
  const unsigned int limit = json_spirit::max_nesting_depth;
  Value deepest = nested_arrays(limit);
  std::string text = dump(deepest);
  ASSERT_EQ(text.size(), 2u * limit);
  Value back;
  ASSERT_TRUE(loads_json(text.c_str(), back));
  EXPECT_TRUE(back == deepest);

  Value too_deep = nested_arrays(limit + 1);
  EXPECT_EQ(dump(too_deep), "");
  EXPECT_EQ(dump(too_deep, true), "");
  Object wrapper;
  wrapper["x"] = nested_arrays(limit);
  EXPECT_EQ(dump(Value(std::move(wrapper))), "");
}

// The text's capacity must equal its size, so the writer must not leave its worst-case reserve
// allocated once the text is finished. Requiring more than 10000 characters makes any leftover
// reserve show.
TEST(Json_Text, TheTextTakesNoMoreRoomThanItself)
{
  // Strings whose escapes make the text longer than the value's bytes, and whose worst case
  // (six characters a byte) the writer plans for.
  Array a;
  for (int i = 0; i < 300; ++i)
    {
      a.push_back(Value(std::string("\"quoted\"\n\x01\x02 \xc3\xa4 ") + std::to_string(i)));
      a.push_back(Value(i * 0.37));
      a.push_back(Value(Object{ { "k" + std::to_string(i), Value(int64_t(i) << 40) } }));
    }
  const Value v(std::move(a));
  for (bool pretty : { false, true })
    {
      SCOPED_TRACE(pretty ? "pretty" : "compact");
      JSON_Dump d(v, pretty);
      ASSERT_GT(d.str().size(), 10000u);
      EXPECT_EQ(d.str().capacity(), d.str().size());
    }
}

TEST(Json_Text, TextsOfValuesJoinedAsArrayElementsReadBackAsTheArray)
{
  // What the folder-tree dump relies on, whatever the layout: the texts of values, joined by
  // commas inside brackets, are a text of the array of those values.
  const Value parts[] = {
    sample_tree(), Value("two"), Value(Array()), Value(Object{ { "n", Value(-3) } }), Value(secure_string("s3cr\"et")),
    Value(0.1)
  };
  for (bool pretty : { false, true })
    {
      SCOPED_TRACE(pretty ? "pretty" : "compact");
      std::string text = "[";
      Array whole;
      for (const Value& part : parts)
        {
          // A comma goes before every part except the first; whole being empty marks the first
          // part.
          if (!whole.empty())
            text += ',';
          text += dump(part, pretty);
          whole.push_back(part);
        }
      text += ']';
      Value back;
      ASSERT_TRUE(loads_json(text.c_str(), back)) << text;
      // whole is built from the same parts, so the secure-string part is expected to read back
      // equal to its plain-string form.
      EXPECT_TRUE(back == Value(whole)) << text;
    }
}
}

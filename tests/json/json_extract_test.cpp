// Member extractors: chained reads of object members into typed variables.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "json_spirit/extract.h"

using json_spirit::Array;
using json_spirit::Object;
using json_spirit::Value;

namespace
{
// One member of each kind the tests read: string, 64-bit integer, array and object.
Object fixture()
{
  Object o;
  o["name"] = Value("mailbox");
  o["count"] = Value(int64_t(12));
  o["list"] = Value(Array{ Value(1), Value(2) });
  o["obj"] = Value(Object());
  return o;
}

TEST(Json_Extract, RequiredReadsFillTheirTargets)
{
  const Object o = fixture();
  std::string name;
  long count = 0;
  int small = 0;
  const Array* list = nullptr;
  // The same "count" member fills both a long and an int, and the array target receives a pointer
  // to the array inside o, which the check below compares by address.
  json_spirit::extract_or_throw(o)("name", name, true)("count", count, true)("count", small, true)("list", list, true);
  EXPECT_EQ(name, "mailbox");
  EXPECT_EQ(count, 12);
  EXPECT_EQ(small, 12);
  EXPECT_EQ(list, &o.at("list").get_array());

  // The same reads over a mutable object.
  Object m = fixture();
  std::string name2;
  const Array* list2 = nullptr;
  // The extractor can be kept in a variable and called later, here over a non-const object.
  json_spirit::Object_Throw_Extractor e = json_spirit::extract_or_throw(m);
  e("name", name2, true)("list", list2, true);
  EXPECT_EQ(name2, "mailbox");
  EXPECT_EQ(list2, &m.at("list").get_array());
}

TEST(Json_Extract, AChainStopsAtTheFirstMissingRequiredMember)
{
  const Object o = fixture();
  std::string name("old name");
  long missing = 77;
  std::string after("old after");
  try
    {
      // The first required read succeeds before "absent" throws, so "name" is filled while the
      // failing target and every later one keep their old values; the message gives the key and
      // the expected kind.
      json_spirit::extract_or_throw(o)("name", name, true)("absent", missing, true)("name", after, true);
      FAIL() << "no throw";
    }
  catch (const std::exception& e)
    {
      EXPECT_STREQ(e.what(), "JSON member \"absent\" not found, expected integer (5)");
    }
  EXPECT_EQ(name, "mailbox");
  EXPECT_EQ(missing, 77);
  EXPECT_EQ(after, "old after");

  // A member of the wrong kind ends the chain the same way, its target untouched.
  std::string wrong("kept");
  const Array elsewhere;
  const Array* arr = &elsewhere;
  // A member present with the wrong kind also throws Member_error and leaves its target unchanged.
  EXPECT_THROW(json_spirit::extract_or_throw(o)("count", wrong, true), json_spirit::Member_error);
  EXPECT_EQ(wrong, "kept");
  EXPECT_THROW(json_spirit::extract_or_throw(o)("obj", arr, true), json_spirit::Member_error);
  EXPECT_EQ(arr, &elsewhere);
}

// An int target keeps only the low 32 bits: 2^32+1 gives 1, 2^31 gives INT32_MIN, INT64_MIN has
// zero low bits and gives 0, and INT64_MAX has all ones and gives -1.
TEST(Json_Extract, RequiredIntKeepsTheLow32BitsAndLongTheFull64)
{
  struct Case
  {
    int64_t stored;
    int as_int;
  } cases[] = {
    { (int64_t(1) << 32) + 1, 1 }, { -1, -1 },       { int64_t(1) << 31, INT32_MIN },
    { (int64_t(1) << 32) + 7, 7 }, { INT64_MIN, 0 }, { INT64_MAX, -1 },
    { 2147483647, 2147483647 },
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.stored);
      Object o;
      o["n"] = Value(c.stored);
      int i = 123;
      long l = 123;
      json_spirit::extract_or_throw(o)("n", i, true)("n", l, true);
      EXPECT_EQ(i, c.as_int);
      EXPECT_EQ(l, c.stored);
    }
}

TEST(Json_Extract, OptionalReadsNeverThrow)
{
  const Object o = fixture();
  std::string s("default");
  long l = 5;
  int i = 6;
  const Array* list = &o.at("list").get_array();
  // An optional read of a missing member or one of the wrong kind leaves string, long and int
  // targets as they were.
  json_spirit::extract_or_throw(o)("absent", s, false)("name", l, false)("obj", i, false)("absent", list, false);
  EXPECT_EQ(s, "default");
  EXPECT_EQ(l, 5);
  EXPECT_EQ(i, 6);
  // An optional array read always stores: null when there is no array.
  EXPECT_EQ(list, nullptr);

  // Present members of the right kind fill every target, the array again by address.
  json_spirit::extract_or_throw(o)("name", s, false)("count", l, false)("count", i, false)("list", list, false);
  EXPECT_EQ(s, "mailbox");
  EXPECT_EQ(l, 12);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(list, &o.at("list").get_array());

  // An optional int goes to object_get, which refuses a value outside int.
  Object big;
  big["n"] = Value((int64_t(1) << 32) + 1);
  int n = 9;
  // 2^32+1 does not fit in int, so this optional read leaves n at 9, while a required read would
  // keep the low bits.
  json_spirit::extract_or_throw(big)("n", n, false);
  EXPECT_EQ(n, 9);
}

TEST(Json_Extract, MutableArrayReads)
{
  Object o = fixture();
  // Returns a mutable pointer into o, so the push_back below changes the stored array.
  Array* p = json_spirit::object_get_any_ptr<Array>(o, "list");
  ASSERT_EQ(p, &o.at("list").get_array());
  p->push_back(Value("three"));
  EXPECT_EQ(o.at("list").get_array().size(), 3u);
  EXPECT_EQ(o.at("list").get_array()[2], Value("three"));

  for (const char* key : { "absent", "obj", "name" })
    {
      EXPECT_EQ(json_spirit::object_get_any_ptr<Array>(o, key), nullptr) << key;
      Array* q = p;
      // For a missing key, an object member or a string member, the lookup and the extractor both
      // give null, and extract overwrites q with null.
      json_spirit::extract(o)(key, q);
      EXPECT_EQ(q, nullptr) << key;
    }
  // None of the lookups inserted "absent", so o still has its four members.
  EXPECT_EQ(o.size(), 4u);
}

TEST(Json_Extract, ObjectGetOrDefault)
{
  const Object o = fixture();
  // The copy lets the last check show that none of the lookups changed o.
  const Object before = o;
  const std::string fallback("fallback");
  EXPECT_EQ(json_spirit::object_get_or_default(o, "name", fallback), "mailbox");
  EXPECT_EQ(json_spirit::object_get_or_default(o, "absent", fallback), "fallback");
  // A member of the wrong kind gives the default just as a missing one does.
  EXPECT_EQ(json_spirit::object_get_or_default(o, "count", fallback), "fallback");
  EXPECT_EQ(json_spirit::object_get_or_default(o, "name", std::string()), "mailbox");
  EXPECT_EQ(o, before);
}
}

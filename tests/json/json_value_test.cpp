// The JSON value model and the member readers.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>

#include "exchange/ews/ews_folder.h"
#include "json_spirit/value.h"
#include "json_spirit/value_kinds.h"

using json_spirit::Array;
using json_spirit::Object;
using json_spirit::Value;

namespace
{
// Each constructor must pick its kind, and each kind casts to a fixed number: object 0, array 1,
// string 2, secure string 3, bool 4, integer 5, real 6, null 7. Every integral type, unsigned
// included, and the folder-type enumerator become integers.
TEST(Json_Value, EachConstructorGivesItsKind)
{
  // A mutable string, a const string and a literal are all listed, and each must produce a string
  // kind, not bool or another overload.
  std::string s("text");
  const std::string cs("text");
  secure_string sec("secret");
  struct Case
  {
    const char* name;
    Value value;
    json_spirit::Value_type type;
    unsigned int number;
  } cases[] = {
    { "default", Value(), json_spirit::null_type, 7 },
    { "object", Value(Object()), json_spirit::obj_type, 0 },
    { "array", Value(Array()), json_spirit::array_type, 1 },
    { "string literal", Value("x"), json_spirit::str_type, 2 },
    { "std::string", Value(s), json_spirit::str_type, 2 },
    { "const std::string", Value(cs), json_spirit::str_type, 2 },
    { "secure string", Value(sec), json_spirit::secure_str_type, 3 },
    { "bool", Value(false), json_spirit::bool_type, 4 },
    { "int", Value(-3), json_spirit::int_type, 5 },
    { "unsigned", Value(3u), json_spirit::int_type, 5 },
    { "long", Value(3L), json_spirit::int_type, 5 },
    { "long long", Value(3LL), json_spirit::int_type, 5 },
    { "int64_t", Value(int64_t(3)), json_spirit::int_type, 5 },
    { "folder type", Value(EWS_FOLDER_TYPE_TASKS), json_spirit::int_type, 5 },
    { "double", Value(2.5), json_spirit::real_type, 6 },
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.value.type(), c.type);
      EXPECT_EQ(static_cast<unsigned int>(c.value.type()), c.number);
    }
  EXPECT_EQ(Value("x").get_str(), "x");
  EXPECT_EQ(Value(EWS_FOLDER_TYPE_TASKS).get_int64(), 5);
  EXPECT_EQ(Value(sec).get_secure_str(), sec);
}

// Each typed getter throws Value_error for any other kind, with one exception: get_real also
// accepts an integer. get_str refuses a secure string and get_secure_str refuses a plain one, even
// though the two compare equal.
TEST(Json_Value, AccessorsRefuseOtherKinds)
{
  const Value values[] = { Value(Object()), Value(Array()), Value("s"), Value(secure_string("s")),
                           Value(true),     Value(1),       Value(1.5), Value() };
  for (const Value& v : values)
    {
      SCOPED_TRACE(json_spirit::value_type_name(v.type()));
      json_spirit::Value_type t = v.type();
      if (t != json_spirit::obj_type)
        {
          EXPECT_THROW(v.get_obj(), json_spirit::Value_error);
        }
      if (t != json_spirit::array_type)
        {
          EXPECT_THROW(v.get_array(), json_spirit::Value_error);
        }
      if (t != json_spirit::str_type)
        {
          EXPECT_THROW(v.get_str(), json_spirit::Value_error);
        }
      if (t != json_spirit::secure_str_type)
        {
          EXPECT_THROW(v.get_secure_str(), json_spirit::Value_error);
        }
      if (t != json_spirit::bool_type)
        {
          EXPECT_THROW(v.get_bool(), json_spirit::Value_error);
        }
      if (t != json_spirit::int_type)
        {
          EXPECT_THROW(v.get_int64(), json_spirit::Value_error);
          EXPECT_THROW(v.get_int(), json_spirit::Value_error);
        }
      if (t != json_spirit::int_type && t != json_spirit::real_type)
        {
          EXPECT_THROW(v.get_real(), json_spirit::Value_error);
        }
    }
  // The message names the kind found, then the kind wanted, each with its number. FAIL is reached
  // only if get_obj did not throw.
  try
    {
      Value("s").get_obj();
      FAIL();
    }
  catch (const std::exception& e)
    {
      EXPECT_STREQ(e.what(), "JSON value is string (2), not object (0)");
    }
}

// get_int narrows the 64-bit integer and throws when it falls outside int, so INT_MAX + 1 and
// INT_MIN - 1 are refused rather than wrapped. get_real widens an integer, turning 7 into 7.0.
TEST(Json_Value, IntAndRealConversions)
{
  EXPECT_EQ(Value(int64_t(INT_MAX)).get_int(), INT_MAX);
  EXPECT_EQ(Value(int64_t(INT_MIN)).get_int(), INT_MIN);
  EXPECT_THROW(Value(int64_t(INT_MAX) + 1).get_int(), json_spirit::Value_error);
  EXPECT_THROW(Value(int64_t(INT_MIN) - 1).get_int(), json_spirit::Value_error);
  EXPECT_EQ(Value(7).get_real(), 7.0);
  EXPECT_EQ(Value(-0.5).get_real(), -0.5);
}

// A copy must share nothing with its source: changing a member two levels down in the copy leaves
// the original's member at 1. Self-assignment through a reference must keep the value. After a
// move the content is found in the target; the moved-from value is never inspected.
TEST(Json_Value, CopiesAreDeepAndMovesTakeTheContent)
{
  Object o;
  o["list"] = Value(Array{ Value("a"), Value(Object{ { "k", Value(1) } }) });
  Value original(std::move(o));
  Value copy(original);
  EXPECT_EQ(copy, original);
  copy.get_obj()["list"].get_array()[1].get_obj()["k"] = Value(2);
  EXPECT_NE(copy, original);
  EXPECT_EQ(original.get_obj().at("list").get_array()[1].get_obj().at("k"), Value(1));

  Value assigned;
  assigned = original;
  EXPECT_EQ(assigned, original);
  Value& same = assigned;
  assigned = same;
  EXPECT_EQ(assigned, original);

  Value moved(std::move(copy));
  EXPECT_EQ(moved.get_obj().at("list").get_array()[1].get_obj().at("k"), Value(2));
  Value target("old");
  target = std::move(moved);
  EXPECT_EQ(target.type(), json_spirit::obj_type);

  Value a("a"), b(Array{ Value(1) });
  a.swap(b);
  EXPECT_EQ(a, Value(Array{ Value(1) }));
  EXPECT_EQ(b, Value("a"));
}

// Each step assigns v one of its own parts. The part must be taken before v's old content is
// destroyed, or it would be read after being freed.
TEST(Json_Value, AssigningAPartOfAValueToTheValueItself)
{
  Value v(Array{ Value(Object{ { "inner", Value(Array{ Value("deep") }) } }), Value(2) });
  v = std::move(v.get_array()[0]);
  EXPECT_EQ(v, Value(Object{ { "inner", Value(Array{ Value("deep") }) } }));
  v = v.get_obj().at("inner");
  EXPECT_EQ(v, Value(Array{ Value("deep") }));
  v = v.get_array()[0];
  EXPECT_EQ(v, Value("deep"));
}

// Equality compares kind and content, with a few cases to note. A plain string and a secure string
// with the same bytes are equal. Integer 1, real 1.0 and true all differ from each other. Object
// member order does not matter, array order does, and an embedded NUL counts as content.
TEST(Json_Value, Equality)
{
  EXPECT_EQ(Value(), Value());
  EXPECT_EQ(Value("abc"), Value(secure_string("abc")));
  EXPECT_NE(Value("abc"), Value(secure_string("abd")));
  EXPECT_NE(Value(std::string("a\0b", 3)), Value("a"));
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value(1), Value(true));
  EXPECT_NE(Value(0), Value());
  EXPECT_NE(Value(Object()), Value(Array()));
  EXPECT_EQ(Value(Object{ { "a", Value(1) }, { "b", Value("x") } }),
            Value(Object{ { "b", Value("x") }, { "a", Value(1) } }));
  EXPECT_NE(Value(Object{ { "a", Value(1) } }), Value(Object{ { "b", Value(1) } }));
  EXPECT_NE(Value(Array{ Value(1), Value(2) }), Value(Array{ Value(2), Value(1) }));
}

// One member of each kind, plus "big" = 2^40, which is too large for int. The key "missing" is
// deliberately absent.
Object reader_fixture()
{
  Object o;
  o["str"] = Value("text");
  o["secret"] = Value(secure_string("hidden"));
  o["int"] = Value(int64_t(-5));
  o["big"] = Value(int64_t(1) << 40);
  o["flag"] = Value(true);
  o["real"] = Value(1.5);
  o["arr"] = Value(Array{ Value(1) });
  o["obj"] = Value(Object());
  o["null"] = Value();
  return o;
}

// object_get returns true only when the key exists with a kind the target accepts, and writes the
// target only then. A string target takes plain strings only; long takes any integer; int takes
// only integers that fit, so big is refused; bool takes booleans; secure_string takes both string
// kinds. Reals are never converted to integers.
TEST(Json_Readers, ObjectGetTakesOnlyItsKindAndLeavesTheTargetOtherwise)
{
  const Object o = reader_fixture();
  struct Case
  {
    const char* key;
    bool str, lng, in, flag, sec;
  } cases[] = {
    { "str", true, false, false, false, true },    { "secret", false, false, false, false, true },
    { "int", false, true, true, false, false },    { "big", false, true, false, false, false },
    { "flag", false, false, false, true, false },  { "real", false, false, false, false, false },
    { "arr", false, false, false, false, false },  { "obj", false, false, false, false, false },
    { "null", false, false, false, false, false }, { "missing", false, false, false, false, false },
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.key);
      std::string s("keep");
      long l = 99;
      int i = 99;
      bool b = false;
      secure_string sec("keep");
      EXPECT_EQ(json_spirit::object_get(o, c.key, s), c.str);
      EXPECT_EQ(json_spirit::object_get(o, c.key, l), c.lng);
      EXPECT_EQ(json_spirit::object_get(o, c.key, i), c.in);
      EXPECT_EQ(json_spirit::object_get(o, c.key, b), c.flag);
      EXPECT_EQ(json_spirit::object_get(o, c.key, sec), c.sec);
      if (!c.str)
        {
          EXPECT_EQ(s, "keep");
        }
      if (!c.lng)
        {
          EXPECT_EQ(l, 99);
        }
      if (!c.in)
        {
          EXPECT_EQ(i, 99);
        }
      if (!c.flag)
        {
          // b starts false, so false here also means it was not written.
          EXPECT_FALSE(b);
        }
      if (!c.sec)
        {
          EXPECT_EQ(sec, "keep");
        }
    }
  std::string s;
  long l = 0;
  int i = 0;
  secure_string sec;
  ASSERT_TRUE(json_spirit::object_get(o, "str", s));
  EXPECT_EQ(s, "text");
  ASSERT_TRUE(json_spirit::object_get(o, "big", l));
  EXPECT_EQ(l, int64_t(1) << 40);
  ASSERT_TRUE(json_spirit::object_get(o, "int", i));
  EXPECT_EQ(i, -5);
  ASSERT_TRUE(json_spirit::object_get(o, "secret", sec));
  EXPECT_EQ(sec, "hidden");
  // A secure_string target also accepts a plain string member.
  ASSERT_TRUE(json_spirit::object_get(o, "str", sec));
  EXPECT_EQ(sec, "text");
}

// The _or_throw readers return references into the object, as the address checks show, not copies.
// On failure they throw Member_error, whose message quotes the key, then gives either "not found"
// or the kind found, then the kind expected with its number.
TEST(Json_Readers, RequiredReadersNameTheKeyAndTheKindFound)
{
  const Object o = reader_fixture();
  EXPECT_EQ(json_spirit::object_get_str_or_throw(o, "str"), "text");
  EXPECT_EQ(&json_spirit::object_get_str_or_throw(o, "str"), &o.at("str").get_str());
  EXPECT_EQ(json_spirit::object_get_int64_or_throw(o, "big"), int64_t(1) << 40);
  EXPECT_EQ(&json_spirit::object_get_array_or_throw(o, "arr"), &o.at("arr").get_array());

  struct Case
  {
    const char* what;
    std::function<void()> read;
  } cases[] = {
    { "JSON member \"missing\" not found, expected string (2)",
      [&] { json_spirit::object_get_str_or_throw(o, "missing"); } },
    { "JSON member \"secret\" is secure string (3), expected string (2)",
      [&] { json_spirit::object_get_str_or_throw(o, "secret"); } },
    { "JSON member \"real\" is real (6), expected integer (5)",
      [&] { json_spirit::object_get_int64_or_throw(o, "real"); } },
    { "JSON member \"str\" is string (2), expected integer (5)",
      [&] { json_spirit::object_get_int64_or_throw(o, "str"); } },
    { "JSON member \"obj\" is object (0), expected array (1)",
      [&] { json_spirit::object_get_array_or_throw(o, "obj"); } },
    { "JSON member \"null\" is null (7), expected array (1)",
      [&] { json_spirit::object_get_array_or_throw(o, "null"); } },
  };
  for (const Case& c : cases)
    {
      try
        {
          c.read();
          ADD_FAILURE() << "no throw for " << c.what;
        }
      catch (const std::exception& e)
        {
          EXPECT_STREQ(e.what(), c.what);
          // The error is caught as std::exception but must still be identifiable as Member_error.
          EXPECT_NE(dynamic_cast<const json_spirit::Member_error*>(&e), nullptr);
        }
    }
}

// object_get_array has const and non-const overloads. The non-const pointer lets callers edit the
// array in place, as the push_back shows. A key that is absent or not an array gives nullptr.
TEST(Json_Readers, ArrayPointerOrNull)
{
  Object o = reader_fixture();
  const Object& co = o;
  EXPECT_EQ(json_spirit::object_get_array(co, "arr"), &co.at("arr").get_array());
  Array* a = json_spirit::object_get_array(o, "arr");
  ASSERT_NE(a, nullptr);
  a->push_back(Value(2));
  EXPECT_EQ(o.at("arr"), Value(Array{ Value(1), Value(2) }));
  for (const char* key : { "obj", "str", "null", "missing" })
    {
      EXPECT_EQ(json_spirit::object_get_array(co, key), nullptr) << key;
      EXPECT_EQ(json_spirit::object_get_array(o, key), nullptr) << key;
    }
}
}

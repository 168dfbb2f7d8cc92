// Object inserters: chained member setting and nested containers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange/ews/ews_folder.h"
#include "json_spirit/assign.h"

using json_spirit::Array;
using json_spirit::Object;
using json_spirit::Value;

namespace
{
// Gathers member names in the order the object iterates them; the expectation below lists them
// sorted, not in the order the chain inserted them.
std::vector<std::string> keys(const Object& o)
{
  std::vector<std::string> k;
  for (const auto& m : o)
    k.push_back(m.first);
  return k;
}

TEST(Json_Assign, ChainSetsMembersWithTheirKinds)
{
  Object o;
  const std::string id("AAMk=");
  const std::string empty;
  int count = -1;
  EWS_Folder_Type ft = EWS_FOLDER_TYPE_CALENDAR;
  EWS_Item_Type it = EWS_ITEM_TYPE_POSTITEM;
  // Each call returns the inserter, so the calls chain; the enum arguments are stored as int
  // members with their numeric value, which the assertions read back as 2 and 11, and an empty
  // string still makes a string member.
  json_spirit::insert(o)("type", ft)("id", id)("display_name", empty)("items_count", count)("item_type", it);

  EXPECT_EQ(keys(o), (std::vector<std::string>{ "display_name", "id", "item_type", "items_count", "type" }));
  EXPECT_EQ(o.at("id"), Value("AAMk="));
  ASSERT_EQ(o.at("display_name").type(), json_spirit::str_type);
  EXPECT_EQ(o.at("display_name").get_str(), "");
  ASSERT_EQ(o.at("items_count").type(), json_spirit::int_type);
  EXPECT_EQ(o.at("items_count").get_int64(), -1);
  ASSERT_EQ(o.at("type").type(), json_spirit::int_type);
  EXPECT_EQ(o.at("type").get_int64(), 2);
  ASSERT_EQ(o.at("item_type").type(), json_spirit::int_type);
  EXPECT_EQ(o.at("item_type").get_int64(), 11);
}

TEST(Json_Assign, ALaterValueReplacesAnEarlierOne)
{
  Object o;
  // Inserting an existing key overwrites its value in place, so the object keeps one member.
  json_spirit::insert(o)("id", std::string("first"))("id", std::string("second"));
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o.at("id"), Value("second"));

  // Plain form on a named inserter: an array member is replaced whole.
  o["list"] = Value(Array{ Value(1), Value(2) });
  json_spirit::Object_Inserter ins(o);
  // The inserter also takes a ready-made Value, and an existing array member is replaced whole
  // rather than appended to.
  ins("list", Value(7))("id", Value(Object()));
  EXPECT_EQ(o.at("list"), Value(7));
  EXPECT_EQ(o.at("id"), Value(Object()));
  // The inserter converts to a reference and to pointers that all refer to the object it was built
  // on, not to a copy.
  EXPECT_EQ(static_cast<Object&>(ins).size(), 2u);
  EXPECT_EQ(static_cast<Object*>(ins), &o);
  EXPECT_EQ(static_cast<const Object*>(ins), &o);
}

TEST(Json_Assign, NewArrayReplacesWhatTheValueHeld)
{
  Value v(Object{ { "k", Value(1) } });
  // The object v held is discarded, and the returned reference points at the empty array now
  // inside v.
  Array& a = json_spirit::to_new_array(v);
  ASSERT_EQ(v.type(), json_spirit::array_type);
  EXPECT_TRUE(v.get_array().empty());
  EXPECT_EQ(&a, &v.get_array());

  // An array member keeps its place while other members are added.
  Object o;
  // The reference taken here is used only after three more members are inserted; the final check
  // shows it still reaches the "items" member.
  Array& items = json_spirit::to_new_array(o["items"]);
  json_spirit::insert(o)("a", 1)("z", 2)("m", 3);
  items.push_back(Value("x"));
  EXPECT_EQ(o.at("items"), Value(Array{ Value("x") }));
}

TEST(Json_Assign, AppendNewObject)
{
  Array a;
  // Pushes an empty object onto the array and returns a reference to that element, so members set
  // through it show up in a[0].
  Object& first = json_spirit::append_new_object(a);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0], Value(Object()));
  json_spirit::insert(first)("id", std::string("x"));
  EXPECT_EQ(a[0], Value(Object{ { "id", Value("x") } }));
  Object& second = json_spirit::append_new_object(a);
  second["n"] = Value(2);
  EXPECT_EQ(a, Value(Array{ Value(Object{ { "id", Value("x") } }), Value(Object{ { "n", Value(2) } }) }).get_array());
}
}

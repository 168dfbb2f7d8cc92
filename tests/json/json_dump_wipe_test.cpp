// The text of a value that holds a secure string is wiped before its memory goes back: this program
// replaces the global allocation forms (tests/support/common/freed_block_watch.h) so that a test
// can look at one heap block, the one it watches, at the moment it is freed.

#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "json_spirit/json.h"
#include "json_spirit/value.h"
#include "tests/support/common/freed_block_watch.h"
#include "vorlin/secure_string.h"

using json_spirit::Array;
using json_spirit::Object;
using json_spirit::Value;

namespace
{
const char SECRET[] = "pa55-w0rd-of-the-tenant-that-outgrows-any-inline-buffer";

// Watches one heap block of size bytes for the text, a literal.
typedef freed_block_watch::Watch Block_Watch;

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

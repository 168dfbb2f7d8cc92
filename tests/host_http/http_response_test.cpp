// The response object's header accessors, the header value matcher, the CGI text form and the
// intrusive reference count that session handles share.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <ace/Intrusive_Auto_Ptr.h>
#include <gtest/gtest.h>

#include "vorlin/http_internal.h"
#include "vorlin/http_response.h"
#include "vorlin/http_session.h"
#include "vorlin/intrusive_refcountable_t.h"

namespace
{
struct Keep_Alive_Case
{
  int minor_version;
  const char* connection;  // NULL: no Connection field
  bool keep_alive;
};

// The table shows the order keep_alive() follows. A "close" item in Connection gives false, else a
// "Keep-Alive" item gives true, else the minor version decides (1 and above keep the connection, 0
// does not). For example "Upgrade" gives false at 1.0 and true at 1.1, and "closed" is not the
// item "close".
TEST(HttpResponseTest, KeepAliveFollowsConnectionThenTheMinorVersion)
{
  const Keep_Alive_Case cases[] = {
    { 1, nullptr, true },
    { 0, nullptr, false },
    { 1, "close", false },
    { 0, "Keep-Alive", true },
    { 1, "Keep-Alive, close", false },  // "close" is tested first
    { 0, "close, Keep-Alive", false },
    { 0, "keep-alive", true },  // header tokens are case-insensitive
    { 1, " CLOSE ", false },
    { 0, "Upgrade", false },
    { 1, "Upgrade", true },
    { 1, "closed", true },  // a whole item, not a prefix
    { 2, nullptr, true },
  };
  for (const Keep_Alive_Case& c : cases)
    {
      // Each row is labelled with its Connection text, or "(none)", and its version, so a failed
      // expectation names the row that failed.
      SCOPED_TRACE(std::string(c.connection ? c.connection : "(none)") + " / 1." + std::to_string(c.minor_version));
      HTTP_Response r;
      r.minor_version(c.minor_version);
      // A null connection means no field is put, so the result comes only from the minor version.
      if (c.connection)
        r.headers().put(HTTP_HEAD_CONNECTION, c.connection, true);
      EXPECT_EQ(c.keep_alive, r.keep_alive());
    }
}

// In a default response keep_alive() is true only through minor version 1, since no Connection
// field exists. content_length() reads 0 when there is no Content-Length field.
TEST(HttpResponseTest, AFreshResponseIsHttp11WithoutStatus)
{
  HTTP_Response r;
  EXPECT_EQ(1, r.minor_version());
  EXPECT_EQ(1u, r.major_version());
  EXPECT_TRUE(r.keep_alive());
  EXPECT_EQ(0, r.status());
  EXPECT_STREQ("", r.status_string());
  EXPECT_EQ(0u, r.content_length());
  EXPECT_EQ(nullptr, r.content_type());
  EXPECT_FALSE(r.chunked_transfer_encoding());
}

// The setters write fixed field texts: "Keep-Alive" or "close" into Connection, and "chunked" into
// Transfer-Encoding. Passing false for chunked, or a null content type, removes the field instead
// of writing an empty one.
TEST(HttpResponseTest, SettersWriteTheHeaderTexts)
{
  HTTP_Response r;
  r.keep_alive(true);
  EXPECT_STREQ("Keep-Alive", r.headers().get(HTTP_HEAD_CONNECTION, true));
  r.keep_alive(false);
  EXPECT_STREQ("close", r.headers().get(HTTP_HEAD_CONNECTION, true));

  r.chunked_transfer_encoding(true);
  EXPECT_STREQ("chunked", r.headers().get(HTTP_HEAD_TRANSFER_ENCODING, true));
  EXPECT_TRUE(r.chunked_transfer_encoding());
  r.chunked_transfer_encoding(false);
  EXPECT_EQ(nullptr, r.headers().get(HTTP_HEAD_TRANSFER_ENCODING, true));

  r.content_type("application/json");
  EXPECT_STREQ("application/json", r.content_type());
  r.content_type(nullptr);
  EXPECT_EQ(nullptr, r.content_type());
}

// chunked_transfer_encoding() compares the whole field value with "chunked", case and blanks
// included, unlike the item-wise Connection check. So a list ending in chunked, another case or a
// trailing blank all read as not chunked.
TEST(HttpResponseTest, ChunkedMeansExactlyChunked)
{
  const struct
  {
    const char* value;
    bool chunked;
  } cases[] = { { "chunked", true }, { "Chunked", false }, { "gzip, chunked", false }, { "chunked ", false } };
  for (const auto& c : cases)
    {
      SCOPED_TRACE(c.value);
      HTTP_Response r;
      r.headers().put(HTTP_HEAD_TRANSFER_ENCODING, c.value, true);
      EXPECT_EQ(c.chunked, r.chunked_transfer_encoding());
    }
}

// content_length() skips leading blanks, then reads decimal digits up to the first non-digit, so "
// 42xyz" gives 42. Text with no leading digit gives 0, and digits past the range stop at
// UINT64_MAX. The setter writes plain decimal that reads back exactly, even at the top of the
// range.
TEST(HttpResponseTest, ContentLengthReadsDigitsAndWritesDecimal)
{
  const struct
  {
    const char* text;
    uint64_t value;
  } reads[] = {
    { "0", 0 },
    { "1234", 1234 },
    { "  42xyz", 42 },
    { "abc", 0 },
    { "", 0 },
    { "18446744073709551615", UINT64_MAX },
    { "99999999999999999999999", UINT64_MAX },  // overflow: the largest value
  };
  for (const auto& c : reads)
    {
      SCOPED_TRACE(c.text);
      HTTP_Response r;
      r.headers().put(HTTP_HEAD_CONTENT_LENGTH, c.text, true);
      EXPECT_EQ(c.value, r.content_length());
    }

  HTTP_Response r;
  r.content_length(0);
  EXPECT_STREQ("0", r.headers().get(HTTP_HEAD_CONTENT_LENGTH, true));
  r.content_length(UINT64_MAX);
  EXPECT_STREQ("18446744073709551615", r.headers().get(HTTP_HEAD_CONTENT_LENGTH, true));
  EXPECT_EQ(UINT64_MAX, r.content_length());
}

// http_header_value_match splits the first text at the given separator and trims blanks around
// each item. It compares each item with the whole second text, ignoring case. So "a, b" never
// matches as one item, "b" is not found inside "abc", and empty or null text matches nothing.
TEST(HttpResponseTest, HeaderValueMatchComparesWholeItems)
{
  EXPECT_TRUE(http_header_value_match("a, b ,c", "b", ','));
  EXPECT_TRUE(http_header_value_match("Keep-Alive", "keep-alive", ','));
  EXPECT_TRUE(http_header_value_match("x;y", "y", ';'));
  EXPECT_FALSE(http_header_value_match("a, b", "a, b", ','));
  EXPECT_FALSE(http_header_value_match("abc", "b", ','));
  EXPECT_FALSE(http_header_value_match("", "close", ','));
  EXPECT_FALSE(http_header_value_match(nullptr, "close", ','));
}

// With the replace flag false, a second put appends the new value after ", ". With true it
// replaces the value, and a null value removes the field. Ids outside the table, HTTP_HEAD_MAX or
// -1, make put return false and get return null. http_header_id finds names regardless of case and
// gives -1 for names it does not know.
TEST(HttpResponseTest, HeadersRemoveOnNullAndCombineRepeatedFields)
{
  HTTP_Headers h;
  EXPECT_TRUE(h.put(HTTP_HEAD_VARY, "Accept", true));
  EXPECT_TRUE(h.put(HTTP_HEAD_VARY, "Origin", false));
  EXPECT_STREQ("Accept, Origin", h.get(HTTP_HEAD_VARY, true));
  EXPECT_TRUE(h.put(HTTP_HEAD_VARY, "Cookie", true));
  EXPECT_STREQ("Cookie", h.get(HTTP_HEAD_VARY, true));
  EXPECT_TRUE(h.put(HTTP_HEAD_VARY, nullptr, true));
  EXPECT_EQ(nullptr, h.get(HTTP_HEAD_VARY, true));
  EXPECT_FALSE(h.put(HTTP_HEAD_MAX, "x", true));
  EXPECT_FALSE(h.put(-1, "x", true));
  EXPECT_EQ(nullptr, h.get(-1, true));

  EXPECT_EQ(HTTP_HEAD_CONTENT_TYPE, http_header_id("content-type"));
  EXPECT_EQ(-1, http_header_id("X-Unknown"));
  EXPECT_STREQ("Transfer-Encoding", http_header_name(HTTP_HEAD_TRANSFER_ENCODING));
}

// The text form starts with a CGI "Status:" line (code, blank, reason) rather than an HTTP status
// line. Then come the fields, Content-Length before Content-Type here, a blank line, and the body
// as a separate iovec entry.
TEST(HttpResponseTest, TextFormIsACgiResponse)
{
  HTTP_Response r;
  r.status(404);
  r.status_string("Not Found");
  r.content_type("application/json");
  r.content_length(2);
  r.body() = "{}";
  // Two entries are needed only because the body is not empty. After the body is cleared, the
  // count drops to 1.
  ASSERT_EQ(2, r.iovec_count());
  iovec iov[2];
  ASSERT_EQ(2, r.to_iovec(iov, 2));
  const std::string text = std::string(static_cast<const char*>(iov[0].iov_base), iov[0].iov_len) +
                           std::string(static_cast<const char*>(iov[1].iov_base), iov[1].iov_len);
  EXPECT_EQ("Status: 404 Not Found\r\nContent-Length: 2\r\nContent-Type: application/json\r\n\r\n{}", text);

  // Given room for a single entry, to_iovec fills just the header block and returns 1.
  EXPECT_EQ(1, r.to_iovec(iov, 1));
  r.body().clear();
  EXPECT_EQ(1, r.iovec_count());
}

// text_form joins every entry that to_iovec fills, one for the header block and a second for a
// non-empty body, so two responses can be compared as plain text.
std::string text_form(const HTTP_Response& r)
{
  iovec iov[2];
  const int n = r.to_iovec(iov, 2);
  std::string text;
  for (int i = 0; i < n; ++i)
    text.append(static_cast<const char*>(iov[i].iov_base), iov[i].iov_len);
  return text;
}

// Range_Field describes one range-like field with member-function pointers to its getter and
// setter, so one test body covers both Range and Content-Range.
struct Range_Field
{
  const char* name;  // the field name on the wire
  int id;
  int other_id;  // the id of the other range field, which must stay untouched
  // Getter and setter share one member name, and the pointer types pick the const no-argument
  // overload or the one-argument setter.
  const char* (HTTP_Response::*get)() const;
  void (HTTP_Response::*put)(const char*);
};

TEST(HttpResponseTest, RangeAndContentRangeReadAndPutTheirOwnFields)
{
  const Range_Field fields[] = {
    { "Range", HTTP_HEAD_RANGE, HTTP_HEAD_CONTENT_RANGE, &HTTP_Response::range, &HTTP_Response::range },
    { "Content-Range", HTTP_HEAD_CONTENT_RANGE, HTTP_HEAD_RANGE, &HTTP_Response::content_range,
      &HTTP_Response::content_range },
  };
  // For each field the test checks three things in turn: reading an empty table, reading a value
  // put directly, and writing through the setter. The setter must touch only its own id.
  for (const Range_Field& f : fields)
    {
      SCOPED_TRACE(f.name);
      HTTP_Response r;
      EXPECT_EQ(nullptr, (r.*f.get)());

      // The getter reads what the header table holds under the field's id.
      r.headers().put(f.id, "bytes 0-0/1", true);
      EXPECT_STREQ("bytes 0-0/1", (r.*f.get)());

      // The setter replaces the value with a copy of its argument, under that id alone.
      std::string value = "bytes=0-499";
      (r.*f.put)(value.c_str());
      // The source string is changed after the setter returns. The getter still yields the old
      // text, which shows the response kept its own copy.
      value.assign("overwritten");
      EXPECT_STREQ("bytes=0-499", (r.*f.get)());
      EXPECT_STREQ("bytes=0-499", r.headers().get(f.id, true));
      EXPECT_EQ(nullptr, r.headers().get(f.other_id, true));
      EXPECT_EQ(1u, r.headers().fields().size());
      // With status 0 and no status text, the Status line still reads "0 " with a trailing blank,
      // and the one field follows it.
      EXPECT_EQ("Status: 0 \r\n" + std::string(f.name) + ": bytes=0-499\r\n\r\n", text_form(r));

      (r.*f.put)(nullptr);
      EXPECT_EQ(nullptr, (r.*f.get)());
      EXPECT_TRUE(r.headers().empty());
    }
}

// reset() must return every part to the defaults of a newly built response: version 1.1, status 0,
// empty status text, no fields and an empty body.
TEST(HttpResponseTest, ResetBringsBackAFreshResponse)
{
  HTTP_Response r;
  r.minor_version(0);
  r.status(206);
  r.status_string("Partial Content");
  r.keep_alive(true);
  r.chunked_transfer_encoding(true);
  r.content_type("text/plain");
  r.content_range("bytes 0-3/10");
  r.range("bytes=0-3");
  r.body() = "abcd";
  // The setup must visibly change the text form first, otherwise the equality checks after reset
  // would prove nothing.
  ASSERT_NE(text_form(HTTP_Response()), text_form(r));

  r.reset();
  EXPECT_EQ(1, r.minor_version());
  EXPECT_EQ(1u, r.major_version());
  EXPECT_EQ(0, r.status());
  EXPECT_STREQ("", r.status_string());
  EXPECT_TRUE(r.headers().empty());
  EXPECT_EQ("", r.body());
  EXPECT_TRUE(r.keep_alive());  // from the minor version again, with no Connection field
  EXPECT_FALSE(r.chunked_transfer_encoding());
  EXPECT_EQ(nullptr, r.range());
  EXPECT_EQ(nullptr, r.content_range());
  EXPECT_EQ(text_form(HTTP_Response()), text_form(r));

  // A reset response is used again like a new one.
  r.content_length(7);
  EXPECT_EQ(7u, r.content_length());
  r.reset();
  r.reset();
  EXPECT_EQ(text_form(HTTP_Response()), text_form(r));
}

// ---------------------------------------------------------------------------------------------

std::atomic<int> deletions{ 0 };

// Counted starts with a count of 0, the constructor argument, and its count is guarded by a thread
// mutex. Its destructor bumps the shared atomic deletions counter, so tests can see when the last
// release deleted it; each test sets that counter to 0 first.
class Counted : public ACE_Intrusive_Refcountable_T<Counted, ACE_Thread_Mutex>
{
public:
  Counted() : ACE_Intrusive_Refcountable_T<Counted, ACE_Thread_Mutex>(0) {}
  virtual ~Counted() { ++deletions; }
};

// The handle type adds a reference when built from a pointer or copied, and drops one when
// destroyed. Building from a new Counted therefore gives a count of 1.
typedef ACE_Intrusive_Auto_Ptr<Counted> Counted_var;

// Both static functions accept null and do nothing with it. Removing a reference at count 0 leaves
// the object and its count alone, and deletion happens only on a step from 1 to 0.
TEST(RefcountTest, NullAndZeroCountsAreLeftAlone)
{
  deletions = 0;
  Counted::intrusive_add_ref(nullptr);
  Counted::intrusive_remove_ref(nullptr);

  Counted* c = new Counted;
  EXPECT_EQ(0, c->refcount());
  Counted::intrusive_remove_ref(c);  // already 0: nothing changes, nothing is deleted
  EXPECT_EQ(0, c->refcount());
  EXPECT_EQ(0, deletions.load());

  Counted::intrusive_add_ref(c);
  Counted::intrusive_add_ref(c);
  EXPECT_EQ(2, c->refcount());
  Counted::intrusive_remove_ref(c);
  EXPECT_EQ(0, deletions.load());
  Counted::intrusive_remove_ref(c);  // 1 -> 0 deletes
  EXPECT_EQ(1, deletions.load());
}

// Eight threads each make 40000 handle copies, two per pass over 20000 passes. Unsynchronised
// increments and decrements would leave a count other than 1, or delete the object early or twice.
// Each lambda also holds its captured copy of owner until its thread ends.
TEST(RefcountTest, HandlesCopiedOnManyThreadsReleaseTheObjectOnce)
{
  deletions = 0;
  {
    Counted_var owner(new Counted);
    EXPECT_EQ(1, owner->refcount());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([owner] {
        for (int i = 0; i < 20000; ++i)
          {
            Counted_var a(owner);
            Counted_var b = a;
            (void)b;
          }
      });
    for (std::thread& t : threads)
      t.join();
    // After every thread has joined, only owner still holds a reference.
    EXPECT_EQ(1, owner->refcount());
    EXPECT_EQ(0, deletions.load());
  }
  // Leaving the block destroys owner, the last reference, so exactly one deletion is counted.
  EXPECT_EQ(1, deletions.load());
}

// The factory hands back a handle that holds the only reference. A copy raises the count to 2, and
// the end of the copy's scope brings it back to 1.
TEST(RefcountTest, ASessionComesBackWithOneReference)
{
  HTTP_Session_var s =
    HTTP_Session_Factory().create("127.0.0.1", 80, false, nullptr, 3, nullptr, false, 120, 120, 0, 0);
  ASSERT_NE(nullptr, s.get());
  EXPECT_EQ(1, s->refcount());
  {
    HTTP_Session_var copy = s;
    EXPECT_EQ(2, s->refcount());
  }
  EXPECT_EQ(1, s->refcount());
  EXPECT_EQ("127.0.0.1", s->host());
  EXPECT_EQ(80, s->port());
  EXPECT_FALSE(s->is_ssl());
}
}

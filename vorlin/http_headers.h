#ifndef VORLIN_HTTP_HEADERS_H
#define VORLIN_HTTP_HEADERS_H

#include <map>
#include <string>

// Ids of the HTTP header fields that a message keeps.
enum
{
  HTTP_HEAD_ACCEPT = 0,
  HTTP_HEAD_ACCEPT_ENCODING = 1,
  HTTP_HEAD_ACCEPT_LANGUAGE = 2,
  HTTP_HEAD_ACCEPT_RANGES = 3,
  HTTP_HEAD_AGE = 4,
  HTTP_HEAD_ALLOW = 5,
  HTTP_HEAD_AUTHORIZATION = 6,
  HTTP_HEAD_CACHE_CONTROL = 7,
  HTTP_HEAD_CONNECTION = 8,
  HTTP_HEAD_CONTENT_DISPOSITION = 9,
  HTTP_HEAD_CONTENT_ENCODING = 10,
  HTTP_HEAD_CONTENT_LANGUAGE = 11,
  HTTP_HEAD_CONTENT_LENGTH = 12,
  HTTP_HEAD_CONTENT_LOCATION = 13,
  HTTP_HEAD_CONTENT_MD5 = 14,
  HTTP_HEAD_CONTENT_RANGE = 15,
  HTTP_HEAD_CONTENT_TYPE = 16,
  HTTP_HEAD_COOKIE = 17,
  HTTP_HEAD_DATE = 18,
  HTTP_HEAD_ETAG = 19,
  HTTP_HEAD_EXPECT = 20,
  HTTP_HEAD_EXPIRES = 21,
  HTTP_HEAD_FROM = 22,
  HTTP_HEAD_HOST = 23,
  HTTP_HEAD_IF_MATCH = 24,
  HTTP_HEAD_IF_MODIFIED_SINCE = 25,
  HTTP_HEAD_IF_NONE_MATCH = 26,
  HTTP_HEAD_IF_RANGE = 27,
  HTTP_HEAD_IF_UNMODIFIED_SINCE = 28,
  HTTP_HEAD_LAST_MODIFIED = 29,
  HTTP_HEAD_LOCATION = 30,
  HTTP_HEAD_MAX_FORWARDS = 31,
  HTTP_HEAD_PRAGMA = 32,
  HTTP_HEAD_PROXY_AUTHENTICATE = 33,
  HTTP_HEAD_PROXY_AUTHORIZATION = 34,
  HTTP_HEAD_RANGE = 35,
  HTTP_HEAD_REFERER = 36,
  HTTP_HEAD_RETRY_AFTER = 37,
  HTTP_HEAD_SERVER = 38,
  HTTP_HEAD_SET_COOKIE = 39,
  HTTP_HEAD_TRANSFER_ENCODING = 40,
  HTTP_HEAD_UPGRADE = 41,
  HTTP_HEAD_USER_AGENT = 42,
  HTTP_HEAD_VARY = 43,
  HTTP_HEAD_VIA = 44,
  HTTP_HEAD_WARNING = 45,
  HTTP_HEAD_WWW_AUTHENTICATE = 46,
  HTTP_HEAD_MAX = 47
};

// True when word is one of the items of value, which are separated by sep: blanks and tabs
// around an item are ignored and letter case does not matter (header tokens such as "close" and
// "Keep-Alive" are case-insensitive).  A NULL value or word gives false.
bool http_header_value_match(const char* value, const char* word, char sep);

// The header fields of one HTTP message, by id, one value per field.
class HTTP_Headers
{
public:
  // The field's value, NULL when absent.  The pointer stays valid until the field is next put or
  // the headers are cleared.  The flag is part of the host interface and changes nothing here.
  const char* get(int id, bool flag = true) const;

  // Sets the field to a copy of val; a NULL val removes it.  With replace false a field that is
  // already present gets val appended as a further list item (", val"), as a repeated field on
  // the wire combines.  False for an id outside the table.
  bool put(int id, const char* val, bool replace = true);

  void clear() { fields_.clear(); }
  bool empty() const { return fields_.empty(); }
  // The fields present, by id.
  const std::map<int, std::string>& fields() const { return fields_; }

private:
  std::map<int, std::string> fields_;
};

#endif

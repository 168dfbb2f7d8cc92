/*
 * Encodes a string map as an application/x-www-form-urlencoded body, POSTs it through a session
 * and reads the reply body as JSON. Because http_encode_string_i stops at the first NUL,
 * append_encoded encodes each NUL-free run and writes "%00" between runs. encode_form joins the
 * pairs with "&" in the map's order.
 */
#include "vorlin/http_client.h"

#include <cstring>
#include <iterator>

#include "json_spirit/json.h"
#include "vorlin/http_helpers.h"
#include "vorlin/http_internal.h"
#include "vorlin/secure_string.h"

namespace
{
// No keep flags are set, so "&", "=" and "+" inside a name or value are percent-encoded and cannot
// split or change a pair.
const unsigned long FORM_FLAGS = HUT_FLAG_SLASH | HUT_FLAG_SPACE | HUT_FLAG_UPPERCASE;

// Appends s percent-encoded; NUL bytes inside s are encoded as well.
template <class S>
void append_encoded(const std::string& s, S& out)
{
  std::back_insert_iterator<S> it(out);
  size_t i = 0;
  for (;;)
    {
      // Example "a\0b": run "a", i = 1 < 3, "%00", i = 2, run "b", i = 3, done; an empty run
      // writes nothing.
      const char* p = s.c_str() + i;  // runs to the next NUL: an embedded one or the end
      http_encode_string_i(p, FORM_FLAGS, it);
      i += std::strlen(p);
      if (i >= s.size())
        return;
      out.append("%00");
      ++i;
    }
}

template <class S>
void encode_form(const std::map<std::string, std::string>& form, S& out)
{
  for (std::map<std::string, std::string>::const_iterator f = form.begin(); f != form.end(); ++f)
    {
      if (f != form.begin())
        out.push_back('&');
      append_encoded(f->first, out);
      out.push_back('=');
      append_encoded(f->second, out);
    }
}
}

bool http_parse_json_body(const std::string& body, json_spirit::Value& result)
{
  json_spirit::Value v;
  // c_str() would cut a body at an embedded NUL, so such a body is rejected rather than parsed in
  // part.
  if (body.empty() || std::memchr(body.data(), 0, body.size()) != NULL || !loads_json(body.c_str(), v))
    {
      result = json_spirit::Value();
      return false;
    }
  result = std::move(v);
  return true;
}

bool http_post_urlencoded_form(HTTP_Session_var sess, HTTP_Request& req, const std::map<std::string, std::string>& form,
                               HTTP_Response& resp, json_spirit::Value* result)
{
  // Cleared first, so every early return leaves *result null.
  if (result != NULL)
    *result = json_spirit::Value();
  if (sess.get() == NULL)
    {
      resp.clear();
      resp.status_string("No HTTP session");
      return false;
    }

  // The form carries secrets: keep it in storage that is wiped when released.
  secure_string body;
  encode_form(form, body);
  int minor = 1;
  const bool replied =
    sess->exchange("POST", req, body.data(), body.size(), "application/x-www-form-urlencoded", resp, &minor);
  resp.minor_version(minor);
  if (!replied)
    return false;
  if (result != NULL)
    http_parse_json_body(resp.body(), *result);
  // A 4xx or 5xx reply gives false even though resp and *result are filled.
  return resp.status() < 400;
}

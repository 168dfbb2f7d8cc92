/*
 * Names HTTP methods by their number and stores a request's path, percent-encoding it when asked.
 */
#include "vorlin/http_request.h"

#include <iterator>

#include "vorlin/http_helpers.h"
#include "vorlin/http_internal.h"

namespace
{
// Indexed by the HTTP_METHOD_ values; 0, the unknown method, has no name.
const char* const method_names[] = { NULL,      "CONNECT", "DELETE", "GET", "HEAD",
                                     "OPTIONS", "PATCH",   "POST",   "PUT", "TRACE" };
}

const char* http_method_name(int method)
{
  if (method < 0 || method >= static_cast<int>(sizeof method_names / sizeof method_names[0]))
    return NULL;
  return method_names[method];
}

HTTP_Request::HTTP_Request(int method, const char* uri, bool encode) : method_(method)
{
  this->uri(uri, encode);
}

void HTTP_Request::uri(const char* val, bool encode)
{
  std::string path;
  if (val == NULL || *val == 0)
    path = "/";
  else if (encode)
    http_encode_string_i(val, HUT_FLAG_UPPERCASE, std::back_inserter(path));
  else
    path = val;
  uri_.swap(path);
}

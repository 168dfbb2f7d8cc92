#ifndef VORLIN_HTTP_INTERNAL_H
#define VORLIN_HTTP_INTERNAL_H

// Helpers that the HTTP client's own parts share; not part of what it offers its users.

#include <string>

#include "json_spirit/value.h"

// The method's name ("GET"), NULL for a number outside the table or HTTP_METHOD_UNKNOWN.
const char* http_method_name(int method);

// The field name of a header id ("Content-Length"), NULL for an id outside the table.
const char* http_header_name(int id);
// The id of a field name, compared without regard to letter case; -1 when it has none.
int http_header_id(const char* name);

// Parses a reply body as JSON into result: the parsed value, or null when the body is empty,
// holds a NUL byte or is not JSON.  Returns whether it was JSON.
bool http_parse_json_body(const std::string& body, json_spirit::Value& result);

#endif

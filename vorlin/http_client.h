#ifndef VORLIN_HTTP_CLIENT_H
#define VORLIN_HTTP_CLIENT_H

// The HTTP client: sessions (vorlin/http_session.h), requests, responses, and the form post.

#include <map>
#include <string>

#include "json_spirit/value.h"
#include "vorlin/http_request.h"
#include "vorlin/http_response.h"
#include "vorlin/http_session.h"

// POSTs req over sess (whatever req's method), with form as an application/x-www-form-urlencoded
// body (names and values percent-encoded, blanks as "+", in the map's order), and fills resp.
//
// - A reply with a status below 400: true.  A status of 400 or more: false.  Either way the status,
//   reason text, header fields and body are in resp, and when result is not NULL the body is
//   parsed into *result; a body that is not JSON (or is empty) leaves *result null.
// - A transport failure (no connection, TLS verification failed, time-out, body too large):
//   false, resp.status() 0, resp.status_string() the client's error text, *result null.
// - A null session: false, status 0, reason "No HTTP session", *result null.
bool http_post_urlencoded_form(HTTP_Session_var sess, HTTP_Request& req, const std::map<std::string, std::string>& form,
                               HTTP_Response& resp, json_spirit::Value* result);

#endif

#ifndef VORLIN_HTTP_RESPONSE_H
#define VORLIN_HTTP_RESPONSE_H

#include "vorlin/cgi_response.h"
#include "vorlin/http_base.h"

// The response of an HTTP request, as the HTTP client fills it (vorlin/http_client.h).
class HTTP_Response : public HTTP_Base<CGI_Response>
{
public:
  HTTP_Response();
  virtual ~HTTP_Response();
};

#endif

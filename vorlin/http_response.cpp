/*
 * HTTP_Response adds no state of its own to its bases.
 */
#include "vorlin/http_response.h"

HTTP_Response::HTTP_Response()
{
}

HTTP_Response::~HTTP_Response()
{
}

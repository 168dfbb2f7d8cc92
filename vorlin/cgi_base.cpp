/*
 * Defines the out-of-line virtual destructor of the abstract message base; its body is empty.
 */
#include "vorlin/cgi_base.h"

CGI_Base::~CGI_Base()
{
}

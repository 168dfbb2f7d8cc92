// The XML namespace table of the EWS binding.  The gSOAP runtime looks it up by its plain name
// "namespaces", so it is defined exactly once, here.
#include "soapH.h"
#include "ExchangeServiceBinding.nsmap"

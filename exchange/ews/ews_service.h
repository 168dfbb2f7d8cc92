#ifndef EXCHANGE_EWS_EWS_SERVICE_H
#define EXCHANGE_EWS_EWS_SERVICE_H

#include <ace/Service_Object.h>

#include "exchange/ews/ews_export.h"

// The ACE service object through which the host loads and configures the library.  It holds
// nothing itself: init reads the tuning options into EWS_Params, fini releases them.
class EWS_Service : public ACE_Service_Object
{
public:
  EWS_Service();
  virtual ~EWS_Service();

  virtual int init(int argc, ACE_TCHAR* argv[]);
  virtual int fini();
};

extern "C" EWS_EXPORT ACE_Service_Object* _make_EWS_Service(ACE_Service_Object_Exterminator* gobbler);

void _gobble_EWS_Service(void* p);

#endif

#include "exchange/ews/ews_params.h"

#include <ace/Null_Mutex.h>
#include <ace/Singleton.h>

typedef ACE_Unmanaged_Singleton<EWS_Params, ACE_Null_Mutex> EWS_Params_Singleton;

EWS_Params* EWS_Params::instance()
{
  return EWS_Params_Singleton::instance();
}

void EWS_Params::close_instance()
{
  EWS_Params_Singleton::close();
}

#define EWS_PARAMS_READER(name, member, fallback) \
  int EWS_Params::name()                          \
  {                                               \
    const EWS_Params* p = instance();             \
    return p != 0 ? p->member : fallback;         \
  }

EWS_PARAMS_READER(send_timeout, send_timeout_, DEFAULT_SEND_TIMEOUT)
EWS_PARAMS_READER(recv_timeout, recv_timeout_, DEFAULT_RECV_TIMEOUT)
EWS_PARAMS_READER(conn_timeout, conn_timeout_, DEFAULT_CONN_TIMEOUT)
EWS_PARAMS_READER(conn_retry_times, conn_retry_times_, DEFAULT_CONN_RETRY_TIMES)
EWS_PARAMS_READER(retry_times, retry_times_, DEFAULT_RETRY_TIMES)
EWS_PARAMS_READER(retry_timeout, retry_timeout_, DEFAULT_RETRY_TIMEOUT)
EWS_PARAMS_READER(batch_size, batch_size_, DEFAULT_BATCH_SIZE)
EWS_PARAMS_READER(paging_size, paging_size_, DEFAULT_PAGING_SIZE)

#undef EWS_PARAMS_READER

// Runs when the library is unloaded (or the process ends): the parameter set is not registered
// with ACE's object manager, so nobody else would free it.
__attribute__((destructor)) static void EWS_Params_fini()
{
  EWS_Params_Singleton::close();
}

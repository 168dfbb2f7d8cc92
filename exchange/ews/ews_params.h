#ifndef EXCHANGE_EWS_EWS_PARAMS_H
#define EXCHANGE_EWS_EWS_PARAMS_H

#include "exchange/ews/ews_export.h"

template <class TYPE, class ACE_LOCK>
class ACE_Unmanaged_Singleton;
class ACE_Null_Mutex;
class EWS_Service;

// The process-wide tuning values of the library.  Created with the defaults on first use,
// written by EWS_Service::init, destroyed by EWS_Service::fini and at unload.
class EWS_EXPORT EWS_Params
{
public:
  static const int DEFAULT_SEND_TIMEOUT = 60;
  static const int DEFAULT_RECV_TIMEOUT = 60;
  static const int DEFAULT_CONN_TIMEOUT = 30;
  static const int DEFAULT_CONN_RETRY_TIMES = 3;
  static const int DEFAULT_RETRY_TIMES = 3;
  static const int DEFAULT_RETRY_TIMEOUT = 30;
  static const int DEFAULT_BATCH_SIZE = 50;
  static const int DEFAULT_PAGING_SIZE = 1000;

  // The single instance, created with the defaults when there is none; null when it cannot be
  // created.
  static EWS_Params* instance();
  // Destroys the instance if there is one.
  static void close_instance();

  // Each reader answers the member of the instance at the moment of the call (creating the
  // instance with the defaults if needed; the default itself if it cannot be created).
  static int send_timeout();
  static int recv_timeout();
  static int conn_timeout();
  static int conn_retry_times();
  static int retry_times();
  static int retry_timeout();
  static int batch_size();
  static int paging_size();

private:
  friend class EWS_Service;

  int send_timeout_ = DEFAULT_SEND_TIMEOUT;
  int recv_timeout_ = DEFAULT_RECV_TIMEOUT;
  int conn_timeout_ = DEFAULT_CONN_TIMEOUT;
  int conn_retry_times_ = DEFAULT_CONN_RETRY_TIMES;
  int retry_times_ = DEFAULT_RETRY_TIMES;
  int retry_timeout_ = DEFAULT_RETRY_TIMEOUT;
  int batch_size_ = DEFAULT_BATCH_SIZE;
  int paging_size_ = DEFAULT_PAGING_SIZE;
};

#endif

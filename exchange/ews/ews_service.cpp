/*
 * Lets the host's service configurator load and configure the library. init reads long options
 * such as "--batch-size 20" into the process-wide EWS_Params through a table that maps each option
 * name to the member it sets, and fini destroys that parameter set. The factory at the end creates
 * the service object and hands the configurator a matching deleter.
 */
#include "exchange/ews/ews_service.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include <ace/Get_Opt.h>
#include <ace/Log_Msg.h>
#include <ace/OS_NS_errno.h>

#include "exchange/ews/ews_params.h"
#include "vorlin/natoi.h"

EWS_Service::EWS_Service() : ACE_Service_Object(static_cast<ACE_Reactor*>(0))
{
}

EWS_Service::~EWS_Service()
{
}

namespace
{
// Pairs a long option name with the EWS_Params member it writes, so that registering the options
// and storing their values both walk one table.
struct Option
{
  const char* name;
  int EWS_Params::*member;
};
}

// Returns -1 when the parameter set cannot be created or a value is not a usable number. Unknown
// options are logged and skipped, and when an option is repeated its last value wins.
int EWS_Service::init(int argc, ACE_TCHAR* argv[])
{
  static const Option options[] = {
    { "send-timeout", &EWS_Params::send_timeout_ },    { "recv-timeout", &EWS_Params::recv_timeout_ },
    { "connect-timeout", &EWS_Params::conn_timeout_ }, { "connect-retry-times", &EWS_Params::conn_retry_times_ },
    { "retry-times", &EWS_Params::retry_times_ },      { "retry-timeout", &EWS_Params::retry_timeout_ },
    { "batch-size", &EWS_Params::batch_size_ },        { "paging-size", &EWS_Params::paging_size_ },
  };

  EWS_Params* params = EWS_Params::instance();
  if (params == 0)
    {
      ACE_ERROR_RETURN((LM_ERROR, ACE_TEXT("Failed to create the EWS params: %m.\n")), -1);
    }

  // No short options, the first word is parsed like the others, ACE's own error report off.
  ACE_Get_Opt get_opt(argc, argv, ACE_TEXT(""), 0, 0, ACE_Get_Opt::PERMUTE_ARGS, 0);
  for (const Option& o : options)
    get_opt.long_option(ACE_TEXT(o.name), ACE_Get_Opt::ARG_REQUIRED);

  // Matches an option by its exact long name, the name get_opt reports for the option it has just
  // read.
  struct is_opt
  {
    const char* found;
    bool operator()(const Option& o) const { return std::strcmp(found, o.name) == 0; }
  };

  for (;;)
    {
      const int c = get_opt();
      if (c == -1)
        {
          // clang-format off
          ACE_DEBUG((LM_DEBUG,
                     ACE_TEXT("Exchange EWS params: --send-timeout = %d, --recv-timeout = %d, ")
                     ACE_TEXT("--connect-timeout = %d, --connect-retry-times = %d, --retry-times = %d, ")
                     ACE_TEXT("--retry-timeout = %d, --batch-size = %d, --paging-size = %d\n"),
                     params->send_timeout_, params->recv_timeout_, params->conn_timeout_,
                     params->conn_retry_times_, params->retry_times_, params->retry_timeout_,
                     params->batch_size_, params->paging_size_));
          // clang-format on
          return 0;
        }
      // With no short options, each registered long option comes back as 0; any other code means
      // an option get_opt could not place, which is logged and skipped.
      if (c != 0)
        {
          ACE_ERROR((LM_ERROR, ACE_TEXT("Unknown EWS option -%c.\n"), c));
          continue;
        }

      ACE_TCHAR* text = get_opt.opt_arg();
      const int value = natoi<int, char*>(text, 0, 0);
      const int err = ACE_OS::last_error();
      // The check reads the parse result together with the error code: the largest int with ERANGE
      // means the text overflowed, and 0 with EINVAL means it held no number.
      if (value == std::numeric_limits<int>::max() && err == ERANGE)
        {
          ACE_ERROR_RETURN((LM_ERROR, ACE_TEXT("Integer overflow number: %s.\n"), text), -1);
        }
      if (value == 0 && err == EINVAL)
        {
          ACE_ERROR_RETURN((LM_ERROR, ACE_TEXT("Invalid number: %s.\n"), text), -1);
        }

      const is_opt match = { get_opt.long_option() };
      bool stored = false;
      for (const Option& o : options)
        {
          if (match(o))
            {
              // Writes through the member pointer. For "--paging-size 500", the entry for
              // "paging-size" sets params->paging_size_ to 500.
              params->*o.member = value;
              stored = true;
              break;
            }
        }
      if (!stored)
        ACE_ERROR((LM_ERROR, ACE_TEXT("Unknown EWS option --%s.\n"), match.found));
    }
}

// After this, the next EWS_Params reader creates a fresh instance with the defaults, so values set
// by init are lost.
int EWS_Service::fini()
{
  EWS_Params::close_instance();
  return 0;
}

// The service configurator's factory convention: _make_<class> creates the service object and
// hands out the matching deleter.  Both are defined on one line so that the deleter's assertion
// names the line of the factory.
#define EWS_SERVICE_FACTORY_DEFINE()                                                         \
  void _gobble_EWS_Service(void* p)                                                          \
  {                                                                                          \
    ACE_Service_Object* _p = static_cast<ACE_Service_Object*>(p);                            \
    if (_p == 0)                                                                             \
      __ace_assert(__FILE__, __LINE__, ACE_TEXT("_p != 0"));                                 \
    else                                                                                     \
      delete _p;                                                                             \
  }                                                                                          \
  extern "C" ACE_Service_Object* _make_EWS_Service(ACE_Service_Object_Exterminator* gobbler) \
  {                                                                                          \
    if (gobbler != 0)                                                                        \
      *gobbler = (ACE_Service_Object_Exterminator)_gobble_EWS_Service;                       \
    return new EWS_Service;                                                                  \
  }

// Expands into the deleter _gobble_EWS_Service and the extern "C" factory _make_EWS_Service.
EWS_SERVICE_FACTORY_DEFINE()

#ifndef TESTS_SUPPORT_COMMON_SERVICE_OPTIONS_H
#define TESTS_SUPPORT_COMMON_SERVICE_OPTIONS_H

#include <string>
#include <vector>

#include "exchange/ews/ews_service.h"

namespace test_support
{
// Hands option words to EWS_Service::init, as the host's service configurator does, and returns
// its result.  For programs that link the library's static form.
inline int init_service(std::vector<std::string> words)
{
  std::vector<char*> argv;
  for (std::string& w : words)
    argv.push_back(&w[0]);
  argv.push_back(nullptr);
  EWS_Service service;
  return service.init(static_cast<int>(words.size()), argv.data());
}
}

#endif

#ifndef TESTS_EWS_SESSION_TEST_ACCESS_H
#define TESTS_EWS_SESSION_TEST_ACCESS_H

#include <functional>
#include <string>

#include "exchange/ews/ews_client.h"

// Reaches the private members of EWS_Client for the tests of this folder.
class EWS_Client_Test_Access
{
public:
  static const std::string& username(const EWS_Client& c) { return c.username_; }
  static const std::string& impersonated_mailbox(const EWS_Client& c) { return c.impersonated_mailbox_; }
  static const std::string& endpoint(const EWS_Client& c) { return c.soap_endpoint_; }
  static const std::string& token(const EWS_Client& c) { return c.token_; }
  static const std::string& mailbox(const EWS_Client& c) { return c.mailbox(); }

  static void set_headers(EWS_Client& c) { c.set_headers(); }
  static bool dump_proxy_fault(EWS_Client& c, const char* operation, std::string* fault)
  {
    return c.dump_proxy_fault(operation, fault);
  }

  static bool request_with_retry(EWS_Client& c, const char* operation, const std::function<int()>& attempt)
  {
    return c.request_with_retry(operation, attempt);
  }
  static bool send_request(EWS_Client& c, const char* operation, const std::function<int()>& attempt,
                           const std::function<const ewsmsg__ArrayOfResponseMessagesType*()>& messages,
                           ewsmsg__ResponseCodeType ignored_error, int expected_choice)
  {
    return c.send_request(operation, attempt, messages, ignored_error, expected_choice);
  }

  static bool check_response_messages(const EWS_Client& c, const char* operation,
                                      const ewsmsg__ArrayOfResponseMessagesType* messages,
                                      ewsmsg__ResponseCodeType ignored_error)
  {
    return c.check_response_messages(operation, messages, ignored_error);
  }

  static __ewstype__union_NonEmptyArrayOfBaseFolderIdsType* alloc_folder_id(EWS_Client& c,
                                                                            ewstype__DistinguishedFolderIdNameType id)
  {
    return c.alloc_folder_id(id);
  }
  static __ewstype__union_NonEmptyArrayOfBaseFolderIdsType* alloc_folder_id(EWS_Client& c, const std::string& id)
  {
    return c.alloc_folder_id(id);
  }
};

#endif

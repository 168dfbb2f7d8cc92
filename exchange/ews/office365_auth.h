#ifndef EXCHANGE_EWS_OFFICE365_AUTH_H
#define EXCHANGE_EWS_OFFICE365_AUTH_H

#include <cstdint>
#include <string>

#include <ace/Thread_Mutex.h>

#include "exchange/ews/ews_export.h"
#include "json_spirit/value.h"

// Seconds taken off every token's lifetime, so that a token is never sent just as it expires.
static const int64_t O365_TOKEN_RESERVED_SECONDS = 8;

// One Office 365 tenant's application credentials and endpoints.
struct EWS_EXPORT Office365_Auth_Entry
{
  std::string ms_login_endpoint;
  std::string ms_graph_endpoint;
  std::string ews_endpoint;
  std::string tenant_email;
  std::string tenant_id;
  std::string client_id;
  std::string client_secret;

  // Fills six members (all but tenant_email) from obj and deciphers the client secret.
  bool load(const json_spirit::Object& obj);
};

// Fetches the entry of the tenant with the given uuid from the upstream REST service.
EWS_EXPORT bool get_office365_auth_entry(const std::string& uuid, Office365_Auth_Entry& auth);

// Obtains an access token by the OAuth2 client-credentials grant.
EWS_EXPORT bool get_office365_token(const Office365_Auth_Entry& auth, const std::string& scope, std::string& token,
                                    int64_t& expires_in, std::string& err_message);

// "<scheme>://<host>/.default" for the resource at endpoint.
EWS_EXPORT std::string ews_default_scope(const std::string& endpoint);

// Hands out bearer tokens for one tenant, refreshing them under a lock shortly before they expire.
class EWS_EXPORT Office365_Auth
{
public:
  Office365_Auth(Office365_Auth_Entry auth, std::string scope);
  ~Office365_Auth();

  Office365_Auth(const Office365_Auth&) = delete;
  Office365_Auth& operator=(const Office365_Auth&) = delete;

  bool get_token(std::string& token);
  const Office365_Auth_Entry& get() const { return auth_; }

private:
  ACE_Thread_Mutex mutex_;
  Office365_Auth_Entry auth_;
  std::string scope_;
  std::string token_;
  int64_t expired_at_;
};

#endif

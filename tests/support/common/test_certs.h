#ifndef TESTS_SUPPORT_COMMON_TEST_CERTS_H
#define TESTS_SUPPORT_COMMON_TEST_CERTS_H

#include <string>

namespace test_support
{
// Certificates made at test time with the openssl command, once per process, in a fresh
// temporary folder.  PEM files; keys are unencrypted.
struct Test_Certs
{
  std::string dir;
  std::string ca_cert;      // the test CA
  std::string server_cert;  // localhost and 127.0.0.1, signed by the test CA
  std::string server_key;
  std::string wrong_host_cert;  // only "wrong-host.invalid", signed by the test CA
  std::string wrong_host_key;
  std::string other_ca_cert;   // a CA that nobody trusts
  std::string untrusted_cert;  // localhost and 127.0.0.1, signed by the other CA
  std::string untrusted_key;
};

// Makes the certificates on first use; aborts the test program when openssl fails.
const Test_Certs& test_certs();

// Makes OpenSSL's default verify paths (and so gSOAP's SOAP_SSL_DEFAULT) trust only the test CA,
// through SSL_CERT_FILE.  Call before any TLS context exists.
void trust_test_ca_for_openssl();
}

#endif

/*
 * Creates a throwaway certificate set for TLS tests by running the openssl command line tool. Two
 * self-signed CAs are made first, then three server certificates, each signed by one of them, all
 * in a fresh directory under /tmp. test_certs builds the set on first use and returns the same
 * paths afterwards. trust_test_ca_for_openssl points OpenSSL's default trust lookup at the test
 * CA. Any failing step aborts the process.
 */
#include "tests/support/common/test_certs.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace test_support
{
namespace
{
void run(const std::string& cmd)
{
  // Output is silenced, so only the exit status counts. Any nonzero status aborts the whole
  // program, because later tests could not run without the files.
  const std::string full = cmd + " >/dev/null 2>&1";
  if (std::system(full.c_str()) != 0)
    {
      std::fprintf(stderr, "test certificates: command failed: %s\n", cmd.c_str());
      std::abort();
    }
}

void write_file(const std::string& path, const std::string& text)
{
  std::ofstream out(path);
  out << text;
  // The stream is checked after writing, so a failure to open the file and a failure to write both
  // end in abort.
  if (!out)
    {
      std::fprintf(stderr, "test certificates: cannot write %s\n", path.c_str());
      std::abort();
    }
}

// Each key is a new P-256 EC key, and -nodes leaves it unencrypted. The string starts and ends
// with a space so it can be pasted between other arguments.
const std::string key_opts = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";

void make_ca(const std::string& dir, const std::string& name, const std::string& cn)
{
  // A self-signed CA valid for three days, marked critical CA:TRUE, and allowed to sign
  // certificates and CRLs.
  run(std::string(OPENSSL_EXECUTABLE) + " req -x509" + key_opts + "-keyout " + dir + "/" + name + ".key -out " + dir +
      "/" + name + ".pem -days 3 -subj '/CN=" + cn + "'" +
      " -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'");
}

void make_leaf(const std::string& dir, const std::string& name, const std::string& ca, const std::string& san)
{
  const std::string ext = dir + "/" + name + ".ext";
  // The extension file gives the leaf its subject alternative names and marks it as a non-CA
  // server certificate.
  write_file(ext, "subjectAltName=" + san +
                    "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\n");
  // A new key and a signing request whose CN is the file name.
  run(std::string(OPENSSL_EXECUTABLE) + " req" + key_opts + "-keyout " + dir + "/" + name + ".key -out " + dir + "/" +
      name + ".csr -subj '/CN=" + name + "'");
  // The request is signed by the CA called ca, valid for two days. -CAcreateserial writes a serial
  // file next to that CA on first use.
  run(std::string(OPENSSL_EXECUTABLE) + " x509 -req -in " + dir + "/" + name + ".csr -CA " + dir + "/" + ca +
      ".pem -CAkey " + dir + "/" + ca + ".key -CAcreateserial -out " + dir + "/" + name + ".pem -days 2 -extfile " +
      ext);
}

Test_Certs make()
{
  // mkdtemp replaces the six X characters in place, giving a new private directory each time the
  // program runs.
  char tmpl[] = "/tmp/ews-test-certs-XXXXXX";
  if (mkdtemp(tmpl) == nullptr)
    {
      std::perror("mkdtemp");
      std::abort();
    }
  const std::string dir = tmpl;
  make_ca(dir, "ca", "EWS Test CA");
  make_ca(dir, "other-ca", "Untrusted Test CA");
  // The leaves come after the CAs because each leaf names a CA key and certificate that must
  // already exist.
  make_leaf(dir, "server", "ca", "DNS:localhost,IP:127.0.0.1");
  make_leaf(dir, "wrong-host", "ca", "DNS:wrong-host.invalid");
  make_leaf(dir, "untrusted", "other-ca", "DNS:localhost,IP:127.0.0.1");

  Test_Certs c;
  c.dir = dir;
  c.ca_cert = dir + "/ca.pem";
  c.server_cert = dir + "/server.pem";
  c.server_key = dir + "/server.key";
  c.wrong_host_cert = dir + "/wrong-host.pem";
  c.wrong_host_key = dir + "/wrong-host.key";
  c.other_ca_cert = dir + "/other-ca.pem";
  c.untrusted_cert = dir + "/untrusted.pem";
  c.untrusted_key = dir + "/untrusted.key";
  return c;
}
}

const Test_Certs& test_certs()
{
  // A function-local static is initialised once, even when several threads call at the same time,
  // so the openssl commands run once per process.
  static const Test_Certs certs = make();
  return certs;
}

void trust_test_ca_for_openssl()
{
  // Overwrite is set to 1, so any earlier value of these variables is replaced.
  setenv("SSL_CERT_FILE", test_certs().ca_cert.c_str(), 1);
  setenv("SSL_CERT_DIR", test_certs().dir.c_str(), 1);
}
}

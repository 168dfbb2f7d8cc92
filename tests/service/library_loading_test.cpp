// Loads the built libews.so the way a host does.  This program links nothing of the library, so
// every symbol the library needs must resolve at dlopen time and only the library's own copy of
// the parameter set exists.
#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <ace/Service_Config.h>
#include <ace/Service_Object.h>
#include <gtest/gtest.h>

#include "tests/support/common/log_capture.h"

namespace
{
// Checks the built EWS library the way a host process meets it: opened with dlopen, looked up with
// dlsym, listed with nm, and loaded and removed through ACE's service configurator. Each test
// takes its own reference through Dl_Handle. That keeps the library mapped for as long as function
// pointers taken from it are called, and dlclose runs on every exit path, including a failed
// ASSERT. The export test compares nm's demangled output against an allow list. The last test
// checks that once its own handle is closed, no reference to the library remains.
const char* const lib_path = EWS_LIBRARY_PATH;

// Owns one dlopen reference. h is null when dlopen failed, and dlerror() then holds the reason,
// which is why each test prints it right after checking h.
struct Dl_Handle
{
  void* h;
  explicit Dl_Handle(int flags) : h(dlopen(lib_path, flags)) {}
  // dlclose drops only this object's reference; the library is unmapped only when no other
  // reference to it remains.
  ~Dl_Handle()
  {
    if (h != nullptr)
      dlclose(h);
  }
};

// The ACE service factory signature: it returns the new service object and writes a deleter
// through the pointer it is given.
typedef ACE_Service_Object* (*Factory)(ACE_Service_Object_Exterminator*);
// The parameter readers are static, take no arguments and return int, so a plain function pointer
// can call them.
typedef int (*Reader)();

TEST(LibraryLoading, DlopenResolvesEverySymbolAndFindsTheFactory)
{
  // RTLD_NOW makes dlopen resolve every undefined symbol up front, so a missing dependency fails
  // here rather than at first call. RTLD_LOCAL keeps the library's symbols out of the global
  // lookup scope.
  Dl_Handle lib(RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib.h, nullptr) << dlerror();
  // The factory is found under its plain, unmangled name.
  Factory make = reinterpret_cast<Factory>(dlsym(lib.h, "_make_EWS_Service"));
  ASSERT_NE(make, nullptr) << dlerror();

  // The factory stores the deleter here, and calling it frees the object with the library's own
  // code.
  ACE_Service_Object_Exterminator gobbler = nullptr;
  ACE_Service_Object* so = make(&gobbler);
  ASSERT_NE(so, nullptr);
  ASSERT_NE(gobbler, nullptr);
  gobbler(so);

  // Internal pieces stay inside.
  EXPECT_EQ(dlsym(lib.h, "_gobble_EWS_Service"), nullptr);
  // The deleter must be absent both under its plain name and as a mangled C++ function taking
  // void*; EWS_Params_fini must be absent as well.
  EXPECT_EQ(dlsym(lib.h, "_Z19_gobble_EWS_ServicePv"), nullptr);
  EXPECT_EQ(dlsym(lib.h, "EWS_Params_fini"), nullptr);
}

// Runs cmd through the shell and returns its standard output, one entry per line, with trailing CR
// and LF removed. If popen fails, the result is empty, which the caller's ASSERT_FALSE reports.
// The unique_ptr's pclose closes the pipe on every return.
std::vector<std::string> run_lines(const std::string& cmd)
{
  std::vector<std::string> out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p)
    return out;
  char buf[4096];
  while (fgets(buf, sizeof buf, p.get()) != nullptr)
    {
      std::string s(buf);
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
      out.push_back(s);
    }
  return out;
}

// Compares the first prefix.size() characters of s. If s is shorter than the prefix, they differ,
// so the result is false.
bool starts_with(const std::string& s, const std::string& prefix)
{
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The exported interface, the factory and the gSOAP runtime's callbacks; nothing else.
bool allowed(const std::string& name)
{
  // Names are matched against nm -C output. Demangled C++ functions therefore carry their
  // parameter list, as in "soap_getheader(soap*)", while unmangled names such as soap_getelement
  // appear bare.
  static const std::set<std::string> exact = {
    "_make_EWS_Service",
    "namespaces",
    "soap_getelement",
    "soap_putelement",
    "soap_markelement",
    "soap_dupelement",
    "soap_delelement",
    "soap_getheader(soap*)",
    "soap_putheader(soap*)",
    "soap_serializeheader(soap*)",
    "soap_getfault(soap*)",
    "soap_putfault(soap*)",
    "soap_serializefault(soap*)",
    "soap_faultcode(soap*)",
    "soap_faultsubcode(soap*)",
    "soap_faultstring(soap*)",
    "soap_faultdetail(soap*)",
    "soap_fault_subcode(soap*)",
    "soap_fault_string(soap*)",
    "soap_fault_detail(soap*)",
  };
  // A class prefix admits every member, so "EWS_Params::" matches "EWS_Params::batch_size()". A
  // function prefix ends in "(", so it admits every overload of that name but no longer name that
  // merely starts the same way.
  static const char* const prefixes[] = {
    "EWS_Params::",           "EWS_Client::",
    "EWS_Folder::",           "EWS_Item::",
    "EWS_Export_Request::",   "EWS_Folder_Creation_Request::",
    "EWS_b64_Data::",         "Office365_Auth::",
    "Office365_Auth_Entry::", "get_office365_auth_entry(",
    "get_office365_token(",   "ews_default_scope(",
    "dump_ews_folders(",      "load_ews_folders(",
  };
  if (exact.count(name) != 0)
    return true;
  for (const char* p : prefixes)
    if (starts_with(name, p))
      return true;
  return false;
}

TEST(LibraryLoading, ExportsOnlyTheInterfaceAndTheSoapCallbacks)
{
  // -D reads the dynamic symbol table that dlsym searches. --defined-only drops the symbols the
  // library imports. -C demangles, so the lists above can use readable names.
  const std::vector<std::string> lines = run_lines(std::string("nm -D --defined-only -C ") + lib_path);
  ASSERT_FALSE(lines.empty()) << "nm printed nothing for " << lib_path;
  std::set<std::string> names;
  std::ostringstream unexpected;
  for (const std::string& l : lines)
    {
      // "<address> <type> <name>"
      std::istringstream in(l);
      // A demangled name can contain spaces, such as "unsigned int", so only the address and the
      // type letter are read as words, and the name is taken with getline.
      std::string addr, type;
      in >> addr >> type;
      std::string name;
      std::getline(in, name);
      // getline keeps the one space that followed the type letter; only that space is removed.
      if (!name.empty() && name[0] == ' ')
        name.erase(0, 1);
      // A line without a name is skipped.
      if (name.empty())
        continue;
      names.insert(name);
      if (!allowed(name))
        unexpected << "  " << type << " " << name << "\n";
    }
  // All disallowed names are gathered first, so one failure lists every unexpected export at once.
  EXPECT_TRUE(unexpected.str().empty()) << "unexpected exported symbols:\n" << unexpected.str();
  // Being allowed does not make a name present, so one name from each group must actually be
  // exported, including the reader looked up by the configurator test.
  for (const char* needed : { "_make_EWS_Service", "namespaces", "soap_getelement", "soap_putheader(soap*)",
                              "soap_fault_detail(soap*)", "EWS_Params::batch_size()" })
    EXPECT_EQ(names.count(needed), 1u) << needed << " is not exported";
}

TEST(LibraryLoading, ServiceConfiguratorLoadsConfiguresAndRemovesTheService)
{
  // Keep our own reference so the parameter readers stay reachable while ACE loads and unloads
  // the service.
  Dl_Handle lib(RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib.h, nullptr) << dlerror();
  // dlsym needs the mangled names of the static readers EWS_Params::batch_size() and
  // paging_size().
  Reader batch_size = reinterpret_cast<Reader>(dlsym(lib.h, "_ZN10EWS_Params10batch_sizeEv"));
  Reader paging_size = reinterpret_cast<Reader>(dlsym(lib.h, "_ZN10EWS_Params11paging_sizeEv"));
  ASSERT_NE(batch_size, nullptr);
  ASSERT_NE(paging_size, nullptr);

  test_support::Log_Capture log;
  // The directive gives the service name, its type, the library path with the factory to call, and
  // the quoted option words that the service's init receives.
  const std::string load = std::string("dynamic EWS_Service Service_Object * ") + lib_path +
                           ":_make_EWS_Service() \"--batch-size 10 --paging-size 20\"";
  ASSERT_EQ(ACE_Service_Config::process_directive(load.c_str()), 0) << log.dump();
  // Only batch and paging sizes are given; the other six parameters show their defaults.
  EXPECT_TRUE(log.contains(LM_DEBUG, "Exchange EWS params: --send-timeout = 60, --recv-timeout = 60, "
                                     "--connect-timeout = 30, --connect-retry-times = 3, --retry-times = 3, "
                                     "--retry-timeout = 30, --batch-size = 10, --paging-size = 20\n"))
    << log.dump();
  EXPECT_EQ(batch_size(), 10);
  EXPECT_EQ(paging_size(), 20);

  ASSERT_EQ(ACE_Service_Config::process_directive("remove EWS_Service"), 0) << log.dump();
  // fini destroyed the set: a reader now builds a fresh one with the defaults.
  EXPECT_EQ(batch_size(), 50);
  EXPECT_EQ(paging_size(), 1000);
}

TEST(LibraryLoading, ServiceWithBadOptionFailsToStart)
{
  Dl_Handle lib(RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib.h, nullptr) << dlerror();
  test_support::Log_Capture log;
  const std::string load =
    std::string("dynamic EWS_Bad Service_Object * ") + lib_path + ":_make_EWS_Service() \"--retry-times x\"";
  // A value that is not a number makes the service's init fail, so process_directive returns
  // non-zero.
  EXPECT_NE(ACE_Service_Config::process_directive(load.c_str()), 0);
  EXPECT_TRUE(log.contains(LM_ERROR, "Invalid number: x.\n")) << log.dump();
  ACE_Service_Config::process_directive("remove EWS_Bad");
}

TEST(LibraryLoading, LibraryIsUnloadedWhenTheLastReferenceGoes)
{
  {
    // This inner scope ends the handle's life, so its dlclose runs before the RTLD_NOLOAD probe
    // below.
    Dl_Handle lib(RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib.h, nullptr) << dlerror();
    Reader batch_size = reinterpret_cast<Reader>(dlsym(lib.h, "_ZN10EWS_Params10batch_sizeEv"));
    ASSERT_NE(batch_size, nullptr);
    EXPECT_EQ(batch_size(), 50);  // creates a set that the unload function must free
  }
  // With RTLD_NOLOAD, dlopen returns a handle only if the library is still loaded, and that handle
  // adds a reference, dropped at once. A null result means the last dlclose unloaded it.
  void* again = dlopen(lib_path, RTLD_NOW | RTLD_NOLOAD);
  if (again != nullptr)
    dlclose(again);
  EXPECT_EQ(again, nullptr);
}
}

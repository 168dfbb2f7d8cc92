#ifndef TESTS_EWS_ITEMS_ITEMS_FIXTURE_H
#define TESTS_EWS_ITEMS_ITEMS_FIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/ews/ews_client.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/ews_server/ews_test_server.h"

namespace items_test
{
extern const char* const USER;
extern const char* const PASSWORD;

// A client talking to a fresh test server, with quick time-outs and the sleep seam recording
// the waits instead of sleeping.  Tuning values go back to their defaults afterwards.
class Items_Test : public ::testing::Test
{
protected:
  void SetUp() override;
  void TearDown() override;

  // The FindItem windows (Offset, MaxEntriesReturned or -1) that the server saw, in order.
  std::vector<std::pair<int, int> > find_item_windows() const;

  test_support::Log_Capture log;
  std::unique_ptr<test_support::Ews_Test_Server> server;
  std::unique_ptr<EWS_Client> client;
  std::vector<unsigned int> sleeps;
};

// ---- replies of our own, for the cases the mailbox never produces ----------------------------

// <t:{element}> with an ItemId (left out when id is empty; ChangeKey left out when empty) and a
// Subject.
std::string item_xml(const std::string& element, const std::string& id, const std::string& change_key,
                     const std::string& subject);
// A successful FindItemResponseMessage whose RootFolder holds Items with the given item elements.
std::string find_item_message(const std::string& items_xml);
// A successful ExportItemsResponseMessage with ItemId and Data (each left out on request).
std::string export_message(const std::string& id, const std::string& change_key, const std::string& data,
                           bool with_item_id = true, bool with_data = true);
// A successful UploadItemsResponseMessage naming a new item.
std::string upload_message(const std::string& id);

std::string bytes(const EWS_b64_Data& data);

// True when the log holds `line` at `level`: the exact line when it ends with a newline, else a
// line containing it.  Emergency lines end with a stack trace, so for them any `line` is a part.
bool logged(const test_support::Log_Capture& log, ACE_Log_Priority level, const std::string& line);
}

#endif

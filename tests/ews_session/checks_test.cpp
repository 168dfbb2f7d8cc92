// The reply checks: every response message judged by its class and code, with the one code that
// the operation tolerates, and the kind check of the shared sending road.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "soapH.h"

#include "exchange/ews/ews_client.h"
#include "exchange/ews/ews_params.h"
#include "tests/ews_session/test_access.h"
#include "tests/support/common/log_capture.h"

using test_support::Log_Capture;
// The tests call the client's private reply checks through this access class:
// check_response_messages judges an array of messages, and send_request runs a whole send.
typedef EWS_Client_Test_Access Access;

namespace
{
// As a code, -1 means the sequence gets no ResponseCode at all. The table's expected lines show
// that an absent code is printed as "ResponseCode = -1".
const int ABSENT = -1;
// A null text means the sequence gets no MessageText. The failure line then shows NO_MESSAGE_TEXT
// in its place.
const char* const NO_TEXT = nullptr;
// This is the second line of every failure report that has a sequence. It repeats the user, the
// impersonated mailbox and the endpoint given to init in SetUp. Failures without a sequence end
// after the class and leave this line out.
const char IDENTITY[] = "\nusername = owner@example.com, impersonation = shared@example.com, endpoint = "
                        "http://127.0.0.1:9/EWS/Exchange.asmx\n";

// A response message and the pieces it points to.
struct Message
{
  // Every Message carries the FindFolder kind, because entry() tags it that way.
  ewsmsg__FindFolderResponseMessageType message;
  __ewsmsg__ResponseMessageType_sequence sequence;
  // The code is pointed to only when a case supplies one. Until then NoError is just a
  // placeholder.
  ewsmsg__ResponseCodeType code = ewsmsg__ResponseCodeType__NoError;
  // The text is kept here so that the MessageText pointer stays valid for as long as the Message
  // lives.
  std::string text;

  // When with_sequence is false, the message is left with only its class. Code and text are then
  // ignored, which is how the "without sequence" cases are built.
  Message(int response_class, bool with_sequence, int response_code, const char* message_text)
  {
    message.ResponseClass = static_cast<ewstype__ResponseClassType>(response_class);
    if (!with_sequence)
      return;
    message.__ResponseMessageType_sequence = &sequence;
    if (response_code != ABSENT)
      {
        code = static_cast<ewsmsg__ResponseCodeType>(response_code);
        sequence.ResponseCode = &code;
      }
    if (message_text != NO_TEXT)
      {
        text = message_text;
        sequence.MessageText = &text;
      }
  }
  // The message points into this object's own sequence, code and text. A copy would still point at
  // the original's members, so copying is forbidden.
  Message(const Message&) = delete;

  // This returns a union entry tagged FindFolderResponseMessage that points at this message. The
  // entry is usable only while the Message outlives the array holding it.
  __ewsmsg__union_ArrayOfResponseMessagesType entry()
  {
    __ewsmsg__union_ArrayOfResponseMessagesType e;
    e.__union_ArrayOfResponseMessagesType =
      SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_FindFolderResponseMessage;
    e.union_ArrayOfResponseMessagesType.FindFolderResponseMessage = &message;
    return e;
  }
};

// Each test starts from a client that has been initialised with an impersonated mailbox, so
// IDENTITY's impersonation field is filled in.
class Reply_Checks : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(client.init("http://127.0.0.1:9/EWS/Exchange.asmx", "owner@example.com", secure_string("pw"), nullptr,
                            "shared@example.com"));
  }
  void TearDown() override { EWS_Params::close_instance(); }

  // This wraps the one message in a fresh array and runs the check. ignored is the single response
  // code the operation tolerates.
  bool check(const char* operation, Message& m, ewsmsg__ResponseCodeType ignored)
  {
    ewsmsg__ArrayOfResponseMessagesType messages;
    messages.__union_ArrayOfResponseMessagesType.push_back(m.entry());
    return Access::check_response_messages(client, operation, &messages, ignored);
  }

  EWS_Client client;
};

struct Check_Case
{
  const char* name;
  const char* operation;
  ewsmsg__ResponseCodeType ignored;
  int response_class;  // 0 Success, 1 Warning, 2 Error
  bool with_sequence;
  int code;          // ABSENT: no ResponseCode
  const char* text;  // NO_TEXT: no MessageText
  bool result;
  std::string line;  // the one error line, or empty for none
};

const ewsmsg__ResponseCodeType NO_ERROR = ewsmsg__ResponseCodeType__NoError;
const ewsmsg__ResponseCodeType FOLDER_EXISTS = ewsmsg__ResponseCodeType__ErrorFolderExists;
}

// The table shows the rules. Success passes with no sequence, with no code, or with the tolerated
// code. Warning fails just like Error. Error passes only with the tolerated code, so NoError
// passes under NO_ERROR but fails under FOLDER_EXISTS. A failing Success line omits the
// ResponseClass part. Code 98 passes wherever ErrorFolderExists is tolerated.
TEST_F(Reply_Checks, ClassAndCodeTable)
{
  const Check_Case cases[] = {
    { "success without sequence", "FindFolder", NO_ERROR, 0, false, ABSENT, NO_TEXT, true, "" },
    { "success without code", "FindFolder", NO_ERROR, 0, true, ABSENT, "fine", true, "" },
    { "success with NoError", "FindItem", NO_ERROR, 0, true, 0, NO_TEXT, true, "" },
    { "success with a tolerated code", "CreateFolder", FOLDER_EXISTS, 0, true, 98, NO_TEXT, true, "" },
    { "success with another code", "FindFolder", NO_ERROR, 0, true, 98, "exists", false,
      std::string("EWS 'FindFolder' failed: ResponseCode = 98, exists") + IDENTITY },
    { "success with another code, no text", "ExportItems", NO_ERROR, 0, true, 314, NO_TEXT, false,
      std::string("EWS 'ExportItems' failed: ResponseCode = 314, NO_MESSAGE_TEXT") + IDENTITY },
    { "warning fails like an error", "FindItem", NO_ERROR, 1, true, 314, "busy", false,
      std::string("EWS 'FindItem' failed: ResponseClass = 1, ResponseCode = 314, busy") + IDENTITY },
    { "error with the tolerated code", "CreateFolder", FOLDER_EXISTS, 2, true, 98, "exists", true, "" },
    { "error with ErrorFolderExists elsewhere", "UploadItems", NO_ERROR, 2, true, 98, "exists", false,
      std::string("EWS 'UploadItems' failed: ResponseClass = 2, ResponseCode = 98, exists") + IDENTITY },
    { "error with NoError passes", "ExportItems", NO_ERROR, 2, true, 0, "odd", true, "" },
    { "error with NoError under CreateFolder", "CreateFolder", FOLDER_EXISTS, 2, true, 0, "odd", false,
      std::string("EWS 'CreateFolder' failed: ResponseClass = 2, ResponseCode = 0, odd") + IDENTITY },
    { "error without sequence", "FindFolder", NO_ERROR, 2, false, ABSENT, NO_TEXT, false,
      "EWS 'FindFolder' failed: ResponseClass = 2\n" },
    { "warning without sequence", "CreateFolder", FOLDER_EXISTS, 1, false, ABSENT, NO_TEXT, false,
      "EWS 'CreateFolder' failed: ResponseClass = 1\n" },
    { "error without code", "FindFolder", NO_ERROR, 2, true, ABSENT, "what", false,
      std::string("EWS 'FindFolder' failed: ResponseClass = 2, ResponseCode = -1, what") + IDENTITY },
    { "error without text", "FindFolder", NO_ERROR, 2, true, 2, NO_TEXT, false,
      std::string("EWS 'FindFolder' failed: ResponseClass = 2, ResponseCode = 2, NO_MESSAGE_TEXT") + IDENTITY },
  };
  // Each case gets its own capture and message, so lines and pointers never carry over between
  // cases.
  for (const Check_Case& c : cases)
    {
      SCOPED_TRACE(c.name);
      Log_Capture log;
      Message m(c.response_class, c.with_sequence, c.code, c.text);
      EXPECT_EQ(check(c.operation, m, c.ignored), c.result);
      // An empty expected line means nothing was logged at any level, not just no errors.
      if (c.line.empty())
        EXPECT_TRUE(log.lines().empty()) << log.dump();
      else
        EXPECT_EQ(log.texts(LM_ERROR), std::vector<std::string>{ c.line }) << log.dump();
      // When a line is expected, the error line must also be the only line logged at any level.
      EXPECT_EQ(log.lines().size(), c.line.empty() ? 0u : 1u) << log.dump();
    }
}

// A null array, an empty array and a nil entry each take a different outcome. Only the empty array
// passes.
TEST_F(Reply_Checks, AbsentEmptyAndNilMessages)
{
  {
    Log_Capture log;
    // A missing array fails with the plural "ResponseMessages" wording.
    EXPECT_FALSE(Access::check_response_messages(client, "FindItem", nullptr, NO_ERROR));
    EXPECT_EQ(log.texts(LM_ERROR), std::vector<std::string>{ "EWS 'FindItem' returns empty ResponseMessages.\n" });
  }
  {
    Log_Capture log;
    ewsmsg__ArrayOfResponseMessagesType empty;
    // An empty array has no message that can fail, so it passes silently.
    EXPECT_TRUE(Access::check_response_messages(client, "FindItem", &empty, NO_ERROR));
    EXPECT_TRUE(log.lines().empty()) << log.dump();
  }
  {
    // A message that the server sent as nil.
    Log_Capture log;
    ewsmsg__ArrayOfResponseMessagesType messages;
    // The tag names a kind but the pointer is null, as a nil element would parse. This is reported
    // with the singular "ResponseMessage" wording.
    __ewsmsg__union_ArrayOfResponseMessagesType nil;
    nil.__union_ArrayOfResponseMessagesType =
      SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_ExportItemsResponseMessage;
    nil.union_ArrayOfResponseMessagesType.ExportItemsResponseMessage = nullptr;
    messages.__union_ArrayOfResponseMessagesType.push_back(nil);
    EXPECT_FALSE(Access::check_response_messages(client, "ExportItems", &messages, NO_ERROR));
    EXPECT_EQ(log.texts(LM_ERROR), std::vector<std::string>{ "EWS 'ExportItems' returns empty ResponseMessage.\n" });
  }
}

// second_bad would fail with a Warning line of its own. Only first_bad's line appears, so the walk
// stops at the first failing message. The passing message before it adds nothing.
TEST_F(Reply_Checks, FirstFailingMessageEndsTheWalk)
{
  Log_Capture log;
  Message ok(0, true, 0, NO_TEXT);
  Message first_bad(2, false, ABSENT, NO_TEXT);
  Message second_bad(1, true, 314, "busy");
  ewsmsg__ArrayOfResponseMessagesType messages;
  messages.__union_ArrayOfResponseMessagesType = { ok.entry(), first_bad.entry(), second_bad.entry() };
  EXPECT_FALSE(Access::check_response_messages(client, "FindFolder", &messages, NO_ERROR));
  EXPECT_EQ(log.texts(LM_ERROR), std::vector<std::string>{ "EWS 'FindFolder' failed: ResponseClass = 2\n" });
}

TEST_F(Reply_Checks, MessagesOfEveryKindAreReadThroughTheirCommonPart)
{
  // The same failing message under kinds whose classes differ: each is judged alike.
  ewsmsg__ResponseCodeType code = ewsmsg__ResponseCodeType__ErrorServerBusy;
  __ewsmsg__ResponseMessageType_sequence sequence;
  sequence.ResponseCode = &code;

  ewsmsg__FolderInfoResponseMessageType create_folder;
  ewsmsg__UploadItemsResponseMessageType upload;
  ewsmsg__ExportItemsResponseMessageType exported;
  ewsmsg__FindItemResponseMessageType find_item;
  // All four kinds convert to the common ewsmsg__ResponseMessageType pointer. The loop sets class
  // and sequence through that base part only.
  ewsmsg__ResponseMessageType* all[] = { &create_folder, &upload, &exported, &find_item };
  for (ewsmsg__ResponseMessageType* m : all)
    {
      m->ResponseClass = ewstype__ResponseClassType__Error;
      m->__ResponseMessageType_sequence = &sequence;
    }
  // Each entry carries a different union tag, but all of them point at messages with the same
  // failing content.
  __ewsmsg__union_ArrayOfResponseMessagesType entries[4];
  entries[0].__union_ArrayOfResponseMessagesType =
    SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_CreateFolderResponseMessage;
  entries[0].union_ArrayOfResponseMessagesType.CreateFolderResponseMessage = &create_folder;
  entries[1].__union_ArrayOfResponseMessagesType =
    SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_UploadItemsResponseMessage;
  entries[1].union_ArrayOfResponseMessagesType.UploadItemsResponseMessage = &upload;
  entries[2].__union_ArrayOfResponseMessagesType =
    SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_ExportItemsResponseMessage;
  entries[2].union_ArrayOfResponseMessagesType.ExportItemsResponseMessage = &exported;
  entries[3].__union_ArrayOfResponseMessagesType =
    SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_FindItemResponseMessage;
  entries[3].union_ArrayOfResponseMessagesType.FindItemResponseMessage = &find_item;
  for (const __ewsmsg__union_ArrayOfResponseMessagesType& e : entries)
    {
      Log_Capture log;
      ewsmsg__ArrayOfResponseMessagesType messages;
      messages.__union_ArrayOfResponseMessagesType.push_back(e);
      // The operation name is the same for every entry. Only the tag changes, and the expected
      // line is identical each time, with ErrorServerBusy printed as 314.
      EXPECT_FALSE(Access::check_response_messages(client, "FindItem", &messages, NO_ERROR));
      EXPECT_EQ(log.texts(LM_ERROR),
                std::vector<std::string>{ std::string("EWS 'FindItem' failed: ResponseClass = 2, ResponseCode = 314, "
                                                      "NO_MESSAGE_TEXT") +
                                          IDENTITY });
    }
}

TEST_F(Reply_Checks, SharedRoadChecksTheKindOfEveryMessage)
{
  Message first(0, true, 0, NO_TEXT);
  ewsmsg__FolderInfoResponseMessageType other_kind;
  other_kind.ResponseClass = ewstype__ResponseClassType__Success;
  ewsmsg__ArrayOfResponseMessagesType messages;
  messages.__union_ArrayOfResponseMessagesType.push_back(first.entry());
  __ewsmsg__union_ArrayOfResponseMessagesType second;
  second.__union_ArrayOfResponseMessagesType =
    SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_CreateFolderResponseMessage;
  second.union_ArrayOfResponseMessagesType.CreateFolderResponseMessage = &other_kind;
  messages.__union_ArrayOfResponseMessagesType.push_back(second);

  // The attempt stands in for the send and counts its calls. Returning 0 reports success, since 0
  // is SOAP_OK in gSOAP.
  int attempts = 0;
  const auto attempt = [&]() {
    ++attempts;
    return 0;
  };
  {
    Log_Capture log;
    // Both messages pass the checks. The second is tagged CreateFolder, printed as kind 8, where
    // FindFolder, kind 10, is expected, so the kind check fails the road after a single attempt.
    EXPECT_FALSE(Access::send_request(
      client, "FindFolder", attempt, [&]() { return &messages; }, NO_ERROR,
      SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_FindFolderResponseMessage));
    EXPECT_EQ(log.texts(LM_ERROR),
              std::vector<std::string>{ "EWS 'FindFolder' returns unexpected ResponseMessage kind 8, expect 10.\n" });
    EXPECT_EQ(attempts, 1);
  }
  {
    // Only the expected kind: the road succeeds.
    Log_Capture log;
    // Removing the CreateFolder entry leaves only the expected kind.
    messages.__union_ArrayOfResponseMessagesType.pop_back();
    EXPECT_TRUE(Access::send_request(
      client, "FindFolder", attempt, [&]() { return &messages; }, NO_ERROR,
      SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_FindFolderResponseMessage));
    EXPECT_TRUE(log.lines().empty()) << log.dump();
  }
  {
    // A reply without its response element.
    Log_Capture log;
    // An accessor that yields no array is reported with the same line as a null array given to the
    // checks.
    EXPECT_FALSE(Access::send_request(
      client, "UploadItems", attempt, []() { return nullptr; }, NO_ERROR,
      SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_UploadItemsResponseMessage));
    EXPECT_EQ(log.texts(LM_ERROR), std::vector<std::string>{ "EWS 'UploadItems' returns empty ResponseMessages.\n" });
  }
  {
    // A failing message is reported by the checks before its kind is looked at.
    Log_Capture log;
    // bad is tagged FindFolder while CreateFolder is expected. The line still comes from the class
    // check, not the kind check, which shows the checks run before the kind is compared.
    Message bad(2, false, ABSENT, NO_TEXT);
    ewsmsg__ArrayOfResponseMessagesType one;
    one.__union_ArrayOfResponseMessagesType.push_back(bad.entry());
    EXPECT_FALSE(Access::send_request(
      client, "CreateFolder", attempt, [&]() { return &one; }, FOLDER_EXISTS,
      SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_CreateFolderResponseMessage));
    EXPECT_EQ(log.texts(LM_ERROR), std::vector<std::string>{ "EWS 'CreateFolder' failed: ResponseClass = 2\n" });
  }
}

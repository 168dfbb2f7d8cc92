// Folder listing and folder creation against the EWS test server: the requests on the wire, the
// records returned, and what the caller holds after each failure.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "soapH.h"

#include "exchange/ews/ews_client.h"
#include "tests/ews_session/session_fixture.h"
#include "tests/ews_session/test_access.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/ews_server/ews_test_server.h"

using session_test::contains;
using session_test::element;
using session_test::start_tag;
using test_support::Ews_Reply;
using test_support::Ews_Test_Server;
using test_support::Log_Capture;
using test_support::ews_response;
using test_support::ews_response_message;
typedef EWS_Client_Test_Access Access;

namespace
{
// This user name also shows up in the trace lines and in the identity part of failure reports.
const char USER[] = "owner@example.com";

class Folders : public session_test::Session_Test
{
protected:
  // The base fixture's setup runs first. The client is then initialised without impersonation, so
  // failure reports show "impersonation = ," with nothing between.
  void SetUp() override
  {
    session_test::Session_Test::SetUp();
    ASSERT_TRUE(client.init(server.endpoint(), USER, secure_string("pw"), nullptr, nullptr));
    // The inbox id is the test server's own. The assertion stops the test before any case could
    // run against an empty parent id.
    inbox = server.distinguished_folder_id("inbox");
    ASSERT_FALSE(inbox.empty());
  }

  // This returns the recorded requests of one operation in the order they were sent, so index 0 is
  // the first call since the last clear.
  std::vector<test_support::Ews_Recorded_Request> sent(const std::string& operation) const
  {
    return server.requests_of(operation);
  }

  Ews_Test_Server server;
  EWS_Client client;
  std::string inbox;
};

// One folder of a FindFolder or CreateFolder reply.
std::string folder_xml(const std::string& element, const std::string& id, const std::string& name,
                       const std::string& extra = "")
{
  // An empty id leaves out the FolderId element, which builds the cases with a missing FolderId.
  // Otherwise the change key is "ck-" followed by the id. extra is placed after DisplayName,
  // inside the folder element.
  std::string xml = "<t:" + element + ">";
  if (!id.empty())
    xml += "<t:FolderId Id=\"" + id + "\" ChangeKey=\"ck-" + id + "\"/>";
  xml += "<t:DisplayName>" + name + "</t:DisplayName>" + extra + "</t:" + element + ">";
  return xml;
}

std::string find_folder_message(const std::string& folders_xml)
{
  // TotalItemsInView is fixed at 2 whatever the number of folders inside.
  return ews_response_message("FindFolderResponseMessage", "Success", "NoError", "",
                              "<m:RootFolder TotalItemsInView=\"2\" IncludesLastItemInRange=\"true\"><t:Folders>" +
                                folders_xml + "</t:Folders></m:RootFolder>");
}

// When with_folders is false, the m:Folders element is dropped entirely. That is a different case
// from an empty Folders list, which is what an empty folders_inner gives.
std::string create_folder_message(const std::string& response_class, const std::string& code,
                                  const std::string& folders_inner, bool with_folders = true)
{
  return ews_response_message("CreateFolderResponseMessage", response_class, code, "",
                              with_folders ? "<m:Folders>" + folders_inner + "</m:Folders>" : "");
}

// This is the tolerated ErrorFolderExists code with an empty Folders list. The cases below show
// create_folder then answers by looking the folder up through FindFolder.
const std::string FOLDER_EXISTS_EMPTY =
  ews_response("CreateFolder", create_folder_message("Error", "ErrorFolderExists", ""));

std::vector<std::string> names_of(const EWS_Folders& folders)
{
  std::vector<std::string> names;
  for (const EWS_Folder& f : folders)
    names.push_back(f.display_name);
  return names;
}
}

// ---- listing ------------------------------------------------------------------------------------

TEST_F(Folders, EmptyParentListsTheRootsChildrenByDistinguishedName)
{
  // An empty parent becomes the msgfolderroot distinguished id with a shallow traversal and the
  // default shape. Because there is no impersonation there is no Mailbox, and because hidden
  // folders are not filtered there is no Restriction. There is no paging either.
  Log_Capture log;
  EWS_Folders folders;
  ASSERT_TRUE(client.list_folders("", folders, false)) << log.dump();

  const std::vector<test_support::Ews_Recorded_Request> requests = sent("FindFolder");
  ASSERT_EQ(requests.size(), 1u);
  const std::string body = requests[0].body;
  const std::string find = element(body, "ewsmsg:FindFolder");
  EXPECT_TRUE(contains(start_tag(find, "ewsmsg:FindFolder"), "Traversal=\"Shallow\"")) << find;
  EXPECT_TRUE(contains(find, "<ewsmsg:FolderShape><ewstype:BaseShape>Default</ewstype:BaseShape></ewsmsg:FolderShape>"))
    << find;
  EXPECT_TRUE(contains(
    find, "<ewsmsg:ParentFolderIds><ewstype:DistinguishedFolderId Id=\"msgfolderroot\"></ewstype:DistinguishedFolderId>"
          "</ewsmsg:ParentFolderIds>"))
    << find;
  EXPECT_FALSE(contains(find, "Mailbox")) << find;
  EXPECT_FALSE(contains(find, "Restriction")) << find;
  EXPECT_FALSE(contains(find, "PageFolderView")) << find;

  // The server's initial tree, converted record by record.
  const std::vector<test_support::Ews_Test_Folder> expected = server.child_folders(server.root_id());
  ASSERT_EQ(folders.size(), expected.size());
  for (size_t i = 0; i < folders.size(); ++i)
    {
      SCOPED_TRACE(expected[i].display_name);
      EXPECT_EQ(folders[i].id, expected[i].id);
      EXPECT_EQ(folders[i].change_key, expected[i].change_key);
      EXPECT_EQ(folders[i].display_name, expected[i].display_name);
      EXPECT_EQ(static_cast<int>(folders[i].type), expected[i].type);
      // Listing fills only the folder's own fields. Subfolders and items stay empty.
      EXPECT_TRUE(folders[i].subfolders.empty());
      EXPECT_TRUE(folders[i].items.empty());
    }
  EXPECT_EQ(log.texts(LM_TRACE), std::vector<std::string>{ "Listing folders of mailbox 'owner@example.com'.\n" });
  EXPECT_EQ(log.count(LM_ERROR), 0u) << log.dump();
}

TEST_F(Folders, FolderIdParentAndCountsFromTheServer)
{
  // The counts come from the server's reply, not from the caller. Three messages give items_count
  // 3, and one child folder gives subfolders_count 1.
  const std::string projects = server.add_folder(inbox, "Projects");
  server.add_folder(projects, "2023");
  server.add_messages(projects, 3);

  EWS_Folders folders;
  ASSERT_TRUE(client.list_folders(inbox, folders, false));
  const std::string find = element(sent("FindFolder").at(0).body, "ewsmsg:FindFolder");
  EXPECT_TRUE(contains(find, "<ewsmsg:ParentFolderIds><ewstype:FolderId Id=\"" + inbox +
                               "\"></ewstype:FolderId></ewsmsg:ParentFolderIds>"))
    << find;
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].id, projects);
  EXPECT_EQ(folders[0].display_name, "Projects");
  EXPECT_EQ(folders[0].items_count, 3);
  EXPECT_EQ(folders[0].subfolders_count, 1);
}

// The third argument of add_folder is the folder type, and the fourth makes the folder hidden.
TEST_F(Folders, HiddenFoldersAreLeftOutOnlyOnRequest)
{
  server.add_folder(inbox, "Visible");
  server.add_folder(inbox, "Hidden", 1, true);
  server.add_folder(inbox, "Also visible", 2);

  EWS_Folders all;
  ASSERT_TRUE(client.list_folders(inbox, all, false));
  EXPECT_EQ(names_of(all), (std::vector<std::string>{ "Visible", "Hidden", "Also visible" }));
  EXPECT_FALSE(contains(sent("FindFolder").at(0).body, "Restriction"));

  EWS_Folders visible;
  ASSERT_TRUE(client.list_folders(inbox, visible, true));
  EXPECT_EQ(names_of(visible), (std::vector<std::string>{ "Visible", "Also visible" }));
  // Filtering adds a restriction that keeps only folders whose Boolean extended property with this
  // tag equals false. The first listing sent none.
  EXPECT_TRUE(contains(
    element(sent("FindFolder").at(1).body, "ewsmsg:FindFolder"),
    "<ewsmsg:Restriction><ewstype:IsEqualTo>"
    "<ewstype:ExtendedFieldURI PropertyTag=\"4340\" PropertyType=\"Boolean\"></ewstype:ExtendedFieldURI>"
    "<ewstype:FieldURIOrConstant><ewstype:Constant Value=\"false\"></ewstype:Constant></ewstype:FieldURIOrConstant>"
    "</ewstype:IsEqualTo></ewsmsg:Restriction>"))
    << sent("FindFolder").at(1).body;
}

TEST_F(Folders, ListingAppendsAfterWhatTheCallerHolds)
{
  server.add_folder(inbox, "a");
  server.add_folder(inbox, "b", 3);
  server.add_folder(inbox, "c", 5);
  // The two folders already held stay in front, and the listing appends after them. Types 3 and 5
  // come back as contacts and tasks.
  EWS_Folders folders(2);
  folders[0].display_name = "mine 1";
  folders[1].display_name = "mine 2";
  ASSERT_TRUE(client.list_folders(inbox, folders, true));
  EXPECT_EQ(names_of(folders), (std::vector<std::string>{ "mine 1", "mine 2", "a", "b", "c" }));
  EXPECT_EQ(folders[3].type, EWS_FOLDER_TYPE_CONTACTS);
  EXPECT_EQ(folders[4].type, EWS_FOLDER_TYPE_TASKS);
}

namespace
{
// infos counts the "RootFolder/Folders missed" lines, and emergencies counts lines at
// LM_EMERGENCY.
struct Reply_Case
{
  const char* name;
  std::string body;
  bool result;
  std::vector<std::string> appended;  // display names appended after the caller's one folder
  std::vector<std::string> errors;
  size_t infos;
  size_t emergencies;
};
}

TEST_F(Folders, ListingRepliesAndTheirFailures)
{
  // no_root is a message with no RootFolder. no_folders has a RootFolder without Folders, and an
  // empty code string as well. Each of them logs one info line and still passes.
  const std::string no_root = ews_response_message("FindFolderResponseMessage", "Success", "NoError");
  const std::string no_folders =
    ews_response_message("FindFolderResponseMessage", "Success", "", "", "<m:RootFolder TotalItemsInView=\"0\"/>");
  // A folder without an id is appended before the listing fails, and the folders after it are not,
  // so "three" never arrives. A nil folder is appended with an empty name and also logs an
  // emergency line. In the error case the code ErrorFolderNotFound is printed as 93.
  const Reply_Case cases[] = {
    { "empty ResponseMessages", ews_response("FindFolder", ""), true, {}, {}, 0, 0 },
    { "messages without RootFolder or Folders", ews_response("FindFolder", no_root + no_folders), true, {}, {}, 2, 0 },
    { "folders of two messages",
      ews_response("FindFolder", find_folder_message(folder_xml("Folder", "f1", "one")) + no_root +
                                   find_folder_message(folder_xml("TasksFolder", "f2", "two"))),
      true,
      { "one", "two" },
      {},
      1,
      0 },
    { "second folder without FolderId",
      ews_response("FindFolder",
                   find_folder_message(folder_xml("Folder", "f1", "one") + folder_xml("CalendarFolder", "", "no id") +
                                       folder_xml("Folder", "f3", "three"))),
      false,
      { "one", "no id" },
      { "EWS 'FindFolder' response FolderId missing.\n" },
      0,
      0 },
    { "folder sent as nil",
      ews_response("FindFolder",
                   find_folder_message("<t:Folder xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                       "xsi:nil=\"true\"/>")),
      false,
      { "" },
      { "EWS 'FindFolder' response FolderId missing.\n" },
      0,
      1 },
    { "error message",
      ews_response("FindFolder", ews_response_message("FindFolderResponseMessage", "Error", "ErrorFolderNotFound",
                                                      "The folder does not exist.")),
      false,
      {},
      { "EWS 'FindFolder' failed: ResponseClass = 2, ResponseCode = 93, The folder does not exist.\n"
        "username = owner@example.com, impersonation = , endpoint = " +
        server.endpoint() + "\n" },
      0,
      0 },
    { "message of another kind",
      ews_response("FindFolder", create_folder_message("Success", "NoError", folder_xml("Folder", "f1", "one"))),
      false,
      {},
      { "EWS 'FindFolder' returns unexpected ResponseMessage kind 8, expect 10.\n" },
      0,
      0 },
    { "response without ResponseMessages",
      ews_response("FindFolder", "", false),
      false,
      {},
      { "EWS 'FindFolder' returns empty ResponseMessages.\n" },
      0,
      0 },
    { "body without the response element",
      test_support::ews_soap_envelope(""),
      false,
      {},
      { "EWS 'FindFolder' returns empty ResponseMessages.\n" },
      0,
      0 },
  };
  for (const Reply_Case& c : cases)
    {
      SCOPED_TRACE(c.name);
      // Only the next reply is replaced by this raw 200 body.
      server.script(Ews_Reply::raw(200, c.body));
      Log_Capture log;
      // The caller's one folder must remain first whatever the outcome. Anything appended before a
      // failure stays in the vector.
      EWS_Folders folders(1);
      folders[0].display_name = "caller's";
      EXPECT_EQ(client.list_folders(inbox, folders, false), c.result) << log.dump();

      std::vector<std::string> expected{ "caller's" };
      expected.insert(expected.end(), c.appended.begin(), c.appended.end());
      EXPECT_EQ(names_of(folders), expected);
      EXPECT_EQ(log.texts(LM_ERROR), c.errors) << log.dump();
      EXPECT_EQ(log.count(LM_INFO), c.infos) << log.dump();
      // Each info line is the same "missed" notice, one per message that lacks RootFolder or
      // Folders.
      for (const std::string& info : log.texts(LM_INFO))
        EXPECT_EQ(info, "EWS 'FindFolder' response RootFolder/Folders missed.\n");
      EXPECT_EQ(log.count(LM_EMERGENCY), c.emergencies) << log.dump();
    }
}

// ---- creation -----------------------------------------------------------------------------------

namespace
{
struct Kind_Case
{
  EWS_Folder_Type type;
  const char* element;
};
}

TEST_F(Folders, CreationSendsTheFolderOfTheRequestedKindAndTakesItsId)
{
  // This covers the five supported kinds and the element each is sent as. Kinds outside this list
  // are tested below.
  const Kind_Case kinds[] = {
    { EWS_FOLDER_TYPE_FOLDER, "ewstype:Folder" },           { EWS_FOLDER_TYPE_CALENDAR, "ewstype:CalendarFolder" },
    { EWS_FOLDER_TYPE_CONTACTS, "ewstype:ContactsFolder" }, { EWS_FOLDER_TYPE_SEARCH, "ewstype:SearchFolder" },
    { EWS_FOLDER_TYPE_TASKS, "ewstype:TasksFolder" },
  };
  for (const Kind_Case& k : kinds)
    {
      SCOPED_TRACE(k.element);
      server.clear_requests();
      Log_Capture log;
      EWS_Folder_Creation_Request request;
      request.display_name = std::string("New ") + k.element;
      request.type = k.type;
      // The stale id must be replaced by the id the server assigned, which the server.folder
      // lookup then confirms.
      request.id = "stale id";
      ASSERT_TRUE(client.create_folder(ewstype__DistinguishedFolderIdNameType__inbox, request)) << log.dump();

      ASSERT_EQ(server.request_count(), 1u);
      const test_support::Ews_Recorded_Request r = server.requests()[0];
      EXPECT_EQ(r.operation, "CreateFolder");
      // The SOAP action is the messages namespace followed by "/CreateFolder".
      EXPECT_EQ(r.soap_action, std::string(test_support::EWS_MESSAGES_NS) + "/CreateFolder");
      const std::string create = element(r.body, "ewsmsg:CreateFolder");
      EXPECT_TRUE(contains(
        create, "<ewsmsg:ParentFolderId><ewstype:DistinguishedFolderId Id=\"inbox\"></ewstype:DistinguishedFolderId>"
                "</ewsmsg:ParentFolderId>"))
        << create;
      EXPECT_TRUE(contains(create, "<ewsmsg:Folders><" + std::string(k.element) + "><ewstype:DisplayName>" +
                                     request.display_name + "</ewstype:DisplayName></" + k.element +
                                     "></ewsmsg:Folders>"))
        << create;

      const std::optional<test_support::Ews_Test_Folder> created = server.folder(request.id);
      ASSERT_TRUE(created.has_value()) << request.id;
      EXPECT_EQ(created->parent_id, inbox);
      EXPECT_EQ(created->display_name, request.display_name);
      EXPECT_EQ(created->type, static_cast<int>(k.type));
      EXPECT_EQ(log.texts(LM_TRACE), std::vector<std::string>{ "Creating folder for mailbox 'owner@example.com'.\n" });
    }
}

TEST_F(Folders, CreationUnderAFolderIdOrTheDefaultParent)
{
  // When the parent folder id is not empty, the request uses it and ignores the drafts default.
  EWS_Folder_Creation_Request under_id;
  under_id.display_name = "By id";
  ASSERT_TRUE(client.create_folder(inbox, under_id, ewstype__DistinguishedFolderIdNameType__drafts));
  EXPECT_TRUE(contains(sent("CreateFolder").at(0).body, "<ewsmsg:ParentFolderId><ewstype:FolderId Id=\"" + inbox +
                                                          "\"></ewstype:FolderId></ewsmsg:ParentFolderId>"));
  EXPECT_EQ(server.folder(under_id.id)->parent_id, inbox);

  // An empty id is the distinguished form with the default parent, on the wire and in the lookup.
  EWS_Folder_Creation_Request by_default, by_name;
  // The two calls differ only in their form: an empty id with the drafts default, and drafts named
  // directly. The scripted ErrorFolderExists answer makes the second call find the folder the
  // first one created, by its name.
  by_default.display_name = by_name.display_name = "Same";
  server.clear_requests();
  ASSERT_TRUE(client.create_folder("", by_default, ewstype__DistinguishedFolderIdNameType__drafts));
  server.script(Ews_Reply::raw(200, FOLDER_EXISTS_EMPTY));
  ASSERT_TRUE(client.create_folder(ewstype__DistinguishedFolderIdNameType__drafts, by_name));
  const std::vector<test_support::Ews_Recorded_Request> creates = sent("CreateFolder");
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(element(creates[0].body, "ewsmsg:CreateFolder"), element(creates[1].body, "ewsmsg:CreateFolder"));
  EXPECT_EQ(by_name.id, by_default.id);
  EXPECT_EQ(server.folder(by_default.id)->parent_id, server.distinguished_folder_id("drafts"));

  // With an empty id, the lookup after ErrorFolderExists also asks under the distinguished default
  // parent, not under a folder id.
  server.clear_requests();
  server.script(Ews_Reply::raw(200, FOLDER_EXISTS_EMPTY));
  EWS_Folder_Creation_Request again;
  again.display_name = "Same";
  ASSERT_TRUE(client.create_folder("", again, ewstype__DistinguishedFolderIdNameType__drafts));
  EXPECT_EQ(again.id, by_default.id);
  const std::string find = element(sent("FindFolder").at(0).body, "ewsmsg:FindFolder");
  EXPECT_TRUE(contains(find, "<ewstype:DistinguishedFolderId Id=\"drafts\"></ewstype:DistinguishedFolderId>")) << find;
}

TEST_F(Folders, UnsupportedKindIsRefusedBeforeSending)
{
  // Types 0 and 6 are just outside the supported range of 1 to 5. Each gets a fresh client so
  // nothing is sent, and no earlier call has touched its context.
  for (unsigned int type : { 0u, 6u })
    {
      SCOPED_TRACE(type);
      EWS_Client fresh;
      ASSERT_TRUE(fresh.init(server.endpoint(), USER, secure_string("pw"), nullptr, nullptr));
      Log_Capture log;
      EWS_Folder_Creation_Request request;
      request.display_name = "Odd";
      request.type = static_cast<EWS_Folder_Type>(type);
      request.id = "kept";
      EXPECT_FALSE(fresh.create_folder(inbox, request, EWS_Client::DEFAULT_ROOT_FOLDER_ID));
      EXPECT_EQ(log.texts(LM_ERROR), std::vector<std::string>{ "EWS 'CreateFolder' failed, unsupported folder type " +
                                                               std::to_string(type) + "\n" });
      // A refused request leaves the caller's id as it was.
      EXPECT_EQ(request.id, "kept");
      EXPECT_EQ(server.request_count(), 0u);
      // The authentication was set up all the same.
      ASSERT_NE(fresh.proxy()->soap->userid, nullptr);
      EXPECT_STREQ(fresh.proxy()->soap->userid, USER);
    }
}

TEST_F(Folders, ExistingFolderIsFoundByItsExactVisibleName)
{
  // The names differ only in case or by a trailing blank, and one folder is hidden. The two
  // identical "Archive" folders test which one wins, and the unnamed folder of type 1 is matched
  // by the empty name.
  server.add_folder(inbox, "Archive ");
  server.add_folder(inbox, "archive");
  const std::string hidden = server.add_folder(inbox, "Hidden archive", 1, true);
  const std::string first = server.add_folder(inbox, "Archive");
  server.add_folder(inbox, "Archive");
  server.add_folder(inbox, "", 1);

  struct Lookup_Case
  {
    const char* name;
    std::string display_name;
    bool result;
    bool found_first;
  };
  // Matching is exact and counts bytes: "ARCHIVE" matches none of the three spellings. The hidden
  // folder is never returned because the lookup carries the hidden-folder restriction.
  const Lookup_Case cases[] = {
    { "first exact match", "Archive", true, true },
    { "differs in case or a trailing blank only", "ARCHIVE", false, false },
    { "hidden folder", "Hidden archive", false, false },
    { "empty name matches the unnamed child", "", true, false },
  };
  for (const Lookup_Case& c : cases)
    {
      SCOPED_TRACE(c.name);
      server.clear_requests();
      // Only the CreateFolder reply is scripted. The FindFolder lookup after it is answered from
      // the server's real tree.
      server.script(Ews_Reply::raw(200, FOLDER_EXISTS_EMPTY));
      Log_Capture log;
      EWS_Folder_Creation_Request request;
      request.display_name = c.display_name;
      request.id = "stale";
      EXPECT_EQ(client.create_folder(inbox, request, EWS_Client::DEFAULT_ROOT_FOLDER_ID), c.result) << log.dump();

      ASSERT_EQ(sent("CreateFolder").size(), 1u);
      // An empty display name is sent as a self-closing element.
      const std::string name_element = c.display_name.empty()
                                         ? std::string("<ewstype:DisplayName/>")
                                         : "<ewstype:DisplayName>" + c.display_name + "</ewstype:DisplayName>";
      EXPECT_TRUE(contains(sent("CreateFolder")[0].body, name_element)) << sent("CreateFolder")[0].body;
      const std::vector<test_support::Ews_Recorded_Request> finds = sent("FindFolder");
      ASSERT_EQ(finds.size(), 1u);
      const std::string find = element(finds[0].body, "ewsmsg:FindFolder");
      EXPECT_TRUE(contains(find, "<ewstype:FolderId Id=\"" + inbox + "\"></ewstype:FolderId>")) << find;
      EXPECT_TRUE(contains(find, "PropertyTag=\"4340\"")) << find;
      if (c.result)
        {
          EXPECT_EQ(log.count(LM_ERROR), 0u) << log.dump();
          if (c.found_first)
            EXPECT_EQ(request.id, first);
          else
            EXPECT_EQ(server.folder(request.id)->display_name, c.display_name);
        }
      else
        {
          // When the lookup fails, the id is cleared rather than left stale.
          EXPECT_EQ(request.id, "");
          EXPECT_NE(request.id, hidden);
          EXPECT_EQ(log.texts(LM_ERROR),
                    std::vector<std::string>{ "Failed to create EWS folder '" + c.display_name + "'.\n" });
        }
    }
}

namespace
{
// finds is the number of FindFolder lookups expected after the one CreateFolder.
struct Create_Failure_Case
{
  const char* name;
  std::vector<Ews_Reply> replies;
  bool result;
  std::string id_after;  // "stale" when untouched, "" when cleared
  std::vector<std::string> errors;
  size_t finds;
};
}

TEST_F(Folders, CreationRepliesAndTheirFailures)
{
  // "Reports" already exists, so any lookup for that name returns this id.
  const std::string existing = server.add_folder(inbox, "Reports");
  const std::string identity =
    "\nusername = owner@example.com, impersonation = , endpoint = " + server.endpoint() + "\n";
  const std::string created = create_folder_message("Success", "NoError", folder_xml("Folder", "new-id", "Reports"));
  // A missing Folders list with the tolerated code fails without a lookup. A folder without an id
  // triggers the lookup and takes the existing id. Anything other than exactly one message counts
  // as an invalid array. ErrorAccessDenied is printed as code 1. A lookup that finds nothing, or
  // that fails, clears the id.
  const Create_Failure_Case cases[] = {
    { "tolerated code without Folders",
      { Ews_Reply::raw(200,
                       ews_response("CreateFolder", create_folder_message("Error", "ErrorFolderExists", "", false))) },
      false,
      "stale",
      { "EWS 'CreateFolder' response Folders missed\n" },
      0 },
    { "success with the new id",
      { Ews_Reply::raw(200, ews_response("CreateFolder", created)) },
      true,
      "new-id",
      {},
      0 },
    { "success whose folder has no FolderId",
      { Ews_Reply::raw(200, ews_response("CreateFolder",
                                         create_folder_message("Success", "", folder_xml("Folder", "", "Reports")))) },
      true,
      existing,
      {},
      1 },
    { "empty ResponseMessages",
      { Ews_Reply::raw(200, ews_response("CreateFolder", "")) },
      false,
      "stale",
      { "EWS 'CreateFolder' invalid response ResponseMessages.\n" },
      0 },
    { "two messages",
      { Ews_Reply::raw(200, ews_response("CreateFolder", created + created)) },
      false,
      "stale",
      { "EWS 'CreateFolder' invalid response ResponseMessages.\n" },
      0 },
    { "another error code",
      { Ews_Reply::raw(200,
                       ews_response("CreateFolder", ews_response_message("CreateFolderResponseMessage", "Error",
                                                                         "ErrorAccessDenied", "Access is denied."))) },
      false,
      "stale",
      { "EWS 'CreateFolder' failed: ResponseClass = 2, ResponseCode = 1, Access is denied." + identity },
      0 },
    { "message of another kind",
      { Ews_Reply::raw(200, ews_response("CreateFolder", find_folder_message(folder_xml("Folder", "x", "Reports")))) },
      false,
      "stale",
      { "EWS 'CreateFolder' returns unexpected ResponseMessage kind 10, expect 8.\n" },
      0 },
    { "response without ResponseMessages",
      { Ews_Reply::raw(200, ews_response("CreateFolder", "", false)) },
      false,
      "stale",
      { "EWS 'CreateFolder' returns empty ResponseMessages.\n" },
      0 },
    { "lookup finds no such child",
      { Ews_Reply::raw(200, ews_response("CreateFolder", create_folder_message("Success", "NoError", ""))),
        Ews_Reply::normal() },
      false,
      "",
      { "Failed to create EWS folder 'Missing'.\n" },
      1 },
    { "lookup fails",
      { Ews_Reply::raw(200, FOLDER_EXISTS_EMPTY), Ews_Reply::internal_error() },
      false,
      "",
      { "", "Failed to request EWS to 'FindFolder' after retrying 3 times.\n",
        "Failed to check if EWS folder 'Reports' exists.\n" },
      1 },
    { "request fails",
      { Ews_Reply::http_401() },
      false,
      "stale",
      { "", "Failed to request EWS to 'CreateFolder' after retrying 3 times.\n" },
      0 },
  };
  for (const Create_Failure_Case& c : cases)
    {
      SCOPED_TRACE(c.name);
      server.clear_requests();
      // Clearing the script keeps replies that the previous case never used from answering this
      // one.
      server.clear_script();
      server.script(c.replies);
      Log_Capture log;
      EWS_Folder_Creation_Request request;
      // Only this case asks for a name the server lacks, so its lookup comes back empty.
      request.display_name = std::string(c.name) == "lookup finds no such child" ? "Missing" : "Reports";
      request.id = "stale";
      EXPECT_EQ(client.create_folder(inbox, request, EWS_Client::DEFAULT_ROOT_FOLDER_ID), c.result) << log.dump();
      EXPECT_EQ(request.id, c.id_after);
      EXPECT_EQ(sent("CreateFolder").size(), 1u);
      EXPECT_EQ(sent("FindFolder").size(), c.finds);

      // An empty expected line stands for the fault report of a failed attempt.
      const std::vector<std::string> errors = log.texts(LM_ERROR);
      ASSERT_EQ(errors.size(), c.errors.size()) << log.dump();
      for (size_t i = 0; i < errors.size(); ++i)
        {
          // The fault report of an attempt varies, so only its "EWS '" prefix is checked. An rfind
          // at position 0 tests whether the line starts with that prefix.
          if (c.errors[i].empty())
            EXPECT_EQ(errors[i].rfind("EWS '", 0), 0u) << errors[i];
          else
            EXPECT_EQ(errors[i], c.errors[i]);
        }
    }
}

// The SOAP client's listing by index, its reading of replies and the external-address request,
// against the scriptable fake router on loopback: tables a real router cannot be made to hold
// (gaps, repeats, missing fields, never ending) and replies that are not what they should be.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "router/soap_client.h"
#include "router/soap_exchange.h"
#include "tests/router/soap_fake_router.h"

namespace {

// Captures what the process writes to its standard output while it lives. GoogleTest writes
// there too: when the test has failed, what was captured is written out again, failures included.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    std::snprintf(path_, sizeof path_, "/tmp/soap_listing_stdout_XXXXXX");
    const int fd = mkstemp(path_);
    saved_ = dup(1);
    dup2(fd, 1);
    close(fd);
  }
  ~StdoutCapture() {
    Restore();
    unlink(path_);
  }
  std::string Text() {
    Restore();
    return Read();
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
    if (::testing::Test::HasFailure()) {
      std::printf("[captured standard output]\n%s[end of captured output]\n", Read().c_str());
      std::fflush(stdout);
    }
  }
  std::string Read() const {
    std::string text;
    if (FILE* f = std::fopen(path_, "rb")) {
      char buf[65536];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      std::fclose(f);
    }
    return text;
  }
  char path_[64];
  int saved_ = -1;
};

struct Entry {
  const char* port;
  const char* protocol;
  const char* client;
  const char* description;
};

std::string entry_reply(const Entry& e) {
  return soap_fake_entry(e.port, e.protocol, e.port, e.client, e.description);
}

// A router whose table holds `replies`, index by index, and that answers every index past it as
// a router does: an error status.
SoapFakeRouter::Script table(std::vector<std::string> replies) {
  return [replies = std::move(replies)](const SoapFakeRequest& request) {
    const size_t i = static_cast<size_t>(request.index);
    return soap_fake_now(request.index >= 0 && i < replies.size() ? replies[i]
                                                                  : soap_fake_past_table());
  };
}

RouterPortMapping mapping(const Entry& e) {
  return RouterPortMapping{e.description, e.protocol, e.port, e.client, e.port};
}

const Entry kWeb = {"5001", "TCP", "10.77.0.2", "lab web"};
const Entry kVoiceTcp = {"5002", "TCP", "10.77.0.2", "lab voice"};
const Entry kVoiceUdp = {"5002", "UDP", "10.77.0.2", "lab voice"};
const Entry kGame = {"5003", "UDP", "10.77.0.7", "lab game"};

class SoapListingTest : public ::testing::Test {
 protected:
  void Aim(const SoapFakeRouter& fake) {
    ASSERT_TRUE(fake.ready());
    client.control_url = fake.control_url();
    client.control_url_text = client.control_url;
    client.service_type = kSoapFakeServiceType;
    client.connect_attempts = 3;
  }
  UpnpSoapClient client;
};

TEST_F(SoapListingTest, ListsTheTableInIndexOrderUntilTheRouterAnswersWithAnError) {
  SoapFakeRouter fake(table({entry_reply(kWeb), entry_reply(kVoiceTcp), entry_reply(kGame)}));
  Aim(fake);
  StdoutCapture out;
  EXPECT_TRUE(client.get_port_mappings());
  const std::string printed = out.Text();
  EXPECT_EQ(client.entries,
            (std::vector<RouterPortMapping>{mapping(kWeb), mapping(kVoiceTcp), mapping(kGame)}));
  EXPECT_EQ(client.display_lines,
            (std::vector<std::string>{"5001/TCP[lab web]-->10.77.0.2:5001\r\n",
                                      "5002/TCP[lab voice]-->10.77.0.2:5002\r\n",
                                      "5003/UDP[lab game]-->10.77.0.7:5003\r\n"}));
  EXPECT_EQ(printed,
            "mapping[0]:5001/TCP[lab web]-->10.77.0.2:5001\r\n\n"
            "mapping[1]:5002/TCP[lab voice]-->10.77.0.2:5002\r\n\n"
            "mapping[2]:5003/UDP[lab game]-->10.77.0.7:5003\r\n\n");
  EXPECT_EQ(client.state, SOAP_STATE_FAILED);
  EXPECT_EQ(client.last_error, "Totally 3 mapping entries.\n");
  EXPECT_EQ(client.mapping_info, soap_fake_past_table());  // the reply that ended the listing
  EXPECT_EQ(fake.connection_count(), 4u);                  // one connection per index
  EXPECT_EQ(client.sock, -1);
}

TEST_F(SoapListingTest, AskingForOneIndexSendsItsRequestByteForByte) {
  SoapFakeRouter fake(table({entry_reply(kWeb)}));
  Aim(fake);
  StdoutCapture out;
  ASSERT_TRUE(client.get_port_mappings());
  const std::string envelope =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
      "<s:Body>\r\n"
      "<u:GetGenericPortMappingEntry "
      "xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">\r\n"
      "<NewPortMappingIndex>1</NewPortMappingIndex><NewRemoteHost></NewRemoteHost>\r\n"
      "<NewExternalPort></NewExternalPort>\r\n"
      "<NewProtocol></NewProtocol>\r\n"
      "<NewInternalPort></NewInternalPort>\r\n"
      "<NewInternalClient></NewInternalClient>\r\n"
      "<NewEnabled>1</NewEnabled>\r\n"
      "<NewPortMappingDescription></NewPortMappingDescription>\r\n"
      "<NewLeaseDuration></NewLeaseDuration>\r\n"
      "</u:GetGenericPortMappingEntry>\r\n"
      "</s:Body>\r\n"
      "</s:Envelope>\r\n";
  const std::vector<SoapFakeRequest> requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].raw,
            "POST /ctl/IPConn HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(fake.port()) +
                "\r\nSOAPACTION:\"urn:schemas-upnp-org:service:WANIPConnection:1"
                "#GetGenericPortMappingEntry\"\r\nCONTENT-TYPE: text/xml ; "
                "charset=\"utf-8\"\r\nContent-Length: " +
                std::to_string(envelope.size()) + " \r\n\r\n" + envelope);
}

TEST_F(SoapListingTest, AnEmptyTableGivesNoEntriesAndNoOutput) {
  SoapFakeRouter fake(table({}));
  Aim(fake);
  StdoutCapture out;
  EXPECT_TRUE(client.get_port_mappings());
  EXPECT_EQ(out.Text(), "");
  EXPECT_TRUE(client.entries.empty());
  EXPECT_EQ(client.last_error, "Totally 0 mapping entries.\n");
}

TEST_F(SoapListingTest, AGapInTheTableEndsTheListing) {
  SoapFakeRouter fake(table(
      {entry_reply(kWeb), entry_reply(kVoiceTcp), soap_fake_past_table(), entry_reply(kGame)}));
  Aim(fake);
  StdoutCapture out;
  EXPECT_TRUE(client.get_port_mappings());
  EXPECT_EQ(client.entries, (std::vector<RouterPortMapping>{mapping(kWeb), mapping(kVoiceTcp)}));
  EXPECT_EQ(client.last_error, "Totally 2 mapping entries.\n");
}

// A router that answers past its table with a copy of its last entry: the copy ends the listing
// and is not added; state and last_error stay as the connect left them.
TEST_F(SoapListingTest, ACopyOfTheLastEntryEndsTheListing) {
  SoapFakeRouter fake([](const SoapFakeRequest& request) {
    return soap_fake_now(entry_reply(request.index == 0 ? kWeb : kVoiceTcp));
  });
  Aim(fake);
  client.last_error = "left as it was";
  StdoutCapture out;
  EXPECT_TRUE(client.get_port_mappings());
  EXPECT_EQ(client.entries, (std::vector<RouterPortMapping>{mapping(kWeb), mapping(kVoiceTcp)}));
  EXPECT_EQ(client.display_lines.size(), 3u);  // the copy was read, then refused
  EXPECT_EQ(client.state, SOAP_STATE_CONNECTED);
  EXPECT_EQ(client.last_error, "left as it was");
  EXPECT_EQ(fake.connection_count(), 3u);
}

// Neighbours that share a description (one name for the TCP and the UDP mapping of a port, or
// no name at all) are two mappings: both are listed, and so is every later entry.
TEST_F(SoapListingTest, NeighboursThatShareADescriptionAreBothListed) {
  const Entry unnamed_a = {"6001", "TCP", "10.77.0.2", ""};
  const Entry unnamed_b = {"6002", "TCP", "10.77.0.2", ""};
  SoapFakeRouter fake(table({entry_reply(kVoiceTcp), entry_reply(kVoiceUdp), entry_reply(unnamed_a),
                             entry_reply(unnamed_b), entry_reply(kGame)}));
  Aim(fake);
  StdoutCapture out;
  EXPECT_TRUE(client.get_port_mappings());
  EXPECT_EQ(client.entries, (std::vector<RouterPortMapping>{mapping(kVoiceTcp), mapping(kVoiceUdp),
                                                            mapping(unnamed_a), mapping(unnamed_b),
                                                            mapping(kGame)}));
  EXPECT_EQ(client.last_error, "Totally 5 mapping entries.\n");
}

// A reply that lacks one of the five fields ends the listing at that index with the field's
// message; the entry is not added.
TEST_F(SoapListingTest, AMissingFieldEndsTheListingWithItsMessage) {
  const char* fields[] = {"NewExternalPort", "NewProtocol", "NewInternalPort", "NewInternalClient",
                          "NewPortMappingDescription"};
  for (const char* missing : fields) {
    std::vector<std::pair<std::string, std::string>> present;
    const std::pair<std::string, std::string> all[] = {{"NewRemoteHost", ""},
                                                       {"NewExternalPort", "5003"},
                                                       {"NewProtocol", "UDP"},
                                                       {"NewInternalPort", "5003"},
                                                       {"NewInternalClient", "10.77.0.7"},
                                                       {"NewEnabled", "1"},
                                                       {"NewPortMappingDescription", "lab game"}};
    for (const auto& field : all) {
      if (field.first != missing) present.push_back(field);
    }
    SoapFakeRouter fake(
        table({entry_reply(kWeb),
               soap_fake_http("200 OK", soap_fake_envelope(soap_fake_response(
                                            "GetGenericPortMappingEntry", present)))}));
    Aim(fake);
    StdoutCapture out;
    EXPECT_TRUE(client.get_port_mappings()) << missing;
    EXPECT_EQ(client.entries, std::vector<RouterPortMapping>{mapping(kWeb)}) << missing;
    EXPECT_EQ(client.state, SOAP_STATE_FAILED);
    EXPECT_EQ(client.last_error, std::string("Fail to get mapping info from response data.(NO \"") +
                                     missing + "\" node.)\n");
  }
}

// A 200 reply that holds no SOAP response ends the listing with true and the message of the
// first element the walk does not find; the whole reply, header lines included, is parsed.
TEST_F(SoapListingTest, AReplyThatIsNotTheResponseEndsTheListingWithTheMissingElement) {
  const std::string no = "Fail to get mapping info from response data.(NO \"";
  const std::string nesting_bomb = [] {
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "<a>";
    return text;
  }();
  const std::pair<std::string, std::string> cases[] = {
      {soap_fake_http("200 OK", "not XML at all"), no + "SOAP-ENV:Envelope\" node.)\n"},
      {soap_fake_http("200 OK", "<s:Envelope><a></b></s:Envelope>"),
       no + "SOAP-ENV:Envelope\" node.)\n"},  // does not parse
      {soap_fake_http("200 OK", "<s:Envelope>" + nesting_bomb),
       no + "SOAP-ENV:Envelope\" node.)\n"},
      {soap_fake_http("200 OK", "<s:Envelope><s:Header/></s:Envelope>"),
       no + "SOAP-ENV:Body\" node.)\n"},
      {soap_fake_http("200 OK", soap_fake_envelope("<u:Other/>")),
       no + "u:GetGenericPortMappingEntryResponse\" node.)\n"},
      {soap_fake_http(
           "200 OK", "<html><head><title>Router</title></head><body><h1>Log in</h1></body></html>"),
       no + "u:GetGenericPortMappingEntryResponse\" node.)\n"},
  };
  for (const auto& [reply, message] : cases) {
    SoapFakeRouter fake(table({entry_reply(kWeb), reply}));
    Aim(fake);
    StdoutCapture out;
    EXPECT_TRUE(client.get_port_mappings()) << reply.substr(0, 200);
    EXPECT_EQ(client.entries, std::vector<RouterPortMapping>{mapping(kWeb)});
    EXPECT_EQ(client.state, SOAP_STATE_FAILED);
    EXPECT_EQ(client.last_error, message) << reply.substr(0, 200);
  }
}

TEST_F(SoapListingTest, ElementsAreFoundUnderAnyPrefixAndInAnyLetterCase) {
  const std::string body =
      "<SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"x\"><SOAP-ENV:BODY><m:getgenericportmappingentryresponse>"
      "<NEWEXTERNALPORT>80</NEWEXTERNALPORT><p:NewProtocol>TCP</p:NewProtocol>"
      "<newinternalport>8080</newinternalport><NewInternalClient>10.77.0.9</NewInternalClient>"
      "<NewPortMappingDescription></NewPortMappingDescription>"
      "</m:getgenericportmappingentryresponse></SOAP-ENV:BODY></SOAP-ENV:Envelope>";
  SoapFakeRouter fake(table({soap_fake_http("200 OK", body)}));
  Aim(fake);
  StdoutCapture out;
  EXPECT_TRUE(client.get_port_mappings());
  EXPECT_EQ(
      client.entries,
      (std::vector<RouterPortMapping>{RouterPortMapping{"", "TCP", "80", "10.77.0.9", "8080"}}));
}

TEST_F(SoapListingTest, EscapedTextsComeBackAsWritten) {
  SoapFakeRouter fake(table({entry_reply({"5001", "TCP", "10.77.0.2", "a &amp; b &lt;c&gt;"})}));
  Aim(fake);
  StdoutCapture out;
  EXPECT_TRUE(client.get_port_mappings());
  ASSERT_EQ(client.entries.size(), 1u);
  EXPECT_EQ(client.entries[0].description, "a & b <c>");
}

// Untrusted input: a field far longer than any buffer is held whole, as text.
TEST_F(SoapListingTest, AnAbsurdlyLongFieldIsHeldWhole) {
  const std::string long_name(400000, 'n');
  SoapFakeRouter fake(table({entry_reply({"5001", "TCP", "10.77.0.2", long_name.c_str()})}));
  Aim(fake);
  StdoutCapture out;
  EXPECT_TRUE(client.get_port_mappings());
  ASSERT_EQ(client.entries.size(), 1u);
  EXPECT_EQ(client.entries[0].description, long_name);
}

// A router that never ends its reply and writes faster than the polls read: the polls run out,
// each having taken at most one buffer, and the listing ends there.
TEST_F(SoapListingTest, AReplyThatNeverEndsEndsTheListingAfterItsPolls) {
  SoapFakeRouter fake([](const SoapFakeRequest&) {
    SoapFakeReply reply;
    reply.pieces.push_back({0, "HTTP/1.1 200 OK\r\n\r\n<s:Envelope xmlns:s=\"x\"><s:Body>"});
    // Three times what ten polls can take, written as fast as the client lets it in.
    for (int i = 0; i < 30; ++i) reply.pieces.push_back({0, std::string(kSoapReceiveBytes, 'x')});
    return reply;
  });
  Aim(fake);
  StdoutCapture out;
  EXPECT_TRUE(client.get_port_mappings());
  EXPECT_TRUE(client.entries.empty());
  EXPECT_EQ(client.state, SOAP_STATE_FAILED);
  EXPECT_EQ(client.last_error,
            "Fail to get mapping info from response data.(NO "
            "\"u:GetGenericPortMappingEntryResponse\" node.)\n");
  EXPECT_LE(client.mapping_info.size(), size_t(10 * kSoapReceiveBytes));
}

TEST_F(SoapListingTest, AFailedConnectEndsTheListingWithFalseAndKeepsWhatWasRead) {
  SoapFakeRouter fake(table({entry_reply(kWeb), entry_reply(kVoiceTcp), entry_reply(kGame)}));
  fake.stop_listening_after(2);
  Aim(fake);
  client.connect_attempts = 1;
  StdoutCapture out;
  EXPECT_FALSE(client.get_port_mappings());
  EXPECT_EQ(client.entries, (std::vector<RouterPortMapping>{mapping(kWeb), mapping(kVoiceTcp)}));
  EXPECT_EQ(client.state, SOAP_STATE_FAILED);
  EXPECT_EQ(client.last_error,
            "Fail to connect to 127.0.0.1:" + std::to_string(fake.port()) + " (using TCP)\n");
}

TEST_F(SoapListingTest, EachListingStartsAfresh) {
  SoapFakeRouter first(table({entry_reply(kWeb), entry_reply(kVoiceTcp)}));
  Aim(first);
  {
    StdoutCapture out;
    ASSERT_TRUE(client.get_port_mappings());
  }
  SoapFakeRouter second(table({entry_reply(kGame)}));
  Aim(second);
  StdoutCapture out;
  EXPECT_TRUE(client.get_port_mappings());
  EXPECT_EQ(out.Text(), "mapping[0]:5003/UDP[lab game]-->10.77.0.7:5003\r\n\n");
  EXPECT_EQ(client.entries, std::vector<RouterPortMapping>{mapping(kGame)});
  EXPECT_EQ(client.display_lines.size(), 1u);

  client.control_url = "no scheme here/";
  client.control_url_text = "the URL";
  EXPECT_FALSE(client.get_port_mappings());
  EXPECT_TRUE(client.entries.empty());
  EXPECT_TRUE(client.display_lines.empty());
  EXPECT_EQ(client.state, SOAP_STATE_FAILED);
  EXPECT_EQ(client.last_error, "Fail to parseURl: the URL\n");
}

}  // namespace

// Reaches the listing's start index, so that the bound is shown without 100000 connections.
struct SoapClientTestPeer {
  static bool ListFrom(UpnpSoapClient& client, int first_index) {
    return client.list_mappings_from(first_index);
  }
};

namespace {

// A router that answers every index must not hold the client forever: the listing stops after
// index 99999. (This router's table ends after it, so a listing that goes on ends too.)
TEST_F(SoapListingTest, ATableThatNeverEndsIsCutAfterIndex99999) {
  SoapFakeRouter fake([](const SoapFakeRequest& request) {
    if (request.index > kSoapLastMappingIndex) return soap_fake_now(soap_fake_past_table());
    const std::string port = std::to_string(request.index % 65536);
    return soap_fake_now(soap_fake_entry(port, "TCP", port, "10.77.0.2",
                                         "endless " + std::to_string(request.index)));
  });
  Aim(fake);
  client.entries.push_back(RouterPortMapping{});  // a listing starts afresh
  StdoutCapture out;
  EXPECT_TRUE(SoapClientTestPeer::ListFrom(client, 99997));
  const std::string printed = out.Text();
  std::vector<int> indexes;
  for (const SoapFakeRequest& request : fake.requests()) indexes.push_back(request.index);
  EXPECT_EQ(indexes, (std::vector<int>{99997, 99998, 99999}));
  ASSERT_EQ(client.entries.size(), 3u);
  EXPECT_EQ(client.entries.back().description, "endless 99999");
  EXPECT_EQ(client.state, SOAP_STATE_READ);
  EXPECT_EQ(client.last_error, "Totally 100000 mapping entries.\n");
  EXPECT_NE(printed.find("mapping[99999]:34463/TCP[endless 99999]-->10.77.0.2:34463\r\n\n"),
            std::string::npos);
}

class SoapAddressTest : public SoapListingTest {};

SoapFakeRouter::Script address_reply(const std::string& reply) {
  return [reply](const SoapFakeRequest&) { return soap_fake_now(reply); };
}

std::string address_response(const std::vector<std::pair<std::string, std::string>>& fields) {
  return soap_fake_http("200 OK",
                        soap_fake_envelope(soap_fake_response("GetExternalIPAddress", fields)));
}

TEST_F(SoapAddressTest, ReadsTheAddressWithItsOwnRequest) {
  SoapFakeRouter fake(address_reply(address_response({{"NewExternalIPAddress", "11.77.0.10"}})));
  Aim(fake);
  client.mapping_info = "kept";
  char address[kExternalAddressCapacity] = "";
  EXPECT_TRUE(client.get_external_ip_address(address));
  EXPECT_STREQ(address, "11.77.0.10");
  EXPECT_EQ(client.state, SOAP_STATE_READ);
  EXPECT_EQ(client.mapping_info, "kept");
  const std::string envelope =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
      "<s:Body>\r\n"
      "<u:GetExternalIPAddress xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">\r\n"
      "</u:GetExternalIPAddress>\r\n"
      "</s:Body>\r\n"
      "</s:Envelope>\r\n";
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(fake.requests()[0].raw,
            "POST /ctl/IPConn HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(fake.port()) +
                "\r\nSOAPACTION:\"urn:schemas-upnp-org:service:WANIPConnection:1"
                "#GetExternalIPAddress\"\r\nCONTENT-TYPE: text/xml ; "
                "charset=\"utf-8\"\r\nContent-Length: " +
                std::to_string(envelope.size()) + " \r\n\r\n" + envelope);
}

TEST_F(SoapAddressTest, AnEmptyAddressElementGivesTheEmptyText) {
  SoapFakeRouter fake(address_reply(address_response({{"NewExternalIPAddress", ""}})));
  Aim(fake);
  char address[kExternalAddressCapacity] = "stale";
  EXPECT_TRUE(client.get_external_ip_address(address));
  EXPECT_STREQ(address, "");
}

TEST_F(SoapAddressTest, AnAddressTooLongForTheBufferIsCut) {
  const std::string absurd(5000, '1');
  SoapFakeRouter fake(address_reply(address_response({{"NewExternalIPAddress", absurd}})));
  Aim(fake);
  char address[kExternalAddressCapacity + 8];
  std::memset(address, 'Z', sizeof address);
  EXPECT_TRUE(
      client.get_external_ip_address(reinterpret_cast<char(&)[kExternalAddressCapacity]>(address)));
  EXPECT_EQ(std::string(address), absurd.substr(0, kExternalAddressCapacity - 1));
  EXPECT_EQ(address[kExternalAddressCapacity], 'Z');  // nothing written past the buffer
}

// A router that writes its header and the envelope's bare opening tag at once, the rest of the
// reply a moment later, gives no Content-Length and keeps the connection open: the reply is read
// whole, as after one-second pauses. "<s:Envelope>" holds "Envelope>" already, yet it must not
// end the pause that the rest arrives in.
TEST_F(SoapAddressTest, AnOpeningTagAheadOfTheRestDoesNotCutTheReply) {
  const std::string opening =
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n"
      "<s:Envelope><s:Body><u:GetExternalIPAddressResponse>";
  const std::string rest =
      "<NewExternalIPAddress>11.77.0.10</NewExternalIPAddress>"
      "</u:GetExternalIPAddressResponse></s:Body></s:Envelope>\r\n";
  const pid_t client_thread = gettid();
  for (const int rest_after_ms : {150, 400, 700}) {
    std::atomic<bool> after_first_poll{false};
    SoapFakeRouter fake([&](const SoapFakeRequest&) {
      // Only after the client's first poll: a poll that read the opening tag would end the
      // polling, pauses or not.
      after_first_poll = soap_fake_wait_until_waiting(client_thread);
      SoapFakeReply reply;
      reply.pieces = {{0, opening}, {rest_after_ms, rest}};
      reply.hold_ms = 60000;  // until the client closes
      return reply;
    });
    Aim(fake);
    char address[kExternalAddressCapacity] = "";
    EXPECT_TRUE(client.get_external_ip_address(address)) << rest_after_ms << " ms";
    EXPECT_STREQ(address, "11.77.0.10") << rest_after_ms << " ms";
    EXPECT_TRUE(after_first_poll) << "the client never paused";
  }
}

TEST_F(SoapAddressTest, AFailedRequestLeavesTheBufferUntouched) {
  const std::string no = "Fail to get mapping info from response data.(NO \"";
  const std::pair<std::string, std::string> cases[] = {
      {soap_fake_past_table(), "Fail to get router internet ip.\n"},
      {"HTTP/1.1 500 Internal Server Error\r\n\r\n", "Fail to get router internet ip.\n"},
      {soap_fake_http("200 OK", "<html><body>busy</body></html>"),
       no + "u:GetExternalIPAddressResponse\" node.)\n"},
      {soap_fake_http("200 OK", "<s:Envelope></s:Envelope>"), no + "SOAP-ENV:Body\" node.)\n"},
      {soap_fake_http("200 OK", "garbage"), no + "SOAP-ENV:Envelope\" node.)\n"},
      {address_response({{"NewAddress", "1.2.3.4"}}), no + "NewExternalIPAddress\" node.)\n"},
  };
  for (const auto& [reply, message] : cases) {
    SoapFakeRouter fake(address_reply(reply));
    Aim(fake);
    char address[kExternalAddressCapacity] = "11.77.0.99";
    EXPECT_FALSE(client.get_external_ip_address(address)) << reply;
    EXPECT_STREQ(address, "11.77.0.99");
    EXPECT_EQ(client.state, SOAP_STATE_FAILED);
    EXPECT_EQ(client.last_error, message) << reply;
    EXPECT_EQ(client.sock, -1);
  }
  client.control_url = "nothing to split";
  client.control_url_text = "nothing to split";
  char address[kExternalAddressCapacity] = "11.77.0.99";
  EXPECT_FALSE(client.get_external_ip_address(address));
  EXPECT_STREQ(address, "11.77.0.99");
  EXPECT_EQ(client.last_error, "Fail to parseURl: nothing to split\n");
}

}  // namespace

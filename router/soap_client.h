// The program's own SOAP port-mapping client for a router's UPnP WAN connection service: add,
// delete, list by index, external address. Every request splits control_url, opens a TCP
// connection of its own, sends one POST, collects the reply (soap_exchange.h) and closes the
// connection before it returns; a request counts as successful when its reply contains "200 OK".
// Requests block the calling thread for about a second each (up to 10 s, an add up to 30 s, on a
// router that never ends its reply). The object holds no lock: its users serialise every call,
// and the reading of `entries` after a listing, with one application lock (soap_session.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Codes held in UpnpSoapClient::state.
constexpr int32_t SOAP_STATE_CONNECTED = 2;  // a connect has succeeded
constexpr int32_t SOAP_STATE_DONE = 5;       // an add or delete reply contained "200 OK"
constexpr int32_t SOAP_STATE_READ = 7;       // a listing entry or the external address was read
constexpr int32_t SOAP_STATE_FAILED = 8;     // a step failed; last_error tells which

// The listing asks for no index beyond this one, as the main window's listing does: a router
// that answers every index must not hold the client (and every page waiting for it) forever.
constexpr int kSoapLastMappingIndex = 99999;

struct SoapClientTestPeer;

// The caller's external-address buffer: 255 characters and the terminating zero.
constexpr size_t kExternalAddressCapacity = 256;

// One port mapping as the router reports it, each text as the reply holds it (ports stay text).
struct RouterPortMapping {
  std::string description;      // NewPortMappingDescription
  std::string protocol;         // NewProtocol
  std::string external_port;    // NewExternalPort
  std::string internal_client;  // NewInternalClient
  std::string internal_port;    // NewInternalPort

  bool operator==(const RouterPortMapping&) const = default;
};

// Splits "scheme://host[:port]/path" into host, port (80 when none is given; the decimal text
// read like atoi, low 16 bits kept) and path ("/" and what follows). False when there is no
// "://" or no "/" after the host; the outputs are then not to be relied on.
bool parseUrl(const std::string& url, std::string& host, uint16_t& port, std::string& path);

class UpnpSoapClient {
 public:
  // Connects a fresh socket to ip (dotted IPv4, never looked up) and port, up to connect_attempts
  // times with a 1000 ms pause before every attempt but the first. true with `sock` connected;
  // false with state SOAP_STATE_FAILED and the message in last_error.
  bool tcp_connect(const std::string& ip, uint16_t port);

  // AddPortMapping (enabled, no lease time, any remote host); true when the reply said "200 OK".
  bool add_port_mapping(const std::string& description, const std::string& internal_client,
                        uint16_t external_port, uint16_t internal_port,
                        const std::string& protocol);
  // DeletePortMapping; true when the reply said "200 OK".
  bool delete_port_mapping(uint16_t external_port, const std::string& protocol);

  // Lists the mappings index by index into `entries` (and `display_lines`), one connection per
  // index, until the router answers without "200 OK", a reply lacks an element, an entry repeats
  // the last one, or index kSoapLastMappingIndex has been read: true (after an error status, and
  // at the bound, last_error holds "Totally <count> mapping entries.\n"). false when control_url
  // does not split or a connect fails; `entries` then holds what was read before.
  bool get_port_mappings();
  // Reads the reply in mapping_info; true when it held a new entry, which is appended to
  // `entries`. false when an element is missing (state and last_error say which) or the entry
  // equals the last entry in all five fields.
  bool parse_mapping_info();
  // GetExternalIPAddress; true when the address text (cut to 255 characters) was copied into out.
  // On false, out is untouched.
  bool get_external_ip_address(char (&out)[kExternalAddressCapacity]);

  std::string mapping_info;                // the whole last GetGenericPortMappingEntry reply
  std::vector<std::string> display_lines;  // one per reply parsed in the current listing
  std::vector<RouterPortMapping> entries;  // the mappings of the last listing, in index order
  std::string last_error;                  // what the last failing step reported
  int sock = -1;      // the connection of the request under way; -1 (no socket) between requests
  int32_t state = 0;  // SOAP_STATE_*
  // Settings, read afresh by every request.
  int32_t connect_attempts = 0;
  std::string service_type;      // the WAN connection service's type
  std::string control_url_text;  // the URL text the split-failure message names
  std::string control_url;       // the service's control URL

 private:
  friend struct SoapClientTestPeer;  // lists from an index near the last one

  // Where control_url points, as parseUrl reads it.
  struct ControlTarget {
    std::string host;
    uint16_t port = 0;
    std::string path;
  };
  // How far one action's request got.
  enum class SoapCall { kNotSplit, kNotConnected, kExchanged };

  // One request of `action` carrying `arguments`: splits control_url (fail_to_split when it does
  // not split), connects (tcp_connect), builds the request and traces it with request_trace (a
  // format taking the request text; no trace when null), collects the reply over `polls` polls,
  // hands it to on_reply while the connection is still open, then closes the connection. The
  // parts of control_url are left in *target when one is given, also when it does not split.
  SoapCall exchange_action(const char* action, const std::string& arguments, int polls,
                           const char* request_trace,
                           const std::function<void(std::string reply)>& on_reply,
                           ControlTarget* target = nullptr);
  // The listing of get_port_mappings, asking from first_index on instead of from 0.
  bool list_mappings_from(int first_index);
  // Sets state SOAP_STATE_FAILED and the split-failure message.
  void fail_to_split();
  // Closes `sock`; no connection stays open between requests.
  void close_connection();
};

// The process-wide client of the web administration pages. init_soap_client runs during static
// initialisation: it empties every text and list, sets state and connect_attempts to 0, sock to -1
// and registers destroy_soap_client, which releases the texts and lists (last member first) and
// touches no socket.
extern UpnpSoapClient g_soap_client;
void init_soap_client();
void destroy_soap_client();

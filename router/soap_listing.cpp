// The SOAP client's listing by index, the reading of its replies and the external-address request.
#include <cstdio>
#include <cstring>
#include <string>

#include "net/trace.h"
#include "router/soap_client.h"
#include "router/soap_request.h"
#include "xml/xmlparser.h"

namespace {

constexpr int kEntryPolls = 10;
constexpr int kAddressPolls = 10;

std::string missing_node_message(const char* node) {
  return std::string("Fail to get mapping info from response data.(NO \"") + node + "\" node.)\n";
}

// The reply's response element: Envelope, its Body, then the child named response_name. On a
// missing element, the empty node and that element's message in *error.
XmlNode response_element(const std::string& reply, const char* response_name,
                         const char* response_label, std::string* error) {
  const XmlNode envelope = XmlNode::parse_string(reply.c_str(), "Envelope", nullptr);
  if (envelope.is_empty()) {
    *error = missing_node_message("SOAP-ENV:Envelope");
    return XmlNode();
  }
  const XmlNode body = envelope.get_child_node("Body");
  if (body.is_empty()) {
    *error = missing_node_message("SOAP-ENV:Body");
    return XmlNode();
  }
  const XmlNode response = body.get_child_node(response_name);
  if (response.is_empty()) *error = missing_node_message(response_label);
  return response;
}

// The first text of element, or the empty text when it has none.
std::string first_text(const XmlNode& element) {
  const char* text = element.get_text(0);
  return text != nullptr ? text : "";
}

std::string display_line(const RouterPortMapping& m) {
  return m.external_port + "/" + m.protocol + "[" + m.description + "]-->" + m.internal_client +
         ":" + m.internal_port + "\r\n";
}

}  // namespace

bool UpnpSoapClient::get_port_mappings() {
  return list_mappings_from(0);
}

bool UpnpSoapClient::list_mappings_from(int first_index) {
  entries.clear();
  display_lines.clear();
  for (int index = first_index; index <= kSoapLastMappingIndex; ++index) {
    bool listing_ended = false;
    ControlTarget target;
    const SoapCall call = exchange_action(
        "GetGenericPortMappingEntry", soap_entry_arguments(index), kEntryPolls,
        "get port forwarding info req is %s\n",
        [&](std::string reply) {
          log_trace("22:mapping_info is %s\n", mapping_info.c_str());
          mapping_info = std::move(reply);
          log_trace("get port forwarding info resp is %s\n", mapping_info.c_str());

          // The normal end: a router answers an index past its table with an error status.
          if (mapping_info.find("200 OK") == std::string::npos) {
            state = SOAP_STATE_FAILED;
            last_error = "Totally " + std::to_string(index) + " mapping entries.\n";
            log_trace("get port forwarding parse_mapping_info error\n");
            listing_ended = true;
            return;
          }
          if (!parse_mapping_info()) {
            log_trace("parse_mapping_info error\n");
            listing_ended = true;
            return;
          }
          std::printf("mapping[%d]:%s\n", index, display_lines.back().c_str());
          std::fflush(stdout);
          state = SOAP_STATE_READ;
        },
        &target);
    if (call == SoapCall::kNotSplit) {
      log_trace("parseUrl error is %s\n", last_error.c_str());
      log_trace("control_url is %s,host is %s,port is %d,path is %s\n", control_url.c_str(),
                target.host.c_str(), target.port, target.path.c_str());
      return false;
    }
    if (call == SoapCall::kNotConnected) {
      log_trace("tcp_connect error ret is %d\n", 0);
      return false;
    }
    if (listing_ended) return true;
  }
  // A router that answered every index up to the bound: its table is taken as ending there.
  last_error = "Totally " + std::to_string(kSoapLastMappingIndex + 1) + " mapping entries.\n";
  return true;
}

bool UpnpSoapClient::parse_mapping_info() {
  log_trace("mapping_info is %s\n", mapping_info.c_str());
  std::string error;
  const XmlNode response = response_element(mapping_info, "GetGenericPortMappingEntryResponse",
                                            "u:GetGenericPortMappingEntryResponse", &error);
  if (response.is_empty()) {
    state = SOAP_STATE_FAILED;
    last_error = error;
    return false;
  }

  static constexpr const char* kFields[] = {"NewExternalPort", "NewProtocol", "NewInternalPort",
                                            "NewInternalClient", "NewPortMappingDescription"};
  std::string values[5];
  for (int i = 0; i < 5; ++i) {
    const XmlNode field = response.get_nth_child_node(kFields[i], 0);
    if (field.is_empty()) {
      state = SOAP_STATE_FAILED;
      last_error = missing_node_message(kFields[i]);
      return false;
    }
    values[i] = first_text(field);
  }
  RouterPortMapping mapping;
  mapping.external_port = std::move(values[0]);
  mapping.protocol = std::move(values[1]);
  mapping.internal_port = std::move(values[2]);
  mapping.internal_client = std::move(values[3]);
  mapping.description = std::move(values[4]);
  display_lines.push_back(display_line(mapping));

  // A router that answers past its table with a copy of its last entry ends the listing here.
  // Only a copy in all five fields is a repeat: neighbours may share a description (one name for
  // the TCP and the UDP mapping of a port), and ending at them would lose every later entry.
  if (!entries.empty() && entries.back() == mapping) {
    log_trace("duplicated port mappings\n");
    return false;
  }
  entries.push_back(std::move(mapping));
  return true;
}

bool UpnpSoapClient::get_external_ip_address(char (&out)[kExternalAddressCapacity]) {
  std::string reply;
  if (exchange_action("GetExternalIPAddress", "", kAddressPolls, nullptr,
                      [&reply](std::string r) { reply = std::move(r); }) != SoapCall::kExchanged) {
    return false;
  }
  if (reply.find("200 OK") == std::string::npos) {
    state = SOAP_STATE_FAILED;
    last_error = "Fail to get router internet ip.\n";
    return false;
  }
  std::string error;
  const XmlNode response = response_element(reply, "GetExternalIPAddressResponse",
                                            "u:GetExternalIPAddressResponse", &error);
  const XmlNode address =
      response.is_empty() ? XmlNode() : response.get_nth_child_node("NewExternalIPAddress", 0);
  if (address.is_empty()) {
    if (!response.is_empty()) error = missing_node_message("NewExternalIPAddress");
    state = SOAP_STATE_FAILED;
    last_error = error;
    return false;
  }
  // An address that does not fit is cut; the buffer always ends with its terminating zero.
  std::snprintf(out, sizeof out, "%s", first_text(address).c_str());
  state = SOAP_STATE_READ;
  return true;
}

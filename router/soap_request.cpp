/*
 * Builds the request texts the SOAP client sends. Each action's argument fragment is built by its
 * own function, escaping caller text with soap_escape. soap_http_request then wraps the fragment
 * in the envelope and puts the HTTP header in front. Every function only returns a string, so the
 * order of calls is free.
 */
#include "router/soap_request.h"

namespace {

constexpr const char* kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kEncodingStyle = "http://schemas.xmlsoap.org/soap/encoding/";

}  // namespace

// Quotes are kept as they are, because the result goes only into element content and never into an
// attribute. For example, "a<b&c" becomes "a&lt;b&amp;c". The reserve is only a lower bound, since
// each escaped character grows to four or five.
std::string soap_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string soap_add_arguments(uint16_t external_port, const std::string& protocol,
                               uint16_t internal_port, const std::string& internal_client,
                               const std::string& description) {
  // Ports are written as decimal digits and need no escaping. The remote host is always empty,
  // enabled is always 1 and the lease duration is always 0.
  return "<NewRemoteHost></NewRemoteHost>\r\n<NewExternalPort>" + std::to_string(external_port) +
         "</NewExternalPort>\r\n<NewProtocol>" + soap_escape(protocol) +
         "</NewProtocol>\r\n<NewInternalPort>" + std::to_string(internal_port) +
         "</NewInternalPort>\r\n<NewInternalClient>" + soap_escape(internal_client) +
         "</NewInternalClient>\r\n<NewEnabled>1</NewEnabled>\r\n<NewPortMappingDescription>" +
         soap_escape(description) +
         "</NewPortMappingDescription>\r\n<NewLeaseDuration>0</NewLeaseDuration>\r\n";
}

std::string soap_delete_arguments(uint16_t external_port, const std::string& protocol) {
  return "<NewRemoteHost></NewRemoteHost>\r\n<NewExternalPort>" + std::to_string(external_port) +
         "</NewExternalPort>\r\n<NewProtocol>" + soap_escape(protocol) + "</NewProtocol>\r\n";
}

// The index is an integer written in decimal, so nothing here needs escaping. The output elements
// are sent empty for the router to fill in its reply.
std::string soap_entry_arguments(int index) {
  // The index element runs straight into the empty output elements, without a line break.
  return "<NewPortMappingIndex>" + std::to_string(index) +
         "</NewPortMappingIndex><NewRemoteHost></NewRemoteHost>\r\n"
         "<NewExternalPort></NewExternalPort>\r\n<NewProtocol></NewProtocol>\r\n"
         "<NewInternalPort></NewInternalPort>\r\n<NewInternalClient></NewInternalClient>\r\n"
         "<NewEnabled>1</NewEnabled>\r\n"
         "<NewPortMappingDescription></NewPortMappingDescription>\r\n"
         "<NewLeaseDuration></NewLeaseDuration>\r\n";
}

std::string soap_http_request(const char* action, const std::string& service_type,
                              const std::string& arguments, const std::string& host, uint16_t port,
                              const std::string& path) {
  // The envelope is built before the header, because the header's Content-Length must count the
  // envelope's bytes.
  const std::string envelope =
      std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<s:Envelope xmlns:s=\"") +
      kEnvelopeNamespace + "\" s:encodingStyle=\"" + kEncodingStyle +
      "\">\r\n<s:Body>\r\n<u:" + action + " xmlns:u=\"" + service_type + "\">\r\n" + arguments +
      "</u:" + action + ">\r\n</s:Body>\r\n</s:Envelope>\r\n";
  // The space before the CRLF after the length is part of the exact text. A 300-byte envelope
  // gives "Content-Length: 300 \r\n\r\n", whose blank line ends the header.
  const std::string header =
      "POST " + path + " HTTP/1.1\r\nHOST: " + host + ":" + std::to_string(port) +
      "\r\nSOAPACTION:\"" + service_type + "#" + action +
      "\"\r\nCONTENT-TYPE: text/xml ; charset=\"utf-8\"\r\nContent-Length: " +
      std::to_string(static_cast<int>(envelope.size())) + " \r\n\r\n";
  return header + envelope;
}

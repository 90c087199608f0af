// The texts the SOAP client sends: one HTTP POST per request, header and envelope exactly as the
// router expects them. Pure functions; nothing is sent here.
#pragma once

#include <cstdint>
#include <string>

// The text with "&", "<" and ">" written as XML character references, so that it stays the
// content of its one element; other characters are kept.
std::string soap_escape(const std::string& text);

// The argument texts of the actions. Texts are escaped here.
std::string soap_add_arguments(uint16_t external_port, const std::string& protocol,
                               uint16_t internal_port, const std::string& internal_client,
                               const std::string& description);
std::string soap_delete_arguments(uint16_t external_port, const std::string& protocol);
std::string soap_entry_arguments(int index);

// The whole request: header (path, host, port, SOAPACTION service_type#action, the envelope's
// length) followed by the envelope that holds `arguments` in the action element of namespace
// service_type.
std::string soap_http_request(const char* action, const std::string& service_type,
                              const std::string& arguments, const std::string& host, uint16_t port,
                              const std::string& path);

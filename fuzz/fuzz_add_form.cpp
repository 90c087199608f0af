// The add action's reading of a posted form: the body after the blank line, decoded, split at
// every "&", and the port text read as a port number.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "online/webadmin_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  WebAddForm form;
  form.name = "stale";
  const WebAddFormResult result = webadmin_split_add_form(text.c_str(), &form);
  const bool has_body = std::string(text.c_str()).find("\r\n\r\n") != std::string::npos;
  fuzz_check((result == WEB_FORM_NO_BODY) == !has_body);
  fuzz_check(result == WEB_FORM_NO_BODY || result == WEB_FORM_NO_FIELDS || result == WEB_FORM_READ);
  if (result != WEB_FORM_READ) {
    fuzz_check(form.name.empty() && form.port_text.empty() && form.protocol.empty() &&
               form.internal_ip.empty());
  }
  // Pieces are split at every "&", decoded ones included: no value can hold one.
  for (const std::string* value : {&form.name, &form.port_text, &form.internal_ip}) {
    fuzz_check(value->find('&') == std::string::npos);
  }
  fuzz_check(form.protocol.empty() || form.protocol == "TCP" || form.protocol == "UDP");

  uint16_t port = 0;
  if (webadmin_port_number(form.port_text, &port)) {
    fuzz_check(port >= 1 && form.port_text.find_first_not_of("0123456789") == std::string::npos);
    fuzz_check(std::stoul(form.port_text.substr(0, 12)) == port || form.port_text.size() > 12);
  }
  uint16_t any = 0;
  webadmin_port_number(text, &any);
  return 0;
}

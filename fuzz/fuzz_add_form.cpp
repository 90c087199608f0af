// The add action's reading of a posted form: the body after the blank line, decoded, split at
// every "&", and the port text read as a port number (its leading digits, 1 to 65535).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "online/webadmin_pages.h"

namespace {

// The leading digits' value, worked out apart from the code under test: without leading zeros,
// more than five digits are beyond any port (returned as 65536).
uint32_t reference_port(const std::string& text) {
  const std::string digits = text.substr(0, text.find_first_not_of("0123456789"));
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  const std::string significant = digits.substr(first);
  if (significant.size() > 5) return 65536;
  return static_cast<uint32_t>(std::stoul(significant));
}

}  // namespace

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

  const std::string* const port_texts[] = {&form.port_text, &text};
  for (const std::string* port_text : port_texts) {
    uint16_t port = 0;
    const bool valid = webadmin_port_number(*port_text, &port);
    const uint32_t expected = reference_port(*port_text);
    fuzz_check(valid == (expected >= 1 && expected <= 65535));
    fuzz_check(!valid || port == expected);
  }
  return 0;
}

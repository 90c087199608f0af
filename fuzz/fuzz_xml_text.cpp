// The XML text parser with its tag search, as the SOAP client uses it on a router's reply. Input:
// the reply text; when it holds a NUL, the bytes before it are also tried as the searched tag.
// Every tree is walked in full and checked for consistent counts and terminated strings.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "xml/xmlparser.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

size_t touch(const char* text) {
  return text != nullptr ? strlen(text) : 0;
}

// Reads every name, text, attribute and clear section, and checks that the document order lists
// each entry of each kind once.
void walk(const XmlNode& top) {
  std::vector<XmlNode> pending{top};
  size_t bytes = 0;
  while (!pending.empty()) {
    XmlNode node = pending.back();
    pending.pop_back();
    if (node.is_empty()) continue;
    const XmlNodeData* d = node.d;
    bytes += touch(node.get_name());
    check(d->nRefCount >= 1);
    const int counts[4] = {d->nChildCount, d->nAttributeCount, d->nTextCount, d->nClearCount};
    int seen[4] = {0, 0, 0, 0};
    const int total = node.n_element();
    check(total == counts[0] + counts[1] + counts[2] + counts[3]);
    for (int i = 0; i < total; ++i) {
      const int entry = d->pOrderList[i];
      const int kind = entry & 3;
      check(entry / 4 == seen[kind]);  // each kind in its own order
      ++seen[kind];
    }
    for (int k = 0; k < 4; ++k) check(seen[k] == counts[k]);
    for (int i = 0; i < d->nAttributeCount; ++i) {
      bytes += touch(d->pAttributes[i].lpszName) + touch(d->pAttributes[i].lpszValue);
    }
    for (int i = 0; i < d->nClearCount; ++i) bytes += touch(d->pClears[i].lpszText);
    for (int i = 0; node.get_text(i) != nullptr; ++i) bytes += touch(node.get_text(i));
    for (int i = 0; i < node.n_child_node(); ++i) {
      XmlNode child = node.child_at(i);
      check(!child.is_empty());
      check(child.d->pParentNode == d);
      pending.push_back(child);
    }
  }
  check(bytes < (size_t{1} << 40));
}

// The look-ups the SOAP client makes on an envelope: body, action reply, fields by name.
void look_up_like_the_soap_client(const XmlNode& envelope) {
  const XmlNode body = envelope.get_child_node("Body");
  const XmlNode reply = body.child_at(0);
  static const char* const kFields[] = {
      "NewExternalIPAddress", "NewExternalPort",           "NewProtocol", "NewInternalPort",
      "NewInternalClient",    "NewPortMappingDescription", "errorCode",   "Fault"};
  for (const char* field : kFields) {
    touch(reply.get_child_node(field).get_text(0));
    touch(reply.get_nth_child_node(field, 1).get_text(0));
  }
  touch(body.get_child_node("Fault").get_child_node("detail").get_text(0));
}

void parse(const char* text, const char* tag) {
  XmlResults results = {-1, -1, -1};
  XmlNode found = XmlNode::parse_string(text, tag, &results);
  const int e = results.nError;
  check(e == 0 || e == 1 || e == 4 || e == 5 || e == 7 || e == 8);
  if (e != 0 && e != 1) {
    check(found.is_empty());
    check(results.nLine >= 1 && results.nColumn >= 1);
  }
  walk(found);
  look_up_like_the_soap_client(found);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  parse(input.c_str(), nullptr);
  parse(input.c_str(), "Envelope");
  if (nul != std::string::npos) parse(input.c_str() + nul + 1, input.c_str());
  return 0;
}

/*
 * Plays a UPnP router behind SoapFakeRouter. Each request reaches Answer, which reads its
 * arguments out of the raw text as a Call, records it, and answers from table_ by action. table_
 * and calls_ are guarded by mutex_, so table() and calls() return copies. A held delete waits
 * before taking mutex_, so the test can still inspect the router meanwhile.
 */
#include "tests/webadmin/table_router.h"

#include <chrono>
#include <thread>

#include "router/soap_request.h"

namespace {

// Returns the text between the first <name> and the next </name>, or "" when either is missing;
// tags with attributes are not matched. For example, "<NewProtocol>TCP</NewProtocol>" gives "TCP".
std::string element(const std::string& raw, const std::string& name) {
  const std::string open = "<" + name + ">";
  const std::string close = "</" + name + ">";
  const size_t start = raw.find(open);
  if (start == std::string::npos) return "";
  const size_t end = raw.find(close, start + open.size());
  if (end == std::string::npos) return "";
  return raw.substr(start + open.size(), end - start - open.size());
}

// Makes one pass only, so "&amp;lt;" becomes "&lt;" and not "<". An ampersand that starts no
// listed entity is kept as it is.
std::string xml_unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out.push_back(text[i]);
      continue;
    }
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      const std::string e(entity);
      if (text.compare(i, e.size(), e) == 0) {
        out.push_back(c);
        // Minus one because the loop's ++i then steps past the entity's last character.
        i += e.size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back('&');
  }
  return out;
}

std::string ok(const std::string& action,
               const std::vector<std::pair<std::string, std::string>>& fields = {}) {
  return soap_fake_http("200 OK", soap_fake_envelope(soap_fake_response(action, fields)));
}

// A refusal as miniupnpd writes one: 500 with a UPnP error.
std::string refused(int code, const char* what) {
  return soap_fake_http(
      "500 Internal Server Error",
      soap_fake_envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError"
                         "</faultstring><detail><UPnPError "
                         "xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                         std::to_string(code) + "</errorCode><errorDescription>" + what +
                         "</errorDescription></UPnPError></detail></s:Fault>"));
}

}  // namespace

TableRouter::TableRouter(std::vector<RouterPortMapping> table) : table_(std::move(table)) {
  fake_ = std::make_unique<SoapFakeRouter>(
      [this](const SoapFakeRequest& request) { return Answer(request); });
}

std::vector<RouterPortMapping> TableRouter::table() {
  std::lock_guard<std::mutex> lock(mutex_);
  return table_;
}

// An empty action returns every recorded call, in arrival order.
std::vector<TableRouter::Call> TableRouter::calls(const std::string& action) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Call> matching;
  for (const Call& call : calls_) {
    if (action.empty() || call.action == action) matching.push_back(call);
  }
  return matching;
}

SoapFakeReply TableRouter::Answer(const SoapFakeRequest& request) {
  const std::string& raw = request.raw;
  Call call{request.action,
            element(raw, "NewExternalPort"),
            element(raw, "NewProtocol"),
            element(raw, "NewInternalPort"),
            xml_unescape(element(raw, "NewInternalClient")),
            xml_unescape(element(raw, "NewPortMappingDescription"))};
  // Sets delete_arrived and then waits outside the lock, so the test can see the arrival, read
  // table() and call release_delete(). After 20 s the delete goes on regardless.
  if (request.action == "DeletePortMapping" && hold_deletes) {
    delete_arrived = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!delete_released_ && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Every request is recorded, refused ones included, before its answer is chosen.
  calls_.push_back(call);
  if (request.action == "GetExternalIPAddress") {
    return soap_fake_now(ok("GetExternalIPAddress", {{"NewExternalIPAddress", external_address}}));
  }
  if (request.action == "GetGenericPortMappingEntry") {
    // An index at or past the end, such as 2 in a two-entry table, gets the past-table reply that
    // ends an enumeration.
    if (request.index < 0 || static_cast<size_t>(request.index) >= table_.size()) {
      return soap_fake_now(soap_fake_past_table());
    }
    const RouterPortMapping& entry = table_[static_cast<size_t>(request.index)];
    // A router escapes the texts of its reply as the client escapes those of its requests.
    return soap_fake_now(soap_fake_entry(entry.external_port, entry.protocol, entry.internal_port,
                                         soap_escape(entry.internal_client),
                                         soap_escape(entry.description)));
  }
  if (request.action == "AddPortMapping") {
    for (const RouterPortMapping& entry : table_) {
      // The conflict check comes first, so a duplicate port and protocol gets 718 even while
      // refuse_adds is set.
      if (entry.external_port == call.external_port && entry.protocol == call.protocol) {
        return soap_fake_now(refused(718, "ConflictInMappingEntry"));
      }
    }
    // Protocols are compared exactly, so "tcp" is refused with 402.
    if (refuse_adds || (call.protocol != "TCP" && call.protocol != "UDP")) {
      return soap_fake_now(refused(402, "Invalid Args"));
    }
    table_.push_back({call.description, call.protocol, call.external_port, call.internal_client,
                      call.internal_port});
    return soap_fake_now(ok("AddPortMapping"));
  }
  if (request.action == "DeletePortMapping") {
    // With refuse_deletes set, the reply is the same 714 that a missing entry gets, and the table
    // is left unchanged.
    if (!refuse_deletes) {
      for (auto it = table_.begin(); it != table_.end(); ++it) {
        if (it->external_port == call.external_port && it->protocol == call.protocol) {
          table_.erase(it);
          return soap_fake_now(ok("DeletePortMapping"));
        }
      }
    }
    return soap_fake_now(refused(714, "NoSuchEntryInArray"));
  }
  return soap_fake_now(refused(401, "Invalid Action"));
}

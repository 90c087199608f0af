// A router with a port-mapping table for the web administration's tests, on top of the SOAP
// client's scriptable fake: it answers GetExternalIPAddress, GetGenericPortMappingEntry,
// AddPortMapping and DeletePortMapping from its table, can refuse adds and deletes, and can hold
// a delete's reply back until the test lets it go.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "router/soap_client.h"
#include "tests/router/soap_fake_router.h"

class TableRouter {
 public:
  explicit TableRouter(std::vector<RouterPortMapping> table = {});

  std::string control_url() const { return fake_->control_url(); }
  std::vector<RouterPortMapping> table();

  // Requests as the router read them: the action and its arguments (texts unescaped).
  struct Call {
    std::string action;
    std::string external_port, protocol, internal_port, internal_client, description;
  };
  std::vector<Call> calls(const std::string& action = "");

  std::string external_address = "11.77.0.10";
  std::atomic<bool> refuse_adds{false};
  std::atomic<bool> refuse_deletes{false};
  // While set, a DeletePortMapping is answered only once release_delete() is called (or 20 s).
  std::atomic<bool> hold_deletes{false};
  std::atomic<bool> delete_arrived{false};
  void release_delete() { delete_released_ = true; }

 private:
  SoapFakeReply Answer(const SoapFakeRequest& request);

  std::mutex mutex_;
  std::vector<RouterPortMapping> table_;
  std::vector<Call> calls_;
  std::atomic<bool> delete_released_{false};
  std::unique_ptr<SoapFakeRouter> fake_;
};

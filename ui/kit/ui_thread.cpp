#include "ui/kit/ui_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/app_lock.h"

namespace kit {
namespace {

enum class CallState { Pending, Running, Done, Dropped };

struct Call {
  std::function<void()> fn;
  CallState state = CallState::Pending;
  std::exception_ptr thrown;  // what left fn, handed back to the caller
};

// Static initialisation runs on the process's main thread.
const std::thread::id g_main_thread = std::this_thread::get_id();

#ifdef GW_CHECK_LOCK_RULES
std::atomic<bool> g_lock_rule_check{true};
#else
std::atomic<bool> g_lock_rule_check{false};
#endif

void check_lock_rule() {
  if (!g_lock_rule_check.load(std::memory_order_relaxed) || app_locks_held() == 0) return;
  std::fprintf(stderr,
               "run_on_ui: control call made while holding %d application lock(s); rule: read "
               "from the window first, then take the lock (ui/kit/ui_thread.h)\n",
               app_locks_held());
  std::fflush(stderr);
  std::abort();
}

// Guards every Call's state and the pending list. The closing mark changes only under it too,
// so a caller that finds it clear under the lock has its call dropped by a later closing.
std::mutex g_mutex;
std::condition_variable g_call_ended;
std::vector<std::shared_ptr<Call>> g_pending;
std::atomic<bool> g_closing{false};

const QEvent::Type kCallEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class CallEvent : public QEvent {
 public:
  explicit CallEvent(std::shared_ptr<Call> call) : QEvent(kCallEvent), call_(std::move(call)) {}
  const std::shared_ptr<Call>& call() const { return call_; }

 private:
  std::shared_ptr<Call> call_;
};

// Lives on the UI thread and runs the posted calls there. A call may open a modal loop (a message
// box); calls posted meanwhile run inside that loop, so they never wait for it.
class Dispatcher : public QObject {
 public:
  bool event(QEvent* e) override {
    std::shared_ptr<Call> call;
    {
      // The event was made under this lock: taking it before reading the event makes the
      // hand-over through Qt's own (uninstrumented) queue visible to the race detector.
      std::lock_guard<std::mutex> lock(g_mutex);
      if (e->type() == kCallEvent) {
        call = static_cast<CallEvent*>(e)->call();
        if (call->state != CallState::Pending) return true;  // dropped by closing
        call->state = CallState::Running;
        g_pending.erase(std::remove(g_pending.begin(), g_pending.end(), call), g_pending.end());
      }
    }
    if (call == nullptr) return QObject::event(e);
    // An exception must not unwind through the event loop, nor leave the caller waiting.
    std::exception_ptr thrown;
    try {
      call->fn();
    } catch (...) {
      thrown = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      call->thrown = std::move(thrown);
      call->state = CallState::Done;
    }
    g_call_ended.notify_all();
    return true;
  }
};

// Made by the first call from another thread, outside g_mutex: moving it to the UI thread sends
// it an event at once, which takes g_mutex. Lives as long as the process.
Dispatcher* dispatcher(QCoreApplication* app) {
  static Dispatcher* const instance = [app] {
    auto* made = new Dispatcher;
    made->moveToThread(app->thread());
    return made;
  }();
  return instance;
}

}  // namespace

bool on_ui_thread() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return std::this_thread::get_id() == g_main_thread;
  return QThread::currentThread() == app->thread();
}

bool run_on_ui(const std::function<void()>& fn) {
  check_lock_rule();
  if (on_ui_thread()) {
    fn();
    return true;
  }
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;  // no UI thread to carry the call to
  Dispatcher* const target = dispatcher(app);
  auto call = std::make_shared<Call>();
  call->fn = fn;
  std::unique_lock<std::mutex> lock(g_mutex);
  if (g_closing.load(std::memory_order_relaxed)) return false;
  g_pending.push_back(call);
  QCoreApplication::postEvent(target, new CallEvent(call));
  g_call_ended.wait(lock, [&call] {
    return call->state == CallState::Done || call->state == CallState::Dropped;
  });
  if (call->thrown) {
    // Taken out under the lock: the exception then belongs to this thread alone, whenever the
    // UI thread lets go of the call.
    std::exception_ptr thrown = std::move(call->thrown);
    call->thrown = nullptr;
    lock.unlock();
    std::rethrow_exception(thrown);
  }
  return call->state == CallState::Done;
}

void begin_closing() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_closing.store(true, std::memory_order_release);
    for (const std::shared_ptr<Call>& call : g_pending) call->state = CallState::Dropped;
    g_pending.clear();
  }
  g_call_ended.notify_all();
}

bool is_closing() {
  return g_closing.load(std::memory_order_acquire);
}

size_t pending_call_count() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_pending.size();
}

void reset_closing_for_tests() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_closing.store(false, std::memory_order_release);
}

void set_lock_rule_check(bool enabled) {
  g_lock_rule_check.store(enabled, std::memory_order_relaxed);
}

}  // namespace kit

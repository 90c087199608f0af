/*
 * Helpers that drive the main dialog on a Qt platform for the UI tests. init_app creates the
 * QApplication once and starts a 20 ms timer whose watch_modals runs in whichever event loop is
 * active, a modal's own included; it records each newly seen modal in g_seen and lets the handler
 * set by on_modal choose how it is closed. open_main_dialog builds the dialog once per process and
 * counts its timers' ticks for timer_ticks and wait_for_ticks. The remaining functions turn
 * clicks, keys and drop-down choices into events on the widgets behind the kit's windows.
 */
#include "tests/ui/ui_test_support.h"

#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <mutex>

#include "tests/lab/empty_network.h"
#include "ui/brisvaneapp.h"
#include "ui/kit/native_window.h"

namespace gw_ui_test {
namespace {

// Caches the result so the empty network is entered at most once; a failure is remembered and
// never retried.
int g_isolated = -1;  // -1 not tried, 0 failed, 1 done
bool g_lab = false;
CBrisvaneDlg* g_dialog = nullptr;  // kept for the life of the process

// record_thread and started_threads both take this lock; started_threads hands out a copy.
std::mutex g_started_mutex;
std::vector<AFX_THREADPROC> g_started;

int g_ticks = 0;  // the main dialog's timer ticks; read and written on the UI thread only

std::function<CloseWith(const Modal&)> g_handler;
std::vector<Modal> g_seen;
// A QPointer becomes null when its widget is destroyed, so a later modal at the same address still
// counts as new.
QPointer<QWidget> g_last_modal;

void record_thread(AFX_THREADPROC routine, void* /*param*/) {
  std::lock_guard<std::mutex> lock(g_started_mutex);
  g_started.push_back(routine);
}

// The main dialog can itself be the active modal widget; it, like a hidden widget, counts as no
// modal.
QWidget* innermost_modal() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || modal == main_window() || !modal->isVisible()) return nullptr;
  return modal;
}

// A message box gives its own text; any other widget gives its visible, non-empty labels joined by
// newlines.
Modal describe(QWidget* w) {
  Modal m;
  m.widget = w;
  m.title = w->windowTitle().toStdString();
  if (auto* box = qobject_cast<QMessageBox*>(w)) {
    m.message_box = true;
    m.text = box->text().toStdString();
    m.warning_icon = box->icon() == QMessageBox::Warning;
    return m;
  }
  for (QLabel* label : w->findChildren<QLabel*>()) {
    if (label->isHidden() || label->text().isEmpty()) continue;
    if (!m.text.empty()) m.text += "\n";
    m.text += label->text().toStdString();
  }
  return m;
}

// Runs every 20 ms in whichever loop is running: records new modals and lets the handler answer.
void watch_modals() {
  QWidget* modal = innermost_modal();
  if (modal == nullptr) {
    g_last_modal = nullptr;
    return;
  }
  const Modal m = describe(modal);
  // The same widget on later ticks is recorded once, but the handler still sees it on every tick,
  // which is how Leave lets a test look again.
  if (g_last_modal.data() != modal) {
    g_last_modal = modal;
    g_seen.push_back(m);
  }
  if (!g_handler) return;
  const CloseWith how = g_handler(m);
  if (how != CloseWith::Leave) close_modal(how);
}

}  // namespace

bool isolate_network() {
  if (g_isolated >= 0) return g_isolated == 1;
  g_isolated = 0;
  if (!enter_empty_network()) return false;
  g_isolated = 1;
  return true;
}

void declare_lab_network() {
  g_lab = true;
}

void init_app() {
  if (QCoreApplication::instance() != nullptr) return;
  // Offscreen is chosen only when the environment names no platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Static because QApplication keeps references to argc and argv for its whole life.
  static int argc = 1;
  static char name[] = "gw-ui-test";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives as long as the process
  kit::init_window_system();
  auto* watcher = new QTimer(qApp);
  watcher->setInterval(20);
  QObject::connect(watcher, &QTimer::timeout, watcher, &watch_modals);
  watcher->start();
}

CBrisvaneDlg* open_main_dialog(Discovery discovery) {
  // Later calls return the first dialog whatever discovery they ask for.
  if (g_dialog != nullptr) return g_dialog;
  // Real discovery searches the network, so it needs an isolated network or a declared lab;
  // otherwise no dialog is made.
  if (discovery == Discovery::Real && g_isolated != 1 && !g_lab) return nullptr;
  init_app();
  // Routines the dialog starts are then recorded in g_started and never run.
  if (discovery == Discovery::Recorded) kit_set_thread_starter_for_tests(&record_thread);
  g_dialog = new CBrisvaneDlg(nullptr);
  g_app.m_pMainWnd = g_dialog;
  g_main_dlg = g_dialog;
  g_dialog->Create();
  // The dialog's own timers are its direct QTimer children; each tick is counted after the
  // procedure connected first (the dialog's) has run.
  if (QWidget* window = main_window()) {
    for (QTimer* timer : window->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) {
      QObject::connect(timer, &QTimer::timeout, timer, [] { ++g_ticks; });
    }
  }
  return g_dialog;
}

std::vector<AFX_THREADPROC> started_threads() {
  std::lock_guard<std::mutex> lock(g_started_mutex);
  return g_started;
}

bool wait_until(const std::function<bool()>& pred, int timeout_ms) {
  return QTest::qWaitFor(pred, timeout_ms);
}

void pump_events(int ms) {
  QTest::qWait(ms);
}

int timer_ticks() {
  return g_ticks;
}

bool wait_for_ticks(int n, int timeout_ms) {
  // The target is relative to now: with g_ticks at 5 and n of 2, the wait ends once it reaches 7.
  const int until = g_ticks + n;
  return wait_until([until] { return g_ticks >= until; }, timeout_ms);
}

void after_ms(int ms, std::function<void()> fn) {
  QTimer::singleShot(ms, qApp, std::move(fn));
}

bool modal_up() {
  return innermost_modal() != nullptr;
}

Modal current_modal() {
  QWidget* modal = innermost_modal();
  return modal != nullptr ? describe(modal) : Modal{};
}

bool close_modal(CloseWith how) {
  QWidget* modal = innermost_modal();
  if (modal == nullptr) return false;
  // Keys go to the focused child, as a user's keystroke would.
  QWidget* focus = modal->focusWidget() != nullptr ? modal->focusWidget() : modal;
  switch (how) {
    case CloseWith::Leave:
      return true;
    case CloseWith::Ok: {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        box->button(QMessageBox::Ok)->click();
        return true;
      }
      for (QPushButton* button : modal->findChildren<QPushButton*>()) {
        // The '&' is removed so a mnemonic label such as "&OK" matches; without an OK button
        // nothing is closed and false is returned.
        if (button->text().remove('&') == "OK") {
          button->click();
          return true;
        }
      }
      return false;
    }
    case CloseWith::Enter:
      QTest::keyClick(focus, Qt::Key_Return);
      return true;
    case CloseWith::Escape:
      QTest::keyClick(focus, Qt::Key_Escape);
      return true;
    case CloseWith::CloseBox:
      modal->close();
      return true;
  }
  return false;
}

void on_modal(std::function<CloseWith(const Modal&)> handler) {
  g_handler = std::move(handler);
}

std::vector<Modal> modals_seen() {
  return g_seen;
}

void press(const CWnd& window, Key key) {
  QWidget* w = widget_of(window);
  if (w == nullptr) return;
  QWidget* target = w->focusWidget() != nullptr ? w->focusWidget() : w;
  QTest::keyClick(target, key == Key::Enter ? Qt::Key_Return : Qt::Key_Escape);
}

void click(const CWnd& window) {
  if (QWidget* w = widget_of(window)) QTest::mouseClick(w, Qt::LeftButton);
}

void click_close_box(const CWnd& window) {
  // Closes the top-level window that holds the widget, not the widget alone.
  if (QWidget* w = widget_of(window)) w->window()->close();
}

void choose(const CComboBox& combo, int index) {
  auto* box = qobject_cast<QComboBox*>(widget_of(combo));
  if (box == nullptr) return;
  box->setCurrentIndex(index);
  // setCurrentIndex alone does not emit activated; emitting it here runs the slots connected to it
  // as a user's choice does, even when the index is already current.
  emit box->activated(index);
}

QWidget* widget_of(const CWnd& window) {
  return window.native() != nullptr ? window.native()->widget : nullptr;
}

QWidget* main_window() {
  return kit::main_window_widget();
}

bool save_png(const CWnd& window, const std::string& path) {
  QWidget* w = widget_of(window);
  if (w == nullptr) return false;
  const QString file = QString::fromStdString(path);
  // The folder is made first, since saving into a missing folder fails.
  QDir().mkpath(QFileInfo(file).absolutePath());
  return w->grab().save(file, "PNG");
}

std::string save_main_window_png(const std::string& name) {
  if (main_window() == nullptr) return std::string();
  const QString dir = QStringLiteral(GW_BUILD_DIR "/screenshots");
  QDir().mkpath(dir);
  const QString file = dir + "/" + QString::fromStdString(name) + ".png";
  // An empty string means there was no main window or the save failed.
  return kit::grab_main_window().save(file, "PNG") ? file.toStdString() : std::string();
}

}  // namespace gw_ui_test

#include "ui/kit/framework.h"

#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QStyleFactory>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/winsock.h"
#include "ui/kit/dialog.h"
#include "ui/kit/native_window.h"
#include "ui/kit/ui_thread.h"

namespace {

CWinApp* g_app_object = nullptr;
bool (*g_screenshot_ready)() = nullptr;
std::atomic<void (*)(AFX_THREADPROC, void*)> g_thread_starter{nullptr};

std::string executable_path() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

QString icon_file(int id, int size) {
  return QString(":/gw/icon-%1/%2.png").arg(id).arg(size);
}

constexpr int kIconSizes[] = {16, 24, 32, 48, 128};

void watch_for_screenshot() {
  const char* path = std::getenv("GW_SCREENSHOT");
  if (path == nullptr || *path == '\0') return;
  const QString file = QString::fromLocal8Bit(path);
  auto* clock = new QElapsedTimer;
  clock->start();
  auto* timer = new QTimer(qApp);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, file] {
    QWidget* main = kit::main_window_widget();
    if (main == nullptr || !main->isVisible()) return;
    const bool ready = g_screenshot_ready == nullptr || g_screenshot_ready();
    if (!ready && clock->elapsed() < 60000) return;
    timer->stop();
    delete clock;
    // Every control call of the run has returned before ready() holds; one pass of the event
    // loop lets what they queued (layout, repaints) take effect before the picture is taken.
    QTimer::singleShot(0, qApp, [file] {
      if (kit::main_window_widget() == nullptr) return;
      if (kit::grab_main_window().save(file, "PNG")) {
        std::printf("screenshot: %s\n", file.toLocal8Bit().constData());
      } else {
        std::fprintf(stderr, "screenshot: cannot write %s\n", file.toLocal8Bit().constData());
      }
      std::fflush(stdout);
      if (CDialog* dialog = kit::main_dialog()) dialog->OnCommand(IDCANCEL, BN_CLICKED);
    });
  });
  timer->start();
}

}  // namespace

// ---- kit services shared by the kit's sources -------------------------------------------------

namespace kit {

QIcon icon_resource(int id) {
  QIcon icon;
  for (int size : kIconSizes) {
    const QString file = icon_file(id, size);
    if (QFile::exists(file)) icon.addFile(file, QSize(size, size));
  }
  return icon;
}

QPixmap bitmap_resource(const std::string& name) {
  return QPixmap(QString(":/gw/bitmap-%1.png").arg(QString::fromStdString(name)));
}

std::string application_title() {
  std::string name = executable_path();
  name = name.substr(name.find_last_of('/') + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

int show_message_box(QWidget* owner, const std::string& text, const std::string& title, UINT type,
                     bool warning_by_default) {
  if (is_closing()) return 0;
  QMessageBox box(owner);
  box.setWindowTitle(QString::fromStdString(title));
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(text));
  switch (type & 0xF0) {
    case 0x10:
      box.setIcon(QMessageBox::Critical);
      break;
    case 0x20:
      box.setIcon(QMessageBox::Question);
      break;
    case 0x30:
      box.setIcon(QMessageBox::Warning);
      break;
    case 0x40:
      box.setIcon(QMessageBox::Information);
      break;
    default:
      box.setIcon(warning_by_default ? QMessageBox::Warning : QMessageBox::NoIcon);
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  push_modal(&box);
  box.exec();
  pop_modal(&box);
  return IDOK;
}

QPixmap grab_main_window() {
  QWidget* main = main_window_widget();
  if (main == nullptr) return QPixmap();
  QPixmap shot = main->grab();
  QWidget* modal = QApplication::activeModalWidget();
  if (modal != nullptr && modal != main && modal->isVisible()) {
    QPainter painter(&shot);
    const QPoint at = modal->mapToGlobal(QPoint(0, 0)) - main->mapToGlobal(QPoint(0, 0));
    const QPoint inside(std::clamp(at.x(), 0, std::max(0, shot.width() - modal->width())),
                        std::clamp(at.y(), 0, std::max(0, shot.height() - modal->height())));
    painter.drawPixmap(inside, modal->grab());
    painter.setPen(QColor(0x7a, 0x8a, 0x9c));
    painter.drawRect(QRect(inside, modal->size()).adjusted(0, 0, -1, -1));
  }
  return shot;
}

void apply_style_sheet(const std::string& style_sheet) {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    app->setStyleSheet(QString::fromStdString(style_sheet));
  }
}

void init_window_system() {
  // Our dialogs end only through their own commands; closing a window never quits a loop.
  QApplication::setQuitOnLastWindowClosed(false);
  if (QStyle* style = QStyleFactory::create("Fusion")) QApplication::setStyle(style);
  apply_style_sheet(XTPSkinManager()->style_sheet());
}

}  // namespace kit

// ---- the framework ----------------------------------------------------------------------------

CWinApp::CWinApp() {
  g_app_object = this;
}

CWinApp::~CWinApp() {
  if (g_app_object == this) g_app_object = nullptr;
}

BOOL CWinApp::InitInstance() {
  return TRUE;
}

int CWinApp::LoadIcon(int resource_id) const {
  return QFile::exists(icon_file(resource_id, 32)) ? resource_id : 0;
}

CWinApp* AfxGetApp() {
  return g_app_object;
}

int kit_main(int argc, char** argv) {
  static int s_argc = argc;
  if (QCoreApplication::instance() == nullptr) new QApplication(s_argc, argv);
  kit::init_window_system();
  watch_for_screenshot();
  if (CWinApp* app = AfxGetApp()) app->InitInstance();
  kit_end_process();
}

void kit_end_process() {
  // Detached workers may still be blocked in network calls (an SSDP search waits 2 s) or be about
  // to call the main dialog's controls: their calls return at once from now on, but joining them
  // would delay the end, and destroying the objects they reach (the dialog, the router list) would
  // pull memory from under them. So the process ends here, with status 0 and its output flushed,
  // without exit handlers or static destructors.
  kit::begin_closing();
  std::fflush(nullptr);
  std::_Exit(0);
}

void InitCommonControls() {}
void AfxEnableControlContainer() {}

BOOL AfxSocketInit() {
  WSADATA data{};
  const uint16_t version = MAKEWORD(1, 1);
  if (WSAStartup(version, &data) != 0) return FALSE;
  // The socket layer needs no clean-up on this platform, so a version mismatch just fails.
  return data.wVersion == version ? TRUE : FALSE;
}

int AfxMessageBox(const char* text, UINT type) {
  const std::string message = text != nullptr ? text : "";
  return kit::call_on_ui<int>(0, [&] {
    return kit::show_message_box(kit::main_window_widget(), message, kit::application_title(), type,
                                 true);
  });
}

void AfxBeginThread(AFX_THREADPROC routine, void* param) {
  if (routine == nullptr || kit::is_closing()) return;
  if (auto starter = g_thread_starter.load()) {
    starter(routine, param);
    return;
  }
  try {
    std::thread([routine, param] { routine(param); }).detach();
  } catch (const std::system_error&) {
    // No thread could be made: the routine does not run, as nobody waits for it anyway.
  }
}

std::string kit_executable_folder() {
  const std::string path = executable_path();
  return path.substr(0, path.find_last_of('/') + 1);
}

void kit_shell_open(const char* url) {
  const QString address = QString::fromUtf8(url != nullptr ? url : "");
  kit::run_on_ui([&] { QDesktopServices::openUrl(QUrl(address)); });
}

bool kit_is_closing() {
  return kit::is_closing();
}

bool kit_modal_is_up() {
  const QWidget* modal = QApplication::activeModalWidget();
  return modal != nullptr && modal->isVisible();
}

void kit_set_screenshot_ready(bool (*ready)()) {
  g_screenshot_ready = ready;
}

void kit_reset_closing_for_tests() {
  kit::reset_closing_for_tests();
}

void kit_set_thread_starter_for_tests(void (*starter)(AFX_THREADPROC, void*)) {
  g_thread_starter.store(starter);
}

// ---- the skin ---------------------------------------------------------------------------------

BOOL CXTPSkinManager::LoadSkin(const char* path, const char* /*scheme*/) {
  std::string sheet;
  bool loaded = false;
  if (path != nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      loaded = !in.bad();
      if (loaded) sheet = text.str();
    }
  }
  style_sheet_ = sheet;  // unreadable: unskinned
  if (QCoreApplication::instance() != nullptr) {
    kit::run_on_ui([&] { kit::apply_style_sheet(style_sheet_); });
  }
  return loaded ? TRUE : FALSE;
}

CXTPSkinManager* XTPSkinManager() {
  static CXTPSkinManager manager;
  return &manager;
}

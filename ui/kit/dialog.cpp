/*
 * Builds and runs Qt dialogs behind the CDialog interface. create_window turns a DialogTemplate
 * into a KitDialog, scaling dialog units to pixels and making one NativeWindow per control, then
 * calls OnInitDialog, whose default DoDataExchange binds members through DDX_Control. DoModal runs
 * the window in a nested loop; Create shows it modelessly; destroy_window unbinds members and
 * deletes everything. Public operations hop to the UI thread through run_on_ui or call_on_ui.
 * g_main_dialog and g_modals are shared UI-thread state: ending the main dialog begins closing and
 * rejects every open modal.
 */
#include "ui/kit/dialog.h"

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "ui/kit/native_window.h"
#include "ui/kit/ui_thread.h"

// Multiplies by 1.5 and rounds to nearest, halves away from zero, since integer division truncates
// toward zero: 7 gives (21+1)/2 = 11, and -7 gives -11.
int dlu_to_px_x(int units) {
  return (units * 3 + (units >= 0 ? 1 : -1)) / 2;
}
// Multiplies by 13/8; the ±4 rounds to nearest: 14 gives (182+4)/8 = 23, since 14 × 1.625 is
// 22.75.
int dlu_to_px_y(int units) {
  return (units * 13 + (units >= 0 ? 4 : -4)) / 8;
}

namespace {

CDialog* g_main_dialog = nullptr;         // UI thread only
// QPointer entries become null when their widget is deleted, so stale entries do no harm.
std::vector<QPointer<QWidget>> g_modals;  // UI thread only, innermost last

// The shell font of dialogs: 8 points, by whichever of these faces the system has.
QFont shell_font() {
  QFont font;
  font.setFamilies({"Tahoma", "DejaVu Sans Condensed", "DejaVu Sans", "Sans Serif"});
  font.setPixelSize(10);
  return font;
}

// Milliseconds since the steady clock's epoch, truncated to 32 bits so it wraps; passed as the
// time argument of timer procedures.
DWORD tick_count() {
  using namespace std::chrono;
  return static_cast<DWORD>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The native dialog window: Esc and the close box send IDCANCEL, Enter sends IDOK unless a
// default button takes it, and painting ends with the owner's OnPaint.
class KitDialog : public QDialog {
 public:
  KitDialog(CDialog* owner, QWidget* parent) : QDialog(parent), owner_(owner) {}
  // After this, reject falls back to QDialog::reject and Enter and painting no longer reach the
  // owner; destroy_window calls it before deleting the widget.
  void detach() { owner_ = nullptr; }

  // Esc and the close box only report IDCANCEL; the window closes only if the owner then calls
  // EndDialog.
  void reject() override {
    if (owner_ != nullptr) {
      owner_->OnCommand(IDCANCEL, BN_CLICKED);
    } else {
      QDialog::reject();
    }
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    // Only bare Enter or keypad Enter counts; with Ctrl, Shift or Alt the key goes to QDialog.
    const bool enter = (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
                       (e->modifiers() == Qt::NoModifier || e->modifiers() == Qt::KeypadModifier);
    if (enter && owner_ != nullptr && !has_default_button()) {
      owner_->OnCommand(IDOK, BN_CLICKED);
      return;
    }
    QDialog::keyPressEvent(e);
  }

  void paintEvent(QPaintEvent* e) override {
    QDialog::paintEvent(e);
    if (owner_ != nullptr) owner_->OnPaint();
  }

 private:
  // A hidden default button does not count, so Enter still sends IDOK then.
  bool has_default_button() const {
    const QList<QPushButton*> buttons = findChildren<QPushButton*>();
    return std::any_of(buttons.begin(), buttons.end(),
                       [](QPushButton* b) { return b->isDefault() && b->isVisible(); });
  }
  CDialog* owner_;
};

}  // namespace

namespace kit {

// What exists of a dialog while its window does.
class DialogWindow {
 public:
  explicit DialogWindow(CDialog* owner) : owner_(owner) {}

  static QWidget* widget_of(const CDialog* dialog) {
    return dialog != nullptr && dialog->window_ != nullptr ? dialog->window_->dialog : nullptr;
  }

  // Linear search in template order returning the first match; id -1 is never found.
  NativeWindow* control(int id) {
    for (auto& c : controls) {
      if (c->id == id && id != -1) return c.get();
    }
    return nullptr;
  }

  void stop_timers() {
    for (auto& [id, timer] : timers) timer->stop();
  }

  CDialog* owner_;
  KitDialog* dialog = nullptr;  // owns every control widget
  NativeWindow self;
  std::vector<std::unique_ptr<NativeWindow>> controls;  // template order
  // Parallel to controls index for index: GetDlgItem relies on it.
  std::vector<std::unique_ptr<CWnd>> handles;           // what GetDlgItem returns
  std::vector<CWnd*> bound;                             // members bound by DDX_Control
  std::map<UINT_PTR, QTimer*> timers;
  bool ended = false;
};

CDialog* main_dialog() {
  return g_main_dialog;
}

QWidget* main_window_widget() {
  return DialogWindow::widget_of(g_main_dialog);
}

void push_modal(QWidget* modal) {
  g_modals.emplace_back(modal);
}

void pop_modal(QWidget* modal) {
  auto it = std::find(g_modals.begin(), g_modals.end(), modal);
  if (it != g_modals.end()) g_modals.erase(it);
}

// Iterates over a reversed copy so the innermost modal ends first and changes to g_modals during
// done() cannot disturb the loop. Null entries, non-QDialog widgets and the main dialog are
// skipped.
void end_all_modals() {
  QWidget* main = main_window_widget();
  std::vector<QPointer<QWidget>> modals = g_modals;
  std::reverse(modals.begin(), modals.end());
  for (const QPointer<QWidget>& modal : modals) {
    auto* d = qobject_cast<QDialog*>(modal.data());
    if (d != nullptr && d != main) d->done(QDialog::Rejected);
  }
}

}  // namespace kit

// ---- data exchange ----------------------------------------------------------------------------

class CDataExchange {
 public:
  explicit CDataExchange(kit::DialogWindow* window) : window_(window) {}
  // An id with no control in the template is ignored and the member stays unbound. Each bound
  // member is recorded so destroy_window can detach it.
  void bind(int id, CWnd& control) {
    kit::NativeWindow* native = window_->control(id);
    if (native == nullptr) return;
    // A static text bound to a hyperlink member becomes a link (the member subclasses it).
    if (dynamic_cast<CXTHyperLink*>(&control) != nullptr) {
      native->is_link = true;
      native->widget->setCursor(Qt::PointingHandCursor);
    }
    control.attach_native(native);
    window_->bound.push_back(&control);
  }

 private:
  kit::DialogWindow* window_;
};

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  if (dx != nullptr) dx->bind(id, control);
}

// ---- CDialog ----------------------------------------------------------------------------------

CDialog::CDialog(const DialogTemplate& dialog_template, CWnd* parent)
    : template_(dialog_template), parent_(parent) {}

CDialog::~CDialog() {
  // A dialog run modally has destroyed its window already (on the UI thread, before DoModal
  // returned), so a worker that ran it reads nothing stale here.
  if (window_ == nullptr) return;
  // The derived members are gone by now: only the window itself is left to destroy.
  kit::run_on_ui([this] {
    if (window_ == nullptr) return;
    // Cleared first so destroy_window does not call attach_native on members that are already
    // destroyed.
    window_->bound.clear();
    destroy_window();
  });
}

// window_ and native_ are set only after every control exists, and before OnInitDialog, so
// DoDataExchange there finds the controls.
void CDialog::create_window() {
  auto* w = new kit::DialogWindow(this);
  QWidget* parent_widget = nullptr;
  if (parent_ != nullptr && parent_->native() != nullptr) parent_widget = parent_->native()->widget;
  w->dialog = new KitDialog(this, parent_widget);
  KitDialog* d = w->dialog;
  // Caption, system menu and close box; no minimise or maximise box. A dialog without parent is
  // an application window of its own.
  d->setWindowFlags((parent_ != nullptr ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint |
                    Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  d->setWindowTitle(QString::fromUtf8(template_.caption));
  d->setFont(shell_font());
  d->setFixedSize(dlu_to_px_x(template_.cx), dlu_to_px_y(template_.cy));

  w->self.widget = d;
  w->self.dialog = this;
  w->self.id = template_.id;
  // Only tab-stop controls are chained, in template order; others keep Qt's default order.
  QWidget* previous_tab_stop = nullptr;
  for (const DialogControlTemplate& control : template_.controls) {
    auto native = std::make_unique<kit::NativeWindow>();
    native->dialog = this;
    QWidget* widget = kit::create_control(control, native.get(), d);
    if (control.tab_stop) {
      if (previous_tab_stop != nullptr) QWidget::setTabOrder(previous_tab_stop, widget);
      previous_tab_stop = widget;
    }
    // Each control gets a plain CWnd handle at the same index as its NativeWindow.
    auto handle = std::make_unique<CWnd>();
    handle->attach_native(native.get());
    w->handles.push_back(std::move(handle));
    w->controls.push_back(std::move(native));
  }
  window_ = w;
  native_ = &w->self;
  if (parent_ == nullptr) g_main_dialog = this;

  // When OnInitDialog returns nonzero, focus goes to the first control in template order that
  // accepts focus and is not hidden; FALSE leaves focus alone.
  if (OnInitDialog() != FALSE) {
    for (const auto& c : w->controls) {
      if (c->widget->focusPolicy() != Qt::NoFocus && !c->widget->isHidden()) {
        c->widget->setFocus();
        break;
      }
    }
  }
}

// Timers stop first so no procedure fires mid-teardown; bound members are detached and window_
// cleared before the widgets are deleted, and deleting the KitDialog deletes its child widgets and
// timers.
void CDialog::destroy_window() {
  kit::DialogWindow* w = window_;
  if (w == nullptr) return;
  w->stop_timers();
  for (CWnd* control : w->bound) control->attach_native(nullptr);
  native_ = nullptr;
  window_ = nullptr;
  if (g_main_dialog == this) g_main_dialog = nullptr;
  kit::pop_modal(w->dialog);
  w->dialog->detach();
  for (auto& c : w->controls) c->dialog = nullptr;
  delete w->dialog;
  delete w;
}

INT_PTR CDialog::DoModal() {
  // Off the UI thread it reruns itself there and returns IDCANCEL if that cannot run.
  if (!kit::on_ui_thread()) {
    INT_PTR result = IDCANCEL;
    if (!kit::run_on_ui([&] { result = DoModal(); })) return IDCANCEL;
    return result;
  }
  // Returns IDCANCEL while closing or when this dialog already has a window.
  if (kit::is_closing() || window_ != nullptr) return IDCANCEL;
  // Reset so a window closed without EndDialog reports IDCANCEL.
  result_ = IDCANCEL;
  create_window();
  KitDialog* d = window_->dialog;
  if (!window_->ended) {  // EndDialog may already have come from OnInitDialog
    d->setWindowModality(Qt::ApplicationModal);
    kit::push_modal(d);
    // Runs a nested event loop until done() is called, normally by EndDialog.
    d->exec();
    kit::pop_modal(d);
  }
  // Read before destroy_window, which leaves result_ alone but ends the window.
  const int result = result_;
  destroy_window();
  return result;
}

BOOL CDialog::Create() {
  // A call while the window exists returns TRUE without rebuilding it; the window is shown only if
  // OnInitDialog did not already end it.
  return kit::call_on_ui<BOOL>(FALSE, [this] {
    if (window_ != nullptr) return TRUE;
    if (kit::is_closing()) return FALSE;
    result_ = IDCANCEL;
    create_window();
    if (window_ != nullptr && !window_->ended) window_->dialog->show();
    return window_ != nullptr ? TRUE : FALSE;
  });
}

void CDialog::DestroyWindow() {
  kit::run_on_ui([this] { destroy_window(); });
}

// The result is stored even when there is no window. For a modal dialog ended inside OnInitDialog,
// ended makes DoModal skip exec; otherwise done() ends exec or hides a modeless window.
void CDialog::EndDialog(int result) {
  kit::run_on_ui([this, result] {
    result_ = result;
    if (window_ == nullptr) return;
    window_->ended = true;
    window_->stop_timers();
    if (this == g_main_dialog) {
      // The program ends with its main dialog: release every waiting worker and every modal
      // window above this one first.
      kit::begin_closing();
      kit::end_all_modals();
    }
    window_->dialog->done(result);
  });
}

BOOL CDialog::OnInitDialog() {
  if (window_ != nullptr) {
    CDataExchange dx(window_);
    DoDataExchange(&dx);
  }
  return TRUE;
}

void CDialog::DoDataExchange(CDataExchange* /*dx*/) {}

BOOL CDialog::OnCommand(int id, int notify_code) {
  // Only clicks of IDOK and IDCANCEL are handled; anything else returns FALSE.
  if (notify_code != BN_CLICKED) return FALSE;
  if (id == IDOK) {
    OnOK();
    return TRUE;
  }
  if (id == IDCANCEL) {
    OnCancel();
    return TRUE;
  }
  return FALSE;
}

void CDialog::OnOK() {
  EndDialog(IDOK);
}
void CDialog::OnCancel() {
  EndDialog(IDCANCEL);
}
void CDialog::OnPaint() {}

CWnd* CDialog::GetDlgItem(int id) const {
  // Returns the handle at the control's index; it is owned by the window and dangles once the
  // window is destroyed.
  return kit::call_on_ui<CWnd*>(nullptr, [&]() -> CWnd* {
    if (window_ == nullptr || id == -1) return nullptr;
    for (size_t i = 0; i < window_->controls.size(); ++i) {
      if (window_->controls[i]->id == id) return window_->handles[i].get();
    }
    return nullptr;
  });
}

int CDialog::MessageBox(const char* text, const char* caption, UINT type) {
  // Text and caption are copied before the hop, and a null caption means the application title.
  // With no window of its own, the box is owned by the main dialog.
  const std::string message = text != nullptr ? text : "";
  const std::string title = caption != nullptr ? caption : kit::application_title();
  return kit::call_on_ui<int>(0, [&] {
    QWidget* owner = window_ != nullptr ? window_->dialog : kit::main_window_widget();
    return kit::show_message_box(owner, message, title, type, false);
  });
}

UINT_PTR CDialog::SetTimer(UINT_PTR id, UINT elapse_ms, TIMERPROC procedure) {
  return kit::call_on_ui<UINT_PTR>(0, [&]() -> UINT_PTR {
    // Id 0 or a null procedure returns 0. Reusing an id reuses the timer but drops its old
    // connection: SetTimer(1, 500, p) then SetTimer(1, 100, q) leaves one timer firing q every 100
    // ms.
    if (window_ == nullptr || procedure == nullptr || id == 0) return 0;
    QTimer*& timer = window_->timers[id];
    if (timer == nullptr) timer = new QTimer(window_->dialog);
    timer->disconnect();
    timer->setInterval(static_cast<int>(elapse_ms));
    QObject::connect(timer, &QTimer::timeout, timer,
                     [this, id, procedure] { procedure(this, WM_TIMER, id, tick_count()); });
    timer->start();
    return id;
  });
}

void CDialog::SetControlFont(int id, const CFont& font) {
  // A font never created is ignored; the face comes first, then the fallbacks.
  if (!font.created) return;
  kit::run_on_ui([&] {
    kit::NativeWindow* native = window_ != nullptr ? window_->control(id) : nullptr;
    if (native == nullptr) return;
    QFont f = native->widget->font();
    f.setFamilies({QString::fromStdString(font.face_name), "Liberation Sans", "DejaVu Sans"});
    // A negative height is the character height; a positive one the cell height, near enough.
    if (font.height != 0) f.setPixelSize(font.height < 0 ? -font.height : font.height);
    // A weight of 0 keeps the widget's current weight; others are clamped to 1 to 1000.
    if (font.weight > 0) f.setWeight(static_cast<QFont::Weight>(std::clamp(font.weight, 1, 1000)));
    native->widget->setFont(f);
  });
}

// The big flag is ignored: one icon serves both sizes.
void CDialog::SetIcon(int icon_resource, BOOL /*big*/) {
  kit::run_on_ui([&] {
    if (window_ != nullptr) window_->dialog->setWindowIcon(kit::icon_resource(icon_resource));
  });
}

BOOL CDialog::IsIconic() const {
  return kit::call_on_ui<BOOL>(
      FALSE, [&] { return window_ != nullptr && window_->dialog->isMinimized() ? TRUE : FALSE; });
}

// ---- painting ---------------------------------------------------------------------------------

CPaintDC::CPaintDC(CWnd* window) : painter_(nullptr) {
  // Without a native widget no painter is made and DrawIcon does nothing; OnPaint is called from
  // paintEvent, where painting on the widget is allowed.
  if (window != nullptr && window->native() != nullptr && window->native()->widget != nullptr) {
    painter_ = new QPainter(window->native()->widget);
  }
}

CPaintDC::~CPaintDC() {
  delete static_cast<QPainter*>(painter_);
}

void CPaintDC::DrawIcon(int x, int y, int icon) {
  if (painter_ == nullptr) return;
  // Drawn in a 32 by 32 square, the size GetSystemMetrics reports.
  const int size = GetSystemMetrics(SM_CXICON);
  kit::icon_resource(icon).paint(static_cast<QPainter*>(painter_), QRect(x, y, size, size));
}

int GetSystemMetrics(int index) {
  // Only the icon width and height are known; every other index gives 0.
  return index == SM_CXICON || index == SM_CYICON ? 32 : 0;
}

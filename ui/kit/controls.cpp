/*
 * Maps the dialog kit's control classes onto Qt widgets. create_control builds each template
 * control's widget and records it, with its id, in a NativeWindow, which the member classes then
 * reach through native_. Every member operation runs its body through call_on_ui or run_on_ui, so
 * workers may call it. Clicks and drop-down choices go back to the owning dialog's OnCommand as
 * BN_CLICKED or CBN_SELCHANGE. Progress position and step, the combo's edited flag and the list's
 * extended style are kept on the NativeWindow, not only in the widget.
 */
#include "ui/kit/controls.h"

#include <QComboBox>
#include <QEnterEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <vector>

#include "ui/kit/native_window.h"
#include "ui/kit/ui_thread.h"

namespace {

// A null text becomes an empty string, so callers may pass nullptr.
QString qs(const char* text) {
  return QString::fromUtf8(text != nullptr ? text : "");
}

// COLORREF keeps red in the low byte and blue in bits 16 to 23: 0xFF0000 gives red 0, green 0,
// blue 255.
QColor from_colorref(COLORREF c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// A static text that, once a hyperlink member binds it, reports clicks to its dialog as clicks of
// its id.
class LinkLabel : public QLabel {
 public:
  // The label acts as a link only while native_->is_link is set. Until then, clicks and hover do
  // nothing.
  LinkLabel(kit::NativeWindow* native, QWidget* parent) : QLabel(parent), native_(native) {}
  void set_colors(COLORREF link, COLORREF visited, COLORREF hover) {
    link_ = from_colorref(link);
    visited_ = from_colorref(visited);
    hover_ = from_colorref(hover);
    // Recolours at once, keeping the visited colour once the link has been clicked.
    paint_with(visited_once_ ? visited_ : link_);
  }
  void set_underline(bool underline) {
    QFont f = font();
    f.setUnderline(underline);
    setFont(f);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (!native_->is_link) return;
    // Only a left-button release inside the label counts, so dragging off the label cancels the
    // click.
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
    // The flag is set before dispatch, so leaving the label afterwards paints the visited colour.
    visited_once_ = true;
    if (native_->dialog != nullptr) native_->dialog->OnCommand(native_->id, BN_CLICKED);
  }
  void enterEvent(QEnterEvent*) override {
    if (native_->is_link) paint_with(hover_);
  }
  void leaveEvent(QEvent*) override {
    if (native_->is_link) paint_with(visited_once_ ? visited_ : link_);
  }

 private:
  void paint_with(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
  }
  kit::NativeWindow* native_;
  // Colours used until set_colors replaces them.
  QColor link_{Qt::blue}, visited_{Qt::blue}, hover_{Qt::red};
  bool visited_once_ = false;
};

// Report-view list: whole rows selected, several at once, selection shown only while focused.
QTableWidget* make_list(QWidget* parent) {
  auto* list = new QTableWidget(0, 0, parent);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setTabKeyNavigation(false);
  list->setWordWrap(false);
  list->setShowGrid(false);
  list->setCornerButtonEnabled(false);
  list->verticalHeader()->hide();
  list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 6);
  list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  list->horizontalHeader()->setHighlightSections(false);
  list->horizontalHeader()->setStretchLastSection(false);
  list->horizontalHeader()->setMinimumSectionSize(0);
  QPalette p = list->palette();
  // Inactive highlight takes the normal base and text colours, so selected rows look unselected
  // while the list lacks focus.
  p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Base));
  p.setColor(QPalette::Inactive, QPalette::HighlightedText,
             p.color(QPalette::Active, QPalette::Text));
  list->setPalette(p);
  return list;
}

QTableWidget* as_list(const kit::NativeWindow* native) {
  return native != nullptr ? qobject_cast<QTableWidget*>(native->widget) : nullptr;
}
QComboBox* as_combo(const kit::NativeWindow* native) {
  return native != nullptr ? qobject_cast<QComboBox*>(native->widget) : nullptr;
}
QProgressBar* as_bar(const kit::NativeWindow* native) {
  return native != nullptr ? qobject_cast<QProgressBar*>(native->widget) : nullptr;
}

std::vector<int> selected_rows(QTableWidget* list) {
  std::vector<int> rows;
  // selectedRows() gives one index per fully selected row, in selection order; sorting gives
  // callers ascending rows.
  for (const QModelIndex& index : list->selectionModel()->selectedRows()) {
    rows.push_back(index.row());
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

void select_row(QTableWidget* list, int row, bool selected) {
  // Selecting through column 0 with the Rows flag marks the whole row.
  const QModelIndex index = list->model()->index(row, 0);
  list->selectionModel()->select(
      index, (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                 QItemSelectionModel::Rows);
}

}  // namespace

namespace kit {

QWidget* create_control(const DialogControlTemplate& control, NativeWindow* native,
                        QWidget* parent) {
  QWidget* widget = nullptr;
  switch (control.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefaultPushButton: {
      auto* button = new QPushButton(qs(control.text), parent);
      // Enter sends the dialog's OK command unless a default button takes it.
      button->setAutoDefault(false);
      button->setDefault(control.kind == ControlKind::DefaultPushButton);
      // The lambda reads native at click time, so a dialog attached after creation still receives
      // the command.
      QObject::connect(button, &QPushButton::clicked, button, [native] {
        if (native->dialog != nullptr) native->dialog->OnCommand(native->id, BN_CLICKED);
      });
      widget = button;
      break;
    }
    case ControlKind::StaticText: {
      QLabel* label = nullptr;
      // Any static with a real id becomes a LinkLabel; anonymous (-1) statics stay plain labels.
      if (control.id != -1) {
        label = new LinkLabel(native, parent);  // a link once a hyperlink member binds it
      } else {
        label = new QLabel(parent);
      }
      label->setTextFormat(Qt::PlainText);
      label->setText(qs(control.text));
      label->setWordWrap(true);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      widget = label;
      break;
    }
    case ControlKind::StaticBitmap: {
      auto* label = new QLabel(parent);
      label->setPixmap(bitmap_resource(control.text != nullptr ? control.text : ""));
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      widget = label;
      break;
    }
    case ControlKind::ProgressBar: {
      auto* bar = new QProgressBar(parent);
      // The bar starts at whatever position the NativeWindow already holds.
      bar->setRange(kit::NativeWindow::kBarLower, kit::NativeWindow::kBarUpper);
      bar->setValue(native->position);
      bar->setTextVisible(false);
      widget = bar;
      break;
    }
    case ControlKind::ListReport:
      widget = make_list(parent);
      break;
    case ControlKind::ComboDropDown: {
      auto* combo = new QComboBox(parent);
      // Editable, but typing never adds entries; duplicate names are allowed, so indexes stay
      // aligned with the caller's list.
      combo->setEditable(true);
      combo->setInsertPolicy(QComboBox::NoInsert);
      combo->setDuplicatesEnabled(true);
      // Only the user's choice is a selection change, as with the native control.
      QObject::connect(combo, &QComboBox::activated, combo, [native](int) {
        native->edited = false;
        if (native->dialog != nullptr) native->dialog->OnCommand(native->id, CBN_SELCHANGE);
      });
      // Typing marks the text as edited, so GetCurSel reports CB_ERR until a choice or SetCurSel
      // clears the mark.
      QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, combo,
                       [native](const QString&) { native->edited = true; });
      widget = combo;
      break;
    }
  }
  native->widget = widget;
  native->id = control.id;
  // Only tab-stop controls take keyboard focus.
  widget->setFocusPolicy(control.tab_stop ? Qt::StrongFocus : Qt::NoFocus);
  // The template's height of a drop-down includes its dropped list.
  int height = dlu_to_px_y(control.cy);
  if (control.kind == ControlKind::ComboDropDown) {
    // Clamping to the widget's own height keeps the closed drop-down from stretching over the rows
    // below.
    height = std::min(height, widget->sizeHint().height());
  }
  // Template positions are dialog units, converted to pixels per axis.
  widget->setGeometry(dlu_to_px_x(control.x), dlu_to_px_y(control.y), dlu_to_px_x(control.cx),
                      height);
  if (!control.visible) widget->hide();
  return widget;
}

}  // namespace kit

// ---- CWnd -------------------------------------------------------------------------------------

BOOL CWnd::ShowWindow(int show_command) {
  return kit::call_on_ui<BOOL>(FALSE, [&] {
    if (native_ == nullptr || native_->widget == nullptr) return FALSE;
    // The previous state comes from isHidden, the widget's own flag, regardless of its parents.
    // Any command other than SW_HIDE shows it.
    const BOOL was_visible = native_->widget->isHidden() ? FALSE : TRUE;
    native_->widget->setVisible(show_command != SW_HIDE);
    return was_visible;
  });
}

BOOL CWnd::IsWindowVisible() const {
  return kit::call_on_ui<BOOL>(FALSE, [&] {
    // isVisible is false while any ancestor is hidden, unlike the flag ShowWindow reports.
    return native_ != nullptr && native_->widget != nullptr && native_->widget->isVisible();
  });
}

void CWnd::GetClientRect(CRect* rect) const {
  *rect = kit::call_on_ui<CRect>(CRect{}, [&] {
    CRect r;
    if (native_ != nullptr && native_->widget != nullptr) {
      // Only right and bottom are filled in, giving the widget's width and height.
      r.right = native_->widget->width();
      r.bottom = native_->widget->height();
    }
    return r;
  });
}

// ---- CProgressCtrl ----------------------------------------------------------------------------

int CProgressCtrl::SetPos(int position) {
  return kit::call_on_ui<int>(0, [&] {
    QProgressBar* bar = as_bar(native_);
    if (bar == nullptr) return 0;
    const int previous = native_->position;
    // Out-of-range positions are clamped into the bar's range; the old position is returned.
    native_->position =
        std::clamp(position, kit::NativeWindow::kBarLower, kit::NativeWindow::kBarUpper);
    bar->setValue(native_->position);
    return previous;
  });
}

int CProgressCtrl::GetPos() const {
  return kit::call_on_ui<int>(0, [&] { return as_bar(native_) ? native_->position : 0; });
}

int CProgressCtrl::SetStep(int step) {
  return kit::call_on_ui<int>(0, [&] {
    if (as_bar(native_) == nullptr) return 0;
    const int previous = native_->step;
    // Any step, negative included, is stored unchecked; StepIt handles the wrap.
    native_->step = step;
    return previous;
  });
}

int CProgressCtrl::StepIt() {
  return kit::call_on_ui<int>(0, [&] {
    QProgressBar* bar = as_bar(native_);
    if (bar == nullptr) return 0;
    const int previous = native_->position;
    constexpr int lower = kit::NativeWindow::kBarLower, upper = kit::NativeWindow::kBarUpper;
    constexpr int span = upper - lower;
    int p = previous + native_->step;
    // Past either end the bar starts over from the other one.
    if (p > upper) p = lower + (p - lower) % span;
    // Symmetric wrap for negative steps: from 1 with step -3 on a 0 to 100 bar, p is -2, giving
    // 100 - 102 % 100 = 98.
    if (p < lower) p = upper - (upper - p) % span;
    native_->position = p;
    bar->setValue(p);
    return previous;
  });
}

// ---- CComboBox --------------------------------------------------------------------------------

int CComboBox::AddString(const char* text) {
  // The text is converted on the calling thread, before the body is handed to the UI thread.
  const QString value = qs(text);
  return kit::call_on_ui<int>(CB_ERR, [&] {
    QComboBox* combo = as_combo(native_);
    if (combo == nullptr) return CB_ERR;
    const int selected = combo->currentIndex();
    combo->addItem(value);
    // Adding to an empty list must not select the new entry: only SetCurSel selects.
    if (selected == -1) combo->setCurrentIndex(-1);
    // The new entry is always appended, so its index is the last one.
    return combo->count() - 1;
  });
}

int CComboBox::SetCurSel(int index) {
  return kit::call_on_ui<int>(CB_ERR, [&] {
    QComboBox* combo = as_combo(native_);
    if (combo == nullptr) return CB_ERR;
    // Choosing programmatically discards any typed text state.
    native_->edited = false;
    // An out-of-range index, -1 included, leaves nothing selected and returns CB_ERR.
    if (index < 0 || index >= combo->count()) {
      combo->setCurrentIndex(-1);
      return CB_ERR;
    }
    combo->setCurrentIndex(index);
    return index;
  });
}

int CComboBox::GetCurSel() const {
  return kit::call_on_ui<int>(CB_ERR, [&] {
    QComboBox* combo = as_combo(native_);
    // Typed text counts as no selection, so callers never act on a row the user has edited away
    // from.
    if (combo == nullptr || native_->edited) return CB_ERR;
    return combo->currentIndex();
  });
}

void CComboBox::ResetContent() {
  kit::run_on_ui([&] {
    if (QComboBox* combo = as_combo(native_)) {
      combo->clear();
      // Clearing also resets the edited mark, so the next SetCurSel or choice starts clean.
      native_->edited = false;
    }
  });
}

int CComboBox::GetCount() const {
  return kit::call_on_ui<int>(0, [&] {
    QComboBox* combo = as_combo(native_);
    return combo != nullptr ? combo->count() : 0;
  });
}

std::string CComboBox::GetLBText(int index) const {
  return kit::call_on_ui<std::string>({}, [&] {
    QComboBox* combo = as_combo(native_);
    // An out-of-range index gives an empty string rather than failing.
    if (combo == nullptr || index < 0 || index >= combo->count()) return std::string();
    return combo->itemText(index).toStdString();
  });
}

// ---- CListCtrl --------------------------------------------------------------------------------

int CListCtrl::InsertColumn(int column, const char* heading, int format, int width) {
  const QString value = qs(heading);
  return kit::call_on_ui<int>(-1, [&] {
    QTableWidget* list = as_list(native_);
    if (list == nullptr || column < 0) return -1;
    // A column past the end is appended at the end, and the actual index is returned.
    column = std::min(column, list->columnCount());
    list->insertColumn(column);
    auto* item = new QTableWidgetItem(value);
    // Any format other than LVCFMT_LEFT gives right alignment.
    item->setTextAlignment(format == LVCFMT_LEFT ? Qt::AlignLeft | Qt::AlignVCenter
                                                 : Qt::AlignRight | Qt::AlignVCenter);
    list->setHorizontalHeaderItem(column, item);
    // A negative width keeps the table's default column width.
    if (width >= 0) list->setColumnWidth(column, width);
    return column;
  });
}

int CListCtrl::GetColumnWidth(int column) const {
  return kit::call_on_ui<int>(0, [&] {
    QTableWidget* list = as_list(native_);
    if (list == nullptr || column < 0 || column >= list->columnCount()) return 0;
    return list->columnWidth(column);
  });
}

std::string CListCtrl::GetColumnHeading(int column) const {
  return kit::call_on_ui<std::string>({}, [&] {
    QTableWidget* list = as_list(native_);
    if (list == nullptr || column < 0 || column >= list->columnCount()) return std::string();
    QTableWidgetItem* item = list->horizontalHeaderItem(column);
    return item != nullptr ? item->text().toStdString() : std::string();
  });
}

int CListCtrl::GetItemCount() const {
  return kit::call_on_ui<int>(0, [&] {
    QTableWidget* list = as_list(native_);
    return list != nullptr ? list->rowCount() : 0;
  });
}

int CListCtrl::InsertItem(int row, const char* text) {
  const QString value = qs(text);
  return kit::call_on_ui<int>(-1, [&] {
    QTableWidget* list = as_list(native_);
    if (list == nullptr || row < 0) return -1;
    // A row past the end is appended, as with InsertColumn.
    row = std::min(row, list->rowCount());
    list->insertRow(row);
    auto* item = new QTableWidgetItem(value);
    // Cells are selectable and enabled but not editable.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    list->setItem(row, 0, item);
    return row;
  });
}

BOOL CListCtrl::SetItem(int row, int column, const char* text) {
  const QString value = qs(text);
  return kit::call_on_ui<BOOL>(FALSE, [&] {
    QTableWidget* list = as_list(native_);
    // Both row and column must already exist; SetItem never grows the table.
    if (list == nullptr || row < 0 || row >= list->rowCount() || column < 0 ||
        column >= list->columnCount()) {
      return FALSE;
    }
    // The old cell item is replaced, not edited.
    auto* item = new QTableWidgetItem(value);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    list->setItem(row, column, item);
    return TRUE;
  });
}

std::string CListCtrl::GetItemText(int row, int column) const {
  return kit::call_on_ui<std::string>({}, [&] {
    QTableWidget* list = as_list(native_);
    if (list == nullptr) return std::string();
    // item() yields null for cells never set or out of range, giving an empty string.
    QTableWidgetItem* item = list->item(row, column);
    return item != nullptr ? item->text().toStdString() : std::string();
  });
}

POSITION CListCtrl::GetFirstSelectedItemPosition() const {
  return kit::call_on_ui<POSITION>(0, [&] {
    QTableWidget* list = as_list(native_);
    if (list == nullptr) return POSITION{0};
    const std::vector<int> rows = selected_rows(list);
    // The position is row + 1, so 0 means no selection. With rows 2 and 5 selected this returns 3.
    return rows.empty() ? POSITION{0} : static_cast<POSITION>(rows.front()) + 1;
  });
}

// Returns the row the position names and moves position to the next selected row after it. With
// rows 2 and 5 selected, position 3 returns 2 and becomes 6, then returns 5 and becomes 0.
int CListCtrl::GetNextSelectedItem(POSITION& position) const {
  // A position of 0 gives row -1, and position becomes the first selected row after it, if any.
  const int row = static_cast<int>(position) - 1;
  POSITION next = 0;
  kit::run_on_ui([&] {
    QTableWidget* list = as_list(native_);
    if (list == nullptr) return;
    for (int r : selected_rows(list)) {
      if (r > row) {
        next = static_cast<POSITION>(r) + 1;
        break;
      }
    }
  });
  position = next;
  return row;
}

UINT CListCtrl::GetSelectedCount() const {
  return kit::call_on_ui<UINT>(0, [&] {
    QTableWidget* list = as_list(native_);
    return list != nullptr ? static_cast<UINT>(selected_rows(list).size()) : 0u;
  });
}

BOOL CListCtrl::SetItemState(int row, UINT state, UINT mask) {
  return kit::call_on_ui<BOOL>(FALSE, [&] {
    QTableWidget* list = as_list(native_);
    // Row -1 is accepted and means every row.
    if (list == nullptr || row < -1 || row >= list->rowCount()) return FALSE;
    // Only the selected bit has an effect; any other mask succeeds without change.
    if ((mask & LVIS_SELECTED) == 0) return TRUE;
    const bool selected = (state & LVIS_SELECTED) != 0;
    if (row == -1) {  // every row
      for (int r = 0; r < list->rowCount(); ++r) select_row(list, r, selected);
    } else {
      select_row(list, row, selected);
    }
    return TRUE;
  });
}

UINT CListCtrl::GetItemState(int row, UINT mask) const {
  return kit::call_on_ui<UINT>(0, [&] {
    QTableWidget* list = as_list(native_);
    if (list == nullptr || row < 0 || row >= list->rowCount()) return 0u;
    const bool selected = list->selectionModel()->isRowSelected(row, QModelIndex());
    // Only LVIS_SELECTED is ever reported, and only when the mask asks for it.
    return selected ? (mask & LVIS_SELECTED) : 0u;
  });
}

BOOL CListCtrl::DeleteItem(int row) {
  return kit::call_on_ui<BOOL>(FALSE, [&] {
    QTableWidget* list = as_list(native_);
    if (list == nullptr || row < 0 || row >= list->rowCount()) return FALSE;
    list->removeRow(row);
    return TRUE;
  });
}

BOOL CListCtrl::DeleteAllItems() {
  return kit::call_on_ui<BOOL>(FALSE, [&] {
    QTableWidget* list = as_list(native_);
    if (list == nullptr) return FALSE;
    // Clearing the row count drops all rows and their items while keeping the columns.
    list->setRowCount(0);
    return TRUE;
  });
}

DWORD CListCtrl::GetExtendedStyle() const {
  // The stored style is returned as last set, including bits with no visible effect.
  return kit::call_on_ui<DWORD>(0, [&] { return as_list(native_) ? native_->extended_style : 0; });
}

// Grid lines show as the table's grid; rows are always selected whole (full-row select is how
// the table selects), the bit is kept for what callers read back.
DWORD CListCtrl::SetExtendedStyle(DWORD style) {
  return kit::call_on_ui<DWORD>(0, [&] {
    QTableWidget* list = as_list(native_);
    if (list == nullptr) return DWORD{0};
    const DWORD previous = native_->extended_style;
    native_->extended_style = style;
    list->setShowGrid((style & LVS_EX_GRIDLINES) != 0);
    return previous;
  });
}

void CXTListCtrl::ModifyExtendedStyle(DWORD remove, DWORD add) {
  kit::run_on_ui([&] {
    const DWORD current = GetExtendedStyle();
    const DWORD wanted = (current & ~remove) | add;
    // Only a change of bits reaches SetExtendedStyle.
    if (wanted != current) SetExtendedStyle(wanted);
  });
}

// ---- CXTHyperLink -----------------------------------------------------------------------------

void CXTHyperLink::EnableShellOpen(BOOL /*enable*/) {}

void CXTHyperLink::SetUnderline(BOOL underline) {
  kit::run_on_ui([&] {
    if (native_ == nullptr) return;
    // Only LinkLabel widgets respond; plain labels and other controls are left unchanged.
    if (auto* link = dynamic_cast<LinkLabel*>(native_->widget)) link->set_underline(underline);
  });
}

void CXTHyperLink::SetColors(COLORREF link_color, COLORREF visited, COLORREF hover) {
  kit::run_on_ui([&] {
    if (native_ == nullptr) return;
    if (auto* link = dynamic_cast<LinkLabel*>(native_->widget)) {
      link->set_colors(link_color, visited, hover);
    }
  });
}

// ---- CFont ------------------------------------------------------------------------------------

BOOL CFont::CreateFont(int height_, int /*width*/, int /*escapement*/, int /*orientation*/,
                       int weight_, BOOL /*italic*/, BOOL /*underline*/, BOOL /*strike_out*/,
                       int /*char_set*/, int /*out_precision*/, int /*clip_precision*/,
                       int /*quality*/, int /*pitch_and_family*/, const char* face) {
  // Only height, weight and face are kept for the kit to apply; the other arguments are ignored,
  // and the call always succeeds.
  height = height_;
  weight = weight_;
  face_name = face != nullptr ? face : "";
  created = true;
  return TRUE;
}

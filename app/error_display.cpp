#include "app/ErrorDisplay.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <utility>
#include <vector>

namespace tunewell {

namespace {

struct TWaiting {
  QPointer<QObject> context;
  std::function<void()> action;
};

// What the message box display keeps between the turns of the event loop.
struct TBoxState {
  QStringList pending;
  QPointer<QMessageBox> box;
  std::vector<TWaiting> waiting;
};

TBoxState& BoxState() {
  static TBoxState state;
  return state;
}

bool ErrorsUnread() {
  const TBoxState& state = BoxState();
  return !state.pending.isEmpty() || !state.box.isNull();
}

// Each action runs from the event loop, not inside whatever closed the box.
void RunWaiting() {
  if (ErrorsUnread()) return;
  std::vector<TWaiting> waiting = std::exchange(BoxState().waiting, {});
  for (TWaiting& w : waiting) {
    if (w.context.isNull()) continue;
    QTimer::singleShot(0, w.context.data(), std::move(w.action));
  }
}

void ShowPending() {
  TBoxState& state = BoxState();
  if (state.pending.isEmpty()) return;
  const QString text = state.pending.join(QLatin1Char('\n'));
  state.pending.clear();
  if (!state.box.isNull()) {
    state.box->setText(state.box->text() + QLatin1Char('\n') + text);
    state.box->adjustSize();
    return;
  }
  // Modeless: a modal box would keep the user from the tray menu until it is read.
  auto* box = new QMessageBox(QMessageBox::Critical, QGuiApplication::applicationDisplayName(),
                              text, QMessageBox::Ok);
  box->setObjectName(QStringLiteral("ErrorBox"));
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setAttribute(Qt::WA_QuitOnClose, false);
  box->setWindowModality(Qt::NonModal);
  QObject::connect(box, &QObject::destroyed, [] {
    QTimer::singleShot(0, QCoreApplication::instance(), [] { RunWaiting(); });
  });
  state.box = box;
  box->show();
}

// Gathers the errors of this turn of the event loop; a nested event loop here would run under the
// handler that failed.
void ShowMessageBox(const QString& text) {
  TBoxState& state = BoxState();
  state.pending.push_back(text);
  if (state.pending.size() == 1) {
    QTimer::singleShot(0, QCoreApplication::instance(), [] { ShowPending(); });
  }
}

TErrorDisplay& CurrentDisplay() {
  static TErrorDisplay display = ShowMessageBox;
  return display;
}

QString TextOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown exception.");
  }
}

}  // namespace

void ShowException(std::exception_ptr error) {
  if (!error) return;
  CurrentDisplay()(TextOf(error));
}

TErrorDisplay SetErrorDisplay(TErrorDisplay display) {
  TErrorDisplay previous = std::move(CurrentDisplay());
  CurrentDisplay() = display ? std::move(display) : TErrorDisplay(ShowMessageBox);
  return previous;
}

QMessageBox* ErrorBox() {
  return BoxState().box;
}

void AfterErrorsRead(QObject* context, std::function<void()> action) {
  BoxState().waiting.push_back({context, std::move(action)});
  // Pending errors are shown first; the box's end runs the action.
  QTimer::singleShot(0, QCoreApplication::instance(), [] { RunWaiting(); });
}

}  // namespace tunewell

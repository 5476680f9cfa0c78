#pragma once
// The application's default error display: an exception that escapes a handler is shown to the
// user with its text, and the program goes on.

#include <QString>

#include <exception>
#include <functional>

class QMessageBox;
class QObject;

namespace tunewell {

using TErrorDisplay = std::function<void(const QString& text)>;

// Shows the exception's text: what() for a standard exception, a fixed text otherwise.
void ShowException(std::exception_ptr error);

// Inside a catch block: shows the exception being handled.
inline void ShowCurrentException() {
  ShowException(std::current_exception());
}

// Puts a display in place of the message box (an empty one puts the message box back) and returns
// the display that was in place.
TErrorDisplay SetErrorDisplay(TErrorDisplay display);

// The message box blocks nothing: the tray menu, the tip and playback go on while it is open.
// Errors that arrive in one turn of the event loop are shown in one box, and an error that arrives
// while the box is open joins it. Null while none is shown.
QMessageBox* ErrorBox();

// Runs `action` from the event loop once no error waits to be shown or read; never while `context`
// is gone.
void AfterErrorsRead(QObject* context, std::function<void()> action);

}  // namespace tunewell

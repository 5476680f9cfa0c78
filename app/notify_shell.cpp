/*
 * Implements the tray-icon calls on top of QSystemTrayIcon. Each added record becomes an icon, and
 * clicks, context requests and wheel turns on it come back to the record's window as
 * TWindowMessage events that carry its callback message, id and a mouse message. Wheel turns
 * arrive either from an XEmbed area, through an event filter on the icon, or from a
 * StatusNotifierItem host, through TakeStatusNotifierScroll. Every entry point goes to whichever
 * shell SetNotifyShell installed, or to the desktop shell. Records are keyed by uID.
 */
#include "app/NotifyShell.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWheelEvent>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>

#include "app/StatusNotifierScroll.h"

namespace tunewell {

namespace {

QString TipOf(const TNotifyIconData& data) {
  // The tip counts only when NIF_TIP is set; szTip is read as NUL-terminated UTF-8.
  if ((data.uFlags & NIF_TIP) == 0) return {};
  return QString::fromUtf8(data.szTip.data());
}

// A StatusNotifierItem host shows the items' menus itself; Qt then speaks to it instead of an
// XEmbed notification area.
bool StatusNotifierHostPresent() {
  const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()->isServiceRegistered(watcher)) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(
      watcher, QStringLiteral("/StatusNotifierWatcher"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
  // Blocks the caller for up to two seconds. Any error, a missing reply or a non-boolean value
  // counts as no host.
  const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
  return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
         reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

// The message carries 16 bits of delta.
void PostWheel(const TNotifyIconData& data, int delta) {
  constexpr int kLimit = std::numeric_limits<int16_t>::max();
  // The clamp is symmetric, so 40000 posts 32767 and -40000 posts -32767.
  PostNotifyMessage(data, MouseWheelMessage(std::clamp(delta, -kLimit, kLimit)));
}

// An XEmbed notification area's icon is a window of Qt's, which passes the wheel turned over it on
// to the QSystemTrayIcon.
class TWheelWatch final : public QObject {
 public:
  TWheelWatch(QSystemTrayIcon* icon, TNotifyIconData data) : QObject(icon), data_(std::move(data)) {
    icon->installEventFilter(this);
  }
  // Keeps the copy in step with Modify, so turns are posted to the current window and callback
  // message.
  void Update(const TNotifyIconData& data) { data_ = data; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return QObject::eventFilter(watched, event);
    const auto& wheel = static_cast<const QWheelEvent&>(*event);
    // The vertical part is preferred and the horizontal one is used only when there is no vertical
    // part. Every wheel event is consumed, even one with no delta.
    const int delta = wheel.angleDelta().y() != 0 ? wheel.angleDelta().y() : wheel.angleDelta().x();
    if (delta != 0) PostWheel(data_, delta);
    return true;
  }

 private:
  TNotifyIconData data_;
};

// One QSystemTrayIcon per added record. The icons are children of the application object, so
// none outlives it. There is no mouse-move notification from the desktop.
class TDesktopNotifyShell final : public TNotifyShell {
 public:
  bool NotifyIcon(TNotifyIconMessage message, const TNotifyIconData& data) override {
    switch (message) {
      case NIM_ADD:
        return Add(data);
      case NIM_MODIFY:
        return Modify(data);
      case NIM_DELETE:
        return Delete(data);
    }
    // An unknown message adds, changes and removes nothing.
    return false;
  }

  // An XEmbed notification area leaves the menu to us: Qt would pop a shared one up on its own.
  bool ShareIconMenu(uint32_t id, QMenu* menu) override {
    QSystemTrayIcon* icon = Find(id);
    // hostOpensMenus is recorded once, at Add. A null menu clears the icon's menu and returns
    // false.
    if (icon == nullptr || !icons_[id].hostOpensMenus) return false;
    icon->setContextMenu(menu);
    return menu != nullptr;
  }

 private:
  bool Add(const TNotifyIconData& data) {
    // Fails without a notification area or when the id is already in use.
    if (!QSystemTrayIcon::isSystemTrayAvailable() || Find(data.uID) != nullptr) return false;
    auto* icon = new QSystemTrayIcon(QCoreApplication::instance());
    icon->setIcon(data.hIcon);
    icon->setToolTip(TipOf(data));
    const uint32_t id = data.uID;
    // The connection lives as long as the icon, and the lambda captures the id rather than the
    // record, so Notify looks the record up afresh each time.
    QObject::connect(icon, &QSystemTrayIcon::activated, icon,
                     [this, id](QSystemTrayIcon::ActivationReason reason) { Notify(id, reason); });
    icons_[id] = Entry{icon, data, StatusNotifierHostPresent(), new TWheelWatch(icon, data)};
    icon->show();
    // Comes after show(), since the item is looked up among those Qt has already put on the bus.
    // The handler finds the record by id on every turn, so after Delete turns are ignored.
    TakeStatusNotifierScroll(icon, [this, id](int delta) {
      const auto found = icons_.find(id);
      if (found != icons_.end() && delta != 0) PostWheel(found->second.data, delta);
    });
    return true;
  }

  bool Modify(const TNotifyIconData& data) {
    QSystemTrayIcon* icon = Find(data.uID);
    if (icon == nullptr) return false;
    icon->setIcon(data.hIcon);
    icon->setToolTip(TipOf(data));
    icons_[data.uID].data = data;
    // wheel is a guarded pointer and is null once its watcher has gone.
    if (icons_[data.uID].wheel) icons_[data.uID].wheel->Update(data);
    return true;
  }

  bool Delete(const TNotifyIconData& data) {
    QSystemTrayIcon* icon = Find(data.uID);
    // The record is erased even when its icon has already gone, so no stale entry stays behind.
    icons_.erase(data.uID);
    if (icon == nullptr) return false;
    icon->hide();
    icon->deleteLater();
    return true;
  }

  QSystemTrayIcon* Find(uint32_t id) {
    const auto found = icons_.find(id);
    if (found == icons_.end()) return nullptr;
    // The guarded pointer is null once the icon was destroyed elsewhere; that entry is dropped on
    // the spot.
    if (found->second.icon.isNull()) {
      icons_.erase(found);
      return nullptr;
    }
    return found->second.icon;
  }

  // Each activation becomes the button messages of the click it stands for. They are posted, so
  // that they are handled from the event loop and not inside the tray icon's own event handling.
  void Notify(uint32_t id, QSystemTrayIcon::ActivationReason reason) {
    const auto found = icons_.find(id);
    if (found == icons_.end()) return;
    const TNotifyIconData& data = found->second.data;
    switch (reason) {
      case QSystemTrayIcon::Context:
        PostNotifyMessage(data, WM_RBUTTONDOWN);
        PostNotifyMessage(data, WM_RBUTTONUP);
        break;
      case QSystemTrayIcon::Trigger:
        PostNotifyMessage(data, WM_LBUTTONDOWN);
        PostNotifyMessage(data, WM_LBUTTONUP);
        break;
      case QSystemTrayIcon::DoubleClick:
        PostNotifyMessage(data, WM_LBUTTONDBLCLK);
        PostNotifyMessage(data, WM_LBUTTONUP);
        break;
      case QSystemTrayIcon::MiddleClick:
        PostNotifyMessage(data, WM_MBUTTONDOWN);
        PostNotifyMessage(data, WM_MBUTTONUP);
        break;
      case QSystemTrayIcon::Unknown:
        break;
    }
  }

  struct Entry {
    QPointer<QSystemTrayIcon> icon;
    TNotifyIconData data;
    bool hostOpensMenus = false;
    QPointer<TWheelWatch> wheel;
  };
  std::map<uint32_t, Entry> icons_;
};

TNotifyShell& DesktopShell() {
  // Built on first use and kept for the rest of the program.
  static TDesktopNotifyShell shell;
  return shell;
}

TNotifyShell* currentShell = nullptr;

TNotifyShell& CurrentShell() {
  return currentShell != nullptr ? *currentShell : DesktopShell();
}

}  // namespace

bool Shell_NotifyIcon(TNotifyIconMessage message, const TNotifyIconData& data) {
  return CurrentShell().NotifyIcon(message, data);
}

bool Shell_ShareIconMenu(uint32_t id, QMenu* menu) {
  return CurrentShell().ShareIconMenu(id, menu);
}

TNotifyShell* SetNotifyShell(TNotifyShell* shell) {
  // The shell in use before is returned, the desktop one when none was set, so passing it back
  // restores it; passing nullptr goes back to the desktop shell.
  TNotifyShell* previous = &CurrentShell();
  currentShell = shell;
  return previous;
}

void SendNotifyMessage(const TNotifyIconData& data, uint32_t mouseMessage) {
  if (data.hWnd.isNull()) return;
  TWindowMessage message(data.uCallbackMessage, data.uID, mouseMessage);
  // Delivered at once, and the call returns after the window has handled it.
  QCoreApplication::sendEvent(data.hWnd, &message);
}

void PostNotifyMessage(const TNotifyIconData& data, uint32_t mouseMessage) {
  if (data.hWnd.isNull()) return;
  // Qt takes ownership of the event and deletes it after delivery; the call returns before the
  // window handles it.
  QCoreApplication::postEvent(data.hWnd,
                              new TWindowMessage(data.uCallbackMessage, data.uID, mouseMessage));
}

}  // namespace tunewell

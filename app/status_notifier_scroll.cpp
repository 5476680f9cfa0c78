/*
 * Puts a forwarding object at the path of the StatusNotifierItem that Qt exports for a tray icon,
 * so that a host's Scroll calls reach a handler of ours. TakeStatusNotifierScroll finds Qt's
 * newest item by probing the per-item connections Qt names after the process. It wraps Qt's
 * adaptor in a TItemForwarder, hooks up the adaptor's signals for relaying, and only then swaps
 * the forwarder in for Qt's object; if that registration fails, Qt's object goes back. From then
 * on the forwarder answers Scroll itself, serves properties from the adaptor's Qt properties,
 * invokes the adaptor's slots for other methods and relays its signals. The forwarder is parented
 * to the caller's owner.
 */
#include "app/StatusNotifierScroll.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMetaClassInfo>
#include <QMetaMethod>
#include <QPointer>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>

namespace tunewell {

namespace {

constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
QString ItemPath() {
  return QStringLiteral("/StatusNotifierItem");
}
QString PropertiesInterface() {
  return QStringLiteral("org.freedesktop.DBus.Properties");
}

// Qt gives every item a bus connection of its own, named for the process and the item's number,
// and exports the item there through an adaptor.
QString QtItemConnectionName(int number) {
  // Process 4321's second item, for example, is on "org.kde.StatusNotifierItem-4321-2".
  return QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
      .arg(QCoreApplication::applicationPid())
      .arg(number);
}

QObject* ItemAdaptor(const QObject* registered) {
  // The adaptor is the child whose "D-Bus Interface" class info names the item interface; a null
  // object or no such child gives null.
  if (registered == nullptr) return nullptr;
  for (QObject* child : registered->children()) {
    if (qobject_cast<QDBusAbstractAdaptor*>(child) == nullptr) continue;
    const QMetaObject* meta = child->metaObject();
    const int info = meta->indexOfClassInfo("D-Bus Interface");
    if (info >= 0 && qstrcmp(meta->classInfo(info).value(), kItemInterface) == 0) return child;
  }
  return nullptr;
}

struct TQtItem {
  QDBusConnection connection;
  QObject* item;
  QObject* adaptor;
};

// The item Qt registered last that is still its own. Items that went leave gaps in the numbers.
std::optional<TQtItem> NewestQtItem() {
  constexpr int kGapsLookedPast = 32;
  // Kept across calls, so each scan reaches 32 numbers past the highest item found so far: after
  // item 5 it goes up to 37. Items beyond a wider gap are missed.
  static int highestSeen = 0;
  std::optional<TQtItem> newest;
  for (int number = 1; number <= highestSeen + kGapsLookedPast; ++number) {
    // A connection by that name that does not exist is not connected and is skipped.
    QDBusConnection connection(QtItemConnectionName(number));
    if (!connection.isConnected()) continue;
    QObject* item = connection.objectRegisteredAt(ItemPath());
    QObject* adaptor = ItemAdaptor(item);
    if (adaptor == nullptr) continue;
    highestSeen = std::max(highestSeen, number);
    // Later numbers overwrite earlier ones, so the highest live number wins.
    newest = TQtItem{connection, item, adaptor};
  }
  return newest;
}

// What the adaptor declares beyond the adaptor base class.
int FirstOwnMethod() {
  // Methods and properties below these indices belong to the adaptor base class and its own bases,
  // so the loops start here.
  return QDBusAbstractAdaptor::staticMetaObject.methodCount();
}
int FirstOwnProperty() {
  return QDBusAbstractAdaptor::staticMetaObject.propertyCount();
}

bool IsSignalWithoutArguments(const QMetaMethod& method) {
  return method.parameterCount() == 0;
}

bool IsSignalWithText(const QMetaMethod& method) {
  return method.parameterCount() == 1 && method.parameterType(0) == QMetaType::QString;
}

// Stands at the item's path in place of Qt's object: Scroll goes to the icon, everything else to
// Qt's adaptor, and the adaptor's signals go out from the path as before.
class TItemForwarder final : public QDBusVirtualObject {
  Q_OBJECT

 public:
  TItemForwarder(QObject* adaptor, QDBusConnection connection, TScrollHandler onScroll)
      : adaptor_(adaptor), connection_(std::move(connection)), onScroll_(std::move(onScroll)) {}

  // False when the adaptor has a signal that cannot be passed on: hosts would miss its news.
  bool RelayAdaptorSignals() {
    const QMetaObject* meta = adaptor_->metaObject();
    const QMetaMethod relay = metaObject()->method(metaObject()->indexOfSlot("RelaySignal()"));
    const QMetaMethod relayText =
        metaObject()->method(metaObject()->indexOfSlot("RelaySignalWithText(QString)"));
    for (int i = FirstOwnMethod(); i < meta->methodCount(); ++i) {
      const QMetaMethod method = meta->method(i);
      if (method.methodType() != QMetaMethod::Signal) continue;
      // Only two relay slots exist, one for signals with no arguments and one for a single string,
      // so any other signal shape makes the whole relay fail.
      const QMetaMethod* slot = IsSignalWithoutArguments(method) ? &relay
                                : IsSignalWithText(method)       ? &relayText
                                                                 : nullptr;
      // On failure the caller discards the forwarder, which also drops the connections already
      // made.
      if (slot == nullptr || !connect(adaptor_, method, this, *slot)) return false;
    }
    return true;
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // Signals and replies addressed to the path are left to QtDBus.
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    // QtDBus answers it from introspect().
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable")) return false;
    const QDBusMessage reply = Answer(message);
    // The call is still carried out when no reply is wanted; only the answer is dropped.
    if (!message.isReplyRequired()) return true;
    return connection.send(reply);
  }

  QString introspect(const QString&) const override {
    if (adaptor_.isNull()) return {};
    const QMetaObject* meta = adaptor_->metaObject();
    const int info = meta->indexOfClassInfo("D-Bus Introspection");
    // Empty when the adaptor has gone or carries no introspection data.
    return info >= 0 ? QString::fromUtf8(meta->classInfo(info).value()) : QString();
  }

 private Q_SLOTS:
  void RelaySignal() { Relay({}); }
  void RelaySignalWithText(const QString& text) { Relay({text}); }

 private:
  void Relay(const QVariantList& arguments) {
    // Only the adaptor's own signals are relayed. The sending signal's index gives the name the
    // bus signal goes out under.
    if (adaptor_.isNull() || sender() != adaptor_) return;
    const QMetaMethod method = adaptor_->metaObject()->method(senderSignalIndex());
    QDBusMessage signal = QDBusMessage::createSignal(ItemPath(), QLatin1String(kItemInterface),
                                                     QString::fromLatin1(method.name()));
    signal.setArguments(arguments);
    connection_.send(signal);
  }

  QDBusMessage Answer(const QDBusMessage& message) {
    if (adaptor_.isNull()) {
      return message.createErrorReply(QDBusError::UnknownObject,
                                      QStringLiteral("the item has gone"));
    }
    if (message.interface() == PropertiesInterface()) return AnswerProperties(message);
    // A call that names no interface is taken as one for the item interface.
    if (!message.interface().isEmpty() && message.interface() != QLatin1String(kItemInterface)) {
      return message.createErrorReply(QDBusError::UnknownInterface, message.interface());
    }
    if (message.member() == QLatin1String("Scroll")) return Scroll(message);
    return Forward(message);
  }

  // Only the vertical wheel: hosts disagree on which way a horizontal turn counts.
  QDBusMessage Scroll(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    // Exactly an int and a string are accepted. A horizontal turn still gets an empty reply but is
    // not passed on, and neither is a turn when no handler was given.
    if (arguments.size() != 2 || arguments[0].metaType() != QMetaType::fromType<int>() ||
        arguments[1].metaType() != QMetaType::fromType<QString>()) {
      return message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("Scroll(i, s)"));
    }
    const bool vertical =
        arguments[1].toString().compare(QLatin1String("vertical"), Qt::CaseInsensitive) == 0;
    if (vertical && onScroll_) onScroll_(arguments[0].toInt());
    return message.createReply();
  }

  // Qt's adaptor has its methods as slots that take the call's arguments and return nothing.
  QDBusMessage Forward(const QDBusMessage& message) {
    const QMetaObject* meta = adaptor_->metaObject();
    QVariantList arguments = message.arguments();
    // The first slot matching by name and argument count whose arguments all convert is invoked;
    // if a conversion fails, the call ends as an unknown method.
    for (int i = FirstOwnMethod(); i < meta->methodCount(); ++i) {
      const QMetaMethod method = meta->method(i);
      if (method.methodType() != QMetaMethod::Slot || method.returnType() != QMetaType::Void ||
          method.name() != message.member().toLatin1() ||
          method.parameterCount() != arguments.size() || arguments.size() > 10) {
        continue;
      }
      std::array<QGenericArgument, 10> passed{};
      bool converted = true;
      for (qsizetype a = 0; a < arguments.size(); ++a) {
        // The meta type's name lives as long as the type; the method's copy of it would not.
        const QMetaType type = method.parameterMetaType(static_cast<int>(a));
        // Conversion changes the copied arguments in place, and the pointers taken from them stay
        // valid until invoke because the list is not touched again.
        converted = converted && arguments[a].convert(type);
        passed[a] = QGenericArgument(type.name(), arguments[a].constData());
      }
      if (!converted) break;
      method.invoke(adaptor_, Qt::DirectConnection, passed[0], passed[1], passed[2], passed[3],
                    passed[4], passed[5], passed[6], passed[7], passed[8], passed[9]);
      return message.createReply();
    }
    return message.createErrorReply(QDBusError::UnknownMethod, message.member());
  }

  QDBusMessage AnswerProperties(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    const QString interface = arguments.value(0).toString();
    // An empty interface name is taken as the item interface.
    if (!interface.isEmpty() && interface != QLatin1String(kItemInterface)) {
      return message.createErrorReply(QDBusError::UnknownInterface, interface);
    }
    const QMetaObject* meta = adaptor_->metaObject();
    if (message.member() == QLatin1String("GetAll")) {
      QVariantMap all;
      for (int i = FirstOwnProperty(); i < meta->propertyCount(); ++i) {
        // Every property the adaptor declares itself is read at the moment of the call.
        all.insert(QString::fromLatin1(meta->property(i).name()), meta->property(i).read(adaptor_));
      }
      return message.createReply(all);
    }
    const QByteArray name = arguments.value(1).toString().toLatin1();
    const int index = meta->indexOfProperty(name.constData());
    // A missing property gives -1, and the base class's properties lie below the first own index,
    // so both are refused.
    if (index < FirstOwnProperty()) {
      return message.createErrorReply(QDBusError::UnknownProperty, QString::fromLatin1(name));
    }
    if (message.member() == QLatin1String("Get")) {
      return message.createReply(
          QVariant::fromValue(QDBusVariant(meta->property(index).read(adaptor_))));
    }
    if (message.member() == QLatin1String("Set")) {
      // Every property is refused for writing.
      return message.createErrorReply(QDBusError::PropertyReadOnly, QString::fromLatin1(name));
    }
    return message.createErrorReply(QDBusError::UnknownMethod, message.member());
  }

  // Guarded, because Qt can delete the adaptor together with its item while the forwarder lives
  // on.
  QPointer<QObject> adaptor_;
  QDBusConnection connection_;
  TScrollHandler onScroll_;
};

}  // namespace

bool TakeStatusNotifierScroll(QObject* owner, TScrollHandler onScroll) {
  std::optional<TQtItem> qt = NewestQtItem();
  if (!qt) return false;
  auto forwarder =
      std::make_unique<TItemForwarder>(qt->adaptor, qt->connection, std::move(onScroll));
  // Signals are hooked up before the path is touched, so a failure here leaves Qt's object in
  // place.
  if (!forwarder->RelayAdaptorSignals()) return false;
  // A path holds one object, so Qt's has to be removed before the forwarder can go there.
  qt->connection.unregisterObject(ItemPath());
  if (!qt->connection.registerVirtualObject(ItemPath(), forwarder.get())) {
    qt->connection.registerObject(ItemPath(), qt->item, QDBusConnection::ExportAdaptors);
    return false;
  }
  // From here on the owner holds the forwarder and deletes it along with itself.
  forwarder.release()->setParent(owner);
  return true;
}

}  // namespace tunewell

#include "status_notifier_scroll.moc"

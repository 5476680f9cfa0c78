// Taking Scroll from Qt's StatusNotifierItem leans on how Qt exports its item. An item of another
// shape must be left as it is. Here the item sits on a peer-to-peer connection named as Qt names an
// item's connection, and the other end plays the host; the shapes of item are the tests' own.

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServer>
#include <QDBusVariant>
#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/StatusNotifierScroll.h"

namespace tunewell {
namespace {

const QString kPath = QStringLiteral("/StatusNotifierItem");
const QString kInterface = QStringLiteral("org.kde.StatusNotifierItem");

// The item as Qt 6 exports it: an adaptor whose slots take the host's requests; Qt's drops Scroll.
class TQtShapedAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Title READ Title)

 public:
  explicit TQtShapedAdaptor(QObject* item) : QDBusAbstractAdaptor(item) {}
  QString Title() const { return QStringLiteral("Tunewell"); }
  std::vector<int> activated;
  std::vector<int> scrolled;

 public Q_SLOTS:
  void Activate(int x, int y) { activated = {x, y}; }
  void Scroll(int delta, const QString&) { scrolled.push_back(delta); }

 Q_SIGNALS:
  void NewTitle();
  void NewStatus(const QString& status);
};

// A later Qt whose item tells something a forwarder could not pass on.
class TUnrelayableAdaptor : public TQtShapedAdaptor {
  Q_OBJECT

 public:
  using TQtShapedAdaptor::TQtShapedAdaptor;

 Q_SIGNALS:
  void NewCount(int count);
};

class TStatusReceiver : public QObject {
  Q_OBJECT

 public:
  QStringList statuses;

 public Q_SLOTS:
  void Status(const QString& status) { statuses << status; }
};

class StatusNotifierScrollTest : public testing::Test {
 protected:
  void SetUp() override {
    QObject::connect(&server, &QDBusServer::newConnection,
                     [this](const QDBusConnection& connection) { host.emplace(connection); });
    ASSERT_TRUE(server.isConnected()) << server.lastError().message().toStdString();
    item = std::make_unique<QDBusConnection>(QDBusConnection::connectToPeer(
        server.address(),
        QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid())));
    ASSERT_TRUE(item->isConnected()) << item->lastError().message().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([this] { return host.has_value(); }, 10000));
  }

  void TearDown() override {
    const QString name = item->name();
    item.reset();
    QDBusConnection::disconnectFromPeer(name);
  }

  // The host's request, answered.
  QDBusMessage Request(const QString& interface, const QString& method, const QVariantList& args) {
    QDBusMessage call = QDBusMessage::createMethodCall(QString(), kPath, interface, method);
    call.setArguments(args);
    QDBusPendingCall pending = host->asyncCall(call);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pending.isFinished(); }, 10000))
        << method.toStdString();
    return pending.reply();
  }

  QDBusServer server;
  std::optional<QDBusConnection> host;
  std::unique_ptr<QDBusConnection> item;
};

TEST_F(StatusNotifierScrollTest, QtShapedItemGivesScrollToTheIconAndForwardsTheRest) {
  QObject qtItem;
  auto* adaptor = new TQtShapedAdaptor(&qtItem);
  ASSERT_TRUE(item->registerObject(kPath, &qtItem, QDBusConnection::ExportAdaptors));
  QObject owner;
  std::vector<int> turns;
  ASSERT_TRUE(TakeStatusNotifierScroll(&owner, [&](int delta) { turns.push_back(delta); }));

  struct TTurn {
    int delta;
    const char* orientation;
  };
  for (const TTurn& turn :
       {TTurn{120, "vertical"}, TTurn{-60, "Vertical"}, TTurn{120, "horizontal"}}) {
    EXPECT_EQ(Request(kInterface, QStringLiteral("Scroll"),
                      {turn.delta, QString::fromLatin1(turn.orientation)})
                  .type(),
              QDBusMessage::ReplyMessage);
  }
  EXPECT_EQ(turns, (std::vector<int>{120, -60}));
  EXPECT_TRUE(adaptor->scrolled.empty());
  EXPECT_EQ(Request(kInterface, QStringLiteral("Scroll"), {QStringLiteral("up")}).type(),
            QDBusMessage::ErrorMessage);

  EXPECT_EQ(Request(kInterface, QStringLiteral("Activate"), {3, 4}).type(),
            QDBusMessage::ReplyMessage);
  EXPECT_EQ(adaptor->activated, (std::vector<int>{3, 4}));
  const QDBusMessage title = Request(QStringLiteral("org.freedesktop.DBus.Properties"),
                                     QStringLiteral("Get"), {kInterface, QStringLiteral("Title")});
  EXPECT_EQ(title.arguments().value(0).value<QDBusVariant>().variant().toString(),
            QStringLiteral("Tunewell"));

  // The item's news still reach the host, from the path it knows.
  TStatusReceiver receiver;
  ASSERT_TRUE(host->connect(QString(), kPath, kInterface, QStringLiteral("NewStatus"), &receiver,
                            SLOT(Status(QString))));
  Q_EMIT adaptor->NewStatus(QStringLiteral("NeedsAttention"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !receiver.statuses.isEmpty(); }, 10000));
  EXPECT_EQ(receiver.statuses, QStringList{QStringLiteral("NeedsAttention")});
}

// Shapes of item the icon cannot take Scroll from: the item stays Qt's, and the wheel does nothing.
TEST_F(StatusNotifierScrollTest, OtherShapesOfItemAreLeftAsTheyAre) {
  struct TCase {
    const char* shape;
    std::function<QObject*(QObject*)> adaptor;
  };
  const std::vector<TCase> cases = {
      {"a signal that cannot be passed on", [](QObject* i) { return new TUnrelayableAdaptor(i); }},
      {"no adaptor of the item's interface", [](QObject*) { return nullptr; }},
  };
  for (const TCase& c : cases) {
    QObject qtItem;
    auto* adaptor = qobject_cast<TQtShapedAdaptor*>(c.adaptor(&qtItem));
    ASSERT_TRUE(item->registerObject(kPath, &qtItem, QDBusConnection::ExportAdaptors)) << c.shape;
    QObject owner;
    std::vector<int> turns;
    EXPECT_FALSE(TakeStatusNotifierScroll(&owner, [&](int delta) { turns.push_back(delta); }))
        << c.shape;
    EXPECT_EQ(item->objectRegisteredAt(kPath), &qtItem) << c.shape;
    if (adaptor != nullptr) {
      Request(kInterface, QStringLiteral("Scroll"), {120, QStringLiteral("vertical")});
      EXPECT_EQ(adaptor->scrolled, std::vector<int>{120}) << c.shape;
    }
    EXPECT_TRUE(turns.empty()) << c.shape;
    item->unregisterObject(kPath);
  }
}

}  // namespace
}  // namespace tunewell

#include "status_notifier_scroll_test.moc"

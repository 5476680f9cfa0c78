/*
 * Publishes the player on the session bus as an MPRIS media player. Two adaptors, one for the
 * program and one for the player, hang off TMediaPlayer2 and read their state from the main form
 * and its mp3p player. TMediaPlayer2 listens to the form's status, volume and song-start signals
 * and to its show and hide events. Each change queues one Refresh, which compares the current
 * property maps with the last ones announced and sends only the differences. Nothing is announced
 * until Register succeeds. Calls from the bus run the form's own actions through Guarded.
 */
#include "app/MediaPlayer2.h"

#include <QByteArray>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QEvent>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "app/ErrorDisplay.h"
#include "app/Main.h"
#include "app/SongLength.h"
#include "info/MP3Info.h"

namespace tunewell {

namespace {

QString Text(const std::string& tagBytes) {
  return QString::fromStdString(DisplayText(tagBytes));
}

// The name's bytes as the file system has them, whatever their encoding.
QString FileUrl(const std::string& fileName) {
  return QStringLiteral("file://") +
         QString::fromLatin1(QByteArray::fromStdString(fileName).toPercentEncoding("/"));
}

// The local file a file URL names, as bytes; empty for any other URL.
std::string LocalFile(const QString& uri) {
  // StrictMode makes a URL with malformed percent escapes invalid instead of silently repairing
  // it.
  const QUrl url(uri, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("file")) return {};
  // A host other than none or localhost names another machine's file, which cannot be opened here.
  if (!url.host().isEmpty() && url.host() != QLatin1String("localhost")) return {};
  return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

QString StatusName(TMP3PlayerStatus status) {
  switch (status) {
    case mpsPlay:
      return QStringLiteral("Playing");
    case mpsPause:
      return QStringLiteral("Paused");
    case mpsStop:
      break;
  }
  return QStringLiteral("Stopped");
}

// The waiting window, or the window that stays where the desktop has no notification area.
bool CanRaise(const TMainForm& form) {
  return form.isVisible();
}

// The player keeps a percentage and MPRIS uses 1.0 for full volume, so 75 becomes 0.75.
double VolumeOf(const TMP3Player& player) {
  return player.Volume() / 100.0;
}

// Announce compares these maps key by key, so the keys must match the Q_PROPERTY names that a Get
// answers with.
QVariantMap RootProperties(const TMainForm& form) {
  return {{QStringLiteral("CanRaise"), CanRaise(form)}};
}

// Only properties that change with the player's state are listed; the constant capabilities never
// need announcing, and Position is left out because its changes go out through the Seeked signal.
QVariantMap PlayerProperties(const TMediaPlayer2& mpris) {
  const TMP3Player& player = *mpris.Form().mp3p;
  return {{QStringLiteral("PlaybackStatus"), StatusName(player.Status())},
          {QStringLiteral("Metadata"), mpris.Metadata()},
          {QStringLiteral("Volume"), VolumeOf(player)},
          {QStringLiteral("CanSeek"), player.CanSeek()}};
}

// org.mpris.MediaPlayer2: the program as a whole.
class TMprisRoot : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ CanQuit)
  Q_PROPERTY(bool CanRaise READ CanRaise)
  Q_PROPERTY(bool HasTrackList READ HasTrackList)
  Q_PROPERTY(QString Identity READ Identity)
  Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

 public:
  // The adaptor becomes a child of TMediaPlayer2, so registering that object with its default
  // options exports this interface too.
  explicit TMprisRoot(TMediaPlayer2& mpris) : QDBusAbstractAdaptor(&mpris), form_(mpris.Form()) {}

  bool CanQuit() const { return true; }
  bool CanRaise() const { return tunewell::CanRaise(form_); }
  bool HasTrackList() const { return false; }
  QString Identity() const { return QStringLiteral("Tunewell"); }
  QString DesktopEntry() const { return QStringLiteral("tunewell"); }
  QStringList SupportedUriSchemes() const { return {QStringLiteral("file")}; }
  QStringList SupportedMimeTypes() const {
    return {QStringLiteral("audio/mpeg"), QStringLiteral("audio/x-mpegurl"),
            QStringLiteral("audio/mpegurl")};
  }

 public Q_SLOTS:
  // Does nothing while the window is hidden, in line with CanRaise. Only the minimized bit is
  // cleared, so a maximized or full-screen window keeps that state.
  void Raise() {
    if (!CanRaise()) return;
    form_.setWindowState(form_.windowState() & ~Qt::WindowMinimized);
    form_.raise();
    form_.activateWindow();
  }
  // As 終了 does; the reply goes out before the program ends.
  void Quit() {
    QMetaObject::invokeMethod(&form_, &TMainForm::exitmenuClick, Qt::QueuedConnection);
  }

 private:
  TMainForm& form_;
};

// Refuses a call: the caller gets the error instead of the usual empty reply.
void Refuse(const QDBusMessage& call, QDBusError::ErrorType type, const QString& text) {
  // Must run inside the slot that handles call, before it returns; otherwise QtDBus sends its own
  // empty reply as well as this error.
  call.setDelayedReply(true);
  QDBusConnection::sessionBus().send(call.createErrorReply(type, text));
}

// A failure is shown as the tray menu's would be, and the caller, when there is one, hears of it
// too.
template <typename Action>
void Guarded(Action&& action, const QDBusMessage* call = nullptr) {
  try {
    action();
  } catch (...) {
    // The failure is shown in every case, whether or not a bus caller is waiting.
    ShowCurrentException();
    if (call == nullptr) return;
    try {
      // Rethrowing the active exception inside its handler recovers its type, so a
      // std::exception's message can go to the caller.
      throw;
    } catch (const std::exception& e) {
      Refuse(*call, QDBusError::Failed, QString::fromUtf8(e.what()));
    } catch (...) {
      Refuse(*call, QDBusError::Failed, QStringLiteral("unknown exception."));
    }
  }
}

// org.mpris.MediaPlayer2.Player: the song and the player's controls. A QDBusMessage parameter is
// the call itself, not an argument on the bus.
class TMprisPlayer : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
  Q_PROPERTY(double Rate READ Rate WRITE SetRate)
  Q_PROPERTY(QVariantMap Metadata READ Metadata)
  Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
  Q_PROPERTY(qlonglong Position READ Position)
  Q_PROPERTY(double MinimumRate READ Rate)
  Q_PROPERTY(double MaximumRate READ Rate)
  Q_PROPERTY(bool CanGoNext READ Yes)
  Q_PROPERTY(bool CanGoPrevious READ No)
  Q_PROPERTY(bool CanPlay READ Yes)
  Q_PROPERTY(bool CanPause READ Yes)
  Q_PROPERTY(bool CanSeek READ CanSeek)
  Q_PROPERTY(bool CanControl READ Yes)

 public:
  explicit TMprisPlayer(TMediaPlayer2& mpris)
      : QDBusAbstractAdaptor(&mpris), mpris_(mpris), form_(mpris.Form()) {}

  QString PlaybackStatus() const { return StatusName(form_.mp3p->Status()); }
  // Only the normal speed.
  double Rate() const { return 1.0; }
  // Every value is ignored; with MinimumRate and MaximumRate both read from Rate, the only rate
  // offered is exactly 1.0.
  void SetRate(double) {}
  QVariantMap Metadata() const { return mpris_.Metadata(); }
  double Volume() const { return VolumeOf(*form_.mp3p); }
  void SetVolume(double volume) {
    // NaN and infinities are dropped. Other values are clamped and rounded: 0.456 gives 46, 1.5
    // gives 100 and -0.2 gives 0.
    if (!std::isfinite(volume)) return;
    const auto percent = static_cast<int32_t>(std::lround(std::clamp(volume, 0.0, 1.0) * 100));
    // No call is passed, so a failure here is only shown.
    Guarded([&] { form_.SetVolume(percent); });
  }
  qlonglong Position() const {
    // The player counts milliseconds and MPRIS microseconds, so 2500 ms is reported as 2,500,000;
    // with no file open the position is 0.
    return form_.mp3p->IsOpen() ? form_.mp3p->ElapsedMilliseconds() * 1000 : 0;
  }
  // Shared readers for the constant capability properties; CanGoPrevious reads No because Previous
  // does nothing.
  bool Yes() const { return true; }
  bool No() const { return false; }
  bool CanSeek() const { return form_.mp3p->CanSeek(); }

 public Q_SLOTS:
  void Next(const QDBusMessage& call) {
    Guarded([this] { form_.SkipSong(); }, &call);
  }
  // The queue keeps no history.
  void Previous() {}
  void Pause(const QDBusMessage& call) {
    Guarded([this] { form_.PauseSong(); }, &call);
  }
  void PlayPause(const QDBusMessage& call) {
    Guarded(
        [this] {
          // Chosen from the status at the time of the call: while playing it pauses, and when
          // paused or stopped it plays.
          if (form_.mp3p->Status() == mpsPlay) {
            form_.PauseSong();
          } else {
            form_.PlaySong();
          }
        },
        &call);
  }
  void Stop(const QDBusMessage& call) {
    Guarded([this] { form_.StopSong(); }, &call);
  }
  void Play(const QDBusMessage& call) {
    Guarded([this] { form_.PlaySong(); }, &call);
  }
  // Offsets and positions are in microseconds. A seek past the end moves on to the next song,
  // as the player's own seek does.
  void Seek(qlonglong Offset, const QDBusMessage& call) {
    // Without seeking the call is ignored and gets the usual empty reply. A backward offset can
    // reach before the start, so the target is clamped: at 3,000,000 with offset -5,000,000 it
    // seeks to 0.
    if (!CanSeek()) return;
    SeekTo(std::max<qlonglong>(Position() + Offset, 0), call);
  }
  // Taken only for the song playing now and a position inside it.
  void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position, const QDBusMessage& call) {
    const QVariantMap song = mpris_.Metadata();
    const QString current =
        song.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
    // Each song gets a new track id, so a position aimed at an earlier song is dropped.
    if (!CanSeek() || TrackId.path() != current || Position < 0) return;
    const auto length = song.value(QStringLiteral("mpris:length")).toLongLong();
    // A missing length reads as 0, and then any non-negative position is taken.
    if (length > 0 && Position > length) return;
    SeekTo(Position, call);
  }
  // A file handed over as a drop, as a second start of the program does.
  void OpenUri(const QString& Uri, const QDBusMessage& call) {
    const std::string file = LocalFile(Uri);
    if (file.empty()) {
      Refuse(call, QDBusError::NotSupported, QStringLiteral("only local file URIs can be opened"));
      return;
    }
    // The file goes over as a one-element list, as a single dropped file would.
    form_.HandOver({file});
  }

 Q_SIGNALS:
  void Seeked(qlonglong Position);

 private:
  // Microseconds become milliseconds by integer division, so 1,234,567 seeks to 1234 ms. Seeked
  // goes out only when the player's Seek reports success, and it carries the position read again
  // after the seek.
  void SeekTo(qlonglong microseconds, const QDBusMessage& call) {
    Guarded(
        [&] {
          if (form_.mp3p->Seek(microseconds / 1000)) Q_EMIT Seeked(Position());
        },
        &call);
  }

  TMediaPlayer2& mpris_;
  TMainForm& form_;
};

}  // namespace

// The adaptors must exist before Register, since registering the object exports whatever adaptors
// it has at that moment. Status and volume changes only queue a refresh, so several changes in one
// pass coalesce.
TMediaPlayer2::TMediaPlayer2(TMainForm& form) : form_(form) {
  new TMprisRoot(*this);
  new TMprisPlayer(*this);
  connect(&form_, &TMainForm::StatusChanged, this, &TMediaPlayer2::RefreshSoon);
  connect(&form_, &TMainForm::VolumeChanged, this, &TMediaPlayer2::RefreshSoon);
  connect(&form_, &TMainForm::SongStarted, this, &TMediaPlayer2::SongStarted);
  form_.installEventFilter(this);
}

TMediaPlayer2::~TMediaPlayer2() {
  // The filter is removed first, so no show or hide event reaches an object that is being
  // destroyed. The bus is cleaned up only when Register succeeded.
  form_.removeEventFilter(this);
  if (!registered_) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterService(QString::fromLatin1(ServiceName));
  bus.unregisterObject(QString::fromLatin1(ObjectPath));
}

bool TMediaPlayer2::Register() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "tunewell: no session bus, so no media keys or desktop controls (%s)\n",
                 qPrintable(bus.lastError().message()));
    return false;
  }
  // The object is registered before the service name, and it is unregistered again when the name
  // cannot be taken, so a failed attempt leaves nothing on the bus.
  if (!bus.registerObject(QString::fromLatin1(ObjectPath), this)) {
    std::fprintf(
        stderr, "tunewell: %s is in use on the session bus, so no media keys or desktop controls\n",
        ObjectPath);
    return false;
  }
  if (!bus.registerService(QString::fromLatin1(ServiceName))) {
    bus.unregisterObject(QString::fromLatin1(ObjectPath));
    std::fprintf(
        stderr, "tunewell: %s is taken (another Tunewell?), so no media keys or desktop controls\n",
        ServiceName);
    return false;
  }
  registered_ = true;
  // The announced maps start at the current values, so the first Refresh sends only real changes.
  announcedRoot_ = RootProperties(form_);
  announcedPlayer_ = PlayerProperties(*this);
  return true;
}

QVariantMap TMediaPlayer2::Metadata() const {
  // song_ stays filled after a stop, so it is handed out only while a file is open.
  return form_.mp3p->IsOpen() ? song_ : QVariantMap();
}

void TMediaPlayer2::SongStarted() {
  const TMP3Player& player = *form_.mp3p;
  // The counter rises with every start, so even the same file played again gets a fresh id:
  // .../track/1, then .../track/2.
  ++track_;
  song_.clear();
  song_.insert(QStringLiteral("mpris:trackid"),
               QVariant::fromValue(QDBusObjectPath(
                   QStringLiteral("/org/mpris/MediaPlayer2/tunewell/track/%1").arg(track_))));
  // SongLengthMicroseconds returns 0 when the length cannot be worked out, and then the length key
  // is left out.
  if (const int64_t length = SongLengthMicroseconds(player); length > 0) {
    song_.insert(QStringLiteral("mpris:length"), static_cast<qlonglong>(length));
  }
  song_.insert(QStringLiteral("xesam:title"), Text(player.Title()));
  if (!player.Artist().empty()) {
    // MPRIS gives xesam:artist as a list of strings, so the single artist goes into a one-element
    // list.
    song_.insert(QStringLiteral("xesam:artist"), QStringList{Text(player.Artist())});
  }
  if (!player.Album().empty()) song_.insert(QStringLiteral("xesam:album"), Text(player.Album()));
  song_.insert(QStringLiteral("xesam:url"), FileUrl(player.FileName()));
  RefreshSoon();
}

void TMediaPlayer2::RefreshSoon() {
  if (!registered_ || refreshPending_) return;
  // The flag makes every request in one event-loop pass share a single Refresh; SongStarted
  // followed by StatusChanged sends one PropertiesChanged. It is cleared before Refresh runs, so a
  // change made during Refresh queues another.
  refreshPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        refreshPending_ = false;
        Refresh();
      },
      Qt::QueuedConnection);
}

void TMediaPlayer2::Refresh() {
  if (!registered_) return;
  Announce(RootInterface, RootProperties(form_), announcedRoot_);
  Announce(PlayerInterface, PlayerProperties(*this), announcedPlayer_);
}

void TMediaPlayer2::Announce(const char* interface, const QVariantMap& now,
                             QVariantMap& announced) {
  QVariantMap changed;
  for (auto it = now.cbegin(); it != now.cend(); ++it) {
    // A key that was never announced compares against an invalid QVariant, so it counts as
    // changed.
    if (announced.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
  }
  if (changed.isEmpty()) return;
  announced = now;
  QDBusMessage signal = QDBusMessage::createSignal(
      QString::fromLatin1(ObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("PropertiesChanged"));
  // The arguments are the interface, the changed values and an empty list of invalidated property
  // names.
  signal << QString::fromLatin1(interface) << changed << QStringList();
  QDBusConnection::sessionBus().send(signal);
}

// Hiding behind the icon and coming back change whether the window can be raised.
bool TMediaPlayer2::eventFilter(QObject* watched, QEvent* event) {
  // Only Show and Hide count, and every event goes on to its normal handling.
  if (watched == &form_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
    RefreshSoon();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tunewell

#include "media_player2.moc"

#pragma once
// The desktop's media controls: media keys, the sound applets of the desktops, KDE Connect and
// playerctl reach the player through MPRIS, as the tray menu does. While the windowed program runs
// it owns org.mpris.MediaPlayer2.tunewell on the session bus and serves /org/mpris/MediaPlayer2.

#include <QObject>
#include <QVariantMap>

#include <cstdint>

namespace tunewell {

class TMainForm;

class TMediaPlayer2 : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* ServiceName = "org.mpris.MediaPlayer2.tunewell";
  static constexpr const char* ObjectPath = "/org/mpris/MediaPlayer2";
  static constexpr const char* RootInterface = "org.mpris.MediaPlayer2";
  static constexpr const char* PlayerInterface = "org.mpris.MediaPlayer2.Player";

  explicit TMediaPlayer2(TMainForm& form);
  ~TMediaPlayer2() override;
  TMediaPlayer2(const TMediaPlayer2&) = delete;
  TMediaPlayer2& operator=(const TMediaPlayer2&) = delete;

  // Offers the player on the session bus. A bus that is missing, or a name another session of the
  // program holds, leaves the program without these controls, with one line on standard error.
  bool Register();

  TMainForm& Form() const { return form_; }
  // The current song as the tray shows it; empty while nothing is open.
  QVariantMap Metadata() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SongStarted();
  // The player reports a skip as a stop, then the next song: announcing once the event loop has
  // handled the whole batch spares the desktop a passing "Stopped".
  void RefreshSoon();
  // Announces every property that differs from what the bus was last told.
  void Refresh();
  void Announce(const char* interface, const QVariantMap& now, QVariantMap& announced);

  TMainForm& form_;
  bool registered_ = false;
  bool refreshPending_ = false;
  // Numbers the songs for their track ids.
  uint64_t track_ = 0;
  QVariantMap song_;
  QVariantMap announcedRoot_;
  QVariantMap announcedPlayer_;
};

}  // namespace tunewell

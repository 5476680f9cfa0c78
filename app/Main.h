#pragma once
// TMainForm: the small window files are dropped on, its drop target, and the notification-area
// icon with the tray menu, which is the program's whole interface once a song plays.

#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/PlayQueue.h"
#include "player/MP3Plyr.h"

class QAction;
class QCloseEvent;
class QContextMenuEvent;
class QLabel;
class QMenu;
class QSocketNotifier;

namespace Ui {
class MainForm;
}

namespace tunewell {

class TDropDst;
class TTrayIcon;

class TMainForm : public QWidget {
  Q_OBJECT
 public:
  // Label1 is given one of these at start, drawn at random.
  static constexpr std::array<const char*, 3> kLabelCaptions = {
      "MP3的なモノをドロップしてネ", "なんとかしてください", "大盛りねぎだくギョク"};

  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  QLabel* Label1 = nullptr;
  std::unique_ptr<TMP3Player> mp3p;
  TDropDst* Drop = nullptr;
  TTrayIcon* tray = nullptr;

  // The tray menu, top to bottom.
  QMenu* traypopup = nullptr;
  QAction* exitmenu = nullptr;
  QAction* pausemenu = nullptr;  // checkable: the check mark belongs to the menu alone
  QAction* stopmenu = nullptr;
  QAction* equalizermenu = nullptr;       // hidden
  QAction* invertpolaritymenu = nullptr;  // checkable
  QMenu* taginfomenu = nullptr;
  QAction* titleinfomenu = nullptr;
  QAction* artistinfomenu = nullptr;
  QAction* albuminfomenu = nullptr;
  QAction* yearinfomenu = nullptr;
  QAction* commentinfomenu = nullptr;
  QAction* genreinfomenu = nullptr;
  QMenu* debugmenu = nullptr;  // hidden
  QAction* shownowlistingmenu = nullptr;
  // The window's own menu while nothing plays: no playback items, no tag placeholders.
  QMenu* waitingpopup = nullptr;

  // Files named outside a drop (the command line, a second start): handled as a drop, errors
  // shown by the default error display.
  void DropFiles(const std::vector<std::string>& files);
  void HandOver(const std::vector<std::string>& files);

  void DropFileDrop(QObject* Sender, const std::vector<std::string>& Files, int32_t X, int32_t Y);
  void mp3pEndPlay(TMP3Player& Sender, TMP3EndPlayReason Reason);
  void exitmenuClick();
  void pausemenuClick();
  void stopmenuClick();
  void equalizermenuClick();
  void invertpolaritymenuClick();
  void shownowlistingmenuClick();

  // The actions of the tray menu and of the icon's mouse habits, for every way of reaching them.
  // A song is playing or paused.
  bool Playing() const;
  // As 一時停止/解除(&P), check mark included; nothing while no song plays.
  void TogglePause();
  // The device volume (the player's Volume, 0 to 100) moved by `percent`; nothing while no song
  // plays.
  void ChangeVolume(int percent);
  // A later start without files: the waiting window comes forward when nothing plays; while a
  // song plays the tray menu opens at the pointer, or the window shows where the notification
  // area opens menus itself.
  void ShowYourself();

  // Entry 0 is the song playing, or about to play; empty before the first drop.
  const std::vector<std::string>& SongList() const { return queue_.SongList(); }

  // The desktop's media controls, beside the tray menu. Pause and play keep the menu's pause mark
  // in step with the player. A stop keeps the song at the front of the queue: playing starts it
  // again, skipping moves on.
  void PlaySong();
  void PauseSong();
  void StopSong();
  void SkipSong();
  void SetVolume(int32_t volume);

 Q_SIGNALS:
  // The window was closed: the program ends.
  void Closed();
  // What the desktop's media controls show: the player's status, a new song, the volume.
  void StatusChanged();
  void SongStarted();
  void VolumeChanged();

 protected:
  // Where the icon is not in a notification area (none on this desktop, or not yet shown), the
  // window offers the tray menu itself, so every action stays reachable.
  void contextMenuEvent(QContextMenuEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void CreateTrayMenu();
  void CreateComponents();
  void CreatePlayer();
  std::optional<TStartError> StartSong(const std::string& fileName);
  void ShowSongInfo();
  void ReportError(const std::string& fileName, const std::string& message);
  void QueueFinished();
  void QueueWaiting();

  std::unique_ptr<Ui::MainForm> ui;
  TPlayQueue queue_;
  std::unique_ptr<QSocketNotifier> playerNotifier_;
  bool ending_ = false;
  // A stop that leaves the queue where it is: the stopped song's end does not move it on.
  bool holdQueue_ = false;
  int wheelDelta_ = 0;
};

// The main window, set by the program's start-up.
extern TMainForm* MainForm;

}  // namespace tunewell

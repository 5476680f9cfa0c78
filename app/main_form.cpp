#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <chrono>
#include <random>
#include <utility>

#include "app/AppResources.h"
#include "app/DROPDST.h"
#include "app/ErrorDisplay.h"
#include "app/Main.h"
#include "app/TrayIcon.h"
#include "app/equalizer.h"
#include "info/MP3Info.h"
#include "ui_MainForm.h"

namespace tunewell {

TMainForm* MainForm = nullptr;

namespace {

QAction* AddItem(QMenu& menu, const char* name, const char* caption) {
  QAction* item = menu.addAction(QString::fromUtf8(caption));
  item->setObjectName(QString::fromLatin1(name));
  return item;
}

QMenu* AddSubMenu(QMenu& menu, const char* name, const char* caption) {
  QMenu* sub = menu.addMenu(QString::fromUtf8(caption));
  sub->setObjectName(QString::fromLatin1(name));
  sub->menuAction()->setObjectName(QString::fromLatin1(name));
  return sub;
}

// Tag bytes as a menu shows them: decoded, with '&' kept from becoming an access key.
QString MenuCaption(const std::string& value) {
  return QString::fromStdString(DisplayText(value)).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace

TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::MainForm>()),
      queue_({[this](const std::string& name) { return StartSong(name); },
              [this](const std::string& name, const std::string& message) {
                ReportError(name, message);
              },
              {}}) {
  InstallFontSubstitutes();
  // A fixed border with the system menu and the minimise button only.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  ui->setupUi(this);
  Label1 = ui->Label1;
  CreateTrayMenu();
  CreatePlayer();
  CreateComponents();
  FormCreate();
}

// The player goes first: its last notices must not reach a window half taken apart.
TMainForm::~TMainForm() {
  playerNotifier_.reset();
  mp3p.reset();
}

void TMainForm::CreateTrayMenu() {
  traypopup = new QMenu(this);
  traypopup->setObjectName(QStringLiteral("traypopup"));
  exitmenu = AddItem(*traypopup, "exitmenu", "終了(&X)");
  pausemenu = AddItem(*traypopup, "pausemenu", "一時停止/解除(&P)");
  pausemenu->setCheckable(true);
  stopmenu = AddItem(*traypopup, "stopmenu", "この曲はパス(&N)");
  equalizermenu = AddItem(*traypopup, "equalizermenu", "イコライザー(&E)");
  equalizermenu->setVisible(false);
  invertpolaritymenu = AddItem(*traypopup, "invertpolaritymenu", "極性反転(&I)");
  invertpolaritymenu->setCheckable(true);
  taginfomenu = AddSubMenu(*traypopup, "taginfomenu", "タグ情報");
  titleinfomenu = AddItem(*taginfomenu, "titleinfomenu", "タイトル");
  artistinfomenu = AddItem(*taginfomenu, "artistinfomenu", "アーティスト");
  albuminfomenu = AddItem(*taginfomenu, "albuminfomenu", "アルバム");
  yearinfomenu = AddItem(*taginfomenu, "yearinfomenu", "年");
  commentinfomenu = AddItem(*taginfomenu, "commentinfomenu", "コメント");
  genreinfomenu = AddItem(*taginfomenu, "genreinfomenu", "ジャンル");
  debugmenu = AddSubMenu(*traypopup, "debugmenu", "デバッグ(&D)");
  debugmenu->menuAction()->setVisible(false);
  shownowlistingmenu = AddItem(*debugmenu, "shownowlistingmenu", "現在のListを表示(&L)");
  waitingpopup = new QMenu(this);
  waitingpopup->setObjectName(QStringLiteral("waitingpopup"));
  waitingpopup->addAction(exitmenu);

  const auto wire = [this](QAction* item, void (TMainForm::*handler)()) {
    connect(item, &QAction::triggered, this, [this, handler] {
      try {
        (this->*handler)();
      } catch (...) {
        ShowCurrentException();
      }
    });
  };
  wire(exitmenu, &TMainForm::exitmenuClick);
  wire(pausemenu, &TMainForm::pausemenuClick);
  wire(stopmenu, &TMainForm::stopmenuClick);
  wire(equalizermenu, &TMainForm::equalizermenuClick);
  wire(invertpolaritymenu, &TMainForm::invertpolaritymenuClick);
  wire(shownowlistingmenu, &TMainForm::shownowlistingmenuClick);
}

// The settings the stored layout gives the player, in their stored order. Its notices are
// delivered by the event loop.
void TMainForm::CreatePlayer() {
  mp3p = std::make_unique<TMP3Player>();
  mp3p->SetErrorDisplay([](std::exception_ptr error) { ShowException(error); });
  mp3p->SetProcessMessages([] { QCoreApplication::processEvents(); });
  mp3p->BeginLoading();
  mp3p->SetAutoOpen(true);
  mp3p->SetAutoPlay(true);
  mp3p->SetChangePosStep(400);
  mp3p->SetDecodePriority(tpNormal);
  mp3p->SetEqualizerEnabled(false);
  mp3p->SetEqualizerCount(6);
  mp3p->SetEqualizerMode(memSubBand);
  mp3p->SetNeedInfoType({mitID3V1, mitID3V2, mitRiff, mitAPE});
  mp3p->SetNoisySeek(false);
  mp3p->SetInvertPolarity(false);
  mp3p->SetUsingCpuCapabilities(AllCpuCapabilities);
  mp3p->SetVolBalance(0);
  mp3p->SetVolume(0);
  mp3p->OnEndPlay = [this](TMP3Player& sender, TMP3EndPlayReason reason) {
    mp3pEndPlay(sender, reason);
  };
  mp3p->OnChangeStatus = [this](TMP3Player&) { Q_EMIT StatusChanged(); };
  mp3p->Loaded();

  playerNotifier_ = std::make_unique<QSocketNotifier>(mp3p->NotifyFd(), QSocketNotifier::Read);
  connect(playerNotifier_.get(), &QSocketNotifier::activated, this, [this] {
    try {
      mp3p->ProcessNotifications();
    } catch (...) {
      ShowCurrentException();
    }
  });
}

// The settings the stored layout gives the components, in their stored order.
void TMainForm::CreateComponents() {
  Drop = new TDropDst(this);
  Drop->setObjectName(QStringLiteral("Drop"));
  Drop->SetTarget(htForm);
  Drop->OnFileDrop = [this](QObject* sender, const std::vector<std::string>& files, int32_t x,
                            int32_t y) { DropFileDrop(sender, files, x, y); };
  Drop->Loaded();

  tray = new TTrayIcon(this);
  tray->setObjectName(QStringLiteral("tray"));
  tray->ReadState();
  tray->SetRBPopupMenu(traypopup);
  tray->SetTipHelp("TipHelp");
  tray->Loaded();
  // The habits of tray players: a middle click pauses, the wheel sets the volume.
  tray->OnMouseDown = [this](QObject*, TMouseButton button, TShiftState, int, int) {
    if (button == mbMiddle) TogglePause();
  };
  // A notch (120) is one step; a touchpad's finer turns add up to one.
  tray->OnMouseWheel = [this](QObject*, int delta) {
    wheelDelta_ += delta;
    const int notches = wheelDelta_ / 120;
    wheelDelta_ %= 120;
    if (notches != 0) ChangeVolume(notches * 5);
  };
}

void TMainForm::FormCreate() {
  QGuiApplication::setApplicationDisplayName(windowTitle());
  std::mt19937 random(static_cast<std::mt19937::result_type>(
      std::chrono::system_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<std::size_t> pick(0, kLabelCaptions.size() - 1);
  Label1->setText(QString::fromUtf8(kLabelCaptions[pick(random)]));
  // The label sizes itself to its caption, as a stored label does.
  Label1->adjustSize();
}

// The names are kept as the list the drop delivers: a name may hold a line break, be longer than
// any fixed buffer, or not be UTF-8.
void TMainForm::DropFileDrop(QObject*, const std::vector<std::string>& Files, int32_t, int32_t) {
  switch (queue_.Drop(Files)) {
    case TPlayQueue::TState::Finished:
      QueueFinished();
      return;
    case TPlayQueue::TState::Waiting:
      QueueWaiting();
      return;
    case TPlayQueue::TState::Playing:
      break;
  }
  tray->SetVisible(true);
  hide();
}

void TMainForm::DropFiles(const std::vector<std::string>& files) {
  try {
    DropFileDrop(Drop, files, 0, 0);
  } catch (...) {
    ShowCurrentException();
  }
}

void TMainForm::HandOver(const std::vector<std::string>& files) {
  if (files.empty()) {
    ShowYourself();
  } else {
    DropFiles(files);
  }
}

bool TMainForm::Playing() const {
  return queue_.State() == TPlayQueue::TState::Playing;
}

void TMainForm::TogglePause() {
  if (Playing()) pausemenu->trigger();
}

void TMainForm::ChangeVolume(int percent) {
  if (!Playing()) return;
  SetVolume(std::clamp(mp3p->Volume() + percent, 0, 100));
}

void TMainForm::ShowYourself() {
  if (!Playing() || !tray->Registered() || tray->HostOpensMenu()) {
    show();
    raise();
    activateWindow();
    return;
  }
  traypopup->popup(QCursor::pos());
  traypopup->activateWindow();
}

// Opening the file starts it (AutoOpen, AutoPlay). When the device fails, every song would.
std::optional<TStartError> TMainForm::StartSong(const std::string& fileName) {
  mp3p->SetSongFollows(queue_.HasNextSong());
  try {
    mp3p->SetFileName(fileName);
  } catch (const ESoundOutError& e) {
    return TStartError{TStartError::TKind::Device, e.what()};
  } catch (const std::exception& e) {
    return TStartError{TStartError::TKind::File, e.what()};
  }
  ShowSongInfo();
  Q_EMIT SongStarted();
  return std::nullopt;
}

void TMainForm::ShowSongInfo() {
  tray->SetTipHelp(DisplayText(mp3p->Title()) + "/" + DisplayText(mp3p->Artist()));
  titleinfomenu->setText(MenuCaption(mp3p->Title()));
  artistinfomenu->setText(MenuCaption(mp3p->Artist()));
  albuminfomenu->setText(MenuCaption(mp3p->Album()));
  yearinfomenu->setText(MenuCaption(mp3p->Year()));
  commentinfomenu->setText(MenuCaption(mp3p->Comment()));
  genreinfomenu->setText(MenuCaption(mp3p->Genre()));
}

// The player's messages often name the file already; it is named once.
void TMainForm::ReportError(const std::string& fileName, const std::string& message) {
  const std::string name = DisplayText(fileName);
  const std::string text =
      message.find(fileName) != std::string::npos || message.find(name) != std::string::npos
          ? DisplayText(message)
          : name + ": " + message;
  ShowException(std::make_exception_ptr(std::runtime_error(text)));
}

// A notice that arrives while the player plays belongs to a song a new drop has replaced.
void TMainForm::mp3pEndPlay(TMP3Player&, TMP3EndPlayReason) {
  if (std::exchange(holdQueue_, false)) return;
  if (mp3p->Status() != mpsStop) return;
  switch (queue_.EndPlay()) {
    case TPlayQueue::TState::Finished:
      QueueFinished();
      break;
    case TPlayQueue::TState::Waiting:
      QueueWaiting();
      break;
    case TPlayQueue::TState::Playing:
      break;
  }
}

// The queue ran out: the program ends once the user has read the errors met on the way, and never
// inside the drop or notice that ran it out. Closing the window inside a drop would take the window
// from under the drag's end, before the source is told the drop is finished.
void TMainForm::QueueFinished() {
  if (ending_) return;
  ending_ = true;
  AfterErrorsRead(this, [this] {
    ending_ = false;
    // A drop made meanwhile plays on.
    if (queue_.State() == TPlayQueue::TState::Finished) close();
  });
}

// Nothing of the last drop could be played, or the device failed: the window waits for a drop as
// before the first one, instead of hiding behind an icon with nothing to control. A song the drop
// replaced may still be playing when its successors failed before opening; it goes too, so that
// what plays is always what the queue holds.
void TMainForm::QueueWaiting() {
  mp3p->Close();
  tray->SetVisible(false);
  show();
}

void TMainForm::exitmenuClick() {
  close();
}

// Qt has already moved the check mark.
void TMainForm::pausemenuClick() {
  if (pausemenu->isChecked()) {
    mp3p->Pause();
  } else {
    mp3p->Resume();
  }
}

void TMainForm::stopmenuClick() {
  mp3p->Stop();
}

void TMainForm::PlaySong() {
  if (mp3p->Status() == mpsPause) {
    mp3p->Resume();
  } else if (queue_.State() == TPlayQueue::TState::Playing) {
    mp3p->Play();
    // The end of the stop, still to come, now finds the song playing and leaves the queue alone.
    if (mp3p->Status() == mpsPlay) holdQueue_ = false;
  }
  pausemenu->setChecked(mp3p->Status() == mpsPause);
}

void TMainForm::PauseSong() {
  mp3p->Pause();
  pausemenu->setChecked(mp3p->Status() == mpsPause);
}

// Only a stop that happens posts the end of the song the hold is for.
void TMainForm::StopSong() {
  if (mp3p->Status() == mpsStop) return;
  holdQueue_ = true;
  mp3p->Stop();
}

// A song stopped and held at the front has no end still to come: the queue moves on here.
void TMainForm::SkipSong() {
  holdQueue_ = false;
  if (mp3p->Status() != mpsStop) {
    stopmenuClick();
  } else if (queue_.State() == TPlayQueue::TState::Playing) {
    mp3pEndPlay(*mp3p, mepStop);
  }
}

void TMainForm::SetVolume(int32_t volume) {
  mp3p->SetVolume(volume);
  Q_EMIT VolumeChanged();
}

void TMainForm::invertpolaritymenuClick() {
  mp3p->SetInvertPolarity(invertpolaritymenu->isChecked());
}

void TMainForm::shownowlistingmenuClick() {
  QString text;
  for (const std::string& entry : queue_.SongList()) {
    text += QString::fromStdString(DisplayText(entry)) + QLatin1Char('\n');
  }
  auto* box = new QMessageBox(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text,
                              QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setAttribute(Qt::WA_QuitOnClose, false);
  box->setTextFormat(Qt::PlainText);
  box->show();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (event->isAccepted()) Q_EMIT Closed();
}

// Playback items and tags only while a song plays; before that the menu has nothing to act on.
void TMainForm::contextMenuEvent(QContextMenuEvent* event) {
  if (tray->Registered()) {
    QWidget::contextMenuEvent(event);
    return;
  }
  (Playing() ? traypopup : waitingpopup)->popup(event->globalPos());
  event->accept();
}

void TMainForm::equalizermenuClick() {
  if (EqualizerForm != nullptr) EqualizerForm->show();
}

}  // namespace tunewell

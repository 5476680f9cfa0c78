/*
 * Builds the main window and the equalizer form and checks what construction alone produces:
 * sizes, window flags, captions, the tray menu tree, component settings, slider ranges, tab order
 * and the default error box. Each test makes its own forms, but several touch process-wide state
 * that outlives them: the application display name, the window icon, the error display and the
 * global EqualizerForm pointer. Tests that change such state put it back before returning, and the
 * error display test sets the display name itself because an equalizer test leaves it changed.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/AppResources.h"
#include "app/DROPDST.h"
#include "app/ErrorDisplay.h"
#include "app/Main.h"
#include "app/TrayIcon.h"
#include "app/equalizer.h"
#include "tests/app/TestShell.h"

namespace tunewell {
namespace {

// Converts to UTF-8 through toStdString, so expectations can be written as UTF-8 literals and a
// failure prints readable text instead of QString internals.
std::string Text(const QString& s) {
  return s.toStdString();
}

// Equal minimum and maximum sizes fix the window at 247 by 128, so it cannot be resized; the flag
// checks allow the system menu and minimize but not maximize.
TEST(MainFormLayout, WindowAndLabel) {
  TMainForm form;
  EXPECT_EQ(Text(form.windowTitle()), "Tunewell");
  EXPECT_EQ(Text(QGuiApplication::applicationDisplayName()), "Tunewell");
  EXPECT_EQ(form.size(), QSize(247, 128));
  EXPECT_EQ(form.minimumSize(), QSize(247, 128));
  EXPECT_EQ(form.maximumSize(), QSize(247, 128));
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(Text(form.font().family()), "ＭＳ Ｐゴシック");
  EXPECT_EQ(form.Label1->pos(), QPoint(48, 56));
  EXPECT_EQ(form.Label1->objectName(), QStringLiteral("Label1"));
}

// Thirty separate forms each draw a caption; every caption must be one of kLabelCaptions, and a
// failure names the unknown caption through the streamed text.
TEST(MainFormLayout, LabelCaptionIsDrawnFromTheThree) {
  std::set<std::string> seen;
  for (int i = 0; i < 30; ++i) {
    TMainForm form;
    const std::string caption = Text(form.Label1->text());
    bool known = false;
    for (const char* c : TMainForm::kLabelCaptions) known = known || caption == c;
    EXPECT_TRUE(known) << caption;
    seen.insert(caption);
  }
  // 30 draws that all land on one caption would mean no drawing at all.
  EXPECT_GT(seen.size(), 1u);
}

// Rows of the table follow the menu's action order, so top[i] describes actions[i]; indexes 5 and
// 6 are the two submenu items checked further down.
TEST(MainFormLayout, TrayMenuAsStored) {
  TMainForm form;
  struct Item {
    const char* name;
    const char* caption;
    bool visible;
    bool checkable;
  };
  const Item top[] = {
      {"exitmenu", "終了(&X)", true, false},
      {"pausemenu", "一時停止/解除(&P)", true, true},
      {"stopmenu", "この曲はパス(&N)", true, false},
      {"equalizermenu", "イコライザー(&E)", false, false},
      {"invertpolaritymenu", "極性反転(&I)", true, true},
      {"taginfomenu", "タグ情報", true, false},
      {"debugmenu", "デバッグ(&D)", false, false},
  };
  const QList<QAction*> actions = form.traypopup->actions();
  // Stops the test here, so a short menu is never indexed past its end by the loop or by
  // actions[5] and actions[6].
  ASSERT_EQ(actions.size(), static_cast<qsizetype>(std::size(top)));
  for (qsizetype i = 0; i < actions.size(); ++i) {
    const Item& item = top[i];
    EXPECT_EQ(Text(actions[i]->objectName()), item.name);
    EXPECT_EQ(Text(actions[i]->text()), item.caption) << item.name;
    EXPECT_EQ(actions[i]->isVisible(), item.visible) << item.name;
    EXPECT_EQ(actions[i]->isCheckable(), item.checkable) << item.name;
    // No item starts checked, the checkable pause and polarity items included.
    EXPECT_FALSE(actions[i]->isChecked()) << item.name;
  }
  const std::vector<std::pair<const char*, const char*>> tags = {
      {"titleinfomenu", "タイトル"},   {"artistinfomenu", "アーティスト"},
      {"albuminfomenu", "アルバム"},   {"yearinfomenu", "年"},
      {"commentinfomenu", "コメント"}, {"genreinfomenu", "ジャンル"}};
  // The tag submenu's items are fixed placeholders; a playing song replaces their captions.
  ASSERT_EQ(actions[5]->menu(), form.taginfomenu);
  const QList<QAction*> tagItems = form.taginfomenu->actions();
  ASSERT_EQ(tagItems.size(), static_cast<qsizetype>(tags.size()));
  for (std::size_t i = 0; i < tags.size(); ++i) {
    EXPECT_EQ(Text(tagItems[i]->objectName()), tags[i].first);
    EXPECT_EQ(Text(tagItems[i]->text()), tags[i].second);
    EXPECT_TRUE(tagItems[i]->isVisible());
  }
  // The hidden debug item leads to a submenu holding exactly one entry, the listing item, which is
  // itself visible.
  ASSERT_EQ(actions[6]->menu(), form.debugmenu);
  ASSERT_EQ(form.debugmenu->actions().size(), 1);
  EXPECT_EQ(form.debugmenu->actions()[0], form.shownowlistingmenu);
  EXPECT_EQ(Text(form.shownowlistingmenu->text()), "現在のListを表示(&L)");
  EXPECT_TRUE(form.shownowlistingmenu->isVisible());
}

// Right after construction the icon is neither visible nor registered and has no image; the drop
// target is the form, which accepts drops.
TEST(MainFormLayout, ComponentsCarryTheirStoredSettings) {
  TMainForm form;
  EXPECT_EQ(form.tray->RBPopupMenu(), form.traypopup);
  EXPECT_EQ(form.tray->LBPopupMenu(), nullptr);
  EXPECT_EQ(form.tray->TipHelp(), "TipHelp");
  EXPECT_FALSE(form.tray->Visible());
  EXPECT_FALSE(form.tray->Registered());
  EXPECT_TRUE(form.tray->Icon().isNull());
  EXPECT_EQ(form.Drop->Target(), htForm);
  EXPECT_EQ(form.Drop->HookedControl(), &form);
  EXPECT_TRUE(form.Drop->AcceptDrop());
  EXPECT_TRUE(form.acceptDrops());
}

// The callback window must exist but stay hidden; triggering the exit item hides the form at once,
// with no event loop turn in between.
TEST(MainFormLayout, ExitItemClosesTheWindow) {
  TMainForm form;
  form.show();
  ASSERT_TRUE(form.isVisible());
  ASSERT_NE(CallbackWindow(), nullptr);
  EXPECT_FALSE(CallbackWindow()->isVisible());
  form.exitmenu->trigger();
  EXPECT_FALSE(form.isVisible());
}

// The default error display: a message box with the exception's text that blocks nothing. Errors
// of one turn of the event loop share a box, and a later one joins the box still open.
TEST(ErrorDisplay, OneModelessMessageBoxGathersTheErrors) {
  // An empty function selects the default message box display; the display name is set here
  // because another test in this file leaves it as "EqualizerForm", and the box takes its title
  // from it.
  SetErrorDisplay({});
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Tunewell"));
  ShowException(std::make_exception_ptr(std::runtime_error("unknown MPEG Audio format.")));
  ShowException(std::make_exception_ptr(std::runtime_error("/music/b.mp3: is a directory")));
  // The box appears only once the event loop runs, so the test waits instead of reading ErrorBox()
  // straight away.
  ASSERT_TRUE(QTest::qWaitFor([] { return ErrorBox() != nullptr && ErrorBox()->isVisible(); }));
  QMessageBox* box = ErrorBox();
  // Errors reported in one turn share a box, joined by a newline in call order.
  EXPECT_EQ(Text(box->text()), "unknown MPEG Audio format.\n/music/b.mp3: is a directory");
  EXPECT_EQ(Text(box->windowTitle()), "Tunewell");
  EXPECT_EQ(box->windowModality(), Qt::NonModal);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_FALSE(box->testAttribute(Qt::WA_QuitOnClose));

  ShowException(std::make_exception_ptr(std::runtime_error("third")));
  EXPECT_TRUE(QTest::qWaitFor([&] { return box->text().endsWith(QStringLiteral("\nthird")); }));
  // Counts visible message boxes among top-level widgets to show that the third error joined the
  // open box instead of opening a second one.
  int boxes = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible()) ++boxes;
  }
  EXPECT_EQ(boxes, 1);

  // What waits for the errors to be read runs once the box has gone.
  QObject context;
  bool ran = false;
  // The callback is tied to context; the 50 ms wait shows it does not run while the box is still
  // open.
  AfterErrorsRead(&context, [&] { ran = true; });
  QTest::qWait(50);
  EXPECT_FALSE(ran);
  QPointer<QMessageBox> guard(box);
  box->close();
  // Closing deletes the box, so the guard turns null, and only then does the waiting callback run
  // and ErrorBox() return null.
  EXPECT_TRUE(QTest::qWaitFor([&] { return guard.isNull() && ran; }));
  EXPECT_EQ(ErrorBox(), nullptr);
}

// Without an icon in a notification area the window itself offers the tray menu; before anything
// plays, only its exit item, never the tag placeholders or a pause mark to set for later.
TEST(MainFormLayout, ContextMenuIsTheTrayMenuWhileTheIconIsNotShown) {
  // With no registered icon, a context menu request opens the waiting menu, holding only the exit
  // item, at the event's global position, instead of the tray menu.
  TMainForm form;
  form.show();
  ASSERT_FALSE(form.tray->Registered());
  QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(10, 10),
                            form.mapToGlobal(QPoint(10, 10)));
  QCoreApplication::sendEvent(&form, &request);
  EXPECT_FALSE(form.traypopup->isVisible());
  ASSERT_TRUE(form.waitingpopup->isVisible());
  EXPECT_EQ(form.waitingpopup->pos(), form.mapToGlobal(QPoint(10, 10)));
  EXPECT_EQ(form.waitingpopup->actions(), QList<QAction*>{form.exitmenu});
  form.waitingpopup->close();

  // With the test shell in scope, SetVisible registers the icon; the same request then leaves the
  // tray menu closed.
  test::TTestShell shell;
  QApplication::setWindowIcon(ApplicationIcon());
  form.tray->SetVisible(true);
  ASSERT_TRUE(form.tray->Registered());
  QContextMenuEvent again(QContextMenuEvent::Mouse, QPoint(10, 10),
                          form.mapToGlobal(QPoint(10, 10)));
  QCoreApplication::sendEvent(&form, &again);
  EXPECT_FALSE(form.traypopup->isVisible());
  form.tray->SetVisible(false);
  // Resets the application window icon so later tests start without one.
  QApplication::setWindowIcon(QIcon());
}

// A fresh equalizer form is a hidden dialog of fixed size at a fixed position, and closing it does
// not quit the application.
TEST(EqualizerFormLayout, WindowAndControls) {
  TEqualizerForm form;
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(Text(form.windowTitle()), "EqualizerForm");
  EXPECT_EQ(form.size(), QSize(307, 193));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_EQ(form.windowType(), Qt::Dialog);
  EXPECT_EQ(form.pos(), QPoint(284, 227));
  EXPECT_FALSE(form.testAttribute(Qt::WA_QuitOnClose));

  EXPECT_EQ(form.balancebar->geometry(), QRect(80, 8, 150, 17));
  EXPECT_EQ(form.balancebar->orientation(), Qt::Horizontal);
  EXPECT_EQ(form.balancebar->tickPosition(), QSlider::TicksBelow);
  // Band bars stand 40 pixels apart: equalizebar3, index 2, has its left edge at 120.
  const int lefts[] = {40, 80, 120, 160, 200, 240};
  for (std::size_t i = 0; i < form.equalizebars.size(); ++i) {
    const QSlider* bar = form.equalizebars[i];
    EXPECT_EQ(Text(bar->objectName()), "equalizebar" + std::to_string(i + 1));
    EXPECT_EQ(bar->geometry(), QRect(lefts[i], 32, 25, 134));
    EXPECT_EQ(bar->orientation(), Qt::Vertical);
    EXPECT_EQ(bar->tickPosition(), QSlider::TicksBothSides);
  }
  // Every slider, the balance bar included, runs from -100 to 100, starts at 0 and has a tick per
  // step.
  for (const QSlider* bar : form.findChildren<QSlider*>()) {
    EXPECT_EQ(bar->minimum(), -100);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(bar->tickInterval(), 1);
  }
  EXPECT_EQ(Text(form.equalizechkbox->text()), "イコライザー有効");
  EXPECT_EQ(form.equalizechkbox->geometry(), QRect(8, 168, 121, 17));
  EXPECT_FALSE(form.equalizechkbox->isChecked());

  const std::vector<std::pair<const char*, QPoint>> labels = {
      {"balance", {32, 8}}, {"+20db", {8, 32}}, {"0", {24, 93}}, {"-20db", {8, 152}}};
  const QList<QLabel*> children = form.findChildren<QLabel*>();
  // Labels are found by caption because their positions, not their names, are what is checked.
  for (const auto& [caption, pos] : labels) {
    const auto found = std::find_if(children.cbegin(), children.cend(),
                                    [&](const QLabel* l) { return Text(l->text()) == caption; });
    ASSERT_NE(found, children.cend()) << caption;
    EXPECT_EQ((*found)->pos(), pos) << caption;
  }
}

// Walks the focus chain from the balance bar, keeping widgets that take Tab focus, until it comes
// back round; the cap of 20 ends the loop if the chain never returns to its start.
TEST(EqualizerFormLayout, TabOrder) {
  TEqualizerForm form;
  std::vector<QWidget*> expected = {form.balancebar};
  expected.insert(expected.end(), form.equalizebars.begin(), form.equalizebars.end());
  expected.push_back(form.equalizechkbox);
  std::vector<QWidget*> chain;
  QWidget* w = form.balancebar;
  do {
    if (w->focusPolicy() & Qt::TabFocus) chain.push_back(w);
    w = w->nextInFocusChain();
  } while (w != form.balancebar && chain.size() < 20);
  EXPECT_EQ(chain, expected);
}

// Dragging a band bar's thumb to its top end gives −100, to its bottom end 100.
TEST(EqualizerFormLayout, BandBarsHaveTheirMinimumAtTheTop) {
  TEqualizerForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QSlider* bar = form.equalizebars[2];
  const auto drag = [&](int toY) {
    // Builds the same style option the slider paints with, so the style reports the handle
    // rectangle where the slider actually draws it.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    // A vertical slider counts from the bottom unless its appearance is inverted.
    option.upsideDown = !bar->invertedAppearance();
    option.tickPosition = bar->tickPosition();
    // Pressing at the handle's centre grabs the thumb; a press elsewhere on the groove would page
    // the value instead of dragging.
    const QPoint thumb =
        bar->style()
            ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, bar)
            .center();
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, thumb);
    QTest::mouseMove(bar, QPoint(thumb.x(), toY));
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(thumb.x(), toY));
  };
  // Top row gives the minimum and bottom row the maximum, the opposite of a default vertical
  // slider.
  drag(0);
  EXPECT_EQ(bar->value(), -100);
  drag(bar->height() - 1);
  EXPECT_EQ(bar->value(), 100);
}

// The main form's equalizer item reaches the form through the global EqualizerForm, so it is set
// first and cleared before the local form is destroyed; closing keeps the display name that
// showing set.
TEST(EqualizerFormLayout, ShowingSetsTheApplicationTitle) {
  TMainForm mainForm;
  TEqualizerForm form;
  EqualizerForm = &form;
  EXPECT_EQ(Text(QGuiApplication::applicationDisplayName()), "Tunewell");
  mainForm.equalizermenu->trigger();
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.isModal());
  EXPECT_EQ(Text(QGuiApplication::applicationDisplayName()), "EqualizerForm");
  form.close();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(Text(QGuiApplication::applicationDisplayName()), "EqualizerForm");
  EqualizerForm = nullptr;
}

}  // namespace
}  // namespace tunewell

// The "Animation Options" dialog built from its template and driven through real
// widget events (clicks on list items and buttons, key presses in the edits, drags
// of the trackbar's thumb) on a corpus model loaded on the software device; every
// message box is answered through the window system's seam and recorded.
//
// With KEYSHEAR_SCREENSHOT_DIR set, the dialog with a set selected and a range
// marked is also saved as a picture (run under Xvfb with QT_QPA_PLATFORM=xcb).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QListWidget>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <com_object.h>
#include <commctrl.h>
#include <d3d9.h>
#include <d3dx9.h>
#include <keyshear_resources.h>
#include <win32_test_seams.h>
#include <windows.h>

#include "animated_model.h"
#include "animation_options_dialog.h"
#include "dialog_controls.h"
#include "owner_window.h"
#include "set_ticks.h"
#include "window_manager.h"

namespace {

using ks::win32::test::MessageBoxRequest;

// Runs the dialog against a real model, window system and device, and checks it through control
// texts, trackbar values, the controller's track and recorded message boxes as well as its own
// fields. The fixture builds owner, device, model and dialog in that order and takes them down so
// that it can count references still held. Most helpers act as the user does: they send Qt events
// to the widget behind a control and then call `Pump`, which delivers the resulting messages.
// Range and position are in ticks, 4800 to the second here, while the controller's track counts in
// seconds.
std::string Corpus(const char* name) { return std::string(KEYSHEAR_CORPUS_DIR) + "/x/" + name; }

// A device of the software rasterizer for the owner window (nothing is presented).
IDirect3DDevice9* MakeReferenceDevice(HWND window) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (d3d == nullptr) return nullptr;
  D3DPRESENT_PARAMETERS parameters{};
  parameters.BackBufferWidth = 64;
  parameters.BackBufferHeight = 64;
  parameters.BackBufferFormat = D3DFMT_UNKNOWN;  // the desktop's
  parameters.BackBufferCount = 1;
  parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  parameters.Windowed = TRUE;
  parameters.EnableAutoDepthStencil = TRUE;
  parameters.AutoDepthStencilFormat = D3DFMT_D16;
  parameters.hDeviceWindow = window;
  // Stays null if the device cannot be created; `SetUp` asserts on that.
  IDirect3DDevice9* device = nullptr;
  d3d->CreateDevice(0, D3DDEVTYPE_REF, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters, &device);
  // The device holds its own reference to the Direct3D object, so this one can go at once.
  d3d->Release();
  return device;
}

// Walks siblings in the loop and children by recursion, so the same hierarchy gives the same order
// each time and two collections can be compared entry by entry. It takes the matrices relative to
// the parent frame, which are the ones animation writes.
void CollectMatrices(D3DXFRAME* frame, std::vector<D3DXMATRIX>* out) {
  for (; frame != nullptr; frame = frame->pFrameSibling) {
    out->push_back(frame->TransformationMatrix);
    CollectMatrices(frame->pFrameFirstChild, out);
  }
}

// Compares bit for bit without a tolerance, which suits its use here: telling whether a pose has
// changed at all.
bool SameMatrices(const std::vector<D3DXMATRIX>& a, const std::vector<D3DXMATRIX>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(D3DXMATRIX)) == 0;
}

class OptionsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = test_owner::MakeOwnerWindow();  // also brings up the window system
    ks::win32::RegisterResources(nullptr, KeyshearResources());
    device_ = MakeReferenceDevice(owner_);
    ASSERT_NE(device_, nullptr);
    baseline_ = ks::com::LiveObjectCount();
    ASSERT_EQ(S_OK, model_.Load(Corpus("Testwuson.X").c_str(), D3DXMESH_MANAGED, device_, false));
    ASSERT_TRUE(dialog_.Create(owner_, &model_));
    dialog_.OnModelChanged(nullptr);  // as the application does after a load
    Pump();
  }
  void TearDown() override {
    dialog_.Destroy();
    model_.Unload();
    // The dialog gave back every reference it took to a set.
    EXPECT_EQ(ks::com::LiveObjectCount(), baseline_);
    if (device_ != nullptr) device_->Release();
    DestroyWindow(owner_);
    Pump();
  }

  // Runs the queue dry the way the program's loop does.
  void Pump() {
    MSG msg{};
    // The bound turns an endless stream of messages into a test that ends instead of one that
    // hangs.
    for (int turn = 0; turn < 10000; ++turn) {
      // Qt's events are handled before each look at the queue, because handling one can post a
      // message.
      QApplication::processEvents();
      if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return;
      // The dialog sees a message first. One it has taken must not be dispatched as well, or the
      // control would get the key a second time.
      if (dialog_.RouteDialogMessage(&msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }

  // Looked up anew on each call, because a second `Create` replaces the dialog's window.
  HWND Item(int id) const { return GetDlgItem(dialog_.Window, id); }
  QWidget* Widget(int id) const { return ks::win32::WidgetForWindow(Item(id)); }
  // Cuts the text at 1023 characters, enough for the details of a definition.
  std::string Text(int id) const {
    char text[1024] = {};
    GetWindowTextA(Item(id), text, sizeof(text));
    return text;
  }
  bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != FALSE; }
  LRESULT Bar(UINT message) const { return SendMessageA(Item(IDC_POSITION_TRACKBAR), message, 0, 0); }
  std::pair<std::string, std::string> Range() const {
    return {Text(IDC_RANGE_START_EDIT), Text(IDC_RANGE_END_EDIT)};
  }

  std::vector<std::string> ListTexts(int id) const { return dialog_controls::ListTexts(Item(id)); }

  // Clicks the list item with this text, as the user does.
  void ClickItem(int id, const std::string& text) {
    dialog_controls::ClickItem(Item(id), text);
    Pump();
  }
  void Click(int id) {
    dialog_controls::Click(Item(id));
    Pump();
  }
  // Gives the edit the focus with a click and types into it.
  void Type(int id, const char* keys) {
    QWidget* edit = Widget(id);
    ASSERT_NE(edit, nullptr);
    QTest::mouseClick(edit, Qt::LeftButton);
    Pump();
    ASSERT_EQ(GetFocus(), Item(id));
    QTest::keyClicks(edit, keys);
    Pump();
  }
  void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focused = ks::win32::WidgetForWindow(GetFocus());
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, key, modifiers);
    Pump();
  }
  // Replaces the text of an edit by what the user types: a click for the focus,
  // Backspace over what was there, then the keys.
  void Retype(int id, const char* keys) {
    Type(id, "");
    QWidget* edit = Widget(id);
    QTest::keyClick(edit, Qt::Key_End);
    for (int i = 0; i < 16; ++i) QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, keys);
    Pump();
  }
  // Shift+Tab as a keyboard gives it: Shift held around the Backtab key.
  void ShiftTab() {
    QWidget* focused = ks::win32::WidgetForWindow(GetFocus());
    ASSERT_NE(focused, nullptr);
    QTest::keyPress(focused, Qt::Key_Shift);
    QTest::keyClick(focused, Qt::Key_Backtab, Qt::ShiftModifier);
    QTest::keyRelease(focused, Qt::Key_Shift, Qt::ShiftModifier);
    Pump();
  }
  void SetName(const char* name) { SetWindowTextA(Item(IDC_NEW_SET_NAME), name); }
  // Drags the trackbar's thumb from where it is to the given fraction of the width.
  void Drag(double fraction) {
    auto* slider = qobject_cast<QSlider*>(Widget(IDC_POSITION_TRACKBAR));
    ASSERT_NE(slider, nullptr);
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    option.subControls = QStyle::SC_SliderHandle | QStyle::SC_SliderGroove;
    const QPoint from =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
    const int x = std::min(slider->width() - 1, static_cast<int>(fraction * slider->width()));
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, from);
    Pump();
    QTest::mouseMove(slider, QPoint(x, from.y()));
    Pump();
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, from.y()));
    Pump();
  }

  std::string TrackSetName() {
    ID3DXAnimationSet* set = nullptr;
    model_.Controller->GetTrackAnimationSet(0, &set);
    if (set == nullptr) return "<none>";
    std::string name = set->GetName() ? set->GetName() : "";
    set->Release();
    return name;
  }
  double TrackPosition() {
    D3DXTRACK_DESC desc{};
    model_.Controller->GetTrackDesc(0, &desc);
    return desc.Position;
  }
  std::vector<std::string> ModelSetNames() {
    std::vector<std::string> names;
    for (UINT i = 0; i < model_.GetNumAnimationSets(); ++i) {
      ID3DXAnimationSet* set = model_.GetAnimationSet(i);
      names.emplace_back(set != nullptr && set->GetName() != nullptr ? set->GetName() : "");
      if (set != nullptr) set->Release();
    }
    return names;
  }
  UINT IndexOfSet(const std::string& name) {
    const std::vector<std::string> names = ModelSetNames();
    for (UINT i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    ADD_FAILURE() << "no set " << name;
    return 0;
  }
  UINT LengthOf(const std::string& name) {
    ID3DXAnimationSet* set = model_.GetAnimationSet(IndexOfSet(name));
    ID3DXKeyframedAnimationSet* keyframed = nullptr;
    set->QueryInterface(IID_ID3DXKeyframedAnimationSet, reinterpret_cast<void**>(&keyframed));
    set->Release();
    const UINT length = SetLengthInTicks(keyframed);
    keyframed->Release();
    return length;
  }

  // Selects the source set and marks the range by typing it.
  void MarkRange(const char* set, const char* start, const char* end) {
    ClickItem(IDC_SOURCE_SETS, set);
    Retype(IDC_RANGE_END_EDIT, end);
    Press(Qt::Key_Return);
    Retype(IDC_RANGE_START_EDIT, start);
    Press(Qt::Key_Return);
  }

  // Message boxes are answered OK and recorded.
  std::vector<MessageBoxRequest> boxes_;
  // Declared after `boxes_`, so it is destroyed first and the callback cannot record into a vector
  // that is already gone.
  ks::win32::test::ScopedMessageBoxAnswerer answerer_{[this](const MessageBoxRequest& request) {
    boxes_.push_back(request);
    return IDOK;
  }};
  HWND owner_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  long baseline_ = 0;
  AnimatedModel model_;
  AnimationOptionsDialog dialog_;
};

TEST_F(OptionsDialogTest, OpensBesideItsOwnerWithTheSetsListedAndNothingSelected) {
  RECT ownerRect{};
  RECT dialogRect{};
  GetWindowRect(owner_, &ownerRect);
  GetWindowRect(dialog_.Window, &dialogRect);
  // The dialog's left edge touches the owner's right edge, and their tops are level.
  EXPECT_EQ(dialogRect.left, ownerRect.right);
  EXPECT_EQ(dialogRect.top, ownerRect.top);
  EXPECT_TRUE(IsWindowVisible(dialog_.Window));

  // Sorted by name; each item's data is its set's controller index.
  const std::vector<std::string> texts = ListTexts(IDC_SOURCE_SETS);
  ASSERT_EQ(texts, (std::vector<std::string>{"Wuson_Bind", "Wuson_Run", "Wuson_Walk"}));
  for (size_t row = 0; row < texts.size(); ++row) {
    // The list sorts its rows, so a row number is not a set index; the item data carries the index
    // from one to the other.
    const auto index = static_cast<UINT>(
        SendMessageA(Item(IDC_SOURCE_SETS), LB_GETITEMDATA, static_cast<WPARAM>(row), 0));
    EXPECT_EQ(ModelSetNames().at(index), texts[row]);
  }
  EXPECT_EQ(SendMessageA(Item(IDC_SOURCE_SETS), LB_GETCURSEL, 0, 0), LB_ERR);
  EXPECT_EQ(TrackSetName(), "<none>");
  for (int id : {IDC_POSITION_TRACKBAR, IDC_SET_RANGE_START, IDC_SET_RANGE_END, IDC_ADD_DEFINITION,
                 IDC_DUPLICATE_SET, IDC_POSITION_EDIT, IDC_RANGE_START_EDIT, IDC_RANGE_END_EDIT, IDC_NEW_SET_NAME,
                 IDC_REMOVE_DEFINITION}) {
    EXPECT_FALSE(Enabled(id)) << id;
  }
  // Apply stays enabled with nothing to apply and answers with a warning instead, as the test of
  // Apply Changes shows.
  EXPECT_TRUE(Enabled(IDC_APPLY_CHANGES));
  EXPECT_TRUE(Enabled(IDC_DEFINITION_LIST));
  for (int id : {IDC_POSITION_EDIT, IDC_RANGE_START_EDIT, IDC_RANGE_END_EDIT}) EXPECT_EQ(Text(id), "0") << id;

  // The details show in a fixed-pitch face at 8 points (Courier New or its substitute).
  QFontInfo details(Widget(IDC_DEFINITION_DETAILS)->font());
  EXPECT_TRUE(details.fixedPitch()) << details.family().toStdString();
  // 8 points at 96 dots per inch are 8 * 96 / 72 = 10.67, which MulDiv rounds to 11 pixels.
  EXPECT_EQ(details.pixelSize(), MulDiv(8, 96, 72));

  // Escape leaves the dialog open and changes nothing.
  SetFocus(Item(IDC_SOURCE_SETS));
  Pump();
  // In a dialog, Escape arrives as the IDCANCEL command even without a Cancel button, so it takes
  // a deliberate answer to keep the window open.
  Press(Qt::Key_Escape);
  EXPECT_TRUE(IsWindowVisible(dialog_.Window));
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(OptionsDialogTest, SelectingASetPlaysItOnTrackZeroFromTheStart) {
  const UINT length = LengthOf("Wuson_Walk");
  ASSERT_EQ(length, 17280u);  // 3.6 s at 4800 ticks per second
  ClickItem(IDC_SOURCE_SETS, "Wuson_Walk");
  EXPECT_EQ(TrackSetName(), "Wuson_Walk");
  EXPECT_EQ(TrackPosition(), 0.0);
  EXPECT_EQ(dialog_.CurrentSetIndex, IndexOfSet("Wuson_Walk"));
  EXPECT_EQ(Bar(TBM_GETRANGEMIN), 0);
  EXPECT_EQ(Bar(TBM_GETRANGEMAX), 17280);
  // A mark every 4800 ticks, one second of the set: 0, 4800, 9600, 14400 and the end.
  EXPECT_EQ(Bar(TBM_GETNUMTICS), 4);
  for (int id : {IDC_POSITION_EDIT, IDC_RANGE_START_EDIT, IDC_RANGE_END_EDIT}) EXPECT_EQ(Text(id), "0") << id;
  EXPECT_EQ(Text(IDC_NEW_SET_NAME), "Wuson_Walk");
  for (int id : {IDC_POSITION_TRACKBAR, IDC_SET_RANGE_START, IDC_SET_RANGE_END, IDC_ADD_DEFINITION,
                 IDC_DUPLICATE_SET, IDC_POSITION_EDIT, IDC_RANGE_START_EDIT, IDC_RANGE_END_EDIT, IDC_NEW_SET_NAME}) {
    EXPECT_TRUE(Enabled(id)) << id;
  }

  // A second set resets position and range and proposes its own name; the
  // definitions made from the first stay.
  Retype(IDC_RANGE_END_EDIT, "300");
  Press(Qt::Key_Return);
  SetName("FromWalk");
  Click(IDC_ADD_DEFINITION);
  // Moves the position off 0 as well; otherwise the reset to 0 on the next selection would prove
  // nothing.
  Drag(0.5);
  ASSERT_NE(Text(IDC_POSITION_EDIT), "0");
  ClickItem(IDC_SOURCE_SETS, "Wuson_Run");
  EXPECT_EQ(TrackSetName(), "Wuson_Run");
  EXPECT_EQ(TrackPosition(), 0.0);
  EXPECT_EQ(Bar(TBM_GETPOS), 0);
  EXPECT_EQ(Bar(TBM_GETRANGEMAX), static_cast<LRESULT>(LengthOf("Wuson_Run")));
  EXPECT_EQ(Bar(TBM_GETSELSTART), 0);
  EXPECT_EQ(Bar(TBM_GETSELEND), 0);
  for (int id : {IDC_POSITION_EDIT, IDC_RANGE_START_EDIT, IDC_RANGE_END_EDIT}) EXPECT_EQ(Text(id), "0") << id;
  EXPECT_EQ(Text(IDC_NEW_SET_NAME), "Wuson_Run");
  EXPECT_EQ(ListTexts(IDC_DEFINITION_LIST), (std::vector<std::string>{"FromWalk"}));
}

TEST_F(OptionsDialogTest, DraggingTheTrackbarPosesTheModelAndTheEditFollows) {
  ClickItem(IDC_SOURCE_SETS, "Wuson_Run");
  std::vector<D3DXMATRIX> atStart;
  CollectMatrices(model_.Root, &atStart);

  Drag(0.5);
  const LRESULT position = Bar(TBM_GETPOS);
  ASSERT_GT(position, 0);
  EXPECT_EQ(Text(IDC_POSITION_EDIT), std::to_string(position));
  EXPECT_NEAR(TrackPosition(), position / 4800.0, 1e-12);
  std::vector<D3DXMATRIX> inTheMiddle;
  CollectMatrices(model_.Root, &inTheMiddle);
  EXPECT_FALSE(SameMatrices(atStart, inTheMiddle));

  // The end of the trackbar is a hair short of the period, where the set would wrap.
  Drag(1.0);
  ASSERT_EQ(Bar(TBM_GETPOS), static_cast<LRESULT>(LengthOf("Wuson_Run")));
  EXPECT_EQ(Text(IDC_POSITION_EDIT), std::to_string(LengthOf("Wuson_Run")));
  const double period = dialog_.CurrentSet->GetPeriod();
  EXPECT_LT(TrackPosition(), period);
  EXPECT_LT((period - TrackPosition()) * 4800.0, 1e-3);
}

TEST_F(OptionsDialogTest, NumberEditsTakeDigitsCommitOnEnterAndMoveOnWithTab) {
  const UINT length = LengthOf("Wuson_Run");
  ClickItem(IDC_SOURCE_SETS, "Wuson_Run");

  // Letters are dropped; the number is committed only on Enter, then selected.
  Retype(IDC_POSITION_EDIT, "1x2a3");
  EXPECT_EQ(Text(IDC_POSITION_EDIT), "123");
  // The typed digits show in the edit at once, but the trackbar has not moved before Return.
  EXPECT_EQ(Bar(TBM_GETPOS), 0);
  Press(Qt::Key_Return);
  EXPECT_EQ(Bar(TBM_GETPOS), 123);
  EXPECT_NEAR(TrackPosition(), 123 / 4800.0, 1e-12);
  // Starts at a value the message should not return, so a message that fills in nothing is
  // noticed. For \"123\" the selection runs from 0 to 3.
  DWORD selStart = 9;
  DWORD selEnd = 9;
  SendMessageA(Item(IDC_POSITION_EDIT), EM_GETSEL, reinterpret_cast<WPARAM>(&selStart),
               reinterpret_cast<LPARAM>(&selEnd));
  EXPECT_EQ(selStart, 0u);
  EXPECT_EQ(selEnd, 3u);
  EXPECT_TRUE(IsWindowVisible(dialog_.Window));  // Enter reached no default button

  // Beyond the length the trackbar holds the value at its end.
  Retype(IDC_POSITION_EDIT, "99999999");
  Press(Qt::Key_Return);
  EXPECT_EQ(Text(IDC_POSITION_EDIT), std::to_string(length));
  SendMessageA(Item(IDC_POSITION_EDIT), EM_GETSEL, reinterpret_cast<WPARAM>(&selStart),
               reinterpret_cast<LPARAM>(&selEnd));
  EXPECT_EQ(selEnd, std::to_string(length).size());

  // Tab leaves the edit for the next tab stop and commits it; Shift+Tab comes back.
  Retype(IDC_POSITION_EDIT, "250");
  Press(Qt::Key_Tab);
  // The button 1022 follows the edit 1021 in the template, and Tab goes by that order.
  EXPECT_EQ(GetFocus(), Item(IDC_SET_RANGE_START));
  EXPECT_EQ(Bar(TBM_GETPOS), 250);
  ShiftTab();
  EXPECT_EQ(GetFocus(), Item(IDC_POSITION_EDIT));
  Retype(IDC_RANGE_END_EDIT, "77");
  // Leaving the edit backwards commits it too: the end becomes 77 without Return.
  ShiftTab();
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), IDC_RANGE_START_EDIT);
  EXPECT_EQ(Range(), std::make_pair(std::string("0"), std::string("77")));

  // A number typed and followed by a click on a button is committed first.
  Retype(IDC_POSITION_EDIT, "40");
  Click(IDC_SET_RANGE_START);
  EXPECT_EQ(Bar(TBM_GETPOS), 40);
  EXPECT_EQ(Range(), std::make_pair(std::string("40"), std::string("77")));
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(OptionsDialogTest, RangeStaysOrderedAndWithinTheSetsLength) {
  const UINT length = LengthOf("Wuson_Run");
  // The values typed below reach 3000 and would be cut to the length in a shorter set.
  ASSERT_GE(length, 3000u);
  using Pair = std::pair<std::string, std::string>;
  MarkRange("Wuson_Run", "1000", "2000");
  ASSERT_EQ(Range(), Pair("1000", "2000"));
  EXPECT_EQ(Bar(TBM_GETSELSTART), 1000);
  EXPECT_EQ(Bar(TBM_GETSELEND), 2000);

  // A start above the end pulls the end along; an end below the start the start.
  Retype(IDC_RANGE_START_EDIT, "3000");
  Press(Qt::Key_Return);
  EXPECT_EQ(Range(), Pair("3000", "3000"));
  Retype(IDC_RANGE_END_EDIT, "500");
  Press(Qt::Key_Return);
  EXPECT_EQ(Range(), Pair("500", "500"));
  EXPECT_EQ(dialog_.RangeStart, 500u);
  EXPECT_EQ(dialog_.RangeEnd, 500u);

  // The buttons take the trackbar's position.
  MarkRange("Wuson_Run", "1000", "2000");
  // Left uncommitted for the button's click to commit. As a start, 2500 is above the end of 2000
  // and takes the end with it; further down, 500 as an end does the same to the start of 1000.
  Retype(IDC_POSITION_EDIT, "2500");
  Click(IDC_SET_RANGE_START);
  EXPECT_EQ(Range(), Pair("2500", "2500"));
  MarkRange("Wuson_Run", "1000", "2000");
  Retype(IDC_POSITION_EDIT, "500");
  Click(IDC_SET_RANGE_END);
  EXPECT_EQ(Range(), Pair("500", "500"));

  // Beyond the length both ends are cut to it.
  Retype(IDC_RANGE_END_EDIT, "9999999");
  Press(Qt::Key_Return);
  EXPECT_EQ(Range(), Pair("500", std::to_string(length)));
  // The largest 32-bit unsigned value: it must be cut to the length like other large numbers, not
  // wrap to a negative or small one.
  Retype(IDC_RANGE_START_EDIT, "4294967295");
  Press(Qt::Key_Return);
  EXPECT_EQ(Range(), Pair(std::to_string(length), std::to_string(length)));
  EXPECT_EQ(Bar(TBM_GETSELEND), static_cast<LRESULT>(length));
}

// Each check of Add Definition shows its own message, owned by the dialog, with an
// OK button, and changes nothing.
TEST_F(OptionsDialogTest, AddDefinitionRefusesWithTheMessageOfTheFirstFailedCheck) {
  struct Expected {
    const char* caption;
    const char* text;
    UINT icon;
  };
  const Expected limit{"Limit Reached",
                       "You have reached the maximum number of animation set definitions supported by this "
                       "application.",
                       MB_ICONERROR};
  const Expected source{"Invalid Source", "You must specify a source animation set to extract data from.",
                        MB_ICONWARNING};
  const Expected range{"Invalid Range",
                       "The data range specified is empty, you must select a portion of the animation to extract.",
                       MB_ICONWARNING};
  const Expected noName{"Invalid Option", "All new set definitions must have a name.", MB_ICONWARNING};
  const Expected duplicate{"Invalid Option",
                           "A new set definition with this name already exists in the list. Names must be unique.",
                           MB_ICONWARNING};
  // Compares the last box and empties the record, so that a later `boxes_.empty()` speaks only of
  // what came after. The owner is compared because a box owned by another window would leave the
  // dialog open to clicks.
  auto expectLastBox = [&](const Expected& expected, const char* what) {
    ASSERT_FALSE(boxes_.empty()) << what;
    const MessageBoxRequest& box = boxes_.back();
    EXPECT_EQ(box.caption, expected.caption) << what;
    EXPECT_EQ(box.text, expected.text) << what;
    EXPECT_EQ(box.type, MB_OK | expected.icon) << what;
    EXPECT_EQ(box.owner, dialog_.Window) << what;
    boxes_.clear();
  };

  // No source set: the buttons are disabled, so the command comes straight.
  SendMessageA(dialog_.Window, WM_COMMAND, IDC_ADD_DEFINITION, 0);
  expectLastBox(source, "add without a set");
  SendMessageA(dialog_.Window, WM_COMMAND, IDC_DUPLICATE_SET, 0);
  expectLastBox(source, "duplicate without a set");

  ClickItem(IDC_SOURCE_SETS, "Wuson_Run");
  Click(IDC_ADD_DEFINITION);
  expectLastBox(range, "range 0 to 0");
  // From here each failed check is put right in turn: first the range, then the name, then its
  // uniqueness. The message that follows shows which check comes next.
  Retype(IDC_RANGE_END_EDIT, "1");
  Press(Qt::Key_Return);
  SetName("");
  Click(IDC_ADD_DEFINITION);
  expectLastBox(noName, "empty name");
  SetName("Walk");
  Click(IDC_ADD_DEFINITION);
  EXPECT_TRUE(boxes_.empty());
  // Names are compared without regard to case and after cleaning, so WALK and walk clash with
  // Walk, while W@lk becomes W_lk and is accepted.
  for (const char* name : {"WALK", "walk", "W@lk"}) {
    SetName(name);
    Click(IDC_ADD_DEFINITION);
    if (std::strcmp(name, "W@lk") == 0) {
      EXPECT_TRUE(boxes_.empty());  // cleaned to W_lk, a new name
    } else {
      expectLastBox(duplicate, name);
    }
  }
  EXPECT_EQ(dialog_.DefinitionCount, 2u);
  EXPECT_EQ(dialog_.RangeStart, 0u);
  EXPECT_EQ(dialog_.RangeEnd, 1u);

  // The smallest range covers two ticks.
  ClickItem(IDC_DEFINITION_LIST, "Walk");
  // Both ends of a range belong to it, so 0 to 1 is two ticks.
  EXPECT_NE(Text(IDC_DEFINITION_DETAILS).find("Set Length  : 2"), std::string::npos);

  // Up to 256 definitions; the limit is checked before everything else.
  for (UINT i = 2; i < 255; ++i) {
    std::snprintf(dialog_.Definitions[i].Name, sizeof(dialog_.Definitions[i].Name), "Filler%u", i);
    dialog_.Definitions[i].RangeEnd = 1;
  }
  dialog_.DefinitionCount = 255;
  SetName("Last");
  Click(IDC_ADD_DEFINITION);
  EXPECT_TRUE(boxes_.empty());
  ASSERT_EQ(dialog_.DefinitionCount, 256u);
  EXPECT_EQ(ListTexts(IDC_DEFINITION_LIST).size(), 256u);
  SetName("OneMore");
  Click(IDC_ADD_DEFINITION);
  expectLastBox(limit, "add at the limit");
  Click(IDC_DUPLICATE_SET);
  expectLastBox(limit, "duplicate at the limit");
  // LB_SETCURSEL does not notify the parent, so the selection change is sent by hand; without it
  // the dialog would go on using the old set.
  SendMessageA(Item(IDC_SOURCE_SETS), LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  SendMessageA(dialog_.Window, WM_COMMAND, MAKEWPARAM(IDC_SOURCE_SETS, LBN_SELCHANGE),
               reinterpret_cast<LPARAM>(Item(IDC_SOURCE_SETS)));
  SendMessageA(dialog_.Window, WM_COMMAND, IDC_ADD_DEFINITION, 0);
  expectLastBox(limit, "add at the limit without a set");
  // Duplicate Set checks for a source before it checks the limit, the other way round from Add
  // Definition, so with both conditions failing the two buttons show different messages.
  SendMessageA(dialog_.Window, WM_COMMAND, IDC_DUPLICATE_SET, 0);
  expectLastBox(source, "duplicate at the limit without a set");
  EXPECT_EQ(dialog_.DefinitionCount, 256u);
}

TEST_F(OptionsDialogTest, NamesAreCleanedAndCutButTheEditKeepsWhatWasTyped) {
  MarkRange("Wuson_Run", "10", "20");
  SetName("Walk Cycle-2");
  Click(IDC_ADD_DEFINITION);
  ASSERT_EQ(dialog_.DefinitionCount, 1u);
  EXPECT_STREQ(dialog_.Definitions[0].Name, "Walk_Cycle_2");
  EXPECT_EQ(Text(IDC_NEW_SET_NAME), "Walk Cycle-2");

  // Bytes of 128 and above count as characters to replace; 200 characters are cut
  // to their first 127 before the comparison.
  SetName("caf\xc3\xa9!");  // two bytes of 128 and above
  Click(IDC_ADD_DEFINITION);
  ASSERT_EQ(dialog_.DefinitionCount, 2u);
  EXPECT_STREQ(dialog_.Definitions[1].Name, "caf___");
  // Typed text is single-byte, as the "A" functions give it: "\u00e4" is one
  // character, one '_'.
  QWidget* nameEdit = Widget(IDC_NEW_SET_NAME);
  SetName("");
  QTest::mouseClick(nameEdit, Qt::LeftButton);
  for (QChar c : QStringLiteral("L\u00e4uft")) {
    // As a keyboard sends them: the letter's key and the character it types.
    const int key = c == QChar(0xE4) ? static_cast<int>(Qt::Key_Adiaeresis) : c.toUpper().unicode();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
    QApplication::sendEvent(nameEdit, &press);
    QKeyEvent release(QEvent::KeyRelease, press.key(), Qt::NoModifier, QString(c));
    QApplication::sendEvent(nameEdit, &release);
  }
  Pump();
  EXPECT_EQ(Text(IDC_NEW_SET_NAME), "L\xE4uft");
  Click(IDC_ADD_DEFINITION);
  ASSERT_EQ(dialog_.DefinitionCount, 3u);
  EXPECT_STREQ(dialog_.Definitions[2].Name, "L_uft");
  const std::string longName = std::string(127, 'a') + std::string(73, 'b');
  SetName(longName.c_str());
  Click(IDC_ADD_DEFINITION);
  ASSERT_EQ(dialog_.DefinitionCount, 4u);
  EXPECT_EQ(std::string(dialog_.Definitions[3].Name), std::string(127, 'a'));
  SetName((std::string(127, 'A') + "c").c_str());
  Click(IDC_ADD_DEFINITION);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "Invalid Option");
  EXPECT_EQ(dialog_.DefinitionCount, 4u);
}

TEST_F(OptionsDialogTest, DuplicateSetTakesTheWholeSetAndKeepsTheMarkedRange) {
  const UINT length = LengthOf("Wuson_Walk");
  MarkRange("Wuson_Walk", "100", "200");
  SetName("WholeWalk");
  Click(IDC_DUPLICATE_SET);
  ASSERT_EQ(dialog_.DefinitionCount, 1u);
  const SetDefinition& made = dialog_.Definitions[0];
  EXPECT_STREQ(made.Name, "WholeWalk");
  EXPECT_EQ(made.SourceSet, IndexOfSet("Wuson_Walk"));
  EXPECT_EQ(made.RangeStart, 0.0);
  // The whole set from 0 to its length, not the marked 100 to 200.
  EXPECT_EQ(made.RangeEnd, static_cast<double>(length));
  // Stays null while the definition is only listed; making it does not yet build a set.
  EXPECT_EQ(made.NewSet, nullptr);
  EXPECT_EQ(dialog_.RangeStart, 100u);
  EXPECT_EQ(dialog_.RangeEnd, 200u);
  EXPECT_EQ(Range(), std::make_pair(std::string("100"), std::string("200")));
  EXPECT_EQ(Bar(TBM_GETSELSTART), 100);
  EXPECT_EQ(Bar(TBM_GETSELEND), 200);

  // Its checks and messages are those of Add Definition, and they keep the range too.
  Click(IDC_DUPLICATE_SET);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "A new set definition with this name already exists in the list. Names must be unique.");
  EXPECT_EQ(dialog_.RangeStart, 100u);
  EXPECT_EQ(dialog_.RangeEnd, 200u);

  // A set shorter than one tick has nothing to duplicate.
  ASSERT_EQ(LengthOf("Wuson_Bind"), 0u);
  ClickItem(IDC_SOURCE_SETS, "Wuson_Bind");
  EXPECT_EQ(TrackPosition(), 0.0);  // not before the start of a set without length
  SetName("Bind");
  Click(IDC_DUPLICATE_SET);
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1].caption, "Invalid Range");
  EXPECT_EQ(dialog_.DefinitionCount, 1u);
}

TEST_F(OptionsDialogTest, SortedDefinitionListKeepsEachItemOnItsDefinitionThroughRemovals) {
  const UINT walk = IndexOfSet("Wuson_Walk");
  const UINT run = IndexOfSet("Wuson_Run");
  MarkRange("Wuson_Walk", "160", "4799");
  for (const char* name : {"Walk", "Run"}) {
    SetName(name);
    Click(IDC_ADD_DEFINITION);
  }
  MarkRange("Wuson_Run", "0", "100");
  SetName("Attack");
  Click(IDC_ADD_DEFINITION);
  ASSERT_TRUE(boxes_.empty());
  // The list sorts by name, while the definitions stay in the order they were added: Walk, Run,
  // Attack. A row therefore has to carry the index of its definition.
  EXPECT_EQ(ListTexts(IDC_DEFINITION_LIST), (std::vector<std::string>{"Attack", "Run", "Walk"}));
  EXPECT_EQ(Text(IDC_DEFINITION_DETAILS), "");
  EXPECT_FALSE(Enabled(IDC_REMOVE_DEFINITION));

  // The ordinal is the place among the definitions counted from 1, so Run is 2 both here and in
  // the sorted list. The length counts both ends: 4799 - 160 + 1 = 4640.
  const std::string runDetails = "Set 'Run'\r\n"
                                 "------------------------------------\r\n"
                                 "Ordinal     : 2\r\n"
                                 "Source Set  : " + std::to_string(walk) + " (Wuson_Walk)\r\n"
                                 "Range Start : 160\r\n"
                                 "Range End   : 4799\r\n"
                                 "Set Length  : 4640";
  ClickItem(IDC_DEFINITION_LIST, "Run");
  EXPECT_EQ(Text(IDC_DEFINITION_DETAILS), runDetails);
  EXPECT_TRUE(Enabled(IDC_REMOVE_DEFINITION));

  // Removing Walk (the first definition) moves the others down a place.
  ClickItem(IDC_DEFINITION_LIST, "Walk");
  Click(IDC_REMOVE_DEFINITION);
  EXPECT_EQ(ListTexts(IDC_DEFINITION_LIST), (std::vector<std::string>{"Attack", "Run"}));
  EXPECT_EQ(Text(IDC_DEFINITION_DETAILS), "");
  EXPECT_FALSE(Enabled(IDC_REMOVE_DEFINITION));
  ASSERT_EQ(dialog_.DefinitionCount, 2u);
  // The records close up after a removal. Run moves from index 1 to 0, so its ordinal below is 1,
  // and a row still holding the old index would describe Attack.
  EXPECT_STREQ(dialog_.Definitions[0].Name, "Run");
  EXPECT_STREQ(dialog_.Definitions[1].Name, "Attack");
  ClickItem(IDC_DEFINITION_LIST, "Run");
  EXPECT_EQ(Text(IDC_DEFINITION_DETAILS), "Set 'Run'\r\n"
                                          "------------------------------------\r\n"
                                          "Ordinal     : 1\r\n"
                                          "Source Set  : " + std::to_string(walk) + " (Wuson_Walk)\r\n"
                                          "Range Start : 160\r\n"
                                          "Range End   : 4799\r\n"
                                          "Set Length  : 4640");
  ClickItem(IDC_DEFINITION_LIST, "Attack");
  EXPECT_EQ(Text(IDC_DEFINITION_DETAILS), "Set 'Attack'\r\n"
                                          "------------------------------------\r\n"
                                          "Ordinal     : 2\r\n"
                                          "Source Set  : " + std::to_string(run) + " (Wuson_Run)\r\n"
                                          "Range Start : 0\r\n"
                                          "Range End   : 100\r\n"
                                          "Set Length  : 101");

  // Down to an empty list.
  Click(IDC_REMOVE_DEFINITION);
  ClickItem(IDC_DEFINITION_LIST, "Run");
  Click(IDC_REMOVE_DEFINITION);
  EXPECT_TRUE(ListTexts(IDC_DEFINITION_LIST).empty());
  EXPECT_EQ(dialog_.DefinitionCount, 0u);
  EXPECT_EQ(Text(IDC_DEFINITION_DETAILS), "");
  EXPECT_FALSE(Enabled(IDC_REMOVE_DEFINITION));

  // A record without a name, or whose source the model no longer has, is still
  // listed and described.
  dialog_.Definitions[0] = SetDefinition{};
  dialog_.Definitions[0].SourceSet = 99;
  dialog_.Definitions[0].RangeEnd = 10;
  dialog_.DefinitionCount = 1;
  SetName("Named");
  Click(IDC_ADD_DEFINITION);
  EXPECT_EQ(ListTexts(IDC_DEFINITION_LIST), (std::vector<std::string>{"Named", "Unnamed Animation Set"}));
  ClickItem(IDC_DEFINITION_LIST, "Unnamed Animation Set");
  // The placeholder stands for the missing name in the list and for the unknown source here, but
  // the heading shows the stored name, which is empty. The length is 10 - 0 + 1 = 11.
  EXPECT_EQ(Text(IDC_DEFINITION_DETAILS), "Set ''\r\n"
                                          "------------------------------------\r\n"
                                          "Ordinal     : 1\r\n"
                                          "Source Set  : 99 (Unnamed Animation Set)\r\n"
                                          "Range Start : 0\r\n"
                                          "Range End   : 10\r\n"
                                          "Set Length  : 11");
}

TEST_F(OptionsDialogTest, ApplyChangesReplacesTheModelsSetsInDefinitionOrder) {
  // With no definitions there is only the warning.
  Click(IDC_APPLY_CHANGES);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "Empty Definition");
  EXPECT_EQ(boxes_[0].text, "There are no definition changes to be applied.");
  EXPECT_EQ(boxes_[0].type, static_cast<UINT>(MB_OK | MB_ICONWARNING));
  EXPECT_EQ(boxes_[0].owner, dialog_.Window);
  EXPECT_EQ(ModelSetNames().size(), 3u);
  boxes_.clear();

  MarkRange("Wuson_Run", "0", "2400");
  SetName("Walk");
  Click(IDC_ADD_DEFINITION);
  MarkRange("Wuson_Walk", "100", "900");
  SetName("Attack");
  Click(IDC_ADD_DEFINITION);
  SetName("Run");
  // Takes the whole of Wuson_Walk under the name Run, so the new names say nothing about the
  // sources.
  Click(IDC_DUPLICATE_SET);
  ASSERT_EQ(dialog_.DefinitionCount, 3u);
  Drag(0.5);

  Click(IDC_APPLY_CHANGES);
  EXPECT_TRUE(boxes_.empty());
  // The model takes the sets in the order of the definitions; the list below shows the same three
  // sorted.
  EXPECT_EQ(ModelSetNames(), (std::vector<std::string>{"Walk", "Attack", "Run"}));
  EXPECT_EQ(LengthOf("Walk"), 2400u);
  // The new set runs from tick 0 to 900 - 100 = 800. This is its duration, one less than the
  // number of ticks the details would show.
  EXPECT_EQ(LengthOf("Attack"), 800u);
  EXPECT_EQ(dialog_.DefinitionCount, 0u);
  EXPECT_EQ(dialog_.CurrentSet, nullptr);
  EXPECT_TRUE(ListTexts(IDC_DEFINITION_LIST).empty());
  EXPECT_EQ(ListTexts(IDC_SOURCE_SETS), (std::vector<std::string>{"Attack", "Run", "Walk"}));
  // The sets selected and defined before are gone from the model, so no selection may survive and
  // the controls that need one go back to disabled.
  EXPECT_EQ(SendMessageA(Item(IDC_SOURCE_SETS), LB_GETCURSEL, 0, 0), LB_ERR);
  EXPECT_EQ(TrackSetName(), "<none>");
  EXPECT_FALSE(Enabled(IDC_POSITION_TRACKBAR));
  EXPECT_FALSE(Enabled(IDC_ADD_DEFINITION));
  for (int id : {IDC_POSITION_EDIT, IDC_RANGE_START_EDIT, IDC_RANGE_END_EDIT}) EXPECT_EQ(Text(id), "0") << id;

  // The new sets are the dialog's sources now.
  ClickItem(IDC_SOURCE_SETS, "Attack");
  EXPECT_EQ(TrackSetName(), "Attack");
  EXPECT_EQ(Bar(TBM_GETRANGEMAX), 800);
}

// A take whose last key lies at tick 55 of 4800 per second, where the period times the
// rate is 54.99999...: the trackbar reaches the last key and shows its pose, and Duplicate
// Set keeps it.
TEST_F(OptionsDialogTest, TheLastTickOfATakeIsReachedShownAndDuplicated) {
  char folder[] = "/tmp/keyshear-dialog-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/take.x";
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("xof 0303txt 0032\nFrame Bone { }\nAnimTicksPerSecond { 4800; }\n"
               "AnimationSet Take { Animation { { Bone } AnimationKey { 2; 2; 0;3;0,0,0;;, 55;3;55,0,0;;; } } }\n",
               file);
    std::fclose(file);
  }
  AnimatedModel take;
  ASSERT_EQ(S_OK, take.Load(path.c_str(), D3DXMESH_MANAGED, device_, false));
  std::remove(path.c_str());
  rmdir(folder);
  dialog_.OnModelChanged(&take);
  Pump();

  ClickItem(IDC_SOURCE_SETS, "Take");
  EXPECT_EQ(Bar(TBM_GETRANGEMAX), 55);
  Drag(1.0);
  EXPECT_EQ(Bar(TBM_GETPOS), 55);
  EXPECT_EQ(Text(IDC_POSITION_EDIT), "55");
  EXPECT_NEAR(take.Root->TransformationMatrix._41, 55.0f, 1e-3f);
  Retype(IDC_RANGE_END_EDIT, "55");
  Press(Qt::Key_Return);
  EXPECT_EQ(Range().second, "55");

  SetName("Whole");
  Click(IDC_DUPLICATE_SET);
  ASSERT_EQ(dialog_.DefinitionCount, 1u);
  EXPECT_EQ(dialog_.Definitions[0].RangeEnd, 55.0);
  Click(IDC_APPLY_CHANGES);
  ASSERT_TRUE(boxes_.empty());
  ID3DXAnimationSet* made = take.GetAnimationSet(0);
  ASSERT_NE(made, nullptr);
  ID3DXKeyframedAnimationSet* keyframed = nullptr;
  made->QueryInterface(IID_ID3DXKeyframedAnimationSet, reinterpret_cast<void**>(&keyframed));
  made->Release();
  ASSERT_NE(keyframed, nullptr);
  EXPECT_EQ(SetLengthInTicks(keyframed), 55u);
  ASSERT_EQ(keyframed->GetNumTranslationKeys(0), 2u);
  D3DXKEY_VECTOR3 last{};
  keyframed->GetTranslationKey(0, 1, &last);
  EXPECT_EQ(last.Time, 55.0f);
  EXPECT_EQ(last.Value.x, 55.0f);
  keyframed->Release();

  dialog_.OnModelChanged(&model_);
  take.Unload();
}

TEST_F(OptionsDialogTest, ANewModelOrASecondCreateDiscardsTheSelection) {
  MarkRange("Wuson_Run", "0", "100");
  SetName("Kept");
  Click(IDC_ADD_DEFINITION);
  ASSERT_EQ(dialog_.DefinitionCount, 1u);

  AnimatedModel other;
  ASSERT_EQ(S_OK, other.Load(Corpus("anim_test.x").c_str(), D3DXMESH_MANAGED, device_, false));
  dialog_.OnModelChanged(&other);
  Pump();
  EXPECT_EQ(dialog_.Model, &other);
  EXPECT_EQ(dialog_.DefinitionCount, 0u);
  EXPECT_EQ(dialog_.CurrentSet, nullptr);
  EXPECT_TRUE(ListTexts(IDC_DEFINITION_LIST).empty());
  EXPECT_EQ(ListTexts(IDC_SOURCE_SETS).size(), other.GetNumAnimationSets());
  EXPECT_FALSE(Enabled(IDC_ADD_DEFINITION));
  // The dialog must let go of `other` before it is unloaded, or it would keep pointing at a model
  // that is gone.
  dialog_.OnModelChanged(&model_);
  other.Unload();

  // Create again: the first window goes, the new one starts afresh on the model.
  ClickItem(IDC_SOURCE_SETS, "Wuson_Walk");
  // A set has to be selected before the second `Create`, so that there is something for it to
  // discard.
  ASSERT_NE(dialog_.CurrentSet, nullptr);
  HWND first = dialog_.Window;
  ASSERT_TRUE(dialog_.Create(owner_, &model_));
  Pump();
  EXPECT_FALSE(IsWindow(first));
  EXPECT_TRUE(IsWindowVisible(dialog_.Window));
  EXPECT_NE(dialog_.DetailsFont, nullptr);
  EXPECT_EQ(dialog_.CurrentSet, nullptr);
  // `model_` kept playing the selected set until now, so an empty track shows that `Create` resets
  // the model's controller and not only the controls.
  EXPECT_EQ(TrackSetName(), "<none>");
  EXPECT_EQ(ListTexts(IDC_SOURCE_SETS).size(), 3u);
  ClickItem(IDC_SOURCE_SETS, "Wuson_Run");
  EXPECT_EQ(TrackSetName(), "Wuson_Run");
}

TEST_F(OptionsDialogTest, ASetThatIsNotKeyframedCannotBeUsed) {
  AnimatedModel callbackSets;
  // With the last argument true, the loaded sets do not offer the keyframed interface that the
  // dialog needs to read a set.
  ASSERT_EQ(S_OK, callbackSets.Load(Corpus("Testwuson.X").c_str(), D3DXMESH_MANAGED, device_, true));
  dialog_.OnModelChanged(&callbackSets);
  Pump();
  ClickItem(IDC_SOURCE_SETS, "Wuson_Run");
  // The row stays highlighted (Wuson_Run is row 1 of the sorted list) although the dialog has
  // taken no set from it. Selection in the list and `CurrentSet` can therefore differ.
  EXPECT_EQ(SendMessageA(Item(IDC_SOURCE_SETS), LB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(dialog_.CurrentSet, nullptr);
  ID3DXAnimationSet* playing = nullptr;
  callbackSets.Controller->GetTrackAnimationSet(0, &playing);
  EXPECT_EQ(playing, nullptr);
  if (playing != nullptr) playing->Release();
  for (int id : {IDC_POSITION_TRACKBAR, IDC_ADD_DEFINITION, IDC_DUPLICATE_SET, IDC_POSITION_EDIT}) {
    EXPECT_FALSE(Enabled(id)) << id;
  }
  EXPECT_TRUE(boxes_.empty());
  // The button is disabled, so the command is sent directly; it must be refused as having no
  // source despite the highlighted row.
  SendMessageA(dialog_.Window, WM_COMMAND, IDC_DUPLICATE_SET, 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "Invalid Source");
  dialog_.OnModelChanged(&model_);
  callbackSets.Unload();
}

// Not a check: a picture of the dialog with a set selected and a range marked.
TEST_F(OptionsDialogTest, Screenshot) {
  const char* folder = std::getenv("KEYSHEAR_SCREENSHOT_DIR");
  if (folder == nullptr) GTEST_SKIP() << "KEYSHEAR_SCREENSHOT_DIR not set";
  MarkRange("Wuson_Run", "1200", "3600");
  SetName("Run Start");
  // Stored as Run_Start after cleaning, which is the text the click on the list below looks for.
  Click(IDC_ADD_DEFINITION);
  SetName("RunWhole");
  Click(IDC_DUPLICATE_SET);
  // Only leaves a name in the edit for the picture; no definition is made from it.
  SetName("Run Cut");
  Retype(IDC_POSITION_EDIT, "4000");
  Press(Qt::Key_Return);
  ClickItem(IDC_DEFINITION_LIST, "Run_Start");
  // About half a second of pumping, so that pending layout and painting are finished before the
  // picture is taken.
  for (int i = 0; i < 50; ++i) {
    Pump();
    QTest::qWait(10);
  }
  QWidget* window = ks::win32::WidgetForWindow(dialog_.Window);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->window()->grab().save(QString::fromUtf8(folder) + "/animation_options.png"));
}

}  // namespace

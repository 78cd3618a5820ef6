// The resource registry, the program icon, message boxes and the file dialogs, through
// the window system: answered by the test seam, and once each as real Qt dialogs under
// the offscreen platform.
#include <gtest/gtest.h>

#include <windows.h>

#include <win32_test_seams.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QFileDialog>
#include <QImageReader>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <unistd.h>

#include <keyshear_resources.h>

#include "window_manager.h"

namespace {

namespace fs = std::filesystem;
using ks::win32::test::FileDialogAnswer;
using ks::win32::test::FileDialogRequest;
using ks::win32::test::MessageBoxRequest;
using ks::win32::test::ScopedFileDialogAnswerer;
using ks::win32::test::ScopedMessageBoxAnswerer;

// ---- Resources ----

TEST(ResourceRegistry, FindsKeyshearResourcesByIdentifier) {
  // The lookups below read what this call puts under the null module, so it comes first. The icon
  // test makes the same call for itself, since either test can run alone.
  ks::win32::RegisterResources(nullptr, KeyshearResources());
  const ks::win32::DialogResource* options =
      ks::win32::FindDialogResource(nullptr, MAKEINTRESOURCEA(9));
  // An ASSERT leaves the test here, so the caption below is not read through a null pointer.
  ASSERT_NE(options, nullptr);
  EXPECT_STREQ(options->caption, "Animation Options");
  // The executable's handle and a null module name the same module; "#103" is 103.
  const ks::win32::DialogResource* settings =
      ks::win32::FindDialogResource(ks::win32::ExecutableModule(), "#103");
  ASSERT_NE(settings, nullptr);
  EXPECT_STREQ(settings->caption, "Direct3D Settings");
  // Menus, icons and strings have lookups of their own; 9 names a dialog but no menu, as the
  // misses below show.
  ASSERT_NE(ks::win32::FindMenuResource(nullptr, MAKEINTRESOURCEA(101)), nullptr);
  ASSERT_NE(ks::win32::FindIconResource(nullptr, MAKEINTRESOURCEA(102)), nullptr);
  ASSERT_NE(ks::win32::FindStringResource(nullptr, 40009), nullptr);

  // Misses return null: a number not registered, a name, and "#9x", which must not be cut short to
  // 9 because dialog 9 does exist.
  EXPECT_EQ(ks::win32::FindDialogResource(nullptr, MAKEINTRESOURCEA(10)), nullptr);
  EXPECT_EQ(ks::win32::FindDialogResource(nullptr, "OPTIONS"), nullptr);
  EXPECT_EQ(ks::win32::FindDialogResource(nullptr, "#9x"), nullptr);
  EXPECT_EQ(ks::win32::FindMenuResource(nullptr, MAKEINTRESOURCEA(9)), nullptr);
  EXPECT_EQ(ks::win32::FindStringResource(nullptr, 40001), nullptr);
  // The address of a local stands in for a module nobody registered. Dialog 9 exists under the
  // null module, so a null result shows that the lookup does not fall back to it.
  int other;
  EXPECT_EQ(ks::win32::FindDialogResource(reinterpret_cast<HINSTANCE>(&other), MAKEINTRESOURCEA(9)),
            nullptr);
}

TEST(ResourceRegistry, ProgramIconDecodesAtThreeSizes) {
  ks::win32::EnsureApplication();  // Qt finds its image readers through the application
  ks::win32::RegisterResources(nullptr, KeyshearResources());
  const ks::win32::IconResource* icon = ks::win32::FindIconResource(nullptr, MAKEINTRESOURCEA(102));
  ASSERT_NE(icon, nullptr);
  // This constructor copies the icon's bytes. The buffer below keeps a pointer to this array, so
  // the array must outlive both the buffer and the reader.
  QByteArray bytes(reinterpret_cast<const char*>(icon->data.data()),
                   static_cast<qsizetype>(icon->data.size()));
  QBuffer buffer(&bytes);
  QImageReader reader(&buffer, "ico");
  ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
  // A set makes the check independent of the order of the images, and two images of one size, say
  // at different colour depths, count once.
  std::set<int> widths;
  for (int i = 0; i < reader.imageCount(); ++i) {
    // read() decodes the image the reader stands on, so the jump has to come first.
    reader.jumpToImage(i);
    QImage image = reader.read();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), image.height());
    widths.insert(image.width());
  }
  EXPECT_EQ(widths, (std::set<int>{16, 32, 48}));
}

// ---- Message boxes ----

TEST(MessageBox, TheAnswererSeesCaptionTextAndStyleAndChoosesTheResult) {
  // One row is one call: what is passed to MessageBoxA, and the button the answerer picks, which
  // must come back as the result.
  struct Case {
    const char* text;
    const char* caption;
    UINT type;
    int answer;
  };
  // MB_OK is 0, so the row with MB_ICONERROR alone is also a plain OK box. The answers are buttons
  // their boxes really have.
  const Case cases[] = {
      {"Restarting the device without saving will cause all changes to be lost.\r\n\r\n"
       "Are you sure you wish to continue?",
       "Warning!", MB_YESNO | MB_ICONWARNING, IDNO},
      {"Device creation failed. The application will now exit.", "Fatal Error!", MB_ICONERROR, IDOK},
      {"All new set definitions must have a name.", "Invalid Option", MB_OK | MB_ICONWARNING, IDOK},
      {"Retry?", "Question", MB_RETRYCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2, IDCANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    // The answerer writes to these through references, so they are declared before it and outlive
    // it.
    MessageBoxRequest seen;
    int calls = 0;
    ScopedMessageBoxAnswerer answerer([&](const MessageBoxRequest& request) {
      seen = request;
      ++calls;
      return c.answer;
    });
    // The answerer runs inside this call, so the request and the count are complete when it
    // returns.
    EXPECT_EQ(MessageBoxA(nullptr, c.text, c.caption, c.type), c.answer);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.owner, nullptr);
    EXPECT_EQ(seen.caption, c.caption);
    // The request carries the text unchanged, "\r\n" included; the line ends change only in the
    // real box, tested further down.
    EXPECT_EQ(seen.text, c.text);
    EXPECT_EQ(seen.type, c.type);
  }
}

TEST(MessageBox, RefusesAStaleOwnerAndUnknownButtons) {
  int calls = 0;
  // The comma expression counts the call and answers IDOK, which is not 0. A result of 0 below
  // therefore cannot have come from the answerer.
  ScopedMessageBoxAnswerer answerer([&](const MessageBoxRequest&) { return ++calls, IDOK; });
  int notAWindow;
  // The address of a local is no window handle. The call returns 0 and the count stays 0, so the
  // refusal happens before anyone is asked.
  EXPECT_EQ(MessageBoxA(reinterpret_cast<HWND>(&notAWindow), "x", "y", MB_OK), 0);
  // The low four bits of the style choose the buttons, and 7 is one past the last defined set,
  // MB_CANCELTRYCONTINUE (6).
  EXPECT_EQ(MessageBoxA(nullptr, "x", "y", 0x7), 0);
  EXPECT_EQ(calls, 0);
  // A null caption is shown as "Error".
  MessageBoxRequest seen;
  // While it lives, this second answerer takes the requests in place of the outer one.
  ScopedMessageBoxAnswerer inner([&](const MessageBoxRequest& r) { return seen = r, IDOK; });
  MessageBoxA(nullptr, nullptr, nullptr, MB_OK);
  EXPECT_EQ(seen.caption, "Error");
  // A null text becomes an empty string, unlike the null caption, which gets a default.
  EXPECT_EQ(seen.text, "");
}

// A message box and a file dialog owned by a real window: the owner is disabled while
// they are up and enabled again afterwards, and a destroyed owner is refused.
TEST(MessageBox, OwnerIsDisabledWhileTheBoxAndTheFileDialogAreUp) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.lpszClassName = "KsCommonDialogOwner";
  RegisterClassA(&windowClass);
  HWND owner = CreateWindowExA(0, "KsCommonDialogOwner", "Owner", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                               100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  ShowWindow(owner, SW_SHOW);

  // Starts as TRUE so that the check for FALSE also fails if the answerer is not called.
  BOOL enabledDuringBox = TRUE;
  HWND seenOwner = nullptr;
  {
    // The owner's state has to be sampled in here, while the box counts as up; by the time
    // MessageBoxA returns the owner is enabled again.
    ScopedMessageBoxAnswerer answerer([&](const MessageBoxRequest& r) {
      enabledDuringBox = IsWindowEnabled(owner);
      seenOwner = r.owner;
      return IDYES;
    });
    EXPECT_EQ(MessageBoxA(owner, "Sure?", "Warning!", MB_YESNO | MB_ICONWARNING), IDYES);
  }
  EXPECT_FALSE(enabledDuringBox);
  EXPECT_EQ(seenOwner, owner);
  EXPECT_TRUE(IsWindowEnabled(owner));

  BOOL enabledDuringDialog = TRUE;
  char file[260] = "";
  // Zeroing leaves out the filter, title and flags; this call needs just the size, the owner and
  // the buffer.
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  {
    ScopedFileDialogAnswerer answerer([&](const FileDialogRequest& request) {
      enabledDuringDialog = IsWindowEnabled(owner);
      EXPECT_EQ(request.owner, owner);
      // Cancelling is the path without a result, and the owner must be enabled again on that one
      // too.
      return FileDialogAnswer::Cancel();
    });
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
  }
  EXPECT_FALSE(enabledDuringDialog);
  EXPECT_TRUE(IsWindowEnabled(owner));

  // The handle is now stale. Both answerers ended with their blocks, so the two calls below must
  // be refused before a real dialog opens and waits for a user.
  DestroyWindow(owner);
  EXPECT_EQ(MessageBoxA(owner, "x", "y", MB_OK), 0);
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  // A cancelled dialog also returns FALSE; the nonzero extended error is what tells a failure
  // apart.
  EXPECT_EQ(CommDlgExtendedError(), DWORD(CDERR_DIALOGFAILURE));
}

// Runs `inspect` on the first modal Qt dialog that comes up, from the dialog's own loop.
template <typename Dialog, typename Inspect>
void WhenModal(Inspect inspect) {
  // Call this before the function that blocks in the dialog: it only arms a timer and returns. The
  // timer then ticks inside the dialog's event loop. Timers need the application object, hence
  // this line first.
  ks::win32::EnsureApplication();
  // On the heap because it has to live on after this function returns; it deletes itself once the
  // inspection is done.
  auto* timer = new QTimer;
  timer->setInterval(10);
  // The inspection is copied into the handler, but what it captured by reference still belongs to
  // the test, so those locals must outlive the dialog.
  QObject::connect(timer, &QTimer::timeout, [timer, inspect]() mutable {
    if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
      // Returning false means "not ready yet": the timer keeps running and the inspection is
      // called again about 10 ms later.
      if (inspect(dialog)) {
        timer->stop();
        timer->deleteLater();
      }
    }
  });
  timer->start();
  // A dialog the inspection never finishes with is closed, so the test fails instead
  // of hanging (cancelled with the timer once the inspection is done).
  QTimer::singleShot(10000, timer, [timer] {
    timer->stop();
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
  });
}

QAbstractButton* ButtonWithText(QMessageBox* box, const char* text) {
  // The text is compared whole, mnemonic mark included, so the caller asks for "&No" and not "No".
  // Without a match the result is null.
  for (QAbstractButton* button : box->buttons())
    if (button->text() == QString::fromUtf8(text)) return button;
  return nullptr;
}

void PressEscape(QWidget* widget) {
  // sendEvent delivers at once instead of queueing, so the caller can look at the effect on the
  // very next line.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
}

TEST(MessageBox, RealBoxShowsTheTextAndReturnsTheButtonClicked) {
  QString title, text, defaultText;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  bool openAfterEscape = false;
  // Everything is copied out while the box exists; the checks run after MessageBoxA has returned
  // and the box is closed.
  WhenModal<QMessageBox>([&](QMessageBox* box) {
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    for (QAbstractButton* b : box->buttons()) buttons << b->text();
    if (box->defaultButton()) defaultText = box->defaultButton()->text();
    PressEscape(box);  // a Yes/No box has no Cancel: Escape does nothing
    openAfterEscape = box->isVisible();
    // This click ends the box's loop, so it comes after the visibility has been read.
    if (QAbstractButton* no = ButtonWithText(box, "&No")) no->click();
    return true;
  });
  int result = MessageBoxA(nullptr, "Lose changes?\r\n\r\nContinue?", "Warning!",
                           MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
  EXPECT_EQ(result, IDNO);
  EXPECT_EQ(title.toStdString(), "Warning!");
  // The real box gets plain "\n" line ends where the caller passed "\r\n".
  EXPECT_EQ(text.toStdString(), "Lose changes?\n\nContinue?");
  EXPECT_EQ(icon, QMessageBox::Warning);
  // The order of the buttons depends on the style in use, so they are sorted before the
  // comparison.
  buttons.sort();
  EXPECT_EQ(buttons.join(",").toStdString(), "&No,&Yes");
  // MB_DEFBUTTON2 picks the second button, and for MB_YESNO that is No.
  EXPECT_EQ(defaultText.toStdString(), "&No");
  EXPECT_TRUE(openAfterEscape);
}

TEST(MessageBox, RealBoxAnswersEscapeWithCancelOrALoneOk) {
  for (UINT type : {UINT(MB_OKCANCEL | MB_ICONQUESTION), UINT(MB_OK | MB_ICONERROR)}) {
    // Armed anew on every pass, because the timer is gone after one finished inspection.
    WhenModal<QMessageBox>([](QMessageBox* box) {
      PressEscape(box);
      return true;
    });
    // MB_OKCANCEL is bit 1, which MB_OK (0) and both icon values leave clear, so the test picks
    // IDCANCEL for the first style and IDOK for the second.
    EXPECT_EQ(MessageBoxA(nullptr, "Text", "Caption", type), type & MB_OKCANCEL ? IDCANCEL : IDOK);
  }
}

// ---- File dialogs ----

class FileDialogs : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() /
           ("ks_filedlg_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "sub");
    Touch("sub/model.x");
    Touch("old.x");
    // An empty buffer means the dialog starts without a proposed file name.
    std::memset(file_, 0, sizeof file_);
    ofn_ = {};
    ofn_.lStructSize = 76;  // the size the 32-bit structure has; accepted as the full one
    ofn_.lpstrFile = file_;
    ofn_.nMaxFile = 259;
    // The structure holds just a pointer, so the text lives in a member that lasts as long as the
    // fixture.
    dirText_ = dir_.string();
    ofn_.lpstrInitialDir = dirText_.c_str();
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Touch(const std::string& name) { std::ofstream(dir_ / name) << "xof "; }
  // Builds the full path with forward slashes, the form in which the dialogs are expected to
  // return it.
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  void SetUpOpen() {
    // Descriptions and patterns alternate, each ended by a NUL. The written "\0" at the end plus
    // the literal's own terminator make the double NUL that closes the list.
    ofn_.lpstrFilter = "All Supported Formats\0*.X\0DirectX Mesh Files (*.x)\0*.X\0";
    // Filter indexes count from 1, so 2 is "DirectX Mesh Files".
    ofn_.nFilterIndex = 2;
    ofn_.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST |
                 OFN_EXPLORER;
  }
  void SetUpSave() {
    ofn_.lpstrFilter =
        "Binary DirectX Mesh File (*.x)\0*.X\0Text DirectX Mesh File (*.x)\0*.X\0"
        "Compressed DirectX Mesh File (*.x)\0*.X\0";
    ofn_.nFilterIndex = 1;
    // Given with its dot; the request is expected to carry "x" without it, and the saved name must
    // not get two dots.
    ofn_.lpstrDefExt = ".x";
    // OFN_EXTENSIONDIFFERENT is an output flag. Having it set on entry lets the tests see that it
    // is cleared when the extension matches.
    ofn_.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
                 OFN_EXTENSIONDIFFERENT | OFN_PATHMUSTEXIST | OFN_EXPLORER;
  }

  fs::path dir_;
  std::string dirText_;
  char file_[260];
  OPENFILENAMEA ofn_;
};

TEST_F(FileDialogs, OpenPassesFiltersAndIndexAndTakesBackslashPaths) {
  SetUpOpen();
  FileDialogRequest seen;
  ScopedFileDialogAnswerer answerer([&](const FileDialogRequest& request) {
    seen = request;
    // A relative answer is resolved against the initial directory, and its backslash becomes a
    // slash: "sub\model.x" ends up as the fixture's sub/model.x.
    return FileDialogAnswer::Choose("sub\\model.x", 1);
  });
  ASSERT_TRUE(GetOpenFileNameA(&ofn_));
  EXPECT_FALSE(seen.save);
  EXPECT_EQ(seen.title, "Open");
  ASSERT_EQ(seen.filters.size(), 2u);
  EXPECT_EQ(seen.filters[0].description, "All Supported Formats");
  EXPECT_EQ(seen.filters[1].description, "DirectX Mesh Files (*.x)");
  EXPECT_EQ(seen.filters[1].pattern, "*.X");
  EXPECT_EQ(seen.filter_index, 2u);
  // The sum of the flags from SetUpOpen: 0x80000 + 0x1000 + 0x800 + 0x8 + 0x4.
  EXPECT_EQ(seen.flags, DWORD(0x8180C));
  EXPECT_EQ(seen.default_extension, "");

  EXPECT_EQ(std::string(file_), Path("sub/model.x"));
  // Went in as 2; the answer's filter index replaces it.
  EXPECT_EQ(ofn_.nFilterIndex, 1u);
  // Both offsets count from the start of the buffer: one to the file name, the other to the
  // character after its dot.
  EXPECT_EQ(std::string(file_ + ofn_.nFileOffset), "model.x");
  EXPECT_EQ(std::string(file_ + ofn_.nFileExtension), "x");
  EXPECT_EQ(CommDlgExtendedError(), 0u);
}

TEST_F(FileDialogs, OpenAsksAgainWhileTheFileDoesNotExist) {
  SetUpOpen();
  std::vector<MessageBoxRequest> boxes;
  // The complaint about the missing file is itself a message box, so it needs an answerer too, or
  // a real box would open.
  ScopedMessageBoxAnswerer boxAnswerer([&](const MessageBoxRequest& r) {
    boxes.push_back(r);
    return IDOK;
  });
  int showings = 0;
  ScopedFileDialogAnswerer answerer([&](const FileDialogRequest&) {
    ++showings;
    // The first showing names a file that does not exist and the second one that does, which ends
    // the loop.
    return FileDialogAnswer::Choose(showings == 1 ? "missing.x" : Path("old.x"), 2);
  });
  ASSERT_TRUE(GetOpenFileNameA(&ofn_));
  EXPECT_EQ(showings, 2);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("missing.x\nFile not found."), std::string::npos) << boxes[0].text;
  EXPECT_EQ(boxes[0].caption, "Open");
  EXPECT_EQ(std::string(file_), Path("old.x"));
}

TEST_F(FileDialogs, SaveAppendsTheDefaultExtensionAndReportsADifferentOne) {
  SetUpSave();
  struct Case {
    const char* typed;
    const char* saved;
    bool different;
  };
  // No name here exists yet, so no replace question comes up. "new.X" matches the default
  // extension despite its case, and "sub\deeper" gets its extension after the folder is resolved.
  const Case cases[] = {
      {"new", "new.x", false},
      {"new.X", "new.X", false},
      {"notes.txt", "notes.txt", true},
      {"sub\\deeper", "sub/deeper.x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    FileDialogRequest seen;
    ScopedFileDialogAnswerer answerer([&](const FileDialogRequest& request) {
      seen = request;
      return FileDialogAnswer::Choose(c.typed, 2);
    });
    // Set again on every pass, since the previous call wrote the answer's 2 into it.
    ofn_.nFilterIndex = 3;
    ASSERT_TRUE(GetSaveFileNameA(&ofn_));
    EXPECT_TRUE(seen.save);
    EXPECT_EQ(seen.title, "Save As");
    EXPECT_EQ(seen.default_extension, "x");
    EXPECT_EQ(seen.filter_index, 3u);
    EXPECT_EQ(seen.filters.size(), 3u);
    EXPECT_EQ(std::string(file_), Path(c.saved));
    EXPECT_EQ(ofn_.nFilterIndex, 2u);
    EXPECT_EQ((ofn_.Flags & OFN_EXTENSIONDIFFERENT) != 0, c.different);
  }
}

TEST_F(FileDialogs, SaveOverAnExistingFileAsksFirst) {
  SetUpSave();
  for (int answer : {IDYES, IDNO}) {
    SCOPED_TRACE(answer);
    std::vector<MessageBoxRequest> boxes;
    ScopedMessageBoxAnswerer boxAnswerer([&](const MessageBoxRequest& r) {
      boxes.push_back(r);
      return answer;
    });
    int showings = 0;
    ScopedFileDialogAnswerer answerer([&](const FileDialogRequest&) {
      ++showings;
      // The second showing cancels; choosing "old" again with the answer No would ask forever.
      return showings == 1 ? FileDialogAnswer::Choose("old", 1) : FileDialogAnswer::Cancel();
    });
    // The Yes pass leaves a path in the buffer, and the No pass expects to find it still empty.
    std::memset(file_, 0, sizeof file_);
    BOOL result = GetSaveFileNameA(&ofn_);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, UINT(MB_YESNO | MB_ICONWARNING));
    // The user typed "old", which does not exist. That the question names old.x shows the
    // extension is added before the check for an existing file.
    EXPECT_NE(boxes[0].text.find("old.x already exists."), std::string::npos) << boxes[0].text;
    if (answer == IDYES) {
      EXPECT_TRUE(result);
      EXPECT_EQ(showings, 1);
      EXPECT_EQ(std::string(file_), Path("old.x"));
    } else {
      // Declining shows the dialog again; cancelling it then chooses nothing.
      EXPECT_FALSE(result);
      EXPECT_EQ(showings, 2);
      EXPECT_EQ(std::string(file_), "");
    }
  }
}

TEST_F(FileDialogs, CancelLeavesEverythingAsItWas) {
  SetUpSave();
  std::strcpy(file_, "keep");
  ofn_.nFilterIndex = 2;
  ScopedFileDialogAnswerer answerer([](const FileDialogRequest&) { return FileDialogAnswer::Cancel(); });
  EXPECT_FALSE(GetSaveFileNameA(&ofn_));
  // Zero after a FALSE result means the user cancelled; failures leave a code here.
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(ofn_.nFilterIndex, 2u);
  EXPECT_STREQ(file_, "keep");
}

TEST_F(FileDialogs, FailuresGiveTheirExtendedErrors) {
  SetUpOpen();
  // The answer is a file that exists, so the failures below come from the structure and not from
  // the choice.
  ScopedFileDialogAnswerer answerer([&](const FileDialogRequest& request) {
    return FileDialogAnswer::Choose(Path("sub/model.x"), request.filter_index);
  });
  // The chosen path does not fit: the buffer's first two bytes say what would.
  ofn_.nMaxFile = 8;
  EXPECT_FALSE(GetOpenFileNameA(&ofn_));
  EXPECT_EQ(CommDlgExtendedError(), DWORD(FNERR_BUFFERTOOSMALL));
  // The size is stored low byte first: 300 would be 0x2C, 0x01, read as 0x2C | 0x100. The casts
  // keep a byte of 0x80 or more from turning negative. The size includes the closing NUL.
  std::size_t needed = static_cast<unsigned char>(file_[0]) |
                       (static_cast<unsigned char>(file_[1]) << 8);
  EXPECT_EQ(needed, Path("sub/model.x").size() + 1);

  // Each bad value is put right before the next is tried, so that one cause at a time can explain
  // the error.
  ofn_.nMaxFile = 259;
  ofn_.lStructSize = 12;
  EXPECT_FALSE(GetOpenFileNameA(&ofn_));
  EXPECT_EQ(CommDlgExtendedError(), DWORD(CDERR_STRUCTSIZE));

  ofn_.lStructSize = sizeof(OPENFILENAMEA);
  int notAWindow;
  ofn_.hwndOwner = reinterpret_cast<HWND>(&notAWindow);
  EXPECT_FALSE(GetOpenFileNameA(&ofn_));
  EXPECT_EQ(CommDlgExtendedError(), DWORD(CDERR_DIALOGFAILURE));

  ofn_.hwndOwner = nullptr;
  ofn_.lpstrFile = nullptr;
  EXPECT_FALSE(GetOpenFileNameA(&ofn_));
  EXPECT_EQ(CommDlgExtendedError(), DWORD(CDERR_INITIALIZATION));
  // With no structure at all the call still returns FALSE.
  EXPECT_FALSE(GetOpenFileNameA(nullptr));
}

TEST_F(FileDialogs, FilterIndexOutOfRangeStartsAtTheFirstFilter) {
  SetUpOpen();
  // With two filters the valid indexes are 1 and 2: 0 is just below, 3 just above, 1000 far off.
  for (DWORD index : {0u, 3u, 1000u}) {
    FileDialogRequest seen;
    ScopedFileDialogAnswerer answerer([&](const FileDialogRequest& request) {
      seen = request;
      return FileDialogAnswer::Choose(Path("old.x"), 7);  // out of range on the way back too
    });
    ofn_.nFilterIndex = index;
    ASSERT_TRUE(GetOpenFileNameA(&ofn_));
    EXPECT_EQ(seen.filter_index, 1u) << index;
    EXPECT_EQ(ofn_.nFilterIndex, 1u) << index;
  }
}

// The real Qt dialog: what it lists under "*.X", and the filter the user ends with.
TEST_F(FileDialogs, RealDialogMatchesPatternsWithoutRegardToCase) {
  SetUpOpen();
  // Together with old.x these give both cases of the extension, and notes.txt is the file the
  // filter must hide.
  Touch("Upper.X");
  Touch("notes.txt");
  Touch("lower.x");
  QStringList listed;
  QString shownFilter;
  WhenModal<QFileDialog>([&](QFileDialog* dialog) {
    auto* view = dialog->findChild<QListView*>("listView");
    // The timer can tick before the dialog is fully built, so a missing view means trying again.
    if (!view || !view->model()) return false;
    QStringList names;
    QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
      names << model->index(row, 0, view->rootIndex()).data().toString();
    if (!names.contains("Upper.X") || !names.contains("lower.x")) return false;  // still loading
    listed = names;
    shownFilter = dialog->selectedNameFilter();
    // Moves from the second filter to the first, which must come back as index 1.
    dialog->selectNameFilter(dialog->nameFilters().at(0));
    // selectFile leaves the name edit alone while it has the focus, and then nothing
    // would be chosen; the focus is taken away first.
    if (QWidget* focused = dialog->focusWidget()) focused->clearFocus();
    dialog->selectFile("Upper.X");
    static_cast<QDialog*>(dialog)->accept();  // the file dialog's own override runs
    return true;
  });
  ASSERT_TRUE(GetOpenFileNameA(&ofn_));
  // The sort is case-sensitive, so "Upper.X" comes before the lower-case names. The folder "sub"
  // is listed although it does not match the pattern.
  listed.sort();
  EXPECT_EQ(listed.join(",").toStdString(), "Upper.X,lower.x,old.x,sub");
  // Compares just the start, leaving room for text the dialog adds after the description.
  EXPECT_TRUE(shownFilter.startsWith("DirectX Mesh Files (*.x)")) << shownFilter.toStdString();
  EXPECT_EQ(std::string(file_), Path("Upper.X"));
  EXPECT_EQ(ofn_.nFilterIndex, 1u);
}

// The real save dialog keeps itself open when the user declines to replace a file,
// and appends the default extension to what was typed.
TEST_F(FileDialogs, RealSaveDialogStaysOpenWhenReplacingIsDeclined) {
  SetUpSave();
  std::vector<std::string> questions;
  // The real dialog's replace question also goes through the message box answerer, which declines
  // it here.
  ScopedMessageBoxAnswerer boxAnswerer([&](const MessageBoxRequest& r) {
    questions.push_back(r.text);
    return IDNO;
  });
  int accepts = 0;
  bool stillOpen = false;
  WhenModal<QFileDialog>([&](QFileDialog* dialog) {
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (!name) return false;
    // Counts the ticks that found the name edit: the first tries the existing file, the second a
    // new one.
    ++accepts;
    if (accepts == 1) {
      name->setText("old");  // as typed by the user
      static_cast<QDialog*>(dialog)->accept();
      // Read right after accept returns: with the question declined, the dialog must not have
      // closed.
      stillOpen = dialog->isVisible();
      return false;  // look again on the next tick
    }
    dialog->selectNameFilter(dialog->nameFilters().at(1));
    name->setText("fresh");
    static_cast<QDialog*>(dialog)->accept();
    return true;
  });
  ASSERT_TRUE(GetSaveFileNameA(&ofn_));
  EXPECT_TRUE(stillOpen);
  // One question, for "old"; fresh.x does not exist, so saving to it asks nothing.
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions[0].find("old.x already exists."), std::string::npos);
  EXPECT_EQ(std::string(file_), Path("fresh.x"));
  EXPECT_EQ(ofn_.nFilterIndex, 2u);
}

}  // namespace

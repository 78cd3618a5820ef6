// "Recent Files" in the File menu: what is listed, greyed and opened, and the list
// kept between runs in the user's configuration folder (damaged: ignored); and files
// dropped onto the main window.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "app_files_support.h"
#include "recent_files.h"

namespace app_test {
namespace {

// Parse takes the whole text and accepts it or gives nothing: one bad line discards the good ones
// beside it, as the relative path after a valid entry shows. Blank lines and a missing last line
// break are not damage.
TEST(RecentFilesTest, AListFileThatIsDamagedInAnyWayGivesNoEntries) {
  const std::string header = "keyshear recent files 1\n";
  std::string nine = header;
  // One entry more than the eight the list can hold, which counts as damage and is not cut down to
  // eight.
  for (int i = 0; i < 9; ++i) nine += "/models/m" + std::to_string(i) + ".x\n";
  const struct {
    const char* name;
    // A std::string, because the binary case contains null characters; its length of 10 is given
    // so that they are kept.
    std::string text;
    // Empty both for a list without entries and for a refused one, as Parse does not tell the two
    // apart.
    std::vector<std::string> files;
  } cases[] = {
      {"two entries", header + "/a/walk.x\n/b/run.x\n", {"/a/walk.x", "/b/run.x"}},
      {"without the last line break, with blank lines", header + "\n/a/walk.x\n\n/b/run.x", {"/a/walk.x", "/b/run.x"}},
      {"header only", header, {}},
      {"empty", "", {}},
      {"another header", "keyshear recent files 2\n/a/walk.x\n", {}},
      {"a relative path", header + "/a/walk.x\nrun.x\n", {}},
      {"a control character", header + "/a/wa\tlk.x\n", {}},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10), {}},
      {"nine entries", nine, {}},
      {"too long", header + "/" + std::string(70000, 'a') + "\n", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RecentFiles::Parse(c.text), c.files) << c.name;
  }
}

class AppRecentFilesTest : public AppFilesTest {
 protected:
  // Reads the menu without opening it, so the greying is as of the last update. The texts keep
  // their "&1 " prefix, and greyed items are marked with "(grey) ". A missing submenu gives an
  // empty list.
  std::vector<std::string> RecentItems() {
    std::vector<std::string> items;
    QAction* recent = MenuAction({"&File", "Recent Files"});
    if (recent == nullptr || recent->menu() == nullptr) return items;
    for (QAction* item : recent->menu()->actions()) {
      items.push_back((item->isEnabled() ? "" : "(grey) ") + item->text().toStdString());
    }
    return items;
  }
  // Opens the pop-up as the user does, so that it is brought up to date.
  void ShowRecentMenu() {
    QMenu* file = MenuAction({"&File"})->menu();
    // popup() returns at once, where exec() would wait for a choice and block the test.
    file->popup(QPoint(0, 0));
    QApplication::processEvents();
    // Looked up again once the File menu is open, in case opening it has rebuilt its items.
    QMenu* recent = MenuAction({"&File", "Recent Files"})->menu();
    recent->popup(QPoint(0, 0));
    QApplication::processEvents();
    Pump();
    recent->hide();
    file->hide();
  }
  fs::path ListFile() const { return folder_ / "config" / "keyshear" / "recent-files"; }
};

TEST_F(AppRecentFilesTest, OpenedAndSavedFilesAreListedMostRecentFirstKeptAndOpenedAgain) {
  Start();
  EXPECT_TRUE(RecentItems().empty());
  EXPECT_FALSE(MenuAction({"&File", "Recent Files"})->isEnabled()) << "nothing to offer yet";

  for (const char* name : {"a.x", "b.x"}) fs::copy_file(folder_ / "Data" / "Korvath.x", folder_ / name);
  Open((folder_ / "a.x").string());
  Open((folder_ / "b.x").string());
  SaveAs(folder_ / "c.x", 2);
  Open((folder_ / "a.x").string());  // again: moves to the front, listed once
  const std::string a = (folder_ / "a.x").string();
  const std::string b = (folder_ / "b.x").string();
  const std::string c = (folder_ / "c.x").string();
  // Opening a and b, saving c and opening a again gives a, c, b: the second opening moves a and
  // adds no second entry.
  EXPECT_EQ(RecentItems(), (std::vector<std::string>{"&1 " + a, "&2 " + c, "&3 " + b}));
  EXPECT_TRUE(MenuAction({"&File", "Recent Files"})->isEnabled());

  // A file that is gone is greyed when the menu opens.
  fs::remove(folder_ / "b.x");
  ShowRecentMenu();
  EXPECT_EQ(RecentItems(), (std::vector<std::string>{"&1 " + a, "&2 " + c, "(grey) &3 " + b}));

  // The label must match in full, number included; c stands second at this moment.
  ClickMenu({"&File", "Recent Files", "&2 " + QString::fromStdString(c)});
  EXPECT_EQ(app_->modelPath, c);
  EXPECT_TRUE(boxes_.empty());

  // The next run lists them again, from the configuration folder.
  EXPECT_EQ(RecentFiles::Parse(Head(ListFile(), 4096)), (std::vector<std::string>{c, a, b}));
  // The old shell is shut down before the new one starts, as two runs of the program would follow
  // each other.
  app_->Shutdown();
  app_ = std::make_unique<AppShell>();
  app_->requireRef = true;
  Start();
  EXPECT_EQ(RecentItems().size(), 3u);

  // Eight at most.
  for (int i = 0; i < 10; ++i) {
    const fs::path file = folder_ / ("m" + std::to_string(i) + ".x");
    fs::copy_file(folder_ / "Data" / "Korvath.x", file);
    Open(file.string());
  }
  const std::vector<std::string> items = RecentItems();
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[0], "&1 " + (folder_ / "m9.x").string());
}

TEST_F(AppRecentFilesTest, ADamagedListIsIgnoredAndReplaced) {
  // The folder does not exist before the first run writes its list, so it is made here.
  fs::create_directories(ListFile().parent_path());
  // The explicit length is needed because the text begins with a null character; without it the
  // string, and so the file, would be empty and not damaged.
  WriteText(ListFile(), std::string("\x00\xff garbage\n/x.x\n", 15));
  Start();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(RecentItems().empty());
  Open((folder_ / "Data" / "Korvath.x").string());
  // The list stores the full canonical path, so an entry still works when the next run starts in
  // another folder.
  EXPECT_EQ(RecentFiles::Parse(Head(ListFile(), 4096)),
            std::vector<std::string>{fs::canonical(folder_ / "Data" / "Korvath.x").string()});

  // A list that cannot be written (its folder is a file) is no failure either.
  app_->Shutdown();
  fs::remove_all(folder_ / "config");
  // A plain file where the folder should be makes it impossible to create anything below it.
  WriteText(folder_ / "config", "not a folder");
  app_ = std::make_unique<AppShell>();
  app_->requireRef = true;
  Start();
  Open((folder_ / "Data" / "Korvath.x").string());
  EXPECT_TRUE(boxes_.empty());
  // The entry is still offered in this run, since the list is kept in memory whether or not it
  // could be written.
  EXPECT_EQ(RecentItems().size(), 1u);
}

// Dragged from a file manager and dropped: as "&Open", question included.
TEST_F(AppRecentFilesTest, AModelDroppedOntoTheWindowOpensAsOpenDoes) {
  Start();
  const fs::path dropped = folder_ / "dropped.x";
  fs::copy_file(folder_ / "Data" / "Korvath.x", dropped);
  // Plays a drag in the order Qt does: the drop is sent only if the enter event was accepted. The
  // result tells whether the window took the drop, not whether the model was opened.
  auto drop = [&](const QList<QUrl>& urls) {
    // The events only point to the data. It may live on the stack because sendEvent() returns
    // after the handler has finished.
    QMimeData data;
    data.setUrls(urls);
    QWidget* frame = MainWidget()->window();
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent event(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &event);
    Pump();
    return true;
  };
  EXPECT_FALSE(drop({QUrl("https://example.org/model.x")})) << "only local files";

  // An unsaved definition is what makes opening another model ask first.
  AddDefinition("Korvath_Take", "0", "100", "Short");
  captionAnswers_["Unsaved Changes"] = IDCANCEL;
  ASSERT_TRUE(drop({QUrl::fromLocalFile(QString::fromStdString(dropped.string()))}));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "Unsaved Changes");
  // Cancel keeps the current model although the drop itself was accepted.
  EXPECT_STREQ(app_->modelPath, "Data\\Korvath.x");

  captionAnswers_["Unsaved Changes"] = IDNO;
  ASSERT_TRUE(drop({QUrl::fromLocalFile(QString::fromStdString(dropped.string()))}));
  EXPECT_EQ(app_->modelPath, dropped.string());
  // The menu shows the canonical path, while modelPath keeps the path as it was dropped.
  EXPECT_EQ(RecentItems().front(), "&1 " + fs::canonical(dropped).string());

  // Not a model: refused as "&Open" refuses it, and the model stays.
  WriteText(folder_ / "notes.txt", "not a model\n");
  boxes_.clear();
  // Any local file is accepted while dragging; whether it is a model is found out only on opening.
  // The single box also shows that no question about unsaved changes came, as the previous drop
  // discarded them.
  ASSERT_TRUE(drop({QUrl::fromLocalFile(QString::fromStdString((folder_ / "notes.txt").string()))}));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "Open Failed");
  EXPECT_EQ(app_->modelPath, dropped.string());
}

}  // namespace
}  // namespace app_test

// Saving that fails, textures of a model saved into another folder, and the question
// before unsaved work would be dropped, in the whole program.
#include <sys/resource.h>

#include <csignal>
#include <map>

#include "app_files_support.h"

namespace app_test {
namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Files larger than `bytes` cannot be written while it lives, as on a full file
// system: writes fail (EFBIG) instead of raising SIGXFSZ.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

TEST_F(AppFilesTest, AFailedSaveSaysWhyAndKeepsTheFileThatWasThereAndTheModelsName) {
  Start();
  fs::create_directories(folder_ / "a_folder.x");
  const fs::path existing = folder_ / "existing.x";
  WriteText(existing, "the file that was there\n");
  const struct {
    const char* name;
    fs::path target;
    rlim_t sizeLimit;   // 0: none
    bool pastTheDialog;  // the save dialog itself refuses a folder: saved directly
  } failures[] = {
      {"a folder that cannot be written", "/proc/keyshear_saved.x", 0, false},
      {"onto a folder", folder_ / "a_folder.x", 0, true},
      {"a full file system", existing, 1000, false},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.name);
    boxes_.clear();
    {
      std::unique_ptr<ScopedFileSizeLimit> limit;
      if (failure.sizeLimit != 0) limit = std::make_unique<ScopedFileSizeLimit>(failure.sizeLimit);
      if (failure.pastTheDialog) {
        EXPECT_FALSE(app_->SaveModelFile(failure.target.string().c_str(), D3DXF_FILEFORMAT_TEXT));
      } else {
        captionAnswers_["Save As"] = IDYES;  // replace the file that is there
        SaveAs(failure.target, 2);
      }
    }
    std::erase_if(boxes_, [](const MessageBoxRequest& box) { return box.caption == "Save As"; });
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, "Save Failed");
    EXPECT_EQ(boxes_[0].owner, app_->window);
    EXPECT_NE(boxes_[0].text.find(failure.target.string()), std::string::npos) << boxes_[0].text;
    EXPECT_STREQ(app_->modelPath, "Data\\Korvath.x");
    EXPECT_NE(app_->model.Root, nullptr);
  }
  EXPECT_EQ(ReadFile(existing), "the file that was there\n");
  EXPECT_TRUE(fs::is_directory(folder_ / "a_folder.x"));
  for (const auto& entry : fs::directory_iterator(folder_)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
  // Saving then works where it can.
  boxes_.clear();
  SaveAs(folder_ / "fine.x", 2);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(app_->modelPath, (folder_ / "fine.x").string());
}

// The textures stay where they are; the saved file names them from its own folder,
// so it reopens textured from anywhere, and a name that still reaches its file is
// written as it was.
TEST_F(AppFilesTest, AModelSavedIntoAnotherFolderReopensWithItsTextures) {
  Start();
  fs::create_directories(folder_ / "src" / "maps");
  fs::create_directories(folder_ / "out" / "deeper");
  WriteTwoMaterialModel(folder_ / "src" / "quad.x", "maps\\red.bmp", "green.bmp");
  WriteBmp(folder_ / "src" / "maps" / "red.bmp", 255, 0, 0);
  WriteBmp(folder_ / "src" / "green.bmp", 0, 255, 0);
  // A file of the same name beside the target is neither used nor touched.
  WriteText(folder_ / "out" / "deeper" / "green.bmp", "not an image");
  const std::uint32_t cached = app_->textureCount;
  Open((folder_ / "src" / "quad.x").string());
  ASSERT_EQ(app_->textureCount, cached + 2);

  SaveAs(folder_ / "out" / "deeper" / "saved.x", 2);
  ASSERT_TRUE(boxes_.empty());
  const std::string text = ReadFile(folder_ / "out" / "deeper" / "saved.x");
  EXPECT_NE(text.find("\"../../src/maps/red.bmp\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"../../src/green.bmp\""), std::string::npos) << text;
  EXPECT_EQ(ReadFile(folder_ / "out" / "deeper" / "green.bmp"), "not an image");

  // Saved once more beside the first save, the names are already right.
  SaveAs(folder_ / "out" / "deeper" / "again.x", 2);
  EXPECT_NE(ReadFile(folder_ / "out" / "deeper" / "again.x").find("\"../../src/green.bmp\""), std::string::npos);

  // Reopened in a program with an empty texture cache, both textures load from src.
  app_->Shutdown();
  app_ = std::make_unique<AppShell>();
  app_->requireRef = true;
  std::string commandLine = (folder_ / "out" / "deeper" / "saved.x").string();
  ASSERT_TRUE(app_->Startup(nullptr, commandLine.data(), SW_SHOWDEFAULT));
  EXPECT_TRUE(boxes_.empty());
  ASSERT_EQ(app_->textureCount, 2u);
  for (std::uint32_t i = 0; i < app_->textureCount; ++i) {
    EXPECT_NE(app_->textures[i]->file.find("/src/"), std::string::npos) << app_->textures[i]->file;
  }

  // A failed save puts the names back: saved later into the model's folder, they are
  // the ones it was opened with.
  boxes_.clear();
  SaveAs("/proc/keyshear_saved.x", 2);
  ASSERT_EQ(boxes_.size(), 1u);
  SaveAs(folder_ / "out" / "deeper" / "third.x", 2);
  EXPECT_NE(ReadFile(folder_ / "out" / "deeper" / "third.x").find("\"../../src/maps/red.bmp\""), std::string::npos);
}

TEST_F(AppFilesTest, TheFileDialogsStartInTheModelsFolderAndSaveAsProposesItsName) {
  Start();
  ClickMenu({"&File", "&Open"});
  ClickMenu({"&File", "Save &As"});
  ASSERT_EQ(fileRequests_.size(), 2u);
  EXPECT_EQ(fileRequests_[0].initial_dir, "Data/");
  EXPECT_EQ(fileRequests_[0].initial_file, "");
  EXPECT_EQ(fileRequests_[1].initial_dir, "Data/");
  EXPECT_EQ(fileRequests_[1].initial_file, "Korvath.x");

  fs::create_directories(folder_ / "elsewhere");
  SaveAs(folder_ / "elsewhere" / "walk.x", 1);
  ClickMenu({"&File", "&Open"});
  ClickMenu({"&File", "Save &As"});
  ASSERT_EQ(fileRequests_.size(), 5u);
  EXPECT_EQ(fileRequests_[3].initial_dir, (folder_ / "elsewhere").string() + "/");
  EXPECT_EQ(fileRequests_[4].initial_file, "walk.x");
}

// Every way the model can be dropped, with every answer to "Save changes to FILE?".
TEST_F(AppFilesTest, UnsavedWorkIsNeverDroppedWithoutAsking) {
  enum class Way { kCloseButton, kExit, kEscape, kOpen, kChangeDevice };
  const struct {
    const char* name;
    Way way;
  } ways[] = {
      {"close button", Way::kCloseButton}, {"E&xit", Way::kExit},  {"Escape", Way::kEscape},
      {"&Open", Way::kOpen},               {"&Change Device", Way::kChangeDevice},
  };
  struct Answer {
    const char* name;
    int button;
    bool saveChosen;  // Yes: the Save As dialog is answered with a file, else cancelled
    bool goesOn;
  };
  const Answer answers[] = {
      {"Yes, saved", IDYES, true, true},
      {"Yes, save cancelled", IDYES, false, false},
      {"No", IDNO, false, true},
      {"Cancel", IDCANCEL, false, false},
  };
  Start();
  int run = 0;
  for (const auto& way : ways) {
    for (const Answer& answer : answers) {
      // Work of both kinds on one way; applied sets on the others.
      for (bool applied : {true, false}) {
        if (!applied && way.way != Way::kCloseButton) continue;
        SCOPED_TRACE(std::string(way.name) + ", " + answer.name + (applied ? ", applied" : ", not applied"));
        // Each case starts from the default model as it is in its file.
        captionAnswers_ = {{"Unsaved Changes", IDNO}};
        Open((folder_ / "Data" / "Korvath.x").string());
        captionAnswers_.clear();
        AddDefinition("Korvath_Take", "0", "100", "Short");
        if (applied) Click(IDC_APPLY_CHANGES);
        ASSERT_TRUE(app_->HasUnsavedChanges());

        const fs::path saved = folder_ / ("saved_" + std::to_string(run++) + ".x");
        boxes_.clear();
        fileRequests_.clear();
        quit_ = false;
        captionAnswers_ = {{"Unsaved Changes", answer.button}, {"Warning!", IDYES}};
        if (answer.saveChosen) fileAnswers_.push_back(FileDialogAnswer::Choose(saved.string(), 1));
        std::unique_ptr<SettingsDialogClicker> settings;
        if (way.way == Way::kChangeDevice && answer.goesOn) settings = std::make_unique<SettingsDialogClicker>(IDCANCEL);
        switch (way.way) {
          case Way::kCloseButton:
            MainWidget()->close();
            Pump();
            break;
          case Way::kExit: ClickMenu({"&File", "E&xit"}); break;
          case Way::kEscape:
            SetFocus(app_->window);
            QTest::keyClick(MainWidget(), Qt::Key_Escape);
            Pump();
            break;
          case Way::kOpen: ClickMenu({"&File", "&Open"}); break;
          case Way::kChangeDevice: ClickMenu({"&File", "&Change Device"}); break;
        }

        size_t asked = 0;
        for (const MessageBoxRequest& box : boxes_) {
          if (box.caption != "Unsaved Changes") continue;
          ++asked;
          EXPECT_EQ(box.text, "Save changes to Korvath.x?");
          EXPECT_EQ(box.owner, app_->window);
          EXPECT_EQ(box.type & MB_TYPEMASK, static_cast<UINT>(MB_YESNOCANCEL));
        }
        EXPECT_EQ(asked, 1u);
        EXPECT_EQ(fs::exists(saved), answer.saveChosen);
        bool wentOn = false;
        switch (way.way) {
          case Way::kCloseButton:
          case Way::kExit:
          case Way::kEscape: wentOn = quit_; break;
          case Way::kOpen: wentOn = !fileRequests_.empty() && !fileRequests_.back().save; break;
          case Way::kChangeDevice: wentOn = settings != nullptr && settings->Clicked(); break;
        }
        EXPECT_EQ(wentOn, answer.goesOn);
        if (!answer.goesOn) {
          EXPECT_TRUE(app_->HasUnsavedChanges()) << "the work stays";
        }
        fileAnswers_.clear();
        quit_ = false;
      }
    }
  }
}

TEST_F(AppFilesTest, NothingAsksWhenNothingChanged) {
  Start();
  captionAnswers_["Warning!"] = IDNO;
  ClickMenu({"&File", "&Open"});
  ClickMenu({"&File", "&Change Device"});
  // A definition added and removed again leaves nothing unsaved; so does a save.
  AddDefinition("Korvath_Take", "0", "100", "Short");
  ClickItem(IDC_DEFINITION_LIST, "Short");
  Click(IDC_REMOVE_DEFINITION);
  EXPECT_FALSE(app_->HasUnsavedChanges());
  AddDefinition("Korvath_Take", "0", "100", "Short");
  Click(IDC_APPLY_CHANGES);
  SaveAs(folder_ / "saved.x", 1);
  EXPECT_FALSE(app_->HasUnsavedChanges());
  ClickMenu({"&File", "E&xit"});
  EXPECT_TRUE(quit_);
  for (const MessageBoxRequest& box : boxes_) EXPECT_NE(box.caption, "Unsaved Changes");
}

}  // namespace
}  // namespace app_test

// The modal "Animation Sets" dialog on the small set model, driven through real
// widget events (clicks on list rows, buttons and the check box, typing into the
// prompts) while DialogBoxParamA runs its loop; message boxes and file dialogs are
// answered through the window system's seams. The "Animation Options" dialog stands
// beside it, as in the program, and has to follow every change.
//
// With KEYSHEAR_SCREENSHOT_DIR set, the dialog is also saved as a picture (run under
// Xvfb with QT_QPA_PLATFORM=xcb to see the real thing).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <com_object.h>
#include <keyshear_resources.h>
#include <win32_test_seams.h>
#include <windows.h>

#include "animated_model.h"
#include "animation_options_dialog.h"
#include "animation_sets_dialog.h"
#include "dialog_script.h"
#include "owner_window.h"
#include "resource.h"
#include "set_test_model.h"
#include "window_manager.h"

namespace {

using ks::win32::test::FileDialogAnswer;
using ks::win32::test::FileDialogRequest;
using ks::win32::test::MessageBoxRequest;

// Reads the rows back through list box messages, so the tests compare what the control holds, in
// its display order. LB_GETTEXT is given no buffer size, which means a row has to fit in 255
// characters plus the terminator.
std::vector<std::string> ListTexts(HWND dialog, int id) {
  std::vector<std::string> texts;
  HWND list = GetDlgItem(dialog, id);
  const LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    char text[256] = {};
    SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    texts.emplace_back(text);
  }
  return texts;
}

// Returns a control's text, cut at 511 characters by the buffer; an empty control gives an empty
// string.
std::string Text(HWND dialog, int id) {
  char text[512] = {};
  GetDlgItemTextA(dialog, id, text, sizeof(text));
  return text;
}

bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

// Goes from a dialog control to the Qt widget behind it, because QTest sends its events to widgets
// and not to window handles.
QWidget* Widget(HWND dialog, int id) { return ks::win32::WidgetForWindow(GetDlgItem(dialog, id)); }

// A failed ASSERT leaves only this helper: the step that called it carries on, with the failure
// recorded. The same holds for ClickRow and TypeIntoPrompt.
void Click(HWND dialog, int id) {
  auto* button = qobject_cast<QAbstractButton*>(Widget(dialog, id));
  ASSERT_NE(button, nullptr) << id;
  QTest::mouseClick(button, Qt::LeftButton);
}

void ClickRow(HWND dialog, int row) {
  auto* list = qobject_cast<QListWidget*>(Widget(dialog, IDC_SETS_LIST));
  ASSERT_NE(list, nullptr);
  QListWidgetItem* item = list->item(row);
  ASSERT_NE(item, nullptr) << row;
  // visualItemRect is in viewport coordinates, so the click has to go to the viewport and not to
  // the list widget around it.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
}

// Types into a prompt's edit, whose text is all selected when the prompt opens.
void TypeIntoPrompt(HWND prompt, const char* keys) {
  QWidget* edit = Widget(prompt, IDC_PROMPT_EDIT);
  ASSERT_NE(edit, nullptr);
  // The keys replace a selection but otherwise go in at the cursor, which is why tests clear the
  // edit before a second try in the same prompt.
  QTest::keyClicks(edit, keys);
}

void MaybeScreenshot(const char* title, const char* name) {
  const char* dir = std::getenv("KEYSHEAR_SCREENSHOT_DIR");
  if (dir == nullptr) return;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    // Only a visible window with exactly this title is saved. Two matches would write to the same
    // file name, the later over the earlier.
    if (top->isVisible() && top->windowTitle() == title) {
      top->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
    }
  }
}

// Holds a loaded model with both dialogs on it. A test sets up definitions and answerers first,
// then calls Run, which blocks until the sets dialog closes, and afterwards checks the model and
// the options dialog.
class SetsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = test_owner::MakeOwnerWindow();
    ks::win32::RegisterResources(nullptr, KeyshearResources());
    // Counted before the model loads, so that whatever the load and the test create must be gone
    // again when TearDown compares.
    baseline_ = ks::com::LiveObjectCount();
    const std::string path = folder_.Write("model.x", set_test::ModelText());
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_EQ(S_OK, model_.Load(path.c_str(), D3DXMESH_MANAGED, device_.device, false));
    ASSERT_TRUE(options_.Create(owner_, &model_));
    options_.OnModelChanged(nullptr);
  }
  // The dialog and the model let go of their objects before the count is compared, and the owner
  // window goes last because the options dialog was created on it.
  void TearDown() override {
    options_.Destroy();
    model_.Unload();
    EXPECT_EQ(ks::com::LiveObjectCount(), baseline_);  // every reference to a set was given back
    DestroyWindow(owner_);
  }

  // Shows the dialog and runs `steps` in it; the last step should close it.
  void Run(std::vector<DialogScript::Step> steps) {
    // Taken before the move below, after which the vector's size can no longer be relied on.
    const size_t count = steps.size();
    // The window is looked up through a callback because it does not exist yet: Show creates it
    // and returns only once it has closed. The script therefore has to be in place before Show is
    // called.
    DialogScript script([this] { return sets_.Window; }, std::move(steps));
    sets_.Show(owner_, &model_, &options_);
    // Catches a dialog that closed early, which would otherwise skip the remaining steps and their
    // checks unnoticed.
    EXPECT_EQ(count, script.StepsRun());
  }
  HWND W() const { return sets_.Window; }
  std::vector<std::string> Names() { return set_test::SetNames(model_); }
  // Records every message box and answers it with `answer`.
  ks::win32::test::ScopedMessageBoxAnswerer AnswerBoxes(int answer) {
    // The answerer is tied to the returned object's lifetime, so a test keeps it in a local for as
    // long as boxes may appear.
    return ks::win32::test::ScopedMessageBoxAnswerer([this, answer](const MessageBoxRequest& request) {
      boxes_.push_back(request);
      return answer;
    });
  }
  void AddDefinition(const char* name, UINT source, double start, double end) {
    // Writes straight into the dialog's array, next free slot first. The list box is not refreshed
    // here; it shows the entries after the sets dialog has made a change.
    SetDefinition& d = options_.Definitions[options_.DefinitionCount++];
    d = SetDefinition{};
    std::snprintf(d.Name, sizeof(d.Name), "%s", name);
    d.SourceSet = source;
    d.RangeStart = start;
    d.RangeEnd = end;
  }
  std::vector<std::string> OptionsSetList() {
    return ListTexts(options_.Window, IDC_SOURCE_SETS);
  }

  set_test::TempFolder folder_;
  set_test::ReferenceDevice device_;
  HWND owner_ = nullptr;
  long baseline_ = 0;
  // Declared after the folder and the device, so it is destroyed before them.
  AnimatedModel model_;
  AnimationOptionsDialog options_;
  AnimationSetsDialog sets_;
  // Grows over the whole test in the order the boxes appeared, so an index names the n-th box and
  // the size shows whether a step raised another one.
  std::vector<MessageBoxRequest> boxes_;
};

TEST_F(SetsDialogTest, ListsTheSetsInOrderWithTheirColumns) {
  Run({[&](HWND) {
         EXPECT_FALSE(IsWindowEnabled(options_.Window));  // held still while the sets are listed here
         EXPECT_EQ(FormatSetListHeader(), Text(W(), IDC_SETS_HEADER));
         // The columns are name, length in ticks, length in seconds, rate and playback. For Walk,
         // 20 ticks / 4800 per second = 0.00417, shown as 0.004; for Run, 15 / 4800 = 0.0031,
         // shown as 0.003.
         EXPECT_EQ((std::vector<std::string>{
                       "Walk                        20     0.004     4800*  loop",
                       "Run                         15     0.003     4800*  loop",
                       "Jump                         0     0.000     4800*  loop",
                   }),
                   ListTexts(W(), IDC_SETS_LIST));
         EXPECT_EQ("* Ticks per second assumed: the file gives none.", Text(W(), IDC_SETS_NOTE));
         EXPECT_FALSE(Enabled(W(), IDC_SET_MOVE_UP));  // the first set is selected
         EXPECT_TRUE(Enabled(W(), IDC_SET_MOVE_DOWN));
         EXPECT_FALSE(Enabled(W(), IDC_SAVE_DEFINITIONS));  // the options dialog holds none
         ClickRow(W(), 2);
       },
       [&](HWND) {
         EXPECT_TRUE(Enabled(W(), IDC_SET_MOVE_UP));
         EXPECT_FALSE(Enabled(W(), IDC_SET_MOVE_DOWN));
         MaybeScreenshot("Animation Sets", "animation_sets_dialog");
         Click(W(), IDCANCEL);
       }});
  EXPECT_FALSE(sets_.Changed);
  EXPECT_TRUE(IsWindowEnabled(options_.Window));
  // A name too long for its 20 columns keeps 19 characters and ends in '~'. With the assumed flag
  // false, a blank stands where the '*' would be, so the columns still line up.
  EXPECT_EQ("A_very_long_name_th~         0     0.000     4800   once",
            FormatSetListRow("A_very_long_name_that_goes_on", 0, 4800, false, D3DXPLAY_ONCE));
}

TEST_F(SetsDialogTest, RenamePromptStaysOpenUntilTheNameIsAccepted) {
  auto boxes = AnswerBoxes(IDOK);
  Run({[&](HWND) { Click(W(), IDC_SET_RENAME); },
       [&](HWND) {
         ASSERT_NE(nullptr, sets_.PromptWindow);
         EXPECT_EQ("Walk", Text(sets_.PromptWindow, IDC_PROMPT_EDIT));
         // Differs from the existing 'Run' only in case, which shows that the uniqueness check
         // ignores case.
         TypeIntoPrompt(sets_.PromptWindow, "RUN");
         Click(sets_.PromptWindow, IDOK);
       },
       [&](HWND) {
         ASSERT_EQ(1u, boxes_.size());
         EXPECT_EQ("Invalid Option", boxes_[0].caption);
         EXPECT_EQ("An animation set named 'Run' already exists. Names must be unique.", boxes_[0].text);
         ASSERT_NE(nullptr, sets_.PromptWindow);  // still open for another try
         SetDlgItemTextA(sets_.PromptWindow, IDC_PROMPT_EDIT, "");
         TypeIntoPrompt(sets_.PromptWindow, "Slow walk");
         Click(sets_.PromptWindow, IDOK);
       },
       [&](HWND) {
         EXPECT_EQ(nullptr, sets_.PromptWindow);
         // Position 0 means the row starts with the name, and the trailing blank shows that the
         // name ends there. The typed space has become an underscore.
         EXPECT_EQ(0u, ListTexts(W(), IDC_SETS_LIST)[0].find("Slow_walk "));
         Click(W(), IDCANCEL);
       }});
  EXPECT_EQ((std::vector<std::string>{"Slow_walk", "Run", "Jump"}), Names());
  EXPECT_EQ((std::vector<std::string>{"Jump", "Run", "Slow_walk"}), OptionsSetList());  // refreshed, sorted
  EXPECT_TRUE(sets_.Changed);
}

TEST_F(SetsDialogTest, MovesAndDeletionsCarryTheDefinitionsAlong) {
  // Definitions name their source by index, so each reorder must renumber them. RunStart goes 1,
  // 2, 1, 0 as Run moves down once and up twice; WalkEnd ends at 1, and JumpAll is removed with
  // Jump.
  AddDefinition("RunStart", 1, 0, 5);
  AddDefinition("JumpAll", 2, 0, 1);
  AddDefinition("WalkEnd", 0, 10, 20);
  auto boxes = AnswerBoxes(IDNO);
  Run({[&](HWND) { ClickRow(W(), 1); },
       [&](HWND) { Click(W(), IDC_SET_MOVE_DOWN); },  // Walk, Jump, Run
       [&](HWND) {
         EXPECT_EQ((std::vector<std::string>{"Walk", "Jump", "Run"}), Names());
         // The selection follows the moved set, so the next two Move Up clicks act on Run again
         // without a new row click.
         EXPECT_EQ(2, static_cast<int>(SendDlgItemMessageA(W(), IDC_SETS_LIST, LB_GETCURSEL, 0, 0)));
         Click(W(), IDC_SET_MOVE_UP);  // Walk, Run, Jump again
       },
       [&](HWND) {
         Click(W(), IDC_SET_MOVE_UP);  // Run, Walk, Jump
       },
       [&](HWND) {
         ClickRow(W(), 2);
       },
       [&](HWND) { Click(W(), IDC_SET_DELETE); },  // answered No
       [&](HWND) {
         ASSERT_EQ(1u, boxes_.size());
         EXPECT_EQ("Delete Animation Set", boxes_[0].caption);
         EXPECT_EQ("Delete the animation set 'Jump'?\r\n\r\nThe set definition cut from it will be removed too.",
                   boxes_[0].text);
         EXPECT_EQ(3u, Names().size());
         // Turns the answer to Yes before the click that opens the second box. Both answerers
         // append to the same list.
         ks::win32::test::SetMessageBoxAnswerer([&](const MessageBoxRequest& r) {
           boxes_.push_back(r);
           return IDYES;
         });
         Click(W(), IDC_SET_DELETE);
       },
       [&](HWND) { Click(W(), IDCANCEL); }});
  EXPECT_EQ((std::vector<std::string>{"Run", "Walk"}), Names());
  // Removing JumpAll, the middle entry, closes the gap: WalkEnd moves from slot 2 to slot 1.
  ASSERT_EQ(2u, options_.DefinitionCount);
  EXPECT_STREQ("RunStart", options_.Definitions[0].Name);
  EXPECT_EQ(0u, options_.Definitions[0].SourceSet);
  EXPECT_STREQ("WalkEnd", options_.Definitions[1].Name);
  EXPECT_EQ(1u, options_.Definitions[1].SourceSet);
  EXPECT_EQ((std::vector<std::string>{"RunStart", "WalkEnd"}), ListTexts(options_.Window, IDC_DEFINITION_LIST));
}

TEST_F(SetsDialogTest, PlaybackRateAndClosedLoop) {
  AddDefinition("Half", 0, 10, 20);
  auto boxes = AnswerBoxes(IDOK);
  Run({[&](HWND) { Click(W(), IDC_SET_PLAYBACK); },
       [&](HWND) {
         EXPECT_NE(std::string::npos, ListTexts(W(), IDC_SETS_LIST)[0].find("once"));
         Click(W(), IDC_SET_TICKS_PER_SECOND);
       },
       [&](HWND) {
         ASSERT_NE(nullptr, sets_.PromptWindow);
         EXPECT_EQ("'Walk' plays at 4800 ticks per second (assumed: the file gives none).",
                   Text(sets_.PromptWindow, IDC_PROMPT_TEXT));
         TypeIntoPrompt(sets_.PromptWindow, "0");
         Click(sets_.PromptWindow, IDOK);
       },
       [&](HWND) {
         ASSERT_EQ(1u, boxes_.size());
         EXPECT_EQ("Ticks per second must be a whole number from 1 to 4294967295.", boxes_[0].text);
         SetDlgItemTextA(sets_.PromptWindow, IDC_PROMPT_EDIT, "");
         TypeIntoPrompt(sets_.PromptWindow, "9600");
         // With the speed kept, doubling the rate from 4800 to 9600 doubles the key times too: 20
         // ticks become 40, and 40 / 9600 is the same 0.004 seconds as before.
         Click(sets_.PromptWindow, IDC_PROMPT_KEEP_SPEED);
       },
       [&](HWND) { MaybeScreenshot("Ticks per Second", "ticks_per_second_prompt"); },
       [&](HWND) { Click(sets_.PromptWindow, IDOK); },
       [&](HWND) {
         // The '*' is gone because the rate is now set explicitly and no longer assumed.
         EXPECT_EQ("Walk                        40     0.004     9600   once", ListTexts(W(), IDC_SETS_LIST)[0]);
         Click(W(), IDC_SET_CLOSE_LOOP);
       },
       [&](HWND) { Click(W(), IDCANCEL); }});
  ID3DXKeyframedAnimationSet* walk = set_test::Keyframed(model_, 0);
  EXPECT_EQ(D3DXPLAY_ONCE, walk->GetPlaybackType());
  EXPECT_EQ(9600.0, walk->GetSourceTicksPerSecond());
  D3DXKEY_VECTOR3 last{};
  walk->GetTranslationKey(0, 2, &last);
  EXPECT_EQ(40.0f, last.Time);
  EXPECT_EQ(D3DXVECTOR3(0, 0, 0), last.Value);  // closed
  // Gives back the reference obtained from Keyframed; without this the object count in TearDown
  // would not match.
  walk->Release();
  // The definition's range follows the rescaled keys.
  EXPECT_EQ(20.0, options_.Definitions[0].RangeStart);
  // Both ends are scaled by 9600 / 4800 = 2, so the range 10-20 becomes 20-40 and still covers the
  // same part of the motion.
  EXPECT_EQ(40.0, options_.Definitions[0].RangeEnd);
}


TEST_F(SetsDialogTest, ImportShowsTheMergeReport) {
  const std::string other = folder_.Write("walk.x", set_test::kSetsOnly);
  const std::string broken = folder_.Write("broken.x", "xof 0303txt 0032\nAnimationSet Walk { Animation {");
  // Used as a queue: each Import click takes one path from the front, so it needs an entry for
  // every click. The broken file comes first, to show that a failed import leaves the model usable
  // for the next.
  std::vector<std::string> chosen = {broken, other};
  ks::win32::test::ScopedFileDialogAnswerer files([&](const FileDialogRequest& request) {
    EXPECT_FALSE(request.save);
    const std::string path = chosen.front();
    chosen.erase(chosen.begin());
    return FileDialogAnswer::Choose(path, 1);
  });
  auto boxes = AnswerBoxes(IDOK);
  Run({[&](HWND) { Click(W(), IDC_IMPORT_SETS); },
       [&](HWND) {
         ASSERT_EQ(1u, boxes_.size());
         EXPECT_EQ("Import Failed", boxes_[0].caption);
         // The message has to begin with the file's path and a line number; the parser's own
         // wording after that is left open.
         EXPECT_EQ(0u, boxes_[0].text.find(broken + ": line")) << boxes_[0].text;
         EXPECT_EQ(3u, Names().size());
         Click(W(), IDC_IMPORT_SETS);
       },
       [&](HWND) { Click(W(), IDCANCEL); }});
  ASSERT_EQ(2u, boxes_.size());
  EXPECT_EQ("Sets Imported", boxes_[1].caption);
  EXPECT_EQ("Added 'Walk' as 'Walk_2' (1 animation)\r\n"
            "Added 'Wave' (1 animation)\r\n"
            "Dropped from 'Walk' the animations of frames the model does not have: Tail\r\n"
            "Not added: 'Fly' (none of its animations drives a frame of the model)",
            boxes_[1].text);
  // Imported sets go after the existing ones, which keep their indices. 'Walk' was taken, so the
  // new one gets a suffix.
  EXPECT_EQ((std::vector<std::string>{"Walk", "Run", "Jump", "Walk_2", "Wave"}), Names());
  EXPECT_EQ(5u, OptionsSetList().size());
  EXPECT_TRUE(sets_.Changed);
}

TEST_F(SetsDialogTest, DefinitionsAreSavedAndLoadedAsText) {
  AddDefinition("Step", 0, 5, 15);
  AddDefinition("Sprint", 1, 0, 15);
  const std::string saved = folder_ / "defs.txt";
  const std::string bad = folder_.Write("bad.txt", "# two lines\nOk=Walk:0-10\nNope=Walk:5\n");
  // The literal is split because a hex escape takes in every hex digit that follows, and the 'F'
  // and 'a' of "Far" would join \xBF. The three bytes are a UTF-8 byte order mark, which the
  // loader must skip to reach the name.
  const std::string late = folder_.Write("late.txt", "\xEF\xBB\xBF" "Far=Run:0-99\n");
  // Consumed in click order: one save, then three loads. The last load reads back the file the
  // save wrote.
  std::vector<FileDialogAnswer> answers = {FileDialogAnswer::Choose(saved, 1), FileDialogAnswer::Choose(bad, 1),
                                           FileDialogAnswer::Choose(late, 1), FileDialogAnswer::Choose(saved, 1)};
  ks::win32::test::ScopedFileDialogAnswerer files([&](const FileDialogRequest&) {
    const FileDialogAnswer answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  });
  auto boxes = AnswerBoxes(IDOK);
  Run({[&](HWND) { Click(W(), IDC_SAVE_DEFINITIONS); },
       [&](HWND) {
         std::ifstream in(saved);
         std::stringstream text;
         text << in.rdbuf();
         EXPECT_EQ("Step=Walk:5-15\nSprint=Run:0-15\n", text.str());
         // Emptied so that the later counts can only come from a load and not from the definitions
         // added above.
         options_.DefinitionCount = 0;
         Click(W(), IDC_LOAD_DEFINITIONS);  // bad.txt
       },
       [&](HWND) { Click(W(), IDC_LOAD_DEFINITIONS); },  // late.txt
       [&](HWND) {
         // Two boxes for two failed loads, so the save before them raised none.
         ASSERT_EQ(2u, boxes_.size());
         EXPECT_EQ("Load Failed", boxes_[0].caption);
         EXPECT_EQ(bad + ": line 3: expected NAME=SOURCE:START-END or NAME=SOURCE", boxes_[0].text);
         EXPECT_EQ(late + ": line 1: the range end 99 lies past the end of set 'Run' (15 ticks)", boxes_[1].text);
         EXPECT_EQ(0u, options_.DefinitionCount);  // all or nothing
         Click(W(), IDC_LOAD_DEFINITIONS);  // defs.txt
       },
       [&](HWND) { Click(W(), IDCANCEL); }});
  ASSERT_EQ(2u, options_.DefinitionCount);
  // The array keeps the file's order, Step then Sprint, while the list box checked below is sorted
  // by name.
  EXPECT_STREQ("Sprint", options_.Definitions[1].Name);
  EXPECT_EQ(1u, options_.Definitions[1].SourceSet);
  EXPECT_EQ((std::vector<std::string>{"Sprint", "Step"}), ListTexts(options_.Window, IDC_DEFINITION_LIST));
  EXPECT_FALSE(sets_.Changed);  // the model itself did not change
}

}  // namespace

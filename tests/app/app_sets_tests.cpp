// The "Animation Sets" dialog from the menu of the whole program: its changes reach
// the model and the options dialog, count as unsaved work, and are saved.
#include "app_files_support.h"

namespace app_test {
namespace {

TEST_F(AppFilesTest, AnimationSetsFromTheMenuChangeTheModelAsUnsavedWork) {
  Start();
  ASSERT_FALSE(app_->HasUnsavedChanges());
  {
    DialogClicker clicker("Animation Sets", {IDC_SET_PLAYBACK, IDCANCEL});  // the first set plays once
    ClickMenu({"&Animation", "Animation &Sets..."});
    EXPECT_TRUE(clicker.Clicked());
  }
  auto playback = [&] {
    ID3DXAnimationSet* set = app_->model.GetAnimationSet(0);
    ID3DXKeyframedAnimationSet* keyframed = nullptr;
    set->QueryInterface(IID_ID3DXKeyframedAnimationSet, reinterpret_cast<void**>(&keyframed));
    set->Release();
    const D3DXPLAYBACK_TYPE type = keyframed->GetPlaybackType();
    keyframed->Release();
    return type;
  };
  EXPECT_EQ(D3DXPLAY_ONCE, playback());
  EXPECT_TRUE(app_->HasUnsavedChanges());
  EXPECT_EQ((std::vector<std::string>{"Korvath_Take"}), ListTexts(IDC_SOURCE_SETS));

  SaveAs(folder_ / "once.x", 2);
  EXPECT_FALSE(app_->HasUnsavedChanges());
  Open((folder_ / "once.x").string());
  EXPECT_EQ(D3DXPLAY_ONCE, playback());
}

}  // namespace
}  // namespace app_test

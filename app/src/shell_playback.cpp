// The "&Animation" menu: playback of the set selected in the options dialog on track
// 0, in step with the frame timer.
#include <cmath>
#include <cstdio>

#include <commctrl.h>

#include "app_shell.h"
#include "set_ticks.h"
#include "status_line.h"

namespace {

struct SpeedItem {
  UINT command;
  double speed;
};
// The menu finds its mark by comparing speeds with ==, which holds because SetPlaybackSpeed copies
// its values from this table.
constexpr SpeedItem kSpeeds[] = {
    {ID_ANIMATION_SPEED_QUARTER, 0.25},
    {ID_ANIMATION_SPEED_HALF, 0.5},
    {ID_ANIMATION_SPEED_NORMAL, 1.0},
    {ID_ANIMATION_SPEED_DOUBLE, 2.0},
};

}  // namespace

void AppShell::UpdatePlaybackMenu() {
  if (menu == nullptr) return;
  ModifyMenuA(menu, ID_ANIMATION_PLAY, MF_BYCOMMAND | MF_STRING, ID_ANIMATION_PLAY,
              playback.playing ? "&Pause\tSpace" : "&Play\tSpace");
  CheckMenuItem(menu, ID_ANIMATION_LOOP_RANGE, MF_BYCOMMAND | (playback.loopRange ? MF_CHECKED : MF_UNCHECKED));
  for (const SpeedItem& item : kSpeeds) {
    if (item.speed == playback.speed) {
      // Marks one item and clears the others between the two end commands, so the speed commands
      // need consecutive identifiers.
      CheckMenuRadioItem(menu, ID_ANIMATION_SPEED_QUARTER, ID_ANIMATION_SPEED_DOUBLE, item.command, MF_BYCOMMAND);
    }
  }
}

void AppShell::SetPlaybackSpeed(UINT command) {
  // A command missing from the table leaves normal speed.
  playback.speed = 1.0;
  for (const SpeedItem& item : kSpeeds) {
    if (item.command == command) playback.speed = item.speed;
  }
  UpdatePlaybackMenu();
}

void AppShell::StartPlayback() {
  ID3DXKeyframedAnimationSet* set = optionsDialog.CurrentSet;
  if (set == nullptr || optionsDialog.Window == nullptr) {
    MessageBeep(0);  // nothing selected to play
    return;
  }
  playback.set = set;
  playback.shownTick = static_cast<unsigned>(
      SendDlgItemMessageA(optionsDialog.Window, IDC_POSITION_TRACKBAR, TBM_GETPOS, 0, 0));
  playback.tick = playback.shownTick;
  // With the loop on and the position outside the marked range, play the range.
  const UINT start = optionsDialog.RangeStart;
  const UINT end = optionsDialog.RangeEnd;
  // With a range of 100 to 200, a start at 250 moves to 100, while a start at 150 stays.
  if (playback.loopRange && start < end && (playback.tick < start || playback.tick > end)) playback.tick = start;
  playback.playing = true;
  UpdatePlaybackMenu();
}

void AppShell::StopPlayback() {
  if (!playback.playing) return;
  playback.playing = false;
  playback.set = nullptr;
  UpdatePlaybackMenu();
}

// Runs one frame of playback: takes the position from the trackbar if the user moved it, steps it
// by the frame time, then writes it to the controls and the model. The set is compared by pointer
// before anything is called on it.
void AppShell::AdvancePlayback() {
  if (!playback.playing) return;
  ID3DXKeyframedAnimationSet* set = optionsDialog.CurrentSet;
  HWND dialog = optionsDialog.Window;
  // Another set chosen, the sets applied or a model opened: the set played is gone.
  if (set == nullptr || set != playback.set || dialog == nullptr) {
    StopPlayback();
    return;
  }
  HWND trackbar = GetDlgItem(dialog, IDC_POSITION_TRACKBAR);
  // shownTick is what the trackbar read after the last update, so a different reading means
  // someone else moved it. While they agree the fractional tick is kept; otherwise steps of 0.4
  // ticks would be rounded away each frame and playback would stand still.
  const auto shown = static_cast<unsigned>(SendMessageA(trackbar, TBM_GETPOS, 0, 0));
  // Scrubbed or typed since the last frame: playback goes on from there.
  if (shown != playback.shownTick) playback.tick = shown;

  const double ticksPerSecond = set->GetSourceTicksPerSecond();
  const double length = SetLengthInTicks(set);
  double first = 0.0;
  double last = length;
  // An empty or reversed range is ignored and the whole set plays.
  if (playback.loopRange && optionsDialog.RangeStart < optionsDialog.RangeEnd) {
    first = optionsDialog.RangeStart;
    last = optionsDialog.RangeEnd;
  }
  playback.tick = NextPlaybackTick(playback.tick, timer.GetFrameTime(), playback.speed, ticksPerSecond, first, last);

  const auto tick = static_cast<unsigned>(std::floor(playback.tick));
  SendMessageA(trackbar, TBM_SETPOS, TRUE, static_cast<LPARAM>(tick));
  // Read back rather than taken from tick, because the trackbar limits positions to its own range
  // and a limited value would look like a user's move on the next frame.
  playback.shownTick = static_cast<unsigned>(SendMessageA(trackbar, TBM_GETPOS, 0, 0));
  // The edit follows unless the user is typing a position into it.
  HWND edit = GetDlgItem(dialog, IDC_POSITION_EDIT);
  if (GetFocus() != edit) {
    char text[32];
    std::snprintf(text, sizeof text, "%u", playback.shownTick);
    SetWindowTextA(edit, text);
  }
  // The model gets the fractional tick, so motion stays smooth between whole trackbar positions.
  model.SetTrackPosition(0, TrackPositionOfTick(set, playback.tick));
  // Zero time applies the position just set without moving the track further.
  model.AdvanceTime(0.0, true, nullptr);
}

void AppShell::UpdateStatusLine() {
  if (statusLine == nullptr) return;
  ID3DXKeyframedAnimationSet* set = optionsDialog.CurrentSet;
  double tick = 0.0;
  if (set != nullptr && optionsDialog.Window != nullptr) {
    // During playback the exact tick is used; otherwise the trackbar holds the position.
    tick = playback.playing && playback.set == set
               ? playback.tick
               : static_cast<double>(SendDlgItemMessageA(optionsDialog.Window, IDC_POSITION_TRACKBAR, TBM_GETPOS, 0, 0));
  }
  const std::string text = StatusLineText(set, tick, failedTextureNames);
  // Setting the same text again every frame would only repaint the line.
  if (text == shownStatus) return;
  shownStatus = text;
  SetWindowTextA(statusLine, text.c_str());
}

// A dialog's list boxes and buttons driven as the user drives them, through the
// widgets the window system shows for them. Callers pump their own loop afterwards.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QListWidget>
#include <QTest>

#include <string>
#include <vector>

#include <windows.h>

#include "window_manager.h"

namespace dialog_controls {

// The texts of a list box's items, in order.
inline std::vector<std::string> ListTexts(HWND list) {
  std::vector<std::string> texts;
  const LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    char text[256] = {};
    SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    texts.emplace_back(text);
  }
  return texts;
}

// Clicks the list box's item with this text.
inline void ClickItem(HWND list, const std::string& text) {
  auto* widget = qobject_cast<QListWidget*>(ks::win32::WidgetForWindow(list));
  ASSERT_NE(widget, nullptr);
  const std::vector<std::string> texts = ListTexts(list);
  for (size_t row = 0; row < texts.size(); ++row) {
    if (texts[row] != text) continue;
    QListWidgetItem* item = widget->item(static_cast<int>(row));
    widget->scrollToItem(item);
    QTest::mouseClick(widget->viewport(), Qt::LeftButton, Qt::NoModifier, widget->visualItemRect(item).center());
    return;
  }
  FAIL() << "no item " << text;
}

inline void Click(HWND button) {
  auto* widget = qobject_cast<QAbstractButton*>(ks::win32::WidgetForWindow(button));
  ASSERT_NE(widget, nullptr);
  QTest::mouseClick(widget, Qt::LeftButton);
}

}  // namespace dialog_controls

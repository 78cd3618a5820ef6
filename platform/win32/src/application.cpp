// The Qt application object of the port, the fonts it substitutes, the client widget
// of application windows, and the map from Qt widgets back to windows.
//
// Index of this file
//   [SECTION] Application object and fonts
//   [SECTION] Widget map
//   [SECTION] Client widget
#include <QApplication>
#include <QFont>
#include <QHash>
#include <QPaintEvent>
#include <QPainter>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "port_state.h"

namespace ks::win32 {

void InstallWindowBridge();  // window_bridge.cpp

// ---- [SECTION] Application object and fonts ----

namespace {

// Windows' dialog and UI faces have no metric match on Linux; fontconfig would pick
// DejaVu Sans, which is wider. Liberation's faces share the metrics of Windows' core
// fonts.
void SubstituteFonts() {
  const char* sans[] = {"MS Shell Dlg", "MS Shell Dlg 2", "Tahoma",  "MS Sans Serif",
                        "Microsoft Sans Serif", "Segoe UI", "Arial", "System"};
  for (const char* face : sans) QFont::insertSubstitution(face, "Liberation Sans");
  QFont::insertSubstitution("Courier New", "Liberation Mono");
  QFont::insertSubstitution("Courier", "Liberation Mono");
  QFont::insertSubstitution("Times New Roman", "Liberation Serif");
}

}  // namespace

void EnsureApplication() {
  static bool started = false;
  if (started) return;
  started = true;
  if (QApplication::instance() == nullptr) {
    // Without a display Qt would abort; run offscreen instead, as the tests do.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The application object lives for the rest of the process: the program's own
    // static objects still call the port while they are destroyed.
    static int argc = 1;
    static char name[] = "keyshear";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    // Qt takes the user's locale for the C library too; with a decimal comma,
    // printf and strtod would write and read numbers in .x text files wrongly.
    std::setlocale(LC_NUMERIC, "C");
  }
  SubstituteFonts();
  QFont font("MS Shell Dlg");
  font.setPixelSize(11);  // 8 points at 96 dots per inch
  QApplication::setFont(font);
  QApplication::setQuitOnLastWindowClosed(false);
  RegisterBuiltInClasses();
  InstallInputFilter();
  InstallWindowBridge();
}

// ---- [SECTION] Widget map ----

namespace {
QHash<const QWidget*, HWND>& WidgetMap() {
  static auto* map = new QHash<const QWidget*, HWND>();
  return *map;
}
}  // namespace

void MapWidget(const QWidget* widget, HWND window) { WidgetMap().insert(widget, window); }

void UnmapWidget(const QWidget* widget) { WidgetMap().remove(widget); }

HWND WindowForWidget(const QWidget* widget) {
  auto& map = WidgetMap();
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    auto it = map.constFind(w);
    if (it != map.constEnd()) return IsWindow(it.value()) ? it.value() : nullptr;
    if (w->isWindow()) break;
  }
  return nullptr;
}

QWidget* WidgetForWindow(HWND handle) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return nullptr;
  return window->frame.data();
}

QWidget* TopLevelWidgetForWindow(HWND handle) {
  HWND root = RootOf(handle);
  Window* window = FromHandle(root);
  if (window == nullptr) return nullptr;
  // An owned window's root owner carries the dialog as Windows would.
  while (window->owner != nullptr && FromHandle(window->owner) != nullptr) {
    window = FromHandle(window->owner);
  }
  return window->frame.data();
}

// ---- [SECTION] Client widget ----

ClientWidget::ClientWidget(HWND window, QWidget* parent) : QWidget(parent), window_(window) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void ClientWidget::Present(const void* pixels, int width, int height, int stride_bytes) {
  if (native_surface_) {
    // A device that presents pixels follows one that drew into the native window
    // (a change from the OpenGL device to the software one): Qt paints again.
    native_surface_ = false;
    setAttribute(Qt::WA_PaintOnScreen, false);
    setAttribute(Qt::WA_NoSystemBackground, false);
  }
  // B, G, R, X bytes are exactly QImage's RGB32 words on a little-endian machine.
  QImage view(static_cast<const uchar*>(pixels), width, height, stride_bytes,
              QImage::Format_RGB32);
  if (frame_.size() != view.size()) {
    frame_ = view.copy();
  } else {
    for (int y = 0; y < height; ++y) {
      std::memcpy(frame_.scanLine(y), view.constScanLine(y), static_cast<size_t>(width) * 4);
    }
  }
  repaint();
}

void ClientWidget::UseNativeSurface() {
  if (native_surface_) return;
  native_surface_ = true;
  frame_ = QImage();
  setAttribute(Qt::WA_NativeWindow);
  setAttribute(Qt::WA_PaintOnScreen);
  setAttribute(Qt::WA_NoSystemBackground);
  winId();
}

QPaintEngine* ClientWidget::paintEngine() const {
  return native_surface_ ? nullptr : QWidget::paintEngine();
}

void ClientWidget::SetNativeRepaint(void (*repaint)(void* context), void* context) {
  repaint_ = repaint;
  repaint_context_ = context;
}

void ClientWidget::paintEvent(QPaintEvent* event) {
  if (native_surface_) {
    // Exposed while no frame comes (a menu closed over it, a modal dialog runs): the
    // device shows its last frame again.
    if (repaint_ != nullptr) repaint_(repaint_context_);
    return;
  }
  QPainter painter(this);
  if (!frame_.isNull()) {
    if (frame_.size() == size()) {
      painter.drawImage(0, 0, frame_);
    } else {
      painter.drawImage(rect(), frame_);
    }
    return;
  }
  QColor color = palette().color(QPalette::Window);
  if (Window* window = FromHandle(window_)) {
    if (window->window_class != nullptr) {
      auto brush = reinterpret_cast<ULONG_PTR>(window->window_class->background);
      // Stock brushes and COLOR_* + 1 values, as classes name them.
      if (brush == 0x1000 + WHITE_BRUSH || brush == COLOR_WINDOW + 1) color = Qt::white;
      if (brush == 0x1000 + BLACK_BRUSH) color = Qt::black;
      if (brush == 0x1000 + GRAY_BRUSH) color = QColor(128, 128, 128);
      if (brush == 0x1000 + LTGRAY_BRUSH) color = QColor(192, 192, 192);
      if (brush == 0x1000 + DKGRAY_BRUSH) color = QColor(64, 64, 64);
    }
  }
  painter.fillRect(event->rect(), color);
}

}  // namespace ks::win32

// Under the leak checker: fontconfig keeps a cache it never frees once Qt has asked it
// for fonts. That is the library's, not the program's, so the checker is told.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// The GDI bits the program uses: fonts from LOGFONTA descriptions, device contexts
// that answer GetDeviceCaps and text metrics, stock objects, icons and cursors.
//
// Index of this file
//   [SECTION] Handle tables
//   [SECTION] Fonts and dialog base units
//   [SECTION] Device contexts
//   [SECTION] Icons and cursors
#include <QApplication>
#include <QCursor>
#include <QFontInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QStyle>

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "port_state.h"

namespace ks::win32 {
namespace {

// ---- [SECTION] Handle tables ----

struct FontObject {
  // The description exactly as the caller gave it. MakeFont turns it into the QFont beside it,
  // which is what the measuring calls use.
  LOGFONTA description{};
  QFont font;
  // Marks the shared default font: DeleteObject reports success for it but leaves the entry, so
  // the handle cached in default_font stays valid.
  bool stock = false;
};

// A device context here is a small record with a handle. It has no drawing surface and exists to
// answer capability and text measuring calls.
struct DcObject {
  HWND window = nullptr;
  // Holds a font handle: GetDC starts it with the default font and SelectObject replaces it with
  // nothing but another known font. If that font is deleted meanwhile, FontFromHandle falls back
  // to the default one.
  HGDIOBJ selected = nullptr;
};

struct IconObject {
  QIcon icon;
  bool shared = false;  // loaded from a resource or standard: DestroyIcon leaves it
};

// Handles are integer keys into these maps. An unordered_map keeps its elements in place when it
// grows, so a pointer from IconFromHandle survives later insertions.
struct GdiTables {
  std::unordered_map<ULONG_PTR, FontObject> fonts;
  std::unordered_map<ULONG_PTR, DcObject> dcs;
  std::unordered_map<ULONG_PTR, IconObject> icons;
  // Makes repeated LoadIconA calls return the same handle. Entries stay for the life of the
  // process, which is why a shared icon must not leave the icons table.
  std::unordered_map<std::string, HICON> loaded_icons;  // module + name -> icon
  // Starts far above the stock values at kStockBase, so a table handle can't be mistaken for a
  // stock object.
  ULONG_PTR next_handle = 0x200010;
  HFONT default_font = nullptr;
};

// Allocated once and not deleted, so the Qt fonts and icons inside aren't destroyed during static
// destruction, when the application object may already be gone.
GdiTables& Gdi() {
  static auto* tables = new GdiTables();
  return *tables;
}

// One counter serves fonts, device contexts and icons: 0x200010, then 0x200014, and so on. A value
// found in one table is therefore absent from the others, and DeleteObject on a DC handle simply
// fails.
ULONG_PTR NextHandle() {
  ULONG_PTR handle = Gdi().next_handle;
  Gdi().next_handle += 4;
  return handle;
}

// Stock objects are fixed values outside every table.
constexpr ULONG_PTR kStockBase = 0x1000;

// Vertical logical DPI rounded to a whole number, or 96 when there is no screen. The application
// must exist before the screen can be asked for.
int ScreenDpi() {
  EnsureApplication();
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? static_cast<int>(std::lround(screen->logicalDotsPerInchY())) : 96;
}

// Starts from the application font, so an empty face name, a zero height or a zero weight leaves
// that property as the application has it.
QFont MakeFont(const LOGFONTA& description) {
  QFont font(QApplication::font());
  // The face name may fill its array without a terminating zero, so the scan is bounded by the
  // array's size.
  std::string face(description.lfFaceName,
                   strnlen(description.lfFaceName, sizeof(description.lfFaceName)));
  if (!face.empty()) font.setFamily(QString::fromUtf8(face.c_str()));
  LONG height = description.lfHeight;
  // The sign picks the meaning: -11 gives 11 pixels directly, while a cell height of 20 gives 20 *
  // 0.85 = 17. Zero keeps the application font's size.
  if (height < 0) {
    font.setPixelSize(static_cast<int>(-height));  // character height: Qt's pixel size
  } else if (height > 0) {
    // Cell height includes the internal leading, about a sixth of it.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(height * 0.85))));
  }
  if (description.lfWeight != 0) {
    // Weights are grouped from the top down: 650 becomes DemiBold, 300 and below Light, and what
    // lies between 300 and 500, such as 400, Normal.
    font.setWeight(description.lfWeight >= 700   ? QFont::Bold
                   : description.lfWeight >= 600 ? QFont::DemiBold
                   : description.lfWeight >= 500 ? QFont::Medium
                   : description.lfWeight <= 300 ? QFont::Light
                                                 : QFont::Normal);
  }
  font.setItalic(description.lfItalic != 0);
  font.setUnderline(description.lfUnderline != 0);
  font.setStrikeOut(description.lfStrikeOut != 0);
  // The low two bits hold the pitch and the rest the family, so the family must be masked off
  // before comparing.
  if ((description.lfPitchAndFamily & 0x3) == FIXED_PITCH) {
    font.setFixedPitch(true);
    // The hint steers Qt to a monospaced substitute when the named face isn't installed.
    font.setStyleHint(QFont::Monospace);
  }
  return font;
}

}  // namespace

// ---- [SECTION] Fonts and dialog base units ----

bool IsFontHandle(HFONT font) {
  return Gdi().fonts.count(reinterpret_cast<ULONG_PTR>(font)) != 0;
}

// Creates the default font on the first call and returns the same handle afterwards. Its size
// follows the screen DPI at that first call.
HFONT DefaultGuiFont() {
  GdiTables& gdi = Gdi();
  if (gdi.default_font == nullptr) {
    LOGFONTA description{};
    // Eight points in pixels: at 96 DPI, 8 * 96 / 72 is 10.67, which MulDiv rounds to 11. The
    // minus sign asks for character height, so MakeFont uses 11 as the pixel size.
    description.lfHeight = -MulDiv(8, ScreenDpi(), 72);
    description.lfCharSet = DEFAULT_CHARSET;
    std::strcpy(description.lfFaceName, "MS Shell Dlg");
    auto handle = reinterpret_cast<HFONT>(NextHandle());
    gdi.fonts[reinterpret_cast<ULONG_PTR>(handle)] = FontObject{description, MakeFont(description), true};
    gdi.default_font = handle;
  }
  return gdi.default_font;
}

// Resolves a handle to a QFont and doesn't fail: a null, unknown or deleted handle gives the
// default GUI font.
QFont FontFromHandle(HFONT font) {
  auto& fonts = Gdi().fonts;
  auto it = fonts.find(reinterpret_cast<ULONG_PTR>(font));
  // DefaultGuiFont may insert into this same map and invalidate iterators, so the search is done
  // afresh with its result.
  if (it == fonts.end()) it = fonts.find(reinterpret_cast<ULONG_PTR>(DefaultGuiFont()));
  return it->second.font;
}

SIZE DialogBaseUnits(HFONT font) {
  // Windows' measure: the average width of the 52 letters, rounded, and the height
  // of a line (ascent plus descent).
  QFontMetrics metrics(FontFromHandle(font));
  int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Integer rounding of letters / 52. A total advance of 338 pixels gives 338 / 26 = 13, then (13
  // + 1) / 2 = 7, the rounded value of 6.5.
  LONG width = (letters / 26 + 1) / 2;
  LONG height = metrics.ascent() + metrics.descent();
  // Both units are kept at 1 or more, even for a font that reports no size.
  return SIZE{std::max<LONG>(1, width), std::max<LONG>(1, height)};
}

// ---- [SECTION] Icons and cursors ----

QIcon* IconFromHandle(HICON icon) {
  // The pointer refers into the table, so it must not be kept after the icon's entry is erased.
  // Null means the handle is unknown.
  auto& icons = Gdi().icons;
  auto it = icons.find(reinterpret_cast<ULONG_PTR>(icon));
  return it == icons.end() ? nullptr : &it->second.icon;
}

// Puts the class icon on a top-level frame, preferring the large icon over the small one. With
// neither set, the lookup finds nothing and the frame keeps the icon it has.
void ApplyClassIcon(Window& window) {
  if (window.IsChild() || window.frame == nullptr || window.window_class == nullptr) return;
  HICON handle = window.window_class->icon != nullptr ? window.window_class->icon
                                                      : window.window_class->small_icon;
  if (QIcon* icon = IconFromHandle(handle)) window.frame->setWindowIcon(*icon);
}

// The low 16 bits of a cursor handle are its standard identifier, because LoadCursorA returns the
// identifier itself. A null or unlisted value becomes the arrow.
QCursor CursorFromHandle(HCURSOR cursor) {
  auto value = reinterpret_cast<ULONG_PTR>(cursor);
  switch (value & 0xFFFF) {
    case 32513: return QCursor(Qt::IBeamCursor);
    case 32514: return QCursor(Qt::WaitCursor);
    case 32515: return QCursor(Qt::CrossCursor);
    case 32646: return QCursor(Qt::SizeAllCursor);
    case 32649: return QCursor(Qt::PointingHandCursor);
    default: return QCursor(Qt::ArrowCursor);
  }
}

}  // namespace ks::win32

using namespace ks::win32;

HFONT CreateFontIndirectA(const LOGFONTA* description) {
  if (description == nullptr) return nullptr;
  // MakeFont reads the application font, so the application has to exist first.
  EnsureApplication();
  auto handle = NextHandle();
  Gdi().fonts[handle] = FontObject{*description, MakeFont(*description), false};
  return reinterpret_cast<HFONT>(handle);
}

HGDIOBJ GetStockObject(int object) {
  EnsureApplication();
  // These three share the one font that has a table entry, so the result can be selected into a DC
  // and measured.
  if (object == DEFAULT_GUI_FONT || object == SYSTEM_FONT || object == ANSI_VAR_FONT) {
    return DefaultGuiFont();
  }
  // The remaining objects are plain numbers: object 5 is 0x1005. The limit of 19 must match the
  // range of 20 values that DeleteObject recognises.
  if (object < 0 || object > 19) return nullptr;
  return reinterpret_cast<HGDIOBJ>(kStockBase + static_cast<ULONG_PTR>(object));
}

BOOL DeleteObject(HGDIOBJ object) {
  auto key = reinterpret_cast<ULONG_PTR>(object);
  // Stock values own nothing, so deleting one succeeds without touching a table.
  if (key >= kStockBase && key < kStockBase + 20) return TRUE;
  auto& fonts = Gdi().fonts;
  auto it = fonts.find(key);
  if (it == fonts.end()) return FALSE;
  if (it->second.stock) return TRUE;
  fonts.erase(it);
  return TRUE;
}

// ---- [SECTION] Device contexts ----

HDC GetDC(HWND window) {
  EnsureApplication();
  // A null window is accepted and gives a DC tied to no window. A handle that isn't a window gives
  // null.
  if (window != nullptr && !IsWindow(window)) return nullptr;
  auto handle = NextHandle();
  Gdi().dcs[handle] = DcObject{window, DefaultGuiFont()};
  return reinterpret_cast<HDC>(handle);
}

// The DC handle alone decides the result, and the window isn't compared. A second release of the
// same DC finds no entry and returns 0.
int ReleaseDC(HWND window, HDC dc) {
  return Gdi().dcs.erase(reinterpret_cast<ULONG_PTR>(dc)) != 0 ? 1 : 0;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  auto& dcs = Gdi().dcs;
  auto it = dcs.find(reinterpret_cast<ULONG_PTR>(dc));
  if (it == dcs.end()) return nullptr;
  HGDIOBJ old = it->second.selected;
  // An object that isn't a font leaves the selection as it is, but the call still returns the
  // current font. Code that saves the old object and selects it back therefore ends with the right
  // font.
  if (IsFontHandle(static_cast<HFONT>(object))) it->second.selected = object;
  return old;
}

int GetDeviceCaps(HDC dc, int index) {
  // An unknown or released DC answers 0 to every index.
  if (Gdi().dcs.count(reinterpret_cast<ULONG_PTR>(dc)) == 0) return 0;
  QScreen* screen = QGuiApplication::primaryScreen();
  switch (index) {
    case LOGPIXELSX:
    // Both axes report the same vertical DPI, so layout computed from either one agrees.
    case LOGPIXELSY: return ScreenDpi();
    case HORZRES: return screen != nullptr ? screen->geometry().width() : 800;
    case VERTRES: return screen != nullptr ? screen->geometry().height() : 600;
    case BITSPIXEL: return screen != nullptr ? screen->depth() : 32;
    default: return 0;
  }
}

BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* out) {
  auto& dcs = Gdi().dcs;
  auto it = dcs.find(reinterpret_cast<ULONG_PTR>(dc));
  if (it == dcs.end() || out == nullptr) return FALSE;
  QFont font = FontFromHandle(static_cast<HFONT>(it->second.selected));
  QFontMetrics metrics(font);
  // Cleared first, so the fields not filled in below read as zero.
  std::memset(out, 0, sizeof(*out));
  out->tmAscent = metrics.ascent();
  out->tmDescent = metrics.descent();
  out->tmHeight = out->tmAscent + out->tmDescent;
  // The part of the line height beyond the font's pixel size: ascent 15 plus descent 4 with a 16
  // pixel font leaves 3. It is held at zero for fonts whose line is smaller than that.
  out->tmInternalLeading = std::max(0, out->tmHeight - QFontInfo(font).pixelSize());
  out->tmExternalLeading = std::max(0, metrics.leading());
  out->tmAveCharWidth = metrics.averageCharWidth();
  out->tmMaxCharWidth = metrics.maxWidth();
  out->tmWeight = font.bold() ? FW_BOLD : FW_NORMAL;
  out->tmItalic = font.italic() ? 1 : 0;
  out->tmFirstChar = 0x20;
  out->tmLastChar = 0xFF;
  out->tmDefaultChar = '?';
  out->tmBreakChar = ' ';
  out->tmPitchAndFamily = QFontInfo(font).fixedPitch() ? 0 : 1;  // TMPF_FIXED_PITCH means variable
  out->tmCharSet = DEFAULT_CHARSET;
  return TRUE;
}

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, SIZE* size) {
  auto& dcs = Gdi().dcs;
  auto it = dcs.find(reinterpret_cast<ULONG_PTR>(dc));
  if (it == dcs.end() || size == nullptr || text == nullptr || length < 0) return FALSE;
  QFontMetrics metrics(FontFromHandle(static_cast<HFONT>(it->second.selected)));
  // The length counts bytes, not characters, and the text needs no terminator. UTF-8 decoding
  // comes before measuring, so a two-byte letter is measured as one glyph.
  QString value = QString::fromUtf8(text, length);
  size->cx = metrics.horizontalAdvance(value);
  // The height is that of a whole line whatever the text, so an empty string still has a height.
  size->cy = metrics.ascent() + metrics.descent();
  return TRUE;
}

LONG GetDialogBaseUnits() {
  EnsureApplication();
  SIZE units = DialogBaseUnits(DefaultGuiFont());
  // Width goes in the low word and height in the high word: 6 by 13 packs as 0x000D0006.
  return static_cast<LONG>(MAKELONG(static_cast<WORD>(units.cx), static_cast<WORD>(units.cy)));
}

// ---- Icons and cursors (calls) ----

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
  EnsureApplication();
  if (name == nullptr) return nullptr;
  GdiTables& gdi = Gdi();
  // A null module is the executable's own, as in the resource lookups.
  HINSTANCE module = instance != nullptr ? instance : ExecutableModule();
  bool standard = instance == nullptr && IS_INTRESOURCE(name) &&
                  reinterpret_cast<ULONG_PTR>(name) >= 32512 &&
                  reinterpret_cast<ULONG_PTR>(name) <= 32516;
  // The prefix keeps the standard icons apart from a module's own icon with the same number, as in
  // "standard:#32513". The "#" marks a numeric name.
  std::string key = (standard ? std::string("standard") : std::to_string(reinterpret_cast<ULONG_PTR>(module))) + ":" +
                    (IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name))
                                          : std::string(name));
  if (auto it = gdi.loaded_icons.find(key); it != gdi.loaded_icons.end()) return it->second;
  QIcon icon;
  if (standard) {
    // The standard icons.
    QStyle* style = QApplication::style();
    switch (reinterpret_cast<ULONG_PTR>(name)) {
      case 32512: icon = style->standardIcon(QStyle::SP_DesktopIcon); break;
      case 32513: icon = style->standardIcon(QStyle::SP_MessageBoxCritical); break;
      case 32514: icon = style->standardIcon(QStyle::SP_MessageBoxQuestion); break;
      case 32515: icon = style->standardIcon(QStyle::SP_MessageBoxWarning); break;
      case 32516: icon = style->standardIcon(QStyle::SP_MessageBoxInformation); break;
      default: break;
    }
  }
  // Reached for a module's own icon, and also for a standard one that the current style doesn't
  // supply.
  if (icon.isNull()) {
    const IconResource* resource = FindIconResource(instance, name);
    if (resource == nullptr) return nullptr;
    QImage image;
    auto bytes = reinterpret_cast<const uchar*>(resource->data.data());
    // A missing or undecodable resource returns before anything is recorded, so a later call tries
    // again.
    if (!image.loadFromData(bytes, static_cast<int>(resource->data.size()))) return nullptr;
    icon = QIcon(QPixmap::fromImage(image));
  }
  auto handle = NextHandle();
  // Marked shared because loaded_icons will hand out this same handle again.
  gdi.icons[handle] = IconObject{icon, true};
  gdi.loaded_icons[key] = reinterpret_cast<HICON>(handle);
  return reinterpret_cast<HICON>(handle);
}

BOOL DestroyIcon(HICON icon) {
  auto& icons = Gdi().icons;
  auto it = icons.find(reinterpret_cast<ULONG_PTR>(icon));
  if (it == icons.end()) return FALSE;
  // Destroying a shared icon succeeds but keeps the entry, since the cache and other callers still
  // hold the handle.
  if (!it->second.shared) icons.erase(it);
  return TRUE;
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  // Names given as strings aren't supported and give null. A numeric cursor needs no table entry,
  // so there is nothing to free.
  if (name == nullptr || !IS_INTRESOURCE(name)) return nullptr;
  // Standard cursors are their identifiers; CursorFromHandle maps them to Qt shapes.
  return reinterpret_cast<HCURSOR>(reinterpret_cast<ULONG_PTR>(name));
}

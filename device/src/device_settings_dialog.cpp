// The "Direct3D Settings" dialog: the cascade of lists over the catalog.
//
// Every handler writes into settings.Current(), the half chosen by the Windowed /
// Fullscreen buttons; the other half keeps its values, so switching back restores
// it. Selections made by the handlers are followed by a posted (not sent)
// CBN_SELCHANGE, so each step of the cascade runs as its own message and reads the
// lists as they are when it arrives.
#include "device_settings_dialog.h"

#include <cstdio>

#include "resource.h"

namespace {

// Formatted entry texts fit in this many characters, terminator included.
constexpr int kTextSize = 50;
// Entries whose text would not fit the comparison buffer are never equal to a
// text of ours.
constexpr LRESULT kLongestComparedText = 255;

// Packs both sizes into one item value, height in the upper 16 bits and width in the lower 16. For
// 1920 x 1080 that is 0x0438 << 16 | 0x0780 = 0x04380780. A size above 65535 would lose its upper
// bits. OnResolutionChanged takes the value apart again, so the two must change together.
ULONG_PTR ResolutionData(UINT width, UINT height) {
  return (static_cast<ULONG_PTR>(height & 0xFFFF) << 16) | (width & 0xFFFF);
}

// The text is also the key by which ComboHasText finds duplicates, so equal sizes must give equal
// texts. Two ints of at most eleven characters and the " x " between them stay well below
// kTextSize.
void FormatResolution(char (&text)[kTextSize], UINT width, UINT height) {
  std::snprintf(text, kTextSize, "%d x %d", static_cast<int>(width), static_cast<int>(height));
  text[kTextSize - 1] = '\0';
}

void FormatRate(char (&text)[kTextSize], UINT rate) {
  std::snprintf(text, kTextSize, "%d Hz", static_cast<int>(rate));
  text[kTextSize - 1] = '\0';
}

}  // namespace

DeviceSettingsDialog::DeviceSettingsDialog() = default;

DeviceSettingsDialog::~DeviceSettingsDialog() = default;

// Works on a copy in settings, so the caller's record is not written, and the edits stay in this
// object whichever button closes the dialog. The catalog is kept by pointer and its records serve
// as item data, so it must stay alive and unchanged until this call returns. The result is IDOK or
// IDCANCEL from OnCommand, or the value DialogBoxParamA gives when the dialog cannot be created.
int DeviceSettingsDialog::Show(DeviceEnumerator& catalog, const DeviceSettings* current,
                               HWND owner) {
  enumerator = &catalog;
  if (current != nullptr) {
    settings = *current;
  } else {
    // Without a starting record the dialog opens windowed on adapter 0, in that adapter's current
    // desktop mode. If the catalog has no Direct3D object, the display mode keeps its default
    // values.
    settings = DeviceSettings{};
    settings.windowed = true;
    settings.windowedSettings.adapterOrdinal = 0;
    if (catalog.Direct3D() != nullptr) {
      catalog.Direct3D()->GetAdapterDisplayMode(0, &settings.windowedSettings.displayMode);
    }
  }
  // The call blocks until EndDialog. The null module makes Windows look for the dialog template in
  // the executable itself, and the last argument comes back as the lparam of WM_INITDIALOG.
  const INT_PTR result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_DIRECT3D_SETTINGS), owner,
                                         &DeviceSettingsDialog::DialogProc,
                                         reinterpret_cast<LPARAM>(this));
  dialogWindow = nullptr;  // the window is gone with the dialog
  return static_cast<int>(result);
}

INT_PTR CALLBACK DeviceSettingsDialog::DialogProc(HWND window, UINT message, WPARAM wparam,
                                                  LPARAM lparam) {
  // The object travels in the window's pointer-sized user data.
  if (message == WM_INITDIALOG) SetWindowLongPtrA(window, GWLP_USERDATA, lparam);
  // Windows sends some messages, WM_SETFONT for one, before WM_INITDIALOG. The user data is still
  // 0 then, and FALSE leaves those messages to the default handling.
  auto* dialog = reinterpret_cast<DeviceSettingsDialog*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (dialog == nullptr) return FALSE;
  return dialog->HandleMessage(window, message, wparam, lparam);
}

// TRUE for WM_INITDIALOG lets Windows give the focus to the default control. A WM_COMMAND counts
// as handled even when OnCommand has no case for it.
INT_PTR DeviceSettingsDialog::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog(window);
      return TRUE;
    case WM_COMMAND:
      OnCommand(LOWORD(wparam), HIWORD(wparam));
      return TRUE;
    default:
      return FALSE;
  }
}

// Starts the cascade by filling only the adapter list. The selection made here posts a change
// message, and its handler fills the next list, and so on down. The window handle has to be stored
// first, because the combo helpers find their controls through it.
void DeviceSettingsDialog::OnInitDialog(HWND window) {
  dialogWindow = window;
  for (const auto& adapter : enumerator->Adapters()) {
    // The item data is the address of a record the catalog owns. SelectedAdapter casts it back, so
    // the list holds no copies and frees nothing.
    AddComboItem(IDC_ADAPTER_COMBO, adapter->identifier.Description,
                 reinterpret_cast<ULONG_PTR>(adapter.get()));
    if (adapter->adapterOrdinal == settings.Current().adapterOrdinal) {
      SelectComboData(IDC_ADAPTER_COMBO, reinterpret_cast<ULONG_PTR>(adapter.get()));
    }
  }
  SelectFirstIfNone(IDC_ADAPTER_COMBO);
}

// Combo boxes also report focus changes, opening and closing, so their handlers run for
// CBN_SELCHANGE alone. The radio buttons and the two closing buttons act on whatever notification
// comes with their id.
void DeviceSettingsDialog::OnCommand(int id, int notification) {
  const bool changed = notification == CBN_SELCHANGE;
  switch (id) {
    case IDOK:
      EndDialog(dialogWindow, IDOK);
      break;
    case IDCANCEL:
      EndDialog(dialogWindow, IDCANCEL);
      break;
    case IDC_ADAPTER_COMBO:
      if (changed) OnAdapterChanged();
      break;
    case IDC_DEVICE_COMBO:
      if (changed) OnDeviceChanged();
      break;
    case IDC_ADAPTERFORMAT_COMBO:
      if (changed) OnAdapterFormatChanged();
      break;
    case IDC_RESOLUTION_COMBO:
      if (changed) OnResolutionChanged();
      break;
    case IDC_REFRESHRATE_COMBO:
      if (changed) OnRefreshRateChanged();
      break;
    case IDC_WINDOWED_RADIO:
    case IDC_FULLSCREEN_RADIO:
      OnWindowedChanged();
      break;
    case IDC_BACKBUFFERFORMAT_COMBO:
      if (changed) OnBackBufferFormatChanged();
      break;
    case IDC_DEPTHSTENCILBUFFERFORMAT_COMBO:
      if (changed) OnDepthStencilChanged();
      break;
    case IDC_MULTISAMPLE_COMBO:
      if (changed) OnMultisampleTypeChanged();
      break;
    case IDC_MULTISAMPLE_QUALITY_COMBO:
      if (changed) OnMultisampleQualityChanged();
      break;
    case IDC_VERTEXPROCESSING_COMBO:
      if (changed) OnVertexProcessingChanged();
      break;
    case IDC_PRESENTINTERVAL_COMBO:
      if (changed) OnPresentIntervalChanged();
      break;
    default:
      break;
  }
}

// ---- Handlers ----

void DeviceSettingsDialog::OnAdapterChanged() {
  const AdapterRecord* adapter = SelectedAdapter();
  if (adapter == nullptr) return;
  ModeSettings& s = settings.Current();
  s.adapterOrdinal = adapter->adapterOrdinal;
  // The windowed half mirrors the desktop, so its mode is read again for the newly chosen adapter.
  // The fullscreen half keeps the mode it had, and the later steps look for it in the new
  // adapter's lists.
  if (settings.windowed && enumerator->Direct3D() != nullptr) {
    enumerator->Direct3D()->GetAdapterDisplayMode(adapter->adapterOrdinal, &s.displayMode);
  }
  EmptyCombo(IDC_DEVICE_COMBO);
  for (const auto& record : adapter->deviceTypes) {
    AddComboItem(IDC_DEVICE_COMBO, DeviceTypeName(record->deviceType),
                 reinterpret_cast<ULONG_PTR>(record.get()));
    // Keeps the device type across a change of adapter when the new adapter offers it too;
    // otherwise SelectFirstIfNone below takes the first entry.
    if (record->deviceType == s.deviceType) {
      SelectComboData(IDC_DEVICE_COMBO, reinterpret_cast<ULONG_PTR>(record.get()));
    }
  }
  SelectFirstIfNone(IDC_DEVICE_COMBO);
}

void DeviceSettingsDialog::OnDeviceChanged() {
  const DeviceTypeRecord* device = SelectedDevice();
  if (device == nullptr) return;
  settings.Current().deviceType = device->deviceType;

  bool windowedAvailable = false;
  bool fullscreenAvailable = false;
  // One configuration of a kind is enough to offer that kind. A device with three fullscreen
  // configurations and no windowed one leaves only the fullscreen button enabled.
  for (const auto& configuration : device->configurations) {
    if (configuration->windowed) {
      windowedAvailable = true;
    } else {
      fullscreenAvailable = true;
    }
  }
  EnableControl(IDC_WINDOWED_RADIO, windowedAvailable);
  EnableControl(IDC_FULLSCREEN_RADIO, fullscreenAvailable);
  // Without a windowed configuration the fullscreen button is selected even when
  // it is disabled too.
  CheckRadioButton(dialogWindow, IDC_WINDOWED_RADIO, IDC_FULLSCREEN_RADIO,
                   settings.windowed && windowedAvailable ? IDC_WINDOWED_RADIO
                                                          : IDC_FULLSCREEN_RADIO);
  // Called directly because CheckRadioButton sets the marks without sending a click notification,
  // so no message would carry the cascade on.
  OnWindowedChanged();
}

// Takes the mode from the radio buttons, not from settings.windowed, which is updated here.
// Adapter and device type are copied into the chosen half because the earlier handlers may have
// written them into the other one. The format, resolution and rate lists are then rebuilt for that
// half.
void DeviceSettingsDialog::OnWindowedChanged() {
  const AdapterRecord* adapter = SelectedAdapter();
  const DeviceTypeRecord* device = SelectedDevice();
  if (adapter == nullptr || device == nullptr) return;
  char text[kTextSize];

  if (IsDlgButtonChecked(dialogWindow, IDC_WINDOWED_RADIO) == BST_CHECKED) {
    settings.windowed = true;
    ModeSettings& w = settings.windowedSettings;
    w.adapterOrdinal = adapter->adapterOrdinal;
    w.deviceType = device->deviceType;

    // A window runs in the desktop's mode: one entry each, not to be changed here.
    EmptyCombo(IDC_ADAPTERFORMAT_COMBO);
    AddComboItem(IDC_ADAPTERFORMAT_COMBO, FormatName(w.displayMode.Format), w.displayMode.Format);
    // Selecting the single entry still posts a change, also for a box that is about to be
    // disabled. OnAdapterFormatChanged depends on that message to fill the back buffer list. The
    // messages for resolution and rate end at once in their handlers while the mode is windowed.
    SelectComboIndex(IDC_ADAPTERFORMAT_COMBO, 0);
    EnableControl(IDC_ADAPTERFORMAT_COMBO, false);

    EmptyCombo(IDC_RESOLUTION_COMBO);
    FormatResolution(text, w.displayMode.Width, w.displayMode.Height);
    AddComboItem(IDC_RESOLUTION_COMBO, text,
                 ResolutionData(w.displayMode.Width, w.displayMode.Height));
    SelectComboIndex(IDC_RESOLUTION_COMBO, 0);
    EnableControl(IDC_RESOLUTION_COMBO, false);

    EmptyCombo(IDC_REFRESHRATE_COMBO);
    FormatRate(text, w.displayMode.RefreshRate);
    AddComboItem(IDC_REFRESHRATE_COMBO, text, w.displayMode.RefreshRate);
    SelectComboIndex(IDC_REFRESHRATE_COMBO, 0);
    EnableControl(IDC_REFRESHRATE_COMBO, false);
  } else {
    settings.windowed = false;
    ModeSettings& f = settings.fullscreenSettings;
    f.adapterOrdinal = adapter->adapterOrdinal;
    f.deviceType = device->deviceType;

    EmptyCombo(IDC_ADAPTERFORMAT_COMBO);
    for (const auto& configuration : device->configurations) {
      const D3DFORMAT format = configuration->adapterFormat;
      // Several configurations can share an adapter format and differ only in the back buffer, so
      // a name already in the list is skipped.
      if (ComboHasText(IDC_ADAPTERFORMAT_COMBO, FormatName(format))) continue;
      AddComboItem(IDC_ADAPTERFORMAT_COMBO, FormatName(format), format);
      // The entry is looked up by its data rather than by a counted index, so the choice stays
      // right in a box that sorts its entries.
      if (format == f.displayMode.Format) SelectComboData(IDC_ADAPTERFORMAT_COMBO, format);
    }
    SelectFirstIfNone(IDC_ADAPTERFORMAT_COMBO);
    EnableControl(IDC_ADAPTERFORMAT_COMBO, true);
    EnableControl(IDC_RESOLUTION_COMBO, true);
    EnableControl(IDC_REFRESHRATE_COMBO, true);
  }
}

void DeviceSettingsDialog::OnAdapterFormatChanged() {
  // Only fullscreen has resolutions to choose from. In a window the lists above already hold the
  // desktop's single entries, and the handler goes straight on to the back buffers.
  if (!settings.windowed) {
    const AdapterRecord* adapter = SelectedAdapter();
    if (adapter == nullptr) return;
    ModeSettings& f = settings.fullscreenSettings;
    const auto format = static_cast<D3DFORMAT>(SelectedComboData(IDC_ADAPTERFORMAT_COMBO));
    f.displayMode.Format = format;

    EmptyCombo(IDC_RESOLUTION_COMBO);
    char text[kTextSize];
    for (const D3DDISPLAYMODE& mode : adapter->displayModes) {
      if (mode.Format != format) continue;
      FormatResolution(text, mode.Width, mode.Height);
      // The adapter lists a mode once for each refresh rate. 1920 x 1080 at 60 Hz and at 75 Hz
      // give the same text here and so one entry; OnResolutionChanged separates the rates.
      if (ComboHasText(IDC_RESOLUTION_COMBO, text)) continue;
      const ULONG_PTR data = ResolutionData(mode.Width, mode.Height);
      AddComboItem(IDC_RESOLUTION_COMBO, text, data);
      if (mode.Width == f.displayMode.Width && mode.Height == f.displayMode.Height) {
        SelectComboData(IDC_RESOLUTION_COMBO, data);
      }
    }
    SelectFirstIfNone(IDC_RESOLUTION_COMBO);
  }

  const DeviceTypeRecord* device = SelectedDevice();
  if (device == nullptr) return;
  // By now displayMode.Format is current for either half: the desktop's format in a window, or the
  // one stored a few lines up in fullscreen. The filter below relies on that.
  const ModeSettings& s = settings.Current();
  EmptyCombo(IDC_BACKBUFFERFORMAT_COMBO);
  for (const auto& configuration : device->configurations) {
    // A back buffer format is offered only if a configuration pairs it with this window mode and
    // this adapter format, so that FindConfiguration can later succeed for the chosen three
    // values.
    if (configuration->windowed != settings.windowed ||
        configuration->adapterFormat != s.displayMode.Format) {
      continue;
    }
    const D3DFORMAT format = configuration->backBufferFormat;
    if (ComboHasText(IDC_BACKBUFFERFORMAT_COMBO, FormatName(format))) continue;
    AddComboItem(IDC_BACKBUFFERFORMAT_COMBO, FormatName(format), format);
    if (format == s.backBufferFormat) SelectComboData(IDC_BACKBUFFERFORMAT_COMBO, format);
  }
  SelectFirstIfNone(IDC_BACKBUFFERFORMAT_COMBO);
}

void DeviceSettingsDialog::OnResolutionChanged() {
  if (settings.windowed) return;
  const AdapterRecord* adapter = SelectedAdapter();
  if (adapter == nullptr) return;
  ModeSettings& f = settings.fullscreenSettings;
  const ULONG_PTR data = SelectedComboData(IDC_RESOLUTION_COMBO);
  // Undoes ResolutionData: 0x04380780 gives 0x0780 = 1920 for the width and 0x0438 = 1080 for the
  // height. With nothing selected the data is 0 and both sizes become 0, which leaves the filter
  // below looking for a mode of that size.
  f.displayMode.Width = static_cast<UINT>(data & 0xFFFF);
  f.displayMode.Height = static_cast<UINT>((data >> 16) & 0xFFFF);
  const auto format = static_cast<D3DFORMAT>(SelectedComboData(IDC_ADAPTERFORMAT_COMBO));

  EmptyCombo(IDC_REFRESHRATE_COMBO);
  char text[kTextSize];
  for (const D3DDISPLAYMODE& mode : adapter->displayModes) {
    // Format and size must both match, since the rates an adapter supports can differ from one
    // format or size to another.
    if (mode.Format != format || mode.Width != f.displayMode.Width ||
        mode.Height != f.displayMode.Height) {
      continue;
    }
    FormatRate(text, mode.RefreshRate);
    if (ComboHasText(IDC_REFRESHRATE_COMBO, text)) continue;
    AddComboItem(IDC_REFRESHRATE_COMBO, text, mode.RefreshRate);
    // A rate chosen earlier survives a change of resolution if the new size supports it. With 75
    // Hz stored and only 60 Hz listed, the selection falls to the first entry and the posted
    // change then stores 60.
    if (mode.RefreshRate == f.displayMode.RefreshRate) {
      SelectComboData(IDC_REFRESHRATE_COMBO, mode.RefreshRate);
    }
  }
  SelectFirstIfNone(IDC_REFRESHRATE_COMBO);
}

void DeviceSettingsDialog::OnRefreshRateChanged() {
  // The windowed rate is the desktop's and was filled in with the display mode, so it is not
  // written back from the list.
  if (settings.windowed) return;
  settings.fullscreenSettings.displayMode.RefreshRate =
      static_cast<UINT>(SelectedComboData(IDC_REFRESHRATE_COMBO));
}

void DeviceSettingsDialog::OnBackBufferFormatChanged() {
  const DeviceTypeRecord* device = SelectedDevice();
  if (device == nullptr) return;
  // Window mode, adapter format and back buffer format together pick the configuration. Both
  // formats are read from the lists as they stand, and if no configuration matches, the four lists
  // below and the stored settings stay as they are.
  const auto adapterFormat = static_cast<D3DFORMAT>(SelectedComboData(IDC_ADAPTERFORMAT_COMBO));
  const auto backBufferFormat =
      static_cast<D3DFORMAT>(SelectedComboData(IDC_BACKBUFFERFORMAT_COMBO));
  const DeviceConfiguration* configuration =
      FindConfiguration(*device, settings.windowed, adapterFormat, backBufferFormat);
  if (configuration == nullptr) return;

  ModeSettings& s = settings.Current();
  s.backBufferFormat = backBufferFormat;

  // Lists every value under its name, the value as the item's data, and selects the
  // one the settings hold (the first when it is not listed).
  const auto list = [this](int id, const auto& values, auto nameOf, auto current) {
    EmptyCombo(id);
    for (const auto value : values) {
      AddComboItem(id, nameOf(value), value);
      if (value == current) SelectComboData(id, value);
    }
    SelectFirstIfNone(id);
  };
  // These four lists depend on the configuration alone, not on each other. The selection in the
  // multisample list posts a change, and its handler goes one step further by filling the quality
  // list.
  list(IDC_DEPTHSTENCILBUFFERFORMAT_COMBO, configuration->depthStencilFormats, FormatName,
       s.depthStencilFormat);
  list(IDC_MULTISAMPLE_COMBO, configuration->multisampleTypes, MultisampleTypeName,
       s.multisampleType);
  list(IDC_VERTEXPROCESSING_COMBO, configuration->vertexProcessingTypes, VertexProcessingName,
       s.vertexProcessing);
  list(IDC_PRESENTINTERVAL_COMBO, configuration->presentIntervals, PresentIntervalName,
       s.presentInterval);
}

void DeviceSettingsDialog::OnMultisampleTypeChanged() {
  ModeSettings& s = settings.Current();
  // Stored before the lookups, so the choice is kept even if no configuration is found. The
  // quality loop below compares against this stored value.
  s.multisampleType = static_cast<D3DMULTISAMPLE_TYPE>(SelectedComboData(IDC_MULTISAMPLE_COMBO));
  const DeviceTypeRecord* device = SelectedDevice();
  if (device == nullptr) return;
  const DeviceConfiguration* configuration =
      FindConfiguration(*device, settings.windowed, s.displayMode.Format, s.backBufferFormat);
  if (configuration == nullptr) return;

  DWORD count = 0;
  // multisampleTypes and multisampleQualities run in parallel: entry i of one belongs to entry i
  // of the other, so both must keep the same length and order. A type that is not found leaves the
  // count at 0 and the quality list empty.
  for (size_t i = 0; i < configuration->multisampleTypes.size(); ++i) {
    if (configuration->multisampleTypes[i] == s.multisampleType) {
      count = configuration->multisampleQualities[i];
      break;
    }
  }
  EmptyCombo(IDC_MULTISAMPLE_QUALITY_COMBO);
  char text[kTextSize];
  // The count is a number of levels, so the valid qualities run from 0 to count - 1. A count of 3
  // lists "0", "1" and "2".
  for (DWORD quality = 0; quality < count; ++quality) {
    std::snprintf(text, kTextSize, "%d", static_cast<int>(quality));
    text[kTextSize - 1] = '\0';
    AddComboItem(IDC_MULTISAMPLE_QUALITY_COMBO, text, quality);
    if (quality == s.multisampleQuality) SelectComboData(IDC_MULTISAMPLE_QUALITY_COMBO, quality);
  }
  // Quality 0 has item data 0 and so looks unselected here. It is then selected a second time,
  // which changes nothing because it is the first entry.
  SelectFirstIfNone(IDC_MULTISAMPLE_QUALITY_COMBO);
}

void DeviceSettingsDialog::OnDepthStencilChanged() {
  // The cascade ends here, as it does for quality, vertex processing and present interval: the
  // value is stored and no other list depends on it. An empty list would store 0.
  settings.Current().depthStencilFormat =
      static_cast<D3DFORMAT>(SelectedComboData(IDC_DEPTHSTENCILBUFFERFORMAT_COMBO));
}

void DeviceSettingsDialog::OnMultisampleQualityChanged() {
  settings.Current().multisampleQuality =
      static_cast<DWORD>(SelectedComboData(IDC_MULTISAMPLE_QUALITY_COMBO));
}

void DeviceSettingsDialog::OnVertexProcessingChanged() {
  settings.Current().vertexProcessing =
      static_cast<VERTEXPROCESSING_TYPE>(SelectedComboData(IDC_VERTEXPROCESSING_COMBO));
}

void DeviceSettingsDialog::OnPresentIntervalChanged() {
  settings.Current().presentInterval = static_cast<UINT>(SelectedComboData(IDC_PRESENTINTERVAL_COMBO));
}

// ---- Lookups ----

const AdapterRecord* DeviceSettingsDialog::SelectedAdapter() const {
  // With no selection the item data reads as 0, which becomes a null pointer, so callers must test
  // the result. The record belongs to the catalog and must not be freed.
  return reinterpret_cast<const AdapterRecord*>(SelectedComboData(IDC_ADAPTER_COMBO));
}

const DeviceTypeRecord* DeviceSettingsDialog::SelectedDevice() const {
  // Null while the device list is empty or has no selection, which can happen when a message
  // arrives between two steps of the cascade.
  return reinterpret_cast<const DeviceTypeRecord*>(SelectedComboData(IDC_DEVICE_COMBO));
}

// Searches in list order and returns the first configuration that matches all three values, or
// null. The pointer stays valid only as long as the device record that owns the configuration.
const DeviceConfiguration* DeviceSettingsDialog::FindConfiguration(
    const DeviceTypeRecord& device, bool windowed, D3DFORMAT adapterFormat,
    D3DFORMAT backBufferFormat) const {
  for (const auto& configuration : device.configurations) {
    if (configuration->windowed == windowed && configuration->adapterFormat == adapterFormat &&
        configuration->backBufferFormat == backBufferFormat) {
      return configuration.get();
    }
  }
  return nullptr;
}

// ---- Combo boxes ----

void DeviceSettingsDialog::AddComboItem(int id, const char* text, ULONG_PTR data) {
  HWND combo = GetDlgItem(dialogWindow, id);
  const LRESULT index = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  // The data goes to the index that CB_ADDSTRING returned, since a sorted box may insert the text
  // somewhere other than at the end.
  SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data));
}

ULONG_PTR DeviceSettingsDialog::SelectedComboData(int id) const {
  HWND combo = GetDlgItem(dialogWindow, id);
  const LRESULT index = SendMessageA(combo, CB_GETCURSEL, 0, 0);
  // CB_GETCURSEL gives a negative value when nothing is selected. The 0 returned for it looks the
  // same as an entry whose data is 0, so callers cannot tell these two cases apart.
  if (index < 0) return 0;
  return static_cast<ULONG_PTR>(SendMessageA(combo, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
}

void DeviceSettingsDialog::SelectComboIndex(int id, int index) {
  HWND combo = GetDlgItem(dialogWindow, id);
  SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  // CB_SETCURSEL does not notify the parent by itself. The posted message has the form of a user's
  // own choice, id in the low word and notification in the high word, so OnCommand treats both
  // alike.
  PostMessageA(dialogWindow, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(combo));
}

// Selects the first entry with this data and posts its change. If there is none, the old selection
// stays and nothing is posted; callers follow up with SelectFirstIfNone.
void DeviceSettingsDialog::SelectComboData(int id, ULONG_PTR data) {
  HWND combo = GetDlgItem(dialogWindow, id);
  const LRESULT count = SendMessageA(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT index = 0; index < count; ++index) {
    const auto itemData =
        static_cast<ULONG_PTR>(SendMessageA(combo, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
    if (itemData == data) {
      SelectComboIndex(id, static_cast<int>(index));
      return;
    }
  }
}

// Compares the displayed texts, not the item data, so two values that share a name count as one
// entry. lstrcmpA distinguishes upper and lower case.
bool DeviceSettingsDialog::ComboHasText(int id, const char* text) const {
  HWND combo = GetDlgItem(dialogWindow, id);
  const LRESULT count = SendMessageA(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT index = 0; index < count; ++index) {
    const LRESULT length = SendMessageA(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    // The reported length leaves out the terminator. The longest text let through has 254
    // characters and takes 255 bytes of the 256 in entry, so CB_GETLBTEXT cannot write past the
    // end. A negative length means the index was not accepted.
    if (length < 0 || length >= kLongestComparedText) continue;
    char entry[256] = {};
    SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(entry));
    if (lstrcmpA(entry, text) == 0) return true;
  }
  return false;
}

void DeviceSettingsDialog::SelectFirstIfNone(int id) {
  HWND combo = GetDlgItem(dialogWindow, id);
  // An entry whose data is 0 counts as no selection.
  if (SelectedComboData(id) != 0) return;
  // An empty list posts nothing, so the cascade stops at this box.
  if (SendMessageA(combo, CB_GETCOUNT, 0, 0) <= 0) return;
  SelectComboIndex(id, 0);
}

// Removes the selection along with the entries and sends no change message, so a refill has to end
// in a new selection for the next step to run.
void DeviceSettingsDialog::EmptyCombo(int id) {
  SendMessageA(GetDlgItem(dialogWindow, id), CB_RESETCONTENT, 0, 0);
}

// Disabling only shuts out the user. Messages sent from code still work, which lets the windowed
// branch fill and select in boxes that are already disabled.
void DeviceSettingsDialog::EnableControl(int id, bool enable) {
  EnableWindow(GetDlgItem(dialogWindow, id), enable ? TRUE : FALSE);
}

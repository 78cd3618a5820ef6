// The modal "Direct3D Settings" dialog (template 103): eleven drop-down lists over
// the catalog of a scanned DeviceEnumerator, working on a copy of the settings.
//
// The lists form a cascade through the message queue: a selection change stores
// the value in the copy's half in force, refills the lists that depend on it,
// preselects the stored value where the new list still offers it, and posts a
// CBN_SELCHANGE for the list it selected in, whose handler runs next:
//   adapter -> device type -> windowed/fullscreen -> adapter format
//     -> (fullscreen) resolution -> refresh rate
//     -> back-buffer format -> depth-stencil, multisample type -> quality,
//        vertex processing, present interval
// Item data of the adapter and device lists points at catalog records, so the
// enumerator must outlive the dialog.
#pragma once

#include <windows.h>

#include "device_enumerator.h"
#include "device_settings.h"

class DeviceSettingsDialog {
 public:
  DeviceSettingsDialog();
  virtual ~DeviceSettingsDialog();

  DeviceSettingsDialog(const DeviceSettingsDialog&) = delete;
  DeviceSettingsDialog& operator=(const DeviceSettingsDialog&) = delete;

  // Runs the dialog modally over the enumerator's catalog, starting from current
  // (or, without it, windowed on adapter 0's desktop mode). IDOK, IDCANCEL, or the
  // failure value of DialogBoxParamA.
  int Show(DeviceEnumerator& enumerator, const DeviceSettings* current, HWND owner);
  // The edited copy; the caller adopts it after IDOK.
  const DeviceSettings& ChosenSettings() const { return settings; }
  // The dialog's window while it is shown (null before), for tests and owners.
  HWND DialogWindow() const { return dialogWindow; }

  // The dialog procedure: finds the object in the window's user data.
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  INT_PTR HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void OnInitDialog(HWND window);
  void OnCommand(int id, int notification);

  void OnAdapterChanged();
  void OnDeviceChanged();
  void OnWindowedChanged();
  void OnAdapterFormatChanged();
  void OnResolutionChanged();
  void OnRefreshRateChanged();
  void OnBackBufferFormatChanged();
  void OnDepthStencilChanged();
  void OnMultisampleTypeChanged();
  void OnMultisampleQualityChanged();
  void OnVertexProcessingChanged();
  void OnPresentIntervalChanged();

  const AdapterRecord* SelectedAdapter() const;
  const DeviceTypeRecord* SelectedDevice() const;
  // The first configuration of the selected device with this windowed flag and
  // these formats, or null.
  const DeviceConfiguration* FindConfiguration(const DeviceTypeRecord& device, bool windowed,
                                               D3DFORMAT adapterFormat,
                                               D3DFORMAT backBufferFormat) const;

  // Combo-box helpers, addressed by control id.
  void AddComboItem(int id, const char* text, ULONG_PTR data);
  ULONG_PTR SelectedComboData(int id) const;
  void SelectComboIndex(int id, int index);
  void SelectComboData(int id, ULONG_PTR data);
  bool ComboHasText(int id, const char* text) const;
  void SelectFirstIfNone(int id);
  void EmptyCombo(int id);
  void EnableControl(int id, bool enable);

  DeviceEnumerator* enumerator = nullptr;
  HWND dialogWindow = nullptr;
  DeviceSettings settings{};
};

// Names shown in the lists; each returns a constant text.
const char* DeviceTypeName(D3DDEVTYPE type);
const char* MultisampleTypeName(D3DMULTISAMPLE_TYPE type);
const char* VertexProcessingName(VERTEXPROCESSING_TYPE type);
const char* PresentIntervalName(UINT interval);
const char* FormatName(D3DFORMAT format);

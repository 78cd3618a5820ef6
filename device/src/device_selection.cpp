// The application's policy hooks and the two choosers that fill DeviceSettings
// from the catalog.
#include "device_enumerator.h"

namespace {

bool PassesFilter(D3DDEVTYPE type, bool requireHal, bool requireRef) {
  if (requireHal && type != D3DDEVTYPE_HAL) return false;
  if (requireRef && type != D3DDEVTYPE_REF) return false;
  return true;
}

// The first entry of each list of the configuration and quality 0: the first
// supported depth-stencil format of D32, D24X8, D16, ...; no multisampling when
// supported; the most hardware-bound vertex processing; immediate presentation
// when the device reports it.
void TakeFirstChoices(ModeSettings& out, const DeviceConfiguration& configuration) {
  out.adapterOrdinal = configuration.adapterOrdinal;
  out.deviceType = configuration.deviceType;
  out.backBufferFormat = configuration.backBufferFormat;
  out.depthStencilFormat = configuration.depthStencilFormats.front();
  out.multisampleType = configuration.multisampleTypes.front();
  out.multisampleQuality = 0;
  out.vertexProcessing = configuration.vertexProcessingTypes.front();
  out.presentInterval = configuration.presentIntervals.front();
}

}  // namespace

bool AppDeviceEnumerator::AcceptDisplayMode(const D3DDISPLAYMODE& mode) {
  return mode.Width >= 640 && mode.Height >= 480 && mode.RefreshRate >= 60;
}

bool AppDeviceEnumerator::AcceptDeviceType(const D3DDEVTYPE&, const D3DCAPS9& caps) {
  return (caps.RasterCaps & D3DPRASTERCAPS_DITHER) != 0 &&
         (caps.ShadeCaps & D3DPSHADECAPS_COLORGOURAUDRGB) != 0 &&
         (caps.PrimitiveMiscCaps & D3DPMISCCAPS_CULLCCW) != 0 &&
         (caps.ZCmpCaps & D3DPCMPCAPS_LESSEQUAL) != 0;
}

bool AppDeviceEnumerator::AcceptVertexProcessing(const VERTEXPROCESSING_TYPE& type) {
  return type != MIXED_VP;
}

bool DeviceEnumerator::ChooseWindowedSettings(DeviceSettings& settings, bool requireHal,
                                              bool requireRef) {
  if (direct3d == nullptr) return false;
  // Every adapter is measured against the desktop of adapter 0, the screen the
  // window opens on.
  D3DDISPLAYMODE desktop{};
  direct3d->GetAdapterDisplayMode(0, &desktop);

  auto isIdeal = [](const DeviceConfiguration& c) {
    return c.deviceType == D3DDEVTYPE_HAL && c.backBufferFormat == c.adapterFormat;
  };
  // Walks the catalog in order and stops at the first ideal candidate.
  auto search = [&]() -> const DeviceConfiguration* {
    const DeviceConfiguration* best = nullptr;
    for (const auto& adapter : adapters) {
      for (const auto& record : adapter->deviceTypes) {
        if (!PassesFilter(record->deviceType, requireHal, requireRef)) continue;
        for (const auto& configuration : record->configurations) {
          const DeviceConfiguration& candidate = *configuration;
          if (!candidate.windowed || candidate.adapterFormat != desktop.Format) continue;
          if (best == nullptr || isIdeal(candidate) ||
              (best->deviceType != D3DDEVTYPE_HAL && candidate.deviceType == D3DDEVTYPE_HAL)) {
            best = &candidate;
            if (isIdeal(candidate)) return best;
          }
        }
      }
    }
    return best;
  };
  const DeviceConfiguration* best = search();
  if (best == nullptr) return false;
  settings.windowed = true;
  ModeSettings& out = settings.windowedSettings;
  out.displayMode = desktop;
  TakeFirstChoices(out, *best);
  return true;
}

bool DeviceEnumerator::ChooseFullscreenSettings(DeviceSettings& settings,
                                                const D3DDISPLAYMODE* request, bool requireHal,
                                                bool requireRef) {
  if (direct3d == nullptr) return false;

  const DeviceConfiguration* best = nullptr;
  const AdapterRecord* bestAdapter = nullptr;
  D3DDISPLAYMODE bestTarget{};

  // Walks the catalog in order; stops at a HAL configuration in the target format
  // whose back buffer matches it.
  auto search = [&] {
    for (const auto& adapter : adapters) {
      D3DDISPLAYMODE target{};
      direct3d->GetAdapterDisplayMode(adapter->adapterOrdinal, &target);
      if (request != nullptr) {
        if (request->Width != 0) target.Width = request->Width;
        if (request->Height != 0) target.Height = request->Height;
        if (request->RefreshRate != 0) target.RefreshRate = request->RefreshRate;
        if (request->Format != D3DFMT_UNKNOWN) target.Format = request->Format;
      }
      for (const auto& record : adapter->deviceTypes) {
        if (!PassesFilter(record->deviceType, requireHal, requireRef)) continue;
        for (const auto& configuration : record->configurations) {
          const DeviceConfiguration& candidate = *configuration;
          if (candidate.windowed) continue;
          const bool hal = candidate.deviceType == D3DDEVTYPE_HAL;
          const bool formatMatch = candidate.adapterFormat == target.Format;
          const bool bufferMatch = candidate.backBufferFormat == candidate.adapterFormat;
          const bool take = best == nullptr || (best->deviceType != D3DDEVTYPE_HAL && hal) ||
                            (hal && best->adapterFormat != target.Format && formatMatch) ||
                            (hal && formatMatch && bufferMatch);
          if (!take) continue;
          best = &candidate;
          bestAdapter = adapter.get();
          bestTarget = target;
          if (hal && formatMatch && bufferMatch) return;
        }
      }
    }
  };
  search();
  if (best == nullptr) return false;

  // An exact match of width, height and refresh rate wins; otherwise the last mode
  // of the target width; otherwise the first mode in the adapter format.
  const D3DDISPLAYMODE* picked = nullptr;
  for (const D3DDISPLAYMODE& mode : bestAdapter->displayModes) {
    if (mode.Format != best->adapterFormat) continue;
    if (mode.Width == bestTarget.Width) {
      picked = &mode;
      if (mode.Height == bestTarget.Height && mode.RefreshRate == bestTarget.RefreshRate) break;
    } else if (picked == nullptr) {
      picked = &mode;
    }
  }
  // Every adapter format of a configuration comes from one of the adapter's modes,
  // so a mode is always found.
  if (picked == nullptr) return false;

  settings.windowed = false;
  ModeSettings& out = settings.fullscreenSettings;
  out.displayMode = *picked;
  TakeFirstChoices(out, *best);
  return true;
}

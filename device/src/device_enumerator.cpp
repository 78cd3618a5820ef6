// The scan: candidates from fixed tables, tested against Direct3D, offered to the
// hooks. Each step returns S_OK when it produced at least one entry, E_ABORT when it
// produced nothing (the record being filled is dropped and the scan goes on one
// level up), or a failure that ends the whole scan (E_OUTOFMEMORY, or the failure
// of EnumAdapterModes).
#include "device_enumerator.h"

#include <new>

namespace {

// Tried in this order; the order of each table is the order of the lists it fills.
constexpr D3DFORMAT kAdapterFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5};

// Software before reference, not in numeric order.
constexpr D3DDEVTYPE kDeviceTypes[] = {D3DDEVTYPE_HAL, D3DDEVTYPE_SW, D3DDEVTYPE_REF};

// The order matters to the choosers: they keep the first candidate and move on only to a better
// one, so among equals the earlier format wins.
constexpr D3DFORMAT kBackBufferFormats[] = {
    D3DFMT_R8G8B8,   D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,
    D3DFMT_A1R5G5B5, D3DFMT_X1R5G5B5, D3DFMT_R3G3B2,   D3DFMT_A8R3G3B2,
    D3DFMT_X4R4G4B4, D3DFMT_A4R4G4B4, D3DFMT_A2B10G10R10,
};

constexpr D3DFORMAT kDepthStencilFormats[] = {D3DFMT_D32,   D3DFMT_D24X8,   D3DFMT_D16,
                                              D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D15S1};

// D3DMULTISAMPLE_NONE, D3DMULTISAMPLE_NONMASKABLE, then 2 to 16 samples.
constexpr int kMultisampleTypeCount = 17;

// The first interval that survives the scan becomes the start-up choice, so immediate presentation
// comes ahead of the default.
constexpr DWORD kPresentIntervals[] = {
    D3DPRESENT_INTERVAL_IMMEDIATE, D3DPRESENT_INTERVAL_DEFAULT, D3DPRESENT_INTERVAL_ONE,
    D3DPRESENT_INTERVAL_TWO,       D3DPRESENT_INTERVAL_THREE,   D3DPRESENT_INTERVAL_FOUR,
};

// E_ABORT is itself a failure code, so callers must single it out inside their FAILED branch
// before passing an error up.
HRESULT ListResult(bool empty) { return empty ? E_ABORT : S_OK; }

}  // namespace

DeviceEnumerator::DeviceEnumerator() = default;

// The window is not destroyed here, even when CreateWindowAndDevice made it. A device handed out
// by AcquireDevice lives on while its caller holds a reference.
DeviceEnumerator::~DeviceEnumerator() {
  if (direct3d != nullptr) {
    direct3d->Release();
    direct3d = nullptr;
  }
  if (device != nullptr) {
    device->Release();
    device = nullptr;
  }
  adapters.clear();
}

// The hooks run during Scan through virtual dispatch. Scan must therefore be called on a finished
// object: from a base constructor it would reach these versions and skip the subclass's policy.
bool DeviceEnumerator::AcceptDisplayMode(const D3DDISPLAYMODE&) { return true; }
bool DeviceEnumerator::AcceptDeviceType(const D3DDEVTYPE&, const D3DCAPS9&) { return true; }
bool DeviceEnumerator::AcceptBackBufferFormat(const D3DFORMAT&, bool) { return true; }
bool DeviceEnumerator::AcceptDepthStencilFormat(const D3DFORMAT&) { return true; }
bool DeviceEnumerator::AcceptMultisampleType(const D3DMULTISAMPLE_TYPE&) { return true; }
bool DeviceEnumerator::AcceptVertexProcessing(const VERTEXPROCESSING_TYPE&) { return true; }
bool DeviceEnumerator::AcceptPresentInterval(const DWORD&) { return true; }

// The reference taken here is given back in the destructor, so the caller may release its own as
// soon as the call returns.
HRESULT DeviceEnumerator::Scan(IDirect3D9* object) {
  if (object == nullptr) return E_FAIL;
  if (direct3d != nullptr) direct3d->Release();  // a second scan must not leak the first
  direct3d = object;
  direct3d->AddRef();
  // Records and list storage come from the heap; running out of it ends the scan.
  // Whatever was appended to the catalog so far stays there until destruction.
  try {
    return ScanAdapters();
  } catch (const std::bad_alloc&) {
    // Records still being filled belong to unique_ptr locals and are freed as the exception passes
    // through the scan steps.
    return E_OUTOFMEMORY;
  }
}

HRESULT DeviceEnumerator::ScanAdapters() {
  const UINT count = direct3d->GetAdapterCount();
  for (UINT ordinal = 0; ordinal < count; ++ordinal) {
    auto adapter = std::make_unique<AdapterRecord>();
    // The ordinal is stored because a dropped adapter shifts the list: if adapter 0 yields
    // nothing, adapter 1 sits at index 0 but must still be addressed as 1.
    adapter->adapterOrdinal = ordinal;
    // The result is not tested: an adapter is kept or dropped by its modes and device types, not
    // by its identifier.
    direct3d->GetAdapterIdentifier(ordinal, 0, &adapter->identifier);
    HRESULT hr = ScanDisplayModes(*adapter);
    // Modes come first because ScanConfigurations takes the adapter formats to try from them.
    if (SUCCEEDED(hr)) hr = ScanDeviceTypes(*adapter);
    if (FAILED(hr)) {
      if (hr == E_ABORT) continue;
      return hr;
    }
    adapters.push_back(std::move(adapter));
  }
  return S_OK;
}

HRESULT DeviceEnumerator::ScanDisplayModes(AdapterRecord& adapter) {
  for (D3DFORMAT format : kAdapterFormats) {
    const UINT modeCount = direct3d->GetAdapterModeCount(adapter.adapterOrdinal, format);
    for (UINT index = 0; index < modeCount; ++index) {
      D3DDISPLAYMODE mode{};
      const HRESULT hr = direct3d->EnumAdapterModes(adapter.adapterOrdinal, format, index, &mode);
      // Unlike the capability checks in the later steps, a failure here is not treated as an
      // unsupported candidate; it ends the scan for all adapters.
      if (FAILED(hr)) return hr;
      if (AcceptDisplayMode(mode)) adapter.displayModes.push_back(mode);
    }
  }
  return ListResult(adapter.displayModes.empty());
}

HRESULT DeviceEnumerator::ScanDeviceTypes(AdapterRecord& adapter) {
  for (D3DDEVTYPE type : kDeviceTypes) {
    D3DCAPS9 caps{};
    // A failure here means this device type is not available on the adapter, so only the type is
    // skipped.
    if (FAILED(direct3d->GetDeviceCaps(adapter.adapterOrdinal, type, &caps))) continue;
    if (!AcceptDeviceType(type, caps)) continue;
    auto record = std::make_unique<DeviceTypeRecord>();
    record->deviceType = type;
    record->caps = caps;
    const HRESULT hr = ScanConfigurations(adapter, *record);
    if (FAILED(hr)) {
      if (hr == E_ABORT) continue;
      return hr;
    }
    adapter.deviceTypes.push_back(std::move(record));
  }
  return ListResult(adapter.deviceTypes.empty());
}

HRESULT DeviceEnumerator::ScanConfigurations(const AdapterRecord& adapter,
                                             DeviceTypeRecord& record) {
  // The adapter's distinct display formats, in the order its modes first show them.
  D3DFORMAT formats[std::size(kAdapterFormats)];
  // Modes of one format repeat for each size and refresh rate, so three X8R8G8B8 modes and one
  // R5G6B5 mode give two formats. A format whose modes were all refused by AcceptDisplayMode never
  // gets here and yields no configurations.
  size_t formatCount = 0;
  for (const D3DDISPLAYMODE& mode : adapter.displayModes) {
    bool seen = false;
    for (size_t i = 0; i < formatCount; ++i) seen = seen || formats[i] == mode.Format;
    if (!seen && formatCount < std::size(formats)) formats[formatCount++] = mode.Format;
  }

  for (size_t f = 0; f < formatCount; ++f) {
    const D3DFORMAT adapterFormat = formats[f];
    for (D3DFORMAT backBufferFormat : kBackBufferFormats) {
      // Fullscreen and windowed support can differ for the same pair of formats, so each gets its
      // own record. With 3 adapter formats and 11 back-buffer formats, a device type has at most
      // 66 configurations.
      for (bool windowed : {false, true}) {
        if (FAILED(direct3d->CheckDeviceType(adapter.adapterOrdinal, record.deviceType,
                                             adapterFormat, backBufferFormat,
                                             windowed ? TRUE : FALSE))) {
          continue;
        }
        auto configuration = std::make_unique<DeviceConfiguration>();
        // These fields must be set before the four list steps below, which read their ordinal,
        // formats, windowed flag and caps from the record alone.
        configuration->adapterOrdinal = adapter.adapterOrdinal;
        configuration->deviceType = record.deviceType;
        configuration->caps = record.caps;
        configuration->adapterFormat = adapterFormat;
        configuration->backBufferFormat = backBufferFormat;
        configuration->windowed = windowed;
        if (!AcceptBackBufferFormat(backBufferFormat, windowed)) continue;

        HRESULT hr = ScanDepthStencilFormats(*configuration);
        if (SUCCEEDED(hr)) hr = ScanMultisampleTypes(*configuration);
        if (SUCCEEDED(hr)) hr = ScanVertexProcessing(*configuration);
        if (SUCCEEDED(hr)) hr = ScanPresentIntervals(*configuration);
        if (FAILED(hr)) {
          // Only this combination is lost: the unique_ptr frees the half-filled record and the
          // loop goes on with the next one.
          if (hr == E_ABORT) continue;
          return hr;
        }
        record.configurations.push_back(std::move(configuration));
      }
    }
  }
  return ListResult(record.configurations.empty());
}

HRESULT DeviceEnumerator::ScanDepthStencilFormats(DeviceConfiguration& configuration) {
  for (D3DFORMAT format : kDepthStencilFormats) {
    if (FAILED(direct3d->CheckDeviceFormat(configuration.adapterOrdinal, configuration.deviceType,
                                           configuration.adapterFormat, D3DUSAGE_DEPTHSTENCIL,
                                           D3DRTYPE_SURFACE, format))) {
      continue;
    }
    // The first check asks whether the format can serve as a depth-stencil surface in this display
    // format, this one whether it can be paired with the back-buffer format. A candidate needs
    // both.
    if (FAILED(direct3d->CheckDepthStencilMatch(configuration.adapterOrdinal,
                                                configuration.deviceType,
                                                configuration.adapterFormat,
                                                configuration.backBufferFormat, format))) {
      continue;
    }
    if (AcceptDepthStencilFormat(format)) configuration.depthStencilFormats.push_back(format);
  }
  return ListResult(configuration.depthStencilFormats.empty());
}

HRESULT DeviceEnumerator::ScanMultisampleTypes(DeviceConfiguration& configuration) {
  for (int value = 0; value < kMultisampleTypeCount; ++value) {
    const auto type = static_cast<D3DMULTISAMPLE_TYPE>(value);
    DWORD qualityLevels = 0;
    if (FAILED(direct3d->CheckDeviceMultiSampleType(
            configuration.adapterOrdinal, configuration.deviceType,
            configuration.backBufferFormat, configuration.windowed ? TRUE : FALSE, type,
            &qualityLevels))) {
      continue;
    }
    if (!AcceptMultisampleType(type)) continue;
    // Both lists grow together, after the hook has agreed, so that one index serves both. If only
    // types 0 and 4 pass, index 1 of each list belongs to type 4. Valid qualities run from 0 to
    // the stored count minus 1.
    configuration.multisampleTypes.push_back(type);
    configuration.multisampleQualities.push_back(qualityLevels);
  }
  return ListResult(configuration.multisampleTypes.empty());
}

// Types are offered from most to least hardware-bound because the choosers take the front entry. A
// device with both capability bits gives pure, hardware, mixed, software, of which
// AppDeviceEnumerator refuses mixed; one without hardware transform gives software only. The list
// is empty only when the hook refuses everything offered.
HRESULT DeviceEnumerator::ScanVertexProcessing(DeviceConfiguration& configuration) {
  auto offer = [&](VERTEXPROCESSING_TYPE type) {
    if (AcceptVertexProcessing(type)) configuration.vertexProcessingTypes.push_back(type);
  };
  const DWORD devCaps = configuration.caps.DevCaps;
  if (devCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) {
    if (devCaps & D3DDEVCAPS_PUREDEVICE) offer(PURE_HARDWARE_VP);
    offer(HARDWARE_VP);
    offer(MIXED_VP);
  }
  offer(SOFTWARE_VP);
  return ListResult(configuration.vertexProcessingTypes.empty());
}

// A device reporting immediate, one and two gets immediate, default, one and two in fullscreen,
// but loses two when windowed, since Direct3D 9 allows the longer intervals in fullscreen only.
HRESULT DeviceEnumerator::ScanPresentIntervals(DeviceConfiguration& configuration) {
  for (DWORD interval : kPresentIntervals) {
    if (configuration.windowed &&
        (interval == D3DPRESENT_INTERVAL_TWO || interval == D3DPRESENT_INTERVAL_THREE ||
         interval == D3DPRESENT_INTERVAL_FOUR)) {
      continue;
    }
    // The default interval always works: the device picks its own.
    if (interval == D3DPRESENT_INTERVAL_DEFAULT) {
      configuration.presentIntervals.push_back(interval);
      continue;
    }
    // The other intervals are single bits in the caps, but the default has the value 0 and would
    // fail this test, hence its own branch above. That branch also bypasses the hook, so this list
    // is never empty and the step cannot drop a configuration.
    if ((configuration.caps.PresentationIntervals & interval) != 0 &&
        AcceptPresentInterval(interval)) {
      configuration.presentIntervals.push_back(interval);
    }
  }
  return ListResult(configuration.presentIntervals.empty());
}

// The texts of the settings dialog's lists, and their fallbacks.
#include <gtest/gtest.h>

#include "device_settings_dialog.h"

namespace {

// Checks that the functions naming Direct3D and application constants for the dialog's lists give
// each sampled value its own identifier as text, and a fixed "Unknown" text to a value they have
// no name for. Strings are compared by content, not by pointer, and no window or device is needed.
TEST(DeviceNames, KnownValuesAndFallbacks) {
  EXPECT_STREQ(DeviceTypeName(D3DDEVTYPE_HAL), "D3DDEVTYPE_HAL");
  EXPECT_STREQ(DeviceTypeName(D3DDEVTYPE_SW), "D3DDEVTYPE_SW");
  EXPECT_STREQ(DeviceTypeName(D3DDEVTYPE_REF), "D3DDEVTYPE_REF");
  // NULLREF is a genuine D3DDEVTYPE value, so the fallback also covers real constants that the
  // list leaves out.
  EXPECT_STREQ(DeviceTypeName(D3DDEVTYPE_NULLREF), "Unknown D3DDEVTYPE");

  EXPECT_STREQ(MultisampleTypeName(D3DMULTISAMPLE_NONE), "D3DMULTISAMPLE_NONE");
  EXPECT_STREQ(MultisampleTypeName(D3DMULTISAMPLE_NONMASKABLE), "D3DMULTISAMPLE_NONMASKABLE");
  EXPECT_STREQ(MultisampleTypeName(D3DMULTISAMPLE_16_SAMPLES), "D3DMULTISAMPLE_16_SAMPLES");
  // The enumeration ends at 16 samples, so 17 is the first value past it, reachable only by a
  // cast.
  EXPECT_STREQ(MultisampleTypeName(static_cast<D3DMULTISAMPLE_TYPE>(17)), "Unknown D3DMULTISAMPLE_TYPE");

  EXPECT_STREQ(VertexProcessingName(SOFTWARE_VP), "SOFTWARE_VP");
  EXPECT_STREQ(VertexProcessingName(MIXED_VP), "MIXED_VP");
  EXPECT_STREQ(VertexProcessingName(HARDWARE_VP), "HARDWARE_VP");
  EXPECT_STREQ(VertexProcessingName(PURE_HARDWARE_VP), "PURE_HARDWARE_VP");
  EXPECT_STREQ(VertexProcessingName(static_cast<VERTEXPROCESSING_TYPE>(0)), "Unknown VERTEXPROCESSING_TYPE");

  EXPECT_STREQ(PresentIntervalName(D3DPRESENT_INTERVAL_DEFAULT), "D3DPRESENT_INTERVAL_DEFAULT");
  EXPECT_STREQ(PresentIntervalName(D3DPRESENT_INTERVAL_IMMEDIATE), "D3DPRESENT_INTERVAL_IMMEDIATE");
  EXPECT_STREQ(PresentIntervalName(D3DPRESENT_INTERVAL_FOUR), "D3DPRESENT_INTERVAL_FOUR");
  // The interval constants are single bits: 3 is ONE (1) and TWO (2) combined, which equals
  // neither.
  EXPECT_STREQ(PresentIntervalName(3), "Unknown Present-Interval");

  struct Case {
    D3DFORMAT format;
    const char* name;
  } const formats[] = {
      {D3DFMT_UNKNOWN, "D3DFMT_UNKNOWN"},   {D3DFMT_X8R8G8B8, "D3DFMT_X8R8G8B8"},
      {D3DFMT_A2B10G10R10, "D3DFMT_A2B10G10R10"}, {D3DFMT_D24X4S4, "D3DFMT_D24X4S4"},
      {D3DFMT_CxV8U8, "D3DFMT_CxV8U8"},     {D3DFMT_MULTI2_ARGB8, "D3DFMT_MULTI2_ARGB8"},
      {D3DFMT_DXT5, "D3DFMT_DXT5"},         {D3DFMT_UYVY, "D3DFMT_UYVY"},
      // Formats outside the list of names.
      {D3DFMT_D24FS8, "Unknown format"},    {D3DFMT_A1, "Unknown format"},
      {D3DFMT_R8G8_B8G8, "Unknown format"},
  };
  // The numeric format is added to the failure text, because all rows share this one line.
  for (const Case& c : formats) EXPECT_STREQ(FormatName(c.format), c.name) << c.format;
}

}  // namespace

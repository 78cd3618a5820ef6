// Basic Windows types shared by every layer of the port.
//
// Widths follow the Windows 64-bit model (LLP64): LONG and DWORD are 32 bits on
// every platform, while the pointer-sized types (WPARAM, LPARAM, LRESULT,
// LONG_PTR, UINT_PTR) are 64 bits here. Code that stores pointers must use the
// pointer-sized forms; nothing in the port truncates a pointer to 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using INT = int;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using CHAR = char;
using UCHAR = unsigned char;
using BOOL = int;
using FLOAT = float;
using DOUBLE = double;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using UINT64 = std::uint64_t;
using INT64 = std::int64_t;
using UINT32 = std::uint32_t;
using INT32 = std::int32_t;
using UINT16 = std::uint16_t;
using UINT8 = std::uint8_t;

using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using ATOM = WORD;
using COLORREF = DWORD;

using VOID = void;
using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
using PSTR = char*;
using PCSTR = const char*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using LPLONG = LONG*;
using PBYTE = BYTE*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef CONST
#define CONST const
#endif
#ifndef CALLBACK
#define CALLBACK
#endif
#ifndef WINAPI
#define WINAPI
#endif
#ifndef APIENTRY
#define APIENTRY
#endif
#ifndef MAX_PATH
#define MAX_PATH 260
#endif

// Handles are distinct opaque pointer types so that a window handle cannot be
// passed where a menu handle is expected.
#define KS_DECLARE_HANDLE(name) \
  struct name##__ {             \
    int unused;                 \
  };                            \
  using name = name##__*

KS_DECLARE_HANDLE(HWND);
KS_DECLARE_HANDLE(HINSTANCE);
KS_DECLARE_HANDLE(HMENU);
KS_DECLARE_HANDLE(HICON);
KS_DECLARE_HANDLE(HFONT);
KS_DECLARE_HANDLE(HDC);
KS_DECLARE_HANDLE(HBRUSH);
KS_DECLARE_HANDLE(HMONITOR);
KS_DECLARE_HANDLE(HGDIOBJ_);
using HMODULE = HINSTANCE;
using HCURSOR = HICON;
using HGDIOBJ = void*;
using HANDLE = void*;

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

struct POINT {
  LONG x;
  LONG y;
};
using LPPOINT = POINT*;

struct SIZE {
  LONG cx;
  LONG cy;
};

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

constexpr WORD LOWORD(DWORD_PTR value) { return static_cast<WORD>(value & 0xffff); }
constexpr WORD HIWORD(DWORD_PTR value) { return static_cast<WORD>((value >> 16) & 0xffff); }
constexpr BYTE LOBYTE(DWORD_PTR value) { return static_cast<BYTE>(value & 0xff); }
constexpr BYTE HIBYTE(DWORD_PTR value) { return static_cast<BYTE>((value >> 8) & 0xff); }
constexpr DWORD MAKELONG(WORD low, WORD high) {
  return static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16);
}
#define MAKEWPARAM(l, h) static_cast<WPARAM>(MAKELONG(static_cast<WORD>(l), static_cast<WORD>(h)))
#define MAKELPARAM(l, h) static_cast<LPARAM>(MAKELONG(static_cast<WORD>(l), static_cast<WORD>(h)))
#define MAKELRESULT(l, h) static_cast<LRESULT>(MAKELONG(static_cast<WORD>(l), static_cast<WORD>(h)))
#define GET_X_LPARAM(lp) (static_cast<int>(static_cast<SHORT>(LOWORD(lp))))
#define GET_Y_LPARAM(lp) (static_cast<int>(static_cast<SHORT>(HIWORD(lp))))
#define RGB(r, g, b) \
  static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                        (static_cast<DWORD>(static_cast<BYTE>(b)) << 16))
#define MAKEFOURCC(c0, c1, c2, c3)                                            \
  (static_cast<DWORD>(static_cast<BYTE>(c0)) |                                \
   (static_cast<DWORD>(static_cast<BYTE>(c1)) << 8) |                         \
   (static_cast<DWORD>(static_cast<BYTE>(c2)) << 16) |                        \
   (static_cast<DWORD>(static_cast<BYTE>(c3)) << 24))

// Resource identifiers: an integer id travels in the low word of a pointer.
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)

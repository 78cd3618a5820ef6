// Kernel and C-runtime services that need no user interface: the high-resolution
// and millisecond clocks, MulDiv, and the string helpers of the runtime library.
// The command-line tool and the view use these without linking the window system.
#pragma once

#include "wintypes.h"

// The performance counter counts nanoseconds of a monotonic clock.
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
// Milliseconds since an arbitrary start, wrapping at 2^32 like the multimedia clock.
DWORD timeGetTime();
DWORD GetTickCount();

// number * numerator / denominator, rounded half away from zero; -1 when the
// denominator is 0 or the result does not fit in 32 bits.
int MulDiv(int number, int numerator, int denominator);

// Case-insensitive comparison of ASCII letters; other bytes compare as they are.
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, std::size_t count);
// Multibyte-aware (UTF-8) case-insensitive comparison: letters are folded per code
// point, so a multibyte character is never split.
int _mbsicmp(const unsigned char* a, const unsigned char* b);
// Last occurrence of a character in a UTF-8 string, never matching a byte inside a
// multibyte character.
const unsigned char* _mbsrchr(const unsigned char* text, unsigned int character);
unsigned char* _mbsrchr(unsigned char* text, unsigned int character);
// Lexical comparison as lstrcmpA: negative, zero or positive.
int lstrcmpA(LPCSTR a, LPCSTR b);
int lstrcmpiA(LPCSTR a, LPCSTR b);
int lstrlenA(LPCSTR text);

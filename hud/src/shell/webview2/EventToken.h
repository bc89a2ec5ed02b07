// mingw-w64 ships no EventToken.h, which WebView2.h includes for the one
// type below (from the Windows SDK's WinRT headers). Only on the include path
// of the WebView2 shell in the Windows build.
#pragma once

#include <stdint.h>

#ifndef __eventtoken_h__
#define __eventtoken_h__
typedef struct EventRegistrationToken {
  int64_t value;
} EventRegistrationToken;
#endif

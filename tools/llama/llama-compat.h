/* Declarations that MinGW-w64 headers before version 12 lack and that
 * llama.cpp's CPU backend uses (it turns off power throttling of its worker
 * threads). Force-included (-include) into every C and C++ source of the
 * dependency's cross build, so it must be harmless anywhere: it pulls in only
 * MinGW's base header, which every C runtime header includes anyway, and not
 * <windows.h>, whose min/max and other macros would change the meaning of
 * sources that include it later with their own settings (NOMINMAX,
 * WIN32_LEAN_AND_MEAN). The Windows headers come in one package with <_mingw.h>,
 * so its version number tells what they declare. */
#ifndef TAROT_ORACLE_LLAMA_COMPAT_H_
#define TAROT_ORACLE_LLAMA_COMPAT_H_

#if defined(__MINGW32__)
#include <_mingw.h>

#if defined(__MINGW64_VERSION_MAJOR) && __MINGW64_VERSION_MAJOR < 12 && \
    !defined(THREAD_POWER_THROTTLING_CURRENT_VERSION)

#define THREAD_POWER_THROTTLING_CURRENT_VERSION 1
#define THREAD_POWER_THROTTLING_EXECUTION_SPEED 0x1

/* Argument of SetThreadInformation(..., ThreadPowerThrottling, ...). The
 * fields are ULONG, which MinGW defines as unsigned long (32 bits on Windows). */
typedef struct _THREAD_POWER_THROTTLING_STATE {
  unsigned long Version;
  unsigned long ControlMask;
  unsigned long StateMask;
} THREAD_POWER_THROTTLING_STATE;

#endif
#endif /* __MINGW32__ */

#endif /* TAROT_ORACLE_LLAMA_COMPAT_H_ */

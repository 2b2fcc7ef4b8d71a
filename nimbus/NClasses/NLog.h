// The process-wide log and the breadcrumb hook.
// A line: "[HH:MM:SS.mmm][T:<thread id>][<level letter>][<tag>] <message> (<file>:<line>)\n", at most
// 2047 bytes. The minimum level is fixed at I; the console is the only sink.
#pragma once
#include <stdarg.h>

#include "NTypes.h"

enum NLogLevel { kLogTrace = 0, kLogDebug = 1, kLogInfo = 2, kLogWarn = 3, kLogError = 4, kLogFatal = 5 };

void LogWrite(i32 level, const char* tag, const char* file, i32 line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void LogWriteV(i32 level, const char* tag, const char* file, i32 line, const char* format, va_list args);
i32 FormatLogLine(char* buffer, i32 size, i32 level, const char* tag, const char* file, i32 line,
                  const char* message);
void LogWriteSinks(i32 level, const char* text, i32 length);
void LogInit();
void LogShutdown();

typedef void (*NBreadcrumbHook)(const char* category, const char* text, const char* extra);
void SetBreadcrumbHook(NBreadcrumbHook hook);
void EmitBreadcrumb(const char* category, const char* text, const char* extra);

#define NLOG_T(tag, ...) LogWrite(kLogTrace, tag, __FILE__, __LINE__, __VA_ARGS__)
#define NLOG_D(tag, ...) LogWrite(kLogDebug, tag, __FILE__, __LINE__, __VA_ARGS__)
#define NLOG_I(tag, ...) LogWrite(kLogInfo, tag, __FILE__, __LINE__, __VA_ARGS__)
#define NLOG_W(tag, ...) LogWrite(kLogWarn, tag, __FILE__, __LINE__, __VA_ARGS__)
#define NLOG_E(tag, ...) LogWrite(kLogError, tag, __FILE__, __LINE__, __VA_ARGS__)
#define NLOG_F(tag, ...) LogWrite(kLogFatal, tag, __FILE__, __LINE__, __VA_ARGS__)

// A download of the update client into a file: the answer's head decides where the file starts (a 200
// rewrites it, a 206 continues it at the resume offset once its Content-Range agrees), the body goes
// through a staging buffer to the file, and the size limit holds throughout. The callbacks are the HTTP
// client's on-response and on-data callbacks.
#pragma once
#include "NClasses/NString.h"
#include "NUpdaterClient.h"

struct NHttpResponse;

constexpr i32 kUpdaterStagingSize = 262144;

struct NUpdaterDownloadJob {
  const char* path;
  i64 resumeOffset;  // 0 or more
  i64 sizeLimit;     // 0 or less: none
  NString* validator;
  i64 totalSize;  // -1 unknown
  NUpdaterProgress progress;
  void* user;
  i32 status;  // -1 until a response
  i32 fd;      // -1 none
  i64 fileOffset;
  u8 failed;
  u8 responseSeen;
  u8* staging;
  i32 staged;
  const char* error;  // static text or null
};

// False when the staging buffer cannot be allocated.
bool UpdaterDownloadJobInit(NUpdaterDownloadJob* job, const char* path, i64 resumeOffset, i64 sizeLimit,
                            NString* validator, NUpdaterProgress progress, void* user);
// Flushes what is staged, syncs and closes the file, frees the buffer.
void UpdaterDownloadJobFinish(NUpdaterDownloadJob* job);
// The call's status and error text once the transfer has ended (`ok`: the HTTP client returned a
// response; `truncated`: its body was cut short).
void UpdaterDownloadSettle(NUpdaterDownloadJob* job, bool ok, bool truncated);
bool UpdaterOnResponse(NHttpResponse* response, void* job);
bool UpdaterOnData(const u8* bytes, i32 length, void* job);
bool UpdaterFlushStaging(NUpdaterDownloadJob* job);
// A 206 answer's Content-Range for a request from `offset`: "bytes <offset>-<digit>..." (prefix in any
// case), then "/" and the whole size or "*". *total receives the size or -1.
bool ParseResumeContentRange(const char* value, i64 offset, i64* total);

/*
 * Receives a download and writes it to a file, possibly continuing an earlier part. The response
 * callback decides from the status whether to open the file and at which offset; the data callback
 * gathers bytes in a staging buffer that is flushed whenever it fills. Finishing flushes the
 * remainder, syncs and closes. Settling comes last, because that final flush or sync can still
 * fail and it turns all recorded failures into one status and error text.
 */
#include "NUpdaterDownload.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "NClasses/NFileSystem.h"
#include "NClasses/NMemory.h"
#include "NHttpResponse.h"

namespace {

// Keeps the first error text. A null text marks a failure that gets the general "write failed"
// when settled.
bool Fail(NUpdaterDownloadJob* job, const char* text) {
  job->failed = 1;
  if (text && !job->error) job->error = text;
  return false;
}

// Resuming opens without truncation, which would destroy the part already on disk.
bool OpenDestination(NUpdaterDownloadJob* job, bool truncate, i64 offset) {
  u32 flags = kFsWrite | kFsCreate;
  if (truncate) flags |= kFsTruncate;
  job->fd = FsOpen(job->path, flags);
  if (job->fd < 0) return Fail(job, "cannot open destination");
  job->fileOffset = offset;
  return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool ParseResumeContentRange(const char* value, i64 offset, i64* total) {
  *total = -1;
  if (!value) return false;
  while (IsSpace(*value)) ++value;
  i32 n = static_cast<i32>(strlen(value));
  while (n > 0 && IsSpace(value[n - 1])) --n;
  char prefix[48];
  i32 p = snprintf(prefix, sizeof prefix, "bytes %lld-", static_cast<long long>(offset));
  if (n <= p || strncasecmp(value, prefix, p) != 0 || value[p] < '0' || value[p] > '9') return false;
  const char* slash = nullptr;
  for (i32 i = n - 1; i >= p; --i)
    if (value[i] == '/') {
      slash = value + i;
      break;
    }
  if (!slash) return false;
  const char* s = slash + 1;
  const char* end = value + n;
  while (s < end && IsSpace(*s)) ++s;
  if (end - s == 1 && *s == '*') return true;
  if (s == end) return false;
  i64 size = 0;
  for (; s < end; ++s) {
    // Stops before the multiplication by ten could overflow.
    if (*s < '0' || *s > '9' || size > (0x7FFFFFFFFFFFFFFFll - 9) / 10) return false;
    size = size * 10 + (*s - '0');
  }
  *total = size;
  return true;
}

// Path, validator and user data are borrowed, so they must outlive the job. False means the
// staging buffer could not be allocated.
bool UpdaterDownloadJobInit(NUpdaterDownloadJob* job, const char* path, i64 resumeOffset, i64 sizeLimit,
                            NString* validator, NUpdaterProgress progress, void* user) {
  memset(job, 0, sizeof(*job));
  job->path = path;
  job->resumeOffset = resumeOffset < 0 ? 0 : resumeOffset;
  job->sizeLimit = sizeLimit;
  job->validator = validator;
  job->totalSize = -1;
  job->progress = progress;
  job->user = user;
  job->status = -1;
  job->fd = -1;
  job->staging = static_cast<u8*>(MemAlloc(kUpdaterStagingSize));
  return job->staging != nullptr;
}

// Continues after short writes. The offset moves only once everything is written, so fileOffset
// plus staged is the file's logical length throughout.
bool UpdaterFlushStaging(NUpdaterDownloadJob* job) {
  i32 done = 0;
  while (done < job->staged) {
    i32 n = FsPwrite(job->fd, job->staging + done, job->staged - done, job->fileOffset + done);
    if (n <= 0) return Fail(job, nullptr);
    done += n;
  }
  job->fileOffset += job->staged;
  job->staged = 0;
  return true;
}

void UpdaterDownloadJobFinish(NUpdaterDownloadJob* job) {
  if (job->fd >= 0) {
    // The result is not needed here: a failure is recorded in the job and picked up when it is
    // settled.
    UpdaterFlushStaging(job);
    if (!FsSync(job->fd)) Fail(job, nullptr);
    FsClose(job->fd);
    job->fd = -1;
  }
  MemFree(job->staging);
  job->staging = nullptr;
}

bool UpdaterOnResponse(NHttpResponse* r, void* user) {
  NUpdaterDownloadJob* job = static_cast<NUpdaterDownloadJob*>(user);
  job->status = r->status;
  if (job->validator) StringAssign(job->validator, &r->etag);
  job->responseSeen = 1;
  bool limited = job->sizeLimit > 0;
  if (r->status == 200) {
    // The whole file comes again: it is rewritten from the start, whatever resume was asked for.
    if (r->contentLength >= 0) job->totalSize = r->contentLength;
    if (limited && r->contentLength > job->sizeLimit) return Fail(job, "download exceeded max size");
    return OpenDestination(job, true, 0);
  }
  if (r->status == 206) {
    // Without a resume offset no range was asked for, so a partial answer cannot be taken as the
    // file.
    if (job->resumeOffset <= 0) return Fail(job, "unexpected 206 response");
    i64 total = -1;
    if (!ParseResumeContentRange(StringData(&r->contentRange), job->resumeOffset, &total))
      return Fail(job, "invalid Content-Range");
    job->totalSize = total;
    // The length covers only the remaining part, so it is compared with what the limit leaves:
    // limit 1000, offset 600 and length 500 fail, as 400 < 500. An unknown length passes here and
    // is caught as the data arrives.
    if (limited && ((total >= 0 && total > job->sizeLimit) ||
                    (r->contentLength >= 0 && job->sizeLimit - job->resumeOffset < r->contentLength)))
      return Fail(job, "download exceeded max size");
    return OpenDestination(job, false, job->resumeOffset);
  }
  return false;  // any other answer is returned as its status; its body is not wanted
}

bool UpdaterOnData(const u8* bytes, i32 n, void* user) {
  NUpdaterDownloadJob* job = static_cast<NUpdaterDownloadJob*>(user);
  // No destination was opened, so the body has nowhere to go.
  if (job->fd < 0) return false;
  if (n <= 0) return true;
  // The limit bounds the file, resumed part included.
  if (job->sizeLimit > 0 && job->sizeLimit - (job->fileOffset + job->staged) < n)
    return Fail(job, "download exceeded max size");
  while (n > 0) {
    i32 room = kUpdaterStagingSize - job->staged;
    i32 take = n < room ? n : room;
    memcpy(job->staging + job->staged, bytes, take);
    job->staged += take;
    bytes += take;
    n -= take;
    // Flushing as soon as the buffer is full leaves room for the next pass.
    if (job->staged == kUpdaterStagingSize && !UpdaterFlushStaging(job)) return false;
  }
  // Counts staged bytes too, so the figure can run ahead of what has been written.
  if (job->progress) job->progress(job->fileOffset + job->staged, job->totalSize, job->user);
  return true;
}

// A recorded failure outranks everything else. A 404, whose body the response callback declined,
// keeps its status although the transfer did not complete; a 200 or 206 cut short becomes -1.
void UpdaterDownloadSettle(NUpdaterDownloadJob* job, bool ok, bool truncated) {
  bool partialStatus = job->status == 200 || job->status == 206;
  if (job->failed) {
    job->status = -1;
    if (!job->error) job->error = "write failed";
  } else if (ok) {
    if (truncated && partialStatus) {
      job->status = -1;
      job->error = "truncated response";
    }
  } else if (!job->responseSeen) {
    job->status = -1;
    job->error = "transport failure";
  } else if (partialStatus) {
    job->status = -1;
    job->error = "truncated response";
  }
}

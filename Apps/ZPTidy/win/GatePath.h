// The forms of a path that the safety gate judges. A path names what the system opens, not what its text
// says: the system drops "." segments, runs of separators, trailing dots and spaces of a name and a
// "\\?\" prefix, and follows links. The gate checks each form so that no spelling and no link can carry
// a protected folder past it.
#pragma once
#include "NClasses/NFileAt.h"
#include "NClasses/NString.h"

// Text form: '/' as '\'; the "\\?\", "\\.\" and "\??\" prefixes dropped ("\\?\UNC\" becomes "\\");
// separator runs as one; "." segments dropped; ".." removes the previous segment but never the root;
// trailing dots and spaces of every segment cut, and a segment cut at its first ':' (a stream name);
// segments that end up empty dropped. A bare drive ("C:") reads as its root. The root is "X:\" or
// "\\server\share"; any other path keeps its own (relative) segments. Never ends in a separator except
// for a drive root.
NString GateCanonicalPath(const char* path);

// On-disk form: the final path of the longest existing leading part of a drive path (links, junctions
// and short names resolved), with the rest appended as written, in the text form above. Empty when
// nothing of the path exists or it cannot be resolved, and in builds without a file system to ask.
NString GateResolvedPath(const char* canonicalPath);

// What path leads to on disk (links followed): its volume and file index. False when nothing exists
// there, it cannot be opened, or in builds without a file system to ask.
bool GatePathIdentity(const char* canonicalPath, NFileIdentity* out);

// The same file held open, its index read at once and its volume only when a comparison needs it: the
// volume's serial is a round trip to another process under Wine, and a check that holds a path's
// folders against many rows finds an equal index rarely. Release it with GatePathOpenedClose.
struct NGatePathOpened {
  NFileHandle handle;
  u64 index;
  u64 volume;
  bool volumeAsked;
  bool volumeKnown;
};
// False (nothing held) when nothing exists there, it cannot be opened, or in builds without a file
// system to ask.
bool GatePathOpen(const char* canonicalPath, NGatePathOpened* out);
// The held file is id (volume and index), its volume asked once; false when the volume cannot be had.
bool GatePathOpenedIs(NGatePathOpened* opened, const NFileIdentity* id);
void GatePathOpenedClose(NGatePathOpened* opened);

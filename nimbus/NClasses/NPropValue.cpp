/*
 * Drops the one reference a value owns by rebuilding the typed handle around its raw payload
 * pointer and calling that type's release. Releasing the last reference to a list frees its items
 * through PropValueFree again, so nested values are freed recursively.
 */
#include "NPropValue.h"

#include "NByteArray.h"
#include "NPropBag.h"
#include "NPropList.h"
#include "NString.h"
#include "NWString.h"

void PropValueFree(NPropValue value) {
  if (!value.payload.p) return;
  switch (value.type) {
    case kPropWString: {
      // The handle starts out null and takes over the payload's reference.
      NWString s = WStringNull();
      WStringAdoptRep(&s, static_cast<wchar16*>(value.payload.p));
      WStringRelease(&s);
      break;
    }
    case kPropString: {
      NString s = StringNull();
      StringAdoptRep(&s, static_cast<char*>(value.payload.p));
      StringRelease(&s);
      break;
    }
    case kPropBytes: {
      NByteArray a = BytesEmpty();
      BytesAdoptRep(&a, static_cast<u8*>(value.payload.p));
      BytesRelease(&a);
      break;
    }
    case kPropList:
      PropListRelease(static_cast<NPropList*>(value.payload.p));
      break;
    case kPropBag:
      PropBagRelease(static_cast<NPropBag*>(value.payload.p));
      break;
    default:
      break;
  }
}

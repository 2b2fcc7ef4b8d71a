#include "image/avif/NAv1DecodeStill.h"

#include <string.h>

#include "NClasses/NMemory.h"
#include "image/avif/NAv1FrameHeader.h"
#include "image/avif/NAv1Obu.h"
#include "image/avif/NAv1Tables.h"
#include "image/avif/NAv1TileGroup.h"
#include "image/avif/NAv1StageProfile.h"

namespace {

enum ObuType : uint8_t {
  kSequenceHeader = 1,
  kTemporalDelimiter = 2,
  kFrameHeader = 3,
  kTileGroup = 4,
  kFrame = 6,
  kRedundantFrameHeader = 7,
};

// One OBU of a buffer: the header and where its payload lies. False when the header or size does not fit.
bool NextObu(const uint8_t* data, int32_t length, int32_t pos, NAv1ObuHeader* h, int32_t* payloadSize) {
  if (!Av1ParseObuHeader(data + pos, length - pos, h)) return false;
  int32_t rest = length - pos - h->headerLength;
  *payloadSize = h->hasSizeField ? static_cast<int32_t>(h->obuSize) : rest;
  return *payloadSize <= rest;
}

bool ParseFrameHeader(NAv1Decoder* d, NAv1BitReader* r) {
  d->frameComplete = 0;
  d->nextTileNum = 0;
  return Av1ParseFrameHeader(d, r);
}

bool DecodeFrameObu(NAv1Decoder* d, const uint8_t* payload, int32_t size) {
  if (!d->haveSequenceHeader) return false;
  NAv1BitReader r;
  Av1BitReaderInit(&r, payload, static_cast<size_t>(size));
  if (!ParseFrameHeader(d, &r)) return false;
  if ((r.bitPos & 7) && Av1ReadBits(&r, static_cast<int32_t>(8 - (r.bitPos & 7)))) return false;
  int32_t headerBytes = static_cast<int32_t>(r.bitPos >> 3);
  if (r.overrun || headerBytes >= size) return false;
  return Av1DecodeTileGroup(d, payload + headerBytes, size - headerBytes);
}

bool DecodeObu(NAv1Decoder* d, const NAv1ObuHeader& h, const uint8_t* payload, int32_t size) {
  d->temporal_id = h.temporalId;
  d->spatial_id = h.spatialId;
  switch (h.type) {
    case kSequenceHeader:
      if (!Av1ParseSequenceHeader(payload, size, &d->seq)) return false;
      d->haveSequenceHeader = 1;
      return true;
    case kTemporalDelimiter:
      d->SeenFrameHeader = 0;
      return true;
    case kFrameHeader:
    case kRedundantFrameHeader: {
      if (!d->haveSequenceHeader) return false;
      if (d->SeenFrameHeader) return true;  // a copy of the header in force
      NAv1BitReader r;
      Av1BitReaderInit(&r, payload, static_cast<size_t>(size));
      return ParseFrameHeader(d, &r);
    }
    case kTileGroup:
      if (!d->haveSequenceHeader || !d->SeenFrameHeader || size <= 0) return false;
      return Av1DecodeTileGroup(d, payload, size);
    case kFrame:
      return DecodeFrameObu(d, payload, size);
    default:
      return true;  // metadata, tile lists, padding and reserved types carry nothing for a picture
  }
}

// Operating point 0 is the one decoded: OBUs of layers outside it are dropped, as the syntax says.
bool OutsideOperatingPoint(const NAv1Decoder* d, const NAv1ObuHeader& h) {
  uint32_t idc = d->seq.operating_point_idc[0];
  if (!d->haveSequenceHeader || idc == 0 || !h.extensionFlag) return false;
  if (h.type == kSequenceHeader || h.type == kTemporalDelimiter) return false;
  return !((idc >> h.temporalId) & 1) || !((idc >> (h.spatialId + 8)) & 1);
}

// The picture of a layered stream is its operating point's highest spatial layer; a shown frame of a lower
// layer (a base layer, smaller or coarser) is not it, and the layers above need prediction across layers.
bool BelowTopSpatialLayer(const NAv1Decoder* d) {
  uint32_t layers = (d->seq.operating_point_idc[0] >> 8) & 15;
  int32_t top = 0;
  while (layers >> (top + 1)) top++;
  return d->spatial_id < top;
}

// The planes are handed over as the decoder holds them, rows keeping its stride: the filters' output
// when there is one, else the deblocked frame. Decoding writes every sample of the mode-info grid and
// both sets' margins past it are zeroed when allocated, so the margins past the picture hold nothing but
// zeros and what the decoder wrote there.
bool TakePlanes(NAv1Decoder* d, NAv1Image* image) {
  for (int32_t p = 0; p < d->seq.NumPlanes; p++) {
    int32_t subX = p ? d->seq.subsampling_x : 0;
    int32_t subY = p ? d->seq.subsampling_y : 0;
    image->planeWidth[p] = (d->UpscaledWidth + subX) >> subX;
    image->planeHeight[p] = (d->FrameHeight + subY) >> subY;
    image->planeStride[p] = d->planeStride[p];
    bool filtered = d->FilteredFrame[p] != nullptr;
    image->planes[p] = BytesMove(filtered ? &d->filteredBytes[p] : &d->frameBytes[p]);
    if (filtered) {
      d->FilteredFrame[p] = nullptr;
    } else {
      d->CurrFrame[p] = nullptr;
    }
    if (BytesSize(&image->planes[p]) == 0) return false;
  }
  return true;
}

}  // namespace

// Configuration OBUs: a sequence header found here serves streams that carry none; problems are ignored.
void Av1ReadConfigObus(NAv1Decoder* d, const uint8_t* data, int32_t length) {
  for (int32_t pos = 0; data && pos < length;) {
    NAv1ObuHeader h;
    int32_t size = 0;
    if (!NextObu(data, length, pos, &h, &size)) return;
    const uint8_t* payload = data + pos + h.headerLength;
    NAv1SequenceHeader seq;
    if (h.type == kSequenceHeader && size > 0 && Av1ParseSequenceHeader(payload, size, &seq)) {
      d->seq = seq;
      d->haveSequenceHeader = 1;
    }
    pos += h.headerLength + size;
  }
}

bool Av1DecodeObus(NAv1Decoder* d, const uint8_t* data, int32_t length) {
  for (int32_t pos = 0; pos < length;) {
    NAv1ObuHeader h;
    int32_t size = 0;
    if (!NextObu(data, length, pos, &h, &size)) return false;
    if (!OutsideOperatingPoint(d, h) && !DecodeObu(d, h, data + pos + h.headerLength, size)) return false;
    pos += h.headerLength + size;
    if (d->frameComplete && d->show_frame) return !BelowTopSpatialLayer(d);
  }
  // The data ended: a frame whose tiles are not all decoded is not a picture.
  return d->frameComplete != 0;
}

bool Av1OutputImage(NAv1Decoder* d, NAv1Image* image) {
  Av1ImageReset(image);
  const NAv1SequenceHeader& s = d->seq;
  image->width = d->UpscaledWidth;
  image->height = d->FrameHeight;
  image->renderWidth = d->RenderWidth;
  image->renderHeight = d->RenderHeight;
  image->bitDepth = s.BitDepth;
  image->monochrome = s.mono_chrome;
  image->subsamplingX = s.mono_chrome ? 0 : s.subsampling_x;
  image->subsamplingY = s.mono_chrome ? 0 : s.subsampling_y;
  image->chromaSamplePosition = s.chroma_sample_position;
  image->colorPrimaries = s.color_primaries;
  image->transferCharacteristics = s.transfer_characteristics;
  image->matrixCoefficients = s.matrix_coefficients;
  image->fullRange = s.color_range;
  AV1_STAGE(kAv1StageConversion);
  if (TakePlanes(d, image)) return true;
  Av1ImageReset(image);
  return false;
}

bool Av1DecodeStill(const uint8_t* data, int32_t length, NAv1Image* image, const uint8_t* configObus,
                    int32_t configLength) {
  if (!data || length <= 0 || !image) return false;
  Av1ImageReset(image);
  NAv1Decoder* d = static_cast<NAv1Decoder*>(MemAlloc(sizeof(NAv1Decoder)));
  if (!d) return false;
  Av1DecoderInit(d);
  Av1ReadConfigObus(d, configObus, configLength);
  bool ok = Av1DecodeObus(d, data, length) && Av1OutputImage(d, image);
  Av1DecoderRelease(d);
  MemFree(d);
  if (!ok) Av1ImageReset(image);
  return ok;
}

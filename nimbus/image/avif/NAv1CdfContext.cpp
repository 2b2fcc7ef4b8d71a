/*
 * Fills a block of CDFs with default tables and carries it through a frame as whole-block copies.
 * Av1FrameCdfsBegin loads the frame block, each tile start copies that into the working block, and
 * the end of the chosen tile copies the working block aside. Av1FrameCdfsEndFrame then moves the
 * saved copy into the frame block, so it has to follow the last tile start. The savedValid flag
 * links these steps, and the caller supplies the three blocks, which must be distinct because
 * memcpy joins them.
 */
#include "image/avif/NAv1CdfContext.h"

#include <string.h>

#include "image/avif/NAv1Tables.h"

// Resizing an array in the struct fails here until the constant follows: 6526 values are 13052
// bytes.
static_assert(sizeof(NAv1CdfContext) == kAv1CdfContextValues * sizeof(uint16_t), "CDF block has no padding");

namespace {

// D and S are whole array types, so sizeof gives the full table and one memcpy fills it.
template <typename D, typename S>
void Load(D& dst, const S& src) {
  // Only total size is compared. PartitionW16 and PartitionW32 are both [4][11], 88 bytes, so
  // swapping their tables would still compile.
  static_assert(sizeof(D) == sizeof(S), "default table matches its CDF array");
  memcpy(&dst, &src, sizeof(D));
}

// One default array copied into each [context][component] slot.
template <typename D, typename S>
void LoadEach(D (&dst)[2][2], const S& src) {
  // D is what remains after the two outer dimensions: for MvBit it is [10][3], so one 60-byte
  // table is copied four times.
  for (auto& ctx : dst) {
    for (auto& comp : ctx) Load(comp, src);
  }
}

// Strips one dimension only, so the source must already hold both components where the field has
// them: MvClass needs a [2][12] table. N is deduced, which lets the four DeltaLFMulti entries use
// it too.
template <typename D, typename S, size_t N>
void LoadEachContext(D (&dst)[N], const S& src) {
  for (auto& d : dst) Load(d, src);
}

}  // namespace

// The result indexes the outer dimension of the coefficient tables, so it must stay within 0 to 3.
// Each test relies on the previous one failing: 61 passes the first two and gives 2.
int32_t Av1CoeffCdfSet(int32_t base_q_idx) {
  if (base_q_idx <= 20) return 0;
  if (base_q_idx <= 60) return 1;
  if (base_q_idx <= 120) return 2;
  return 3;
}

// Every field of the struct needs its load here, since nothing clears the block first and a missed
// one would keep old memory contents.
void Av1InitDefaultCdfs(NAv1CdfContext* c, int32_t base_q_idx) {
  using namespace Av1;
  Load(c->YMode, Default_Intra_Frame_Y_Mode_Cdf);
  Load(c->UvModeCflNotAllowed, Default_Uv_Mode_Cfl_Not_Allowed_Cdf);
  Load(c->UvModeCflAllowed, Default_Uv_Mode_Cfl_Allowed_Cdf);
  Load(c->AngleDelta, Default_Angle_Delta_Cdf);
  Load(c->IntraBc, Default_Intrabc_Cdf);
  Load(c->PartitionW8, Default_Partition_W8_Cdf);
  Load(c->PartitionW16, Default_Partition_W16_Cdf);
  Load(c->PartitionW32, Default_Partition_W32_Cdf);
  Load(c->PartitionW64, Default_Partition_W64_Cdf);
  Load(c->PartitionW128, Default_Partition_W128_Cdf);
  Load(c->Tx8x8, Default_Tx_8x8_Cdf);
  Load(c->Tx16x16, Default_Tx_16x16_Cdf);
  Load(c->Tx32x32, Default_Tx_32x32_Cdf);
  Load(c->Tx64x64, Default_Tx_64x64_Cdf);
  Load(c->TxfmSplit, Default_Txfm_Split_Cdf);
  Load(c->FilterIntraMode, Default_Filter_Intra_Mode_Cdf);
  Load(c->FilterIntra, Default_Filter_Intra_Cdf);
  Load(c->SegmentId, Default_Segment_Id_Cdf);
  Load(c->Skip, Default_Skip_Cdf);
  LoadEachContext(c->MvJoint, Default_Mv_Joint_Cdf);
  LoadEach(c->MvSign, Default_Mv_Sign_Cdf);
  LoadEachContext(c->MvClass, Default_Mv_Class_Cdf);
  LoadEach(c->MvClass0Bit, Default_Mv_Class0_Bit_Cdf);
  LoadEach(c->MvBit, Default_Mv_Bit_Cdf);
  LoadEachContext(c->MvClass0Fr, Default_Mv_Class0_Fr_Cdf);
  LoadEachContext(c->MvFr, Default_Mv_Fr_Cdf);
  LoadEach(c->MvClass0Hp, Default_Mv_Class0_Hp_Cdf);
  LoadEach(c->MvHp, Default_Mv_Hp_Cdf);
  Load(c->PaletteYSize, Default_Palette_Y_Size_Cdf);
  Load(c->PaletteUVSize, Default_Palette_Uv_Size_Cdf);
  Load(c->PaletteSize2YColor, Default_Palette_Size_2_Y_Color_Cdf);
  Load(c->PaletteSize3YColor, Default_Palette_Size_3_Y_Color_Cdf);
  Load(c->PaletteSize4YColor, Default_Palette_Size_4_Y_Color_Cdf);
  Load(c->PaletteSize5YColor, Default_Palette_Size_5_Y_Color_Cdf);
  Load(c->PaletteSize6YColor, Default_Palette_Size_6_Y_Color_Cdf);
  Load(c->PaletteSize7YColor, Default_Palette_Size_7_Y_Color_Cdf);
  Load(c->PaletteSize8YColor, Default_Palette_Size_8_Y_Color_Cdf);
  Load(c->PaletteSize2UVColor, Default_Palette_Size_2_Uv_Color_Cdf);
  Load(c->PaletteSize3UVColor, Default_Palette_Size_3_Uv_Color_Cdf);
  Load(c->PaletteSize4UVColor, Default_Palette_Size_4_Uv_Color_Cdf);
  Load(c->PaletteSize5UVColor, Default_Palette_Size_5_Uv_Color_Cdf);
  Load(c->PaletteSize6UVColor, Default_Palette_Size_6_Uv_Color_Cdf);
  Load(c->PaletteSize7UVColor, Default_Palette_Size_7_Uv_Color_Cdf);
  Load(c->PaletteSize8UVColor, Default_Palette_Size_8_Uv_Color_Cdf);
  Load(c->PaletteYMode, Default_Palette_Y_Mode_Cdf);
  Load(c->PaletteUVMode, Default_Palette_Uv_Mode_Cdf);
  Load(c->DeltaQ, Default_Delta_Q_Cdf);
  Load(c->DeltaLF, Default_Delta_Lf_Cdf);
  // The four entries start out equal to DeltaLF but adapt separately afterwards.
  LoadEachContext(c->DeltaLFMulti, Default_Delta_Lf_Cdf);
  Load(c->IntraTxTypeSet1, Default_Intra_Tx_Type_Set1_Cdf);
  Load(c->IntraTxTypeSet2, Default_Intra_Tx_Type_Set2_Cdf);
  Load(c->InterTxTypeSet1, Default_Inter_Tx_Type_Set1_Cdf);
  Load(c->InterTxTypeSet2, Default_Inter_Tx_Type_Set2_Cdf);
  Load(c->InterTxTypeSet3, Default_Inter_Tx_Type_Set3_Cdf);
  Load(c->CflSign, Default_Cfl_Sign_Cdf);
  Load(c->CflAlpha, Default_Cfl_Alpha_Cdf);
  Load(c->UseWiener, Default_Use_Wiener_Cdf);
  Load(c->UseSgrproj, Default_Use_Sgrproj_Cdf);
  Load(c->RestorationType, Default_Restoration_Type_Cdf);

  // From here on the tables have an extra outer dimension, and q picks one set for all of them:
  // base_q_idx 100 takes set 2.
  int32_t q = Av1CoeffCdfSet(base_q_idx);
  Load(c->TxbSkip, Default_Txb_Skip_Cdf[q]);
  Load(c->EobPt16, Default_Eob_Pt_16_Cdf[q]);
  Load(c->EobPt32, Default_Eob_Pt_32_Cdf[q]);
  Load(c->EobPt64, Default_Eob_Pt_64_Cdf[q]);
  Load(c->EobPt128, Default_Eob_Pt_128_Cdf[q]);
  Load(c->EobPt256, Default_Eob_Pt_256_Cdf[q]);
  Load(c->EobPt512, Default_Eob_Pt_512_Cdf[q]);
  Load(c->EobPt1024, Default_Eob_Pt_1024_Cdf[q]);
  Load(c->EobExtra, Default_Eob_Extra_Cdf[q]);
  Load(c->DcSign, Default_Dc_Sign_Cdf[q]);
  Load(c->CoeffBaseEob, Default_Coeff_Base_Eob_Cdf[q]);
  Load(c->CoeffBase, Default_Coeff_Base_Cdf[q]);
  // Going class by class copies just the four the field has room for, without requiring the
  // table's whole set to match in size.
  for (int32_t t = 0; t < 4; t++) Load(c->CoeffBr[t], Default_Coeff_Br_Cdf[q][t]);
}

void Av1FrameCdfsBegin(NAv1FrameCdfs* cdfs, int32_t base_q_idx) {
  Av1InitDefaultCdfs(cdfs->frame, base_q_idx);
  // Without this reset, a flag left from an earlier frame would let the frame end adopt that
  // frame's CDFs.
  cdfs->savedValid = false;
}

// Needed before each tile, or it would continue from the previous tile's adapted values.
void Av1FrameCdfsBeginTile(NAv1FrameCdfs* cdfs) { memcpy(cdfs->tile, cdfs->frame, sizeof(NAv1CdfContext)); }

void Av1FrameCdfsEndTile(NAv1FrameCdfs* cdfs, int32_t tileNum, int32_t context_update_tile_id,
                         uint8_t disable_frame_end_update_cdf) {
  if (disable_frame_end_update_cdf || tileNum != context_update_tile_id) return;
  // The copy is taken now because the next tile start overwrites the working block.
  memcpy(cdfs->saved, cdfs->tile, sizeof(NAv1CdfContext));
  cdfs->savedValid = true;
}

void Av1FrameCdfsEndFrame(NAv1FrameCdfs* cdfs, uint8_t disable_frame_end_update_cdf) {
  // Returning here leaves the frame block as Av1FrameCdfsBegin loaded it.
  if (disable_frame_end_update_cdf || !cdfs->savedValid) return;
  memcpy(cdfs->frame, cdfs->saved, sizeof(NAv1CdfContext));
}

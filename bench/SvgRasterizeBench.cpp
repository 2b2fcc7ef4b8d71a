// Rendering a typical 24-unit line icon (stroked paths with curves, a circle, a filled rect) to its
// 256-pixel canvas. The aim is under 2 ms a render. Output is checked before timing: the canvas size and
// a painted stroke pixel.
#include <stdio.h>

#include <string>
#include <vector>

#include "BenchTimer.h"
#include "NClasses/NRuntime.h"
#include "image/NSvgRasterizer.h"

namespace {

const char kIcon[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='black' stroke-width='2'>"
    "<path d='M3 9l9-7 9 7v11a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z'/>"
    "<polyline points='9 22 9 12 15 12 15 22'/>"
    "<circle cx='12' cy='7' r='1.5' fill='red'/>"
    "<path d='M4 4 C 8 1, 16 1, 20 4 Q 22 6 20 8'/>"
    "<rect x='10' y='14' width='4' height='4' fill='#3b82f6' stroke='none'/>"
    "</svg>";

bool Render(NByteArray* canvas, i32* w, i32* h) {
  return RasterizeSvg(kIcon, static_cast<i32>(sizeof(kIcon) - 1), w, h, canvas);
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  NByteArray canvas;
  BytesInit(&canvas);
  i32 w = 0, h = 0;
  // Check first: 256 x 256, and the roof stroke passes through (12, 2) -> pixel (128, 21).
  if (!Render(&canvas, &w, &h) || w != 256 || h != 256 || BytesData(&canvas)[(21 * 256 + 128) * 4 + 3] != 255) {
    fprintf(stderr, "icon render: unexpected output (%d x %d)\n", w, h);
    BytesRelease(&canvas);
    return 1;
  }
  auto render = [&] { Render(&canvas, &w, &h); };
  long calls = BenchCalibrate(o, render);
  std::vector<double> ms;
  for (int round = 0; round < o.rounds; ++round) ms.push_back(BenchTime(render, calls) * 1e3 / static_cast<double>(calls));
  BenchStat s = BenchSummarise(ms);
  printf("\n256-pixel icon render (median of rounds; +-: interquartile range / median; no in-process peer)\n");
  printf("%-52s %10.3f ms %5.1f%%  (aim: under 2 ms)\n", "24-unit line icon at 256 x 256", s.median, 100 * s.spread);
  BytesRelease(&canvas);
  return 0;
}

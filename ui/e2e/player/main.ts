// A page with nothing but the player viewer, for the end-to-end check that WebGL really paints it.
import { IdleAnimation } from "../../src/lib/player/animations";
import { builtinCape, builtinSkin } from "../../src/lib/player/builtin";
import { PlayerViewer } from "../../src/lib/player/PlayerViewer";

export interface PaintReport {
  painted: number;
  /** Painted pixels where blue outweighs red (shirt and trousers) and the reverse (skin and hair). */
  bluish: number;
  reddish: number;
  total: number;
}

declare global {
  interface Window {
    __playerPaint?: PaintReport | { error: string };
  }
}

const WIDTH = 200;
const HEIGHT = 300;

async function paintReport(canvas: HTMLCanvasElement): Promise<PaintReport> {
  // Read in the same task as the frame was drawn, while the drawing buffer still holds it.
  const url = canvas.toDataURL("image/png");
  const image = new Image();
  image.src = url;
  await image.decode();
  const copy = document.createElement("canvas");
  copy.width = image.width;
  copy.height = image.height;
  const context = copy.getContext("2d", { willReadFrequently: true })!;
  context.drawImage(image, 0, 0);
  const { data } = context.getImageData(0, 0, copy.width, copy.height);
  const report: PaintReport = { painted: 0, bluish: 0, reddish: 0, total: copy.width * copy.height };
  for (let at = 0; at < data.length; at += 4) {
    if (data[at + 3]! === 0) continue;
    report.painted++;
    if (data[at + 2]! > data[at]!) report.bluish++;
    else if (data[at]! > data[at + 2]!) report.reddish++;
  }
  return report;
}

async function main(): Promise<void> {
  const canvas = document.getElementById("viewer") as HTMLCanvasElement;
  const viewer = new PlayerViewer({ canvas, width: WIDTH, height: HEIGHT });
  await viewer.loadSkin(builtinSkin(), { model: "default" });
  await viewer.loadCape(builtinCape("#0B5BD3"), { backEquipment: "cape" });
  viewer.animation = new IdleAnimation();
  // Let the loop run a few frames, then draw one more and read it at once.
  await new Promise((resolve) => setTimeout(resolve, 300));
  viewer.advance(0.016);
  window.__playerPaint = await paintReport(canvas);
}

main().catch((error: unknown) => {
  window.__playerPaint = { error: String(error) };
});

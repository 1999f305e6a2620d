import { isPixelImage, type PixelImage } from "./pixels";

/** What a skin or cape can be given as, besides an address. */
export type ImageSource = PixelImage | HTMLImageElement | HTMLCanvasElement | ImageBitmap;

/** Loads an image from an address with anonymous cross-origin access, so its pixels can be read. */
export function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.crossOrigin = "anonymous";
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(`Failed to load image: ${url}`));
    image.src = url;
  });
}

/** A 2D context meant for reading pixels back, which the browser then keeps off the GPU. */
export function readableContext(canvas: HTMLCanvasElement): CanvasRenderingContext2D {
  const context = canvas.getContext("2d", { willReadFrequently: true });
  if (!context) throw new Error("No 2D canvas context");
  return context;
}

/** The pixels of an image. */
export function toPixels(source: ImageSource): PixelImage {
  if (isPixelImage(source)) return source;
  const width = "naturalWidth" in source ? source.naturalWidth : source.width;
  const height = "naturalHeight" in source ? source.naturalHeight : source.height;
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  if (width === 0 || height === 0) return { width, height, data: new Uint8ClampedArray(0) };
  const context = readableContext(canvas);
  context.drawImage(source, 0, 0);
  return context.getImageData(0, 0, width, height);
}

/** Resizes a canvas to the image and puts its pixels there. */
export function drawPixels(canvas: HTMLCanvasElement, pixels: PixelImage): void {
  canvas.width = pixels.width;
  canvas.height = pixels.height;
  const context = readableContext(canvas);
  const data = new ImageData(new Uint8ClampedArray(pixels.data), pixels.width, pixels.height);
  context.putImageData(data, 0, 0);
}

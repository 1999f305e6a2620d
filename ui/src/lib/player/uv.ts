import type { BoxGeometry } from "three";

/** A face's rectangle on the texture, in pixels: left, top, right, bottom. */
export type FaceRect = readonly [number, number, number, number];

/** The six faces of a box in the order a `BoxGeometry` lays them out: +X, -X, +Y, -Y, +Z, -Z. */
export function boxFaceRects(u: number, v: number, w: number, h: number, d: number): FaceRect[] {
  return [
    [u + w + d, v + d, u + w + 2 * d, v + d + h], // +X, the character's left side
    [u, v + d, u + d, v + d + h], // -X, the character's right side
    [u + d, v, u + d + w, v + d], // top
    // The bottom is stored upside down relative to the top.
    [u + d + w, v + d, u + d + 2 * w, v], // bottom
    [u + d, v + d, u + d + w, v + d + h], // front
    [u + 2 * d + w, v + d, u + 2 * d + 2 * w, v + d + h], // back
  ];
}

/**
 * Maps a box's faces onto the texture region that starts at (u, v), for a texture box of w x h x d
 * pixels (which may differ from the geometry's size: outer layers are larger than their pixels).
 */
export function setBoxUVs(
  geometry: BoxGeometry,
  u: number,
  v: number,
  w: number,
  h: number,
  d: number,
  textureWidth: number,
  textureHeight: number,
): void {
  const uvs = geometry.getAttribute("uv");
  const rects = boxFaceRects(u, v, w, h, d);
  rects.forEach(([left, top, right, bottom], face) => {
    // Each face's four vertices: top left, top right, bottom left, bottom right.
    const corners: [number, number][] = [
      [left, top],
      [right, top],
      [left, bottom],
      [right, bottom],
    ];
    corners.forEach(([x, y], corner) => {
      uvs.setXY(face * 4 + corner, x / textureWidth, 1 - y / textureHeight);
    });
  });
  uvs.needsUpdate = true;
}

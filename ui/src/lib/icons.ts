// The page's line icons on a 24-unit grid. Every shape is a path so the component stays a
// single loop; circles, rounded frames and stars are built by the small helpers below.

function circle(cx: number, cy: number, r: number): string {
  return `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0z`;
}

function frame(x: number, y: number, w: number, h: number, rx: number): string {
  const iw = w - 2 * rx;
  const ih = h - 2 * rx;
  return (
    `M${x + rx} ${y}h${iw}a${rx} ${rx} 0 0 1 ${rx} ${rx}v${ih}a${rx} ${rx} 0 0 1 ${-rx} ${rx}` +
    `h${-iw}a${rx} ${rx} 0 0 1 ${-rx} ${-rx}v${-ih}a${rx} ${rx} 0 0 1 ${rx} ${-rx}z`
  );
}

const round = (n: number) => Math.round(n * 100) / 100;

/** A closed polygon alternating between an outer and an inner radius, starting at the top. */
function starShape(cx: number, cy: number, outer: number, inner: number, points: number): string {
  const corners: string[] = [];
  for (let i = 0; i < points * 2; i++) {
    const r = i % 2 === 0 ? outer : inner;
    const angle = (Math.PI * i) / points - Math.PI / 2;
    corners.push(`${round(cx + r * Math.cos(angle))} ${round(cy + r * Math.sin(angle))}`);
  }
  return `M${corners.join("L")}z`;
}

/** A cog: square-ish teeth on a ring, for "settings". */
function cog(cx: number, cy: number, outer: number, inner: number, teeth: number): string {
  const corners: string[] = [];
  const step = (Math.PI * 2) / teeth;
  for (let i = 0; i < teeth; i++) {
    const base = step * i - Math.PI / 2;
    for (const [offset, r] of [
      [-0.3, inner],
      [-0.18, outer],
      [0.18, outer],
      [0.3, inner],
    ] as const) {
      const angle = base + offset * step * 1.6;
      corners.push(`${round(cx + r * Math.cos(angle))} ${round(cy + r * Math.sin(angle))}`);
    }
  }
  return `M${corners.join("L")}z`;
}

export const ICONS = {
  filter: ["M3 4h18l-7 8.5V19l-4 2v-8.5z"],
  message: ["M21 15a2 2 0 0 1-2 2H8l-5 4V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2z"],
  megaphone: ["M3 10v4a1 1 0 0 0 1 1h3l10 5V4L7 9H4a1 1 0 0 0-1 1z", "M7 15l1.5 5h3L10 16.2", "M20 9.5a3 3 0 0 1 0 5"],
  home: ["M3 11l9-8 9 8", "M5 9.5V20a1 1 0 0 0 1 1h4v-6h4v6h4a1 1 0 0 0 1-1V9.5"],
  rocket: [
    "M12 2c3.5 2 5 5.5 5 9.5L15 16H9l-2-4.5C7 7.5 8.5 4 12 2z",
    circle(12, 9, 1.5),
    "M9 16l-3 2 1-5.5",
    "M15 16l3 2-1-5.5",
    "M10.5 19.5L12 22l1.5-2.5",
  ],
  puzzle: ["M4 7h4.5a2 2 0 1 1 4 0H17v4.5a2 2 0 1 1 0 4V20H4z"],
  layers: ["M12 3l9 5-9 5-9-5z", "M3 12.5l9 5 9-5", "M3 17l9 5 9-5"],
  users: [circle(9, 8, 3.5), "M2 20c0-3.5 3-6 7-6s7 2.5 7 6", "M16 4.5a3.5 3.5 0 0 1 0 7", "M18 14.5c2.3.7 4 2.8 4 5.5"],
  pencil: ["M16.5 3.5l4 4L8 20H4v-4z", "M14 6l4 4"],
  user: [circle(12, 8, 4), "M4 21c0-4.4 3.6-7 8-7s8 2.6 8 7"],
  "user-plus": [circle(9, 8, 4), "M2 21c0-4.4 3-7 7-7s7 2.6 7 7", "M19 8v6", "M16 11h6"],
  shirt: ["M8 3L3 6l2 5 3-1.5V21h8V9.5l3 1.5 2-5-5-3c-.5 1.5-2 2.5-4 2.5S8.5 4.5 8 3z"],
  settings: [cog(12, 12, 10, 7.5, 8), circle(12, 12, 3)],
  bell: ["M6 16v-5a6 6 0 0 1 12 0v5l2 2H4z", "M10 21a2 2 0 0 0 4 0"],
  "chevron-down": ["M6 9l6 6 6-6"],
  "chevron-up": ["M6 15l6-6 6 6"],
  "chevron-right": ["M9 6l6 6-6 6"],
  "chevron-left": ["M15 6l-6 6 6 6"],
  "arrow-left": ["M19 12H5", "M11 6l-6 6 6 6"],
  x: ["M6 6l12 12", "M18 6L6 18"],
  minus: ["M5 12h14"],
  maximize: [frame(5, 5, 14, 14, 1.5)],
  restore: [frame(4, 8, 12, 12, 1.5), "M8 8V5.5A1.5 1.5 0 0 1 9.5 4h9A1.5 1.5 0 0 1 20 5.5v9a1.5 1.5 0 0 1-1.5 1.5H16"],
  search: [circle(11, 11, 7), "M16 16l5 5"],
  plus: ["M12 5v14", "M5 12h14"],
  download: ["M12 3v12", "M7 10l5 5 5-5", "M4 17v3h16v-3"],
  play: ["M7 4l13 8-13 8z"],
  stop: [frame(5, 5, 14, 14, 2)],
  refresh: ["M20 12a8 8 0 1 1-2.34-5.66", "M20 3.5V9h-5.5"],
  check: ["M5 12.5l4.5 4.5L19 7"],
  alert: ["M10.3 4.2L2.6 18a2 2 0 0 0 1.7 3h15.4a2 2 0 0 0 1.7-3L13.7 4.2a2 2 0 0 0-3.4 0z", "M12 9.5V14", "M12 17.5h.01"],
  info: [circle(12, 12, 9), "M12 11v5", "M12 8h.01"],
  help: [circle(12, 12, 9), "M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.7.3-1 .9-1 1.7", "M12 17h.01"],
  external: ["M14 4h6v6", "M20 4l-9 9", "M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5"],
  folder: ["M3 6a1 1 0 0 1 1-1h5l2 2.5h9a1 1 0 0 1 1 1V19a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z"],
  trash: ["M4 7h16", "M9 7V4h6v3", "M6 7l1 13h10l1-13", "M10 11v5", "M14 11v5"],
  more: [circle(5, 12, 1), circle(12, 12, 1), circle(19, 12, 1)],
  logout: ["M9 21H5a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1h4", "M16 16l4-4-4-4", "M20 12H9"],
  shield: ["M12 3l8 3v6c0 4.5-3.5 8-8 9-4.5-1-8-4.5-8-9V6z"],
  lock: [frame(5, 11, 14, 10, 2), "M8 11V7a4 4 0 0 1 8 0v4"],
  mail: [frame(3, 5, 18, 14, 2), "M3.5 6.5l8.5 6.5 8.5-6.5"],
  key: [circle(8, 15, 4), "M11 12l9-9", "M17 6l3 3", "M14.5 8.5l2 2"],
  eye: ["M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z", circle(12, 12, 3)],
  "eye-off": [
    "M3 3l18 18",
    "M10.6 5.1A10 10 0 0 1 12 5c6.5 0 10 7 10 7a17 17 0 0 1-2.6 3.5",
    "M6.6 6.6C3.8 8.4 2 12 2 12s3.5 7 10 7c1.9 0 3.5-.6 4.9-1.4",
    "M9.9 9.9a3 3 0 0 0 4.2 4.2",
  ],
  globe: [circle(12, 12, 9), "M3 12h18", "M12 3c2.5 2.7 3.8 5.7 3.8 9s-1.3 6.3-3.8 9c-2.5-2.7-3.8-5.7-3.8-9S9.5 5.7 12 3z"],
  terminal: [frame(3, 4, 18, 16, 2), "M7 9l3 3-3 3", "M13 15h4"],
  package: ["M12 2.5l8.5 4.5v10L12 21.5 3.5 17V7z", "M3.5 7L12 11.5 20.5 7", "M12 11.5v10", "M7.75 4.75l8.5 4.5"],
  "arrow-up-circle": [circle(12, 12, 9), "M12 16V8", "M8 12l4-4 4 4"],
  link: [
    "M10 13.5a4 4 0 0 0 5.7.3l3-3a4 4 0 0 0-5.7-5.7l-1.5 1.5",
    "M14 10.5a4 4 0 0 0-5.7-.3l-3 3a4 4 0 0 0 5.7 5.7l1.5-1.5",
  ],
  unlink: [
    "M13 6.5l1.3-1.3a3.5 3.5 0 0 1 5 5L18 11.5",
    "M11 17.5l-1.3 1.3a3.5 3.5 0 0 1-5-5L6 12.5",
    "M8 2v3",
    "M2 8h3",
    "M16 22v-3",
    "M22 16h-3",
  ],
  clock: [circle(12, 12, 9), "M12 7v5l3.5 2"],
  sliders: ["M4 6h10", "M18 6h2", circle(16, 6, 2), "M4 12h4", "M12 12h8", circle(10, 12, 2), "M4 18h12", circle(18, 18, 2)],
  sparkles: ["M10 4l1.8 5.2L17 11l-5.2 1.8L10 18l-1.8-5.2L3 11l5.2-1.8z", "M18 3v4", "M16 5h4", "M19 16v4", "M17 18h4"],
  gamepad: [
    "M6 8h12a4 4 0 0 1 4 4v2.5a3.5 3.5 0 0 1-6.3 2L14.5 15h-5l-1.2 1.5A3.5 3.5 0 0 1 2 14.5V12a4 4 0 0 1 4-4z",
    "M7 10.5v3.5",
    "M5.25 12.25h3.5",
    "M15.5 11h.01",
    "M18 13h.01",
  ],
  copy: [frame(8, 8, 13, 13, 2), "M16 8V5a2 2 0 0 0-2-2H5a2 2 0 0 0-2 2v9a2 2 0 0 0 2 2h3"],
  "panel-right": [frame(3, 4, 18, 16, 2), "M15 4v16"],
  star: [starShape(12, 12.5, 10, 4.2, 5)],
  zap: ["M13 2L4 14h7l-1 8 9-12h-7z"],
  crown: ["M3 7l4.5 4L12 4l4.5 7L21 7l-2 11H5z", "M5 21h14"],
  heart: ["M12 20s-8-4.8-8-10.5A4.5 4.5 0 0 1 12 7a4.5 4.5 0 0 1 8 2.5C20 15.2 12 20 12 20z"],
  sword: ["M20 4l-1 4L9 18l-3-3L16 5z", "M5 12l7 7", "M7.5 16.5L4 20", "M3 21l1-1"],
  flame: ["M12 22c4 0 7-2.8 7-7 0-4-3-6.5-4-10-2 1.5-3 3.5-3 6-1-1-1.5-2-1.5-3.5C8 9 5 11.5 5 15c0 4.2 3 7 7 7z"],
  gem: ["M6 3h12l4 6-10 12L2 9z", "M2 9h20", "M10 3L8 9l4 12 4-12-2-6"],
  map: ["M3 6l6-3 6 3 6-3v15l-6 3-6-3-6 3z", "M9 3v15", "M15 6v15"],
  "wifi-off": [
    "M3 3l18 18",
    "M2 8.8a15 15 0 0 1 4.2-2.7",
    "M10.7 5.1A15 15 0 0 1 22 8.8",
    "M5 12.5a10 10 0 0 1 5.2-2.7",
    "M16.8 11.4a10 10 0 0 1 2.2 1.1",
    "M8.5 16.4a5 5 0 0 1 7 0",
    "M12 20h.01",
  ],
  send: ["M22 2L11 13", "M22 2l-7 20-4-9-9-4z"],
  ban: [circle(12, 12, 9), "M5.6 5.6l12.8 12.8"],
  monitor: [frame(2, 3, 20, 14, 2), "M8 21h8", "M12 17v4"],
  file: ["M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z", "M14 2v6h6"],
  smartphone: [frame(6, 2, 12, 20, 2), "M11 18h2"],
  server: [frame(3, 3, 18, 8, 2), frame(3, 13, 18, 8, 2), "M7 7h.01", "M7 17h.01"],
  upload: ["M12 15V3", "M7 8l5-5 5 5", "M4 17v3h16v-3"],
  "shopping-bag": ["M5 7h14l1 14H4z", "M9 10V6a3 3 0 0 1 6 0v4"],
  "credit-card": [frame(2, 5, 20, 14, 2), "M2 10h20", "M6 15h4"],
  wallet: [
    "M19 8V5a1 1 0 0 0-1-1H5a2 2 0 0 0 0 4h14a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H5a2 2 0 0 1-2-2V6",
    "M20 11.5h-3.5a2 2 0 0 0 0 4H20",
  ],
  gift: [
    frame(3, 8, 18, 4, 1),
    "M5 12v8a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1v-8",
    "M12 8v13",
    "M12 8S11 3 8.5 3a2.5 2.5 0 0 0 0 5",
    "M12 8s1-5 3.5-5a2.5 2.5 0 0 1 0 5",
  ],
  tag: ["M3 3h8.5l9.5 9.5-8.5 8.5L3 11.5z", circle(7.5, 7.5, 1.5)],
} satisfies Record<string, string[]>;

export type IconName = keyof typeof ICONS;

/** Every icon name, in the order of the table. */
export const iconNames = Object.keys(ICONS) as IconName[];

export const FALLBACK_ICON: IconName = "package";

/** The drawing of a name; an unknown name draws the fallback so a typo never leaves a hole. */
export function iconPaths(name: string): readonly string[] {
  return Object.hasOwn(ICONS, name) ? ICONS[name as IconName] : ICONS[FALLBACK_ICON];
}

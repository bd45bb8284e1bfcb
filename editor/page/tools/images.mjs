// Draws the page's two logos (our own artwork) as SVG and renders them with
// chromium into 8-bit RGBA PNG files of the stated sizes:
// product logo 400x62, maker logo 526x135.
//
//   node tools/images.mjs            writes src/images/*.png

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "./browser.mjs";

const pageDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const outDir = path.join(pageDir, "src", "images");

function ttfData(woff2) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tavrel-font-"));
  const copy = path.join(dir, path.basename(woff2));
  fs.copyFileSync(woff2, copy);
  execFileSync("woff2_decompress", [copy]);
  const data = fs.readFileSync(copy.replace(/\.woff2$/, ".ttf")).toString("base64");
  fs.rmSync(dir, { recursive: true, force: true });
  return data;
}

const oxanium = ttfData(path.join(pageDir, "node_modules/@fontsource/oxanium/files/oxanium-latin-400-normal.woff2"));

// Dark artwork on transparent ground: the dark theme draws it inverted.
const productLogo = `
<svg xmlns="http://www.w3.org/2000/svg" width="400" height="62" viewBox="0 0 400 62">
  <g fill="#1b1b1b">
    <path d="M4 50 L22 12 L30 12 L12 50 Z"/>
    <path d="M18 50 L36 12 L44 12 L26 50 Z" fill="#c8961c"/>
    <path d="M32 50 L50 12 L58 12 L40 50 Z"/>
  </g>
  <text x="68" y="44" font-family="Oxanium" font-size="36" letter-spacing="1" fill="#1b1b1b">BORVIK</text>
  <text x="210" y="44" font-family="Oxanium" font-size="36" fill="#c8961c">Rv3</text>
  <rect x="300" y="20" width="96" height="2" fill="#1b1b1b"/>
  <text x="300" y="44" font-family="Oxanium" font-size="15" letter-spacing="2" fill="#1b1b1b">MAXIMISER</text>
</svg>`;

const makerLogo = `
<svg xmlns="http://www.w3.org/2000/svg" width="526" height="135" viewBox="0 0 526 135">
  <g fill="none" stroke="#1b1b1b" stroke-width="9">
    <circle cx="67" cy="67" r="52"/>
  </g>
  <path d="M38 44 H96 V56 H73 V100 H61 V56 H38 Z" fill="#1b1b1b"/>
  <text x="140" y="92" font-family="Oxanium" font-size="74" letter-spacing="10" fill="#1b1b1b">TAVREL</text>
  <rect x="142" y="106" width="370" height="4" fill="#1b1b1b"/>
</svg>`;

const images = [
  ["product-logo.png", productLogo, 400, 62],
  ["maker-logo.png", makerLogo, 526, 135],
];

const context = await launchBrowser({ deviceScaleFactor: 1 });
try {
  const page = await context.newPage();
  for (const [name, svg, width, height] of images) {
    await page.setViewportSize({ width, height });
    await page.setContent(
      `<!DOCTYPE html><html><head><style>
        @font-face { font-family: "Oxanium"; src: url(data:font/ttf;base64,${oxanium}) format("truetype"); }
        html, body { margin: 0; background: transparent; }
        svg { display: block; }
      </style></head><body>${svg}</body></html>`
    );
    await page.evaluate(() => document.fonts.ready);
    const png = await page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width, height } });
    fs.mkdirSync(outDir, { recursive: true });
    fs.writeFileSync(path.join(outDir, name), png);
    console.log(`${name}: ${width}x${height}, ${png.length} bytes`);
  }
} finally {
  await context.close();
}

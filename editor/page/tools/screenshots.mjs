// Screenshots of the built page as a user sees it once the plug-in has sent
// its parameters: 800x600 in the dark and the light theme, 400x300, 1600x1200.
//
//   node tools/screenshots.mjs <built html> [<out dir>]

import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "./browser.mjs";
import { call, callText, openPage, sendLoadSequence, waitReady } from "./driver.mjs";

const pageDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const html = path.resolve(process.argv[2] ?? path.join(pageDir, "build", "editor.html"));
const outDir = path.resolve(process.argv[3] ?? path.join(pageDir, "screenshots"));

const shots = [
  ["editor-800x600-dark.png", 800, 600, 2],
  ["editor-800x600-light.png", 800, 600, 1],
  ["editor-400x300.png", 400, 300, 2],
  ["editor-1600x1200.png", 1600, 1200, 2],
];

fs.mkdirSync(outDir, { recursive: true });
const context = await launchBrowser({ deviceScaleFactor: 1 });
try {
  for (const [name, width, height, dark] of shots) {
    const page = await openPage(context, html);
    await page.setViewportSize({ width, height });
    await waitReady(page);
    await sendLoadSequence(page, { info: { dark } });
    // Some activity, so that meters, graphs and cards show something.
    for (let step = 0; step < 30; step++) {
      const reduction = -((step % 10) / 2);
      await call(page, callText.SCVFD(98, reduction * 1.5));
      await call(page, callText.SCVFD(99, reduction));
      await call(page, callText.SAMFD(101, (-6 + (step % 7)).toFixed(2).replace(/^(?=\d)/, "+")));
      await call(page, callText.SAMFD(100, "-0.20"));
      await call(page, callText.SAMFD(102, "-9.84"));
      await call(page, callText.SAMFD(103, "5.30"));
      await call(page, callText.SAMFD(104, "-0.31"));
      await page.waitForTimeout(50);
    }
    await page.waitForTimeout(1100);
    await page.mouse.move(0, 0);
    await page.screenshot({ path: path.join(outDir, name) });
    const scroll = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.scrollHeight]);
    console.log(`${name}: ${width}x${height}, document ${scroll[0]}x${scroll[1]}`);
    await page.close();
  }
} finally {
  await context.close();
}

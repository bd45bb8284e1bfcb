import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { driver, launchBrowser, loadedPage } from "./common.mjs";

let context;
before(async () => (context = await launchBrowser({ viewport: { width: 800, height: 600 } })));
after(async () => context?.close());

// The page, opened at 800 by 600, then resized as the editor is. The graphs
// follow on the next frame or so; the fonts swap in and move text.
async function pageAt(width, height, info = {}) {
  const page = await loadedPage(context, { info });
  await page.setViewportSize({ width, height });
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() =>
    [...document.querySelectorAll("canvas")].every(
      (c) => Math.abs(c.getBoundingClientRect().width - c.parentElement.getBoundingClientRect().width) < 1
    )
  );
  return page;
}

// What a user finds and works: the bound controls, the Reset button, the
// graphs, the gain-reduction meters and the logos (the product logo opens the
// About dialog). The dialog's own controls are not laid out until it opens.
const landmarks = [
  "[data-paramid]",
  "#lufs-reset",
  "#clipper-chart-container",
  "#limiter-chart-container",
  "#clip-gr",
  "#limit-gr",
  "footer .plug-logo",
  "#logo",
];

// Top-left corners as fractions of the viewport.
function corners(page) {
  return page.evaluate((selectors) => {
    const out = {};
    for (const el of document.querySelectorAll(selectors.join(","))) {
      if (el.closest("#aboutModal")) continue;
      const box = el.getBoundingClientRect();
      out[el.id || el.className] = [box.left / innerWidth, box.top / innerHeight];
    }
    return out;
  }, landmarks);
}

// Pixels of two same-sized PNG images that differ by more than a few levels
// in any channel.
function differingPixels(page, a, b) {
  const urls = [a, b].map((png) => "data:image/png;base64," + png.toString("base64"));
  return page.evaluate(async (urls) => {
    const pixels = async (url) => {
      const image = new Image();
      image.src = url;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.width;
      canvas.height = image.height;
      const g = canvas.getContext("2d");
      g.drawImage(image, 0, 0);
      return g.getImageData(0, 0, image.width, image.height).data;
    };
    const [pa, pb] = [await pixels(urls[0]), await pixels(urls[1])];
    let count = 0;
    for (let i = 0; i < pa.length; i += 4)
      if ([0, 1, 2, 3].some((c) => Math.abs(pa[i + c] - pb[i + c]) > 4)) count++;
    return count;
  }, urls);
}

describe("layout", () => {
  test("the page scales with the editor and never scrolls", async () => {
    const sizes = [
      [400, 300],
      [800, 600],
      [1600, 1200],
    ];
    const layouts = {};
    for (const [width, height] of sizes) {
      const page = await pageAt(width, height);
      const fit = await page.evaluate(() => {
        const body = document.body.getBoundingClientRect();
        const root = document.documentElement;
        return { scroll: [root.scrollWidth, root.scrollHeight], body: [body.width, body.height] };
      });
      assert.deepEqual(fit, { scroll: [width, height], body: [width, height] }, `${width}x${height}`);
      layouts[width] = await corners(page);
      await page.close();
    }

    const reference = layouts[800];
    assert.equal(Object.keys(reference).length, 15 + 7);
    // Each size against 800 by 600, in the pixels of the smaller of the two:
    // borders stay 1px at every size, so a pixel or two of drift is the
    // layout's own; anything more is an element that did not scale.
    for (const [width, height] of [sizes[0], sizes[2]]) {
      const [w, h] = [Math.min(width, 800), Math.min(height, 600)];
      for (const [name, [x, y]] of Object.entries(reference)) {
        const [ax, ay] = layouts[width][name];
        const moved = [(ax - x) * w, (ay - y) * h];
        assert.ok(
          Math.abs(moved[0]) <= 2 && Math.abs(moved[1]) <= 2,
          `${name} at ${width}x${height} lies ${moved.map((d) => d.toFixed(1))} px off its place at 800x600`
        );
      }
    }
  });

  test("number fields show no spin arrows", async () => {
    // A number field draws as a text field with the same value would, under
    // the pointer too (where Chromium shows its arrows). Edges may differ by
    // a level of anti-aliasing from one paint to the next.
    const page = await pageAt(800, 600);
    const fields = await page.$$eval("input[type=number]", (els) => els.map((el) => el.id));
    assert.deepEqual(fields, ["clip-gain-val", "limit-gain-val", "limit-ceiling-val", "limit-release-val"]);
    for (const id of fields) {
      const box = await page.locator("#" + id).boundingBox();
      for (const [x, y] of [
        [0, 0],
        [box.x + box.width - 4, box.y + box.height / 2],
      ]) {
        await page.mouse.move(x, y);
        const shot = () => page.screenshot({ clip: box, animations: "disabled" });
        const asNumber = await shot();
        await page.$eval("#" + id, (el) => (el.type = "text"));
        const asText = await shot();
        await page.$eval("#" + id, (el) => (el.type = "number"));
        assert.equal(await differingPixels(page, asNumber, asText), 0, `${id}, pointer at ${x},${y}`);
      }
    }
    await page.close();
  });

  test("the dark theme draws both logos inverted at half opacity, the light one as stored", async () => {
    const page = await pageAt(800, 600, { dark: 2 });
    const looks = () =>
      page.$$eval(".plug-logo, .tavrel-logo", (els) =>
        els.map((el) => {
          const style = getComputedStyle(el);
          return [el.closest("footer") ? "footer" : "dialog", el.className, style.filter, style.opacity];
        })
      );
    assert.equal(await page.evaluate(() => document.documentElement.dataset.bsTheme), "dark");
    assert.deepEqual(await looks(), [
      ["footer", "plug-logo pe-3", "invert(1)", "0.5"],
      ["footer", "tavrel-logo float-end", "invert(1)", "0.5"],
      ["dialog", "plug-logo w-100 pb-3", "invert(1)", "0.5"],
    ]);
    await driver.call(page, driver.callText.SAMFD(-2, driver.plugInfoText({ dark: 1 })));
    assert.equal(await page.evaluate(() => document.documentElement.dataset.bsTheme), "light");
    assert.deepEqual(await looks(), [
      ["footer", "plug-logo pe-3", "none", "1"],
      ["footer", "tavrel-logo float-end", "none", "1"],
      ["dialog", "plug-logo w-100 pb-3", "none", "1"],
    ]);
    await page.close();
  });
});

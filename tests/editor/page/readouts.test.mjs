import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { decode, driver, launchBrowser, loadedPage } from "./common.mjs";

let context;
// Contexts of the fake-clock tests, closed here too, so that a failed test
// ends the run instead of leaving its browser open.
const clockContexts = [];
async function launchClockBrowser() {
  const clockContext = await launchBrowser({ viewport: { width: 800, height: 600 } });
  clockContexts.push(clockContext);
  return clockContext;
}
before(async () => (context = await launchBrowser({ viewport: { width: 800, height: 600 } })));
after(async () => {
  await context?.close();
  for (const clockContext of clockContexts) await clockContext.close().catch(() => {});
});

const { callText } = driver;

describe("read-outs", () => {
  test("level and loudness texts become the read-out values", async () => {
    const page = await loadedPage(context);
    // One script, so that no graph step resets the accumulators in between.
    const result = await page.evaluate(`(() => {
      const r = {};
      ${callText.SAMFD(100, "+1.50")}; r.plus = document.maxLimitLevel;
      ${callText.SAMFD(101, "-inf")}; r.inf = document.maxClipLevel;
      ${callText.SAMFD(102, "nan")}; r.intNan = document.outIntLufs;
      ${callText.SAMFD(103, "x")}; r.rangeBad = document.outRangeLufs;
      ${callText.SAMFD(104, "-inf")}; r.tpInf = document.outTpDb;
      ${callText.SAMFD(102, "-14.20")}; r.int = document.outIntLufs;
      ${callText.SAMFD(103, "7.50")}; r.range = document.outRangeLufs;
      return JSON.stringify(r, (k, v) => (Number.isNaN(v) ? "NaN" : v));
    })()`);
    assert.deepEqual(JSON.parse(result), {
      plus: 1.5, inf: "NaN", intNan: "-INF", rangeBad: 120, tpInf: -120, int: -14.2, range: 7.5,
    });
    await page.close();
  });

  test("the cards show their initial texts, then the values every second", async () => {
    // The clock belongs to the whole context: this test gets one of its own.
    const clockContext = await launchClockBrowser();
    const page = await driver.openPage(clockContext, (await import("./common.mjs")).htmlPath, { fakeClock: true });
    const text = (id) => page.$eval("#" + id, (el) => el.textContent);
    assert.equal(await text("out-int-lufs"), "-INF LUFS");
    assert.equal(await text("out-range-lufs"), "-INF LU");
    assert.equal(await text("out-tp-db"), "-INF dB");
    await page.clock.runFor(1000);
    assert.equal(await text("out-int-lufs"), "-120");
    assert.equal(await text("out-range-lufs"), "120");
    assert.equal(await text("out-tp-db"), "-120");
    await driver.call(page, callText.SAMFD(102, "-14.20"));
    await page.clock.runFor(999);
    assert.equal(await text("out-int-lufs"), "-120"); // not before the next tick
    await page.clock.runFor(1);
    assert.equal(await text("out-int-lufs"), "-14.2");
    await clockContext.close();
  });

  // Fake-clock pages: the clock belongs to the whole context, so each of these
  // tests gets a context of its own.
  async function clockPage() {
    const clockContext = await launchClockBrowser();
    const page = await driver.openPage(clockContext, (await import("./common.mjs")).htmlPath, { fakeClock: true });
    await page.clock.runFor(100); // set-up
    return { page, close: () => clockContext.close() };
  }

  test("segment meters light, decay and hold their peak", async () => {
    const { page, close } = await clockPage();
    const lit = (id) => page.$$eval(`#${id} rect.meter-on`, (rects) => rects.map((r) => Number(r.dataset.value)));
    assert.deepEqual(await lit("clip-gr"), [1]); // at rest only the top segment
    await driver.call(page, callText.SCVFD(98, -0.6));
    await page.clock.runFor(50);
    assert.deepEqual(await lit("clip-gr"), [1]);
    await driver.call(page, callText.SCVFD(98, -3.7));
    await page.clock.runFor(17); // the next frame draws the rise
    assert.deepEqual(await lit("clip-gr"), [1, 2, 3]);
    // Falls one segment per 100 ms down to 1; the peak stays lit, then goes.
    await page.clock.runFor(350);
    assert.deepEqual(await lit("clip-gr"), [1, 3]);
    await page.clock.runFor(3000);
    assert.deepEqual(await lit("clip-gr"), [1]);
    await driver.call(page, callText.SCVFD(99, -12));
    await page.clock.runFor(17);
    assert.equal((await lit("limit-gr")).length, 10);
    await close();
  });

  test("nothing is redrawn while nothing changes, and a change is drawn", async () => {
    const { page, close } = await clockPage();
    await driver.sendLoadSequence(page);
    // What the plug-in sends every 50 ms while its input is silent; once shown,
    // sending it again changes nothing on the page.
    const resting = [callText.SCVFD(98, 0), callText.SCVFD(99, 0), callText.SAMFD(102, "-120.00"),
                     callText.SAMFD(103, "0.00"), callText.SAMFD(104, "-120.00")].join(";");
    await driver.call(page, resting);
    // The library's needle meter too (this page has none): it eases towards a
    // level, then must come to rest.
    await page.evaluate(() => {
      const element = document.createElement("div");
      element.id = "needle-probe";
      document.body.appendChild(element);
      window.__needle = new iNeedleVUMeter({ id: "needle-probe" });
      window.__needle.setValue(-3);
    });
    // The controls redraw when their elements get a size, at the browser's
    // next rendering update, which the test's clock does not hold back: a
    // fresh observer's first notice comes in the same update, after theirs.
    await page.evaluate(
      () => new Promise((resolve) => new ResizeObserver((_, observer) => (observer.disconnect(), resolve())).observe(document.body)));
    await page.clock.runFor(4000); // start-up values applied, timers past their first ticks
    const restingAngle = (dB) => (Math.atan((Math.exp(Math.log(1.055) * 2.1 * dB) * 400 / 1.5 - 200) / 220) * 180) / Math.PI;
    const rotation = await page.$eval("#needle-probe-svg", (svg) => svg.children[1].getAttribute("transform"));
    assert.ok(Math.abs(Number(/rotate\((.*)\)/.exec(rotation)[1]) - restingAngle(-3)) < 1e-9, `the needle rests at -3 dB: ${rotation}`);
    await page.evaluate(() => {
      window.__drawn = { frames: 0, charts: 0, mutations: 0 };
      const request = window.requestAnimationFrame;
      window.requestAnimationFrame = (callback) => (window.__drawn.frames++, request(callback));
      for (const chart of [document.clipperChart, document.limiterChart]) {
        const update = chart.update.bind(chart);
        chart.update = (...args) => (window.__drawn.charts++, update(...args));
      }
      new MutationObserver((records) => (window.__drawn.mutations += records.length)).observe(document.body, {
        subtree: true, childList: true, attributes: true, characterData: true,
      });
    });
    for (let i = 0; i < 40; i++) {
      await driver.call(page, resting);
      await page.clock.runFor(50);
    }
    await page.clock.runFor(1000);
    const drawn = () => page.evaluate(() => ({ ...window.__drawn }));
    const quiet = await drawn();
    assert.deepEqual(quiet, { frames: 0, charts: 0, mutations: 0 });

    await driver.call(page, callText.SCVFD(98, -4.2));
    await page.clock.runFor(100);
    const moved = await drawn();
    assert.ok(moved.frames >= 1 && moved.charts >= 1 && moved.mutations > quiet.mutations, JSON.stringify(moved));

    const angle = () => page.$eval("#needle-probe-svg", (svg) => svg.children[1].getAttribute("transform"));
    const settled = await angle();
    await page.evaluate(() => window.__needle.setValue(1));
    await page.clock.runFor(100);
    assert.notEqual(await angle(), settled, "the needle moves again on a new level");
    await close();
  });

  test("graphs take the largest reduction and level of each 100 ms step", async () => {
    const page = await loadedPage(context);
    const last = await page.evaluate(`new Promise((resolve) => {
      ${callText.SCVFD(98, -2)}; ${callText.SCVFD(98, -5)};
      ${callText.SAMFD(101, "-3.00")}; ${callText.SAMFD(101, "-1.00")};
      setTimeout(() => {
        const c = document.clipperChart.data.datasets;
        const l = document.limiterChart.data.datasets;
        resolve({
          lengths: [c[0].data.length, c[1].data.length, l[0].data.length, l[1].data.length],
          reductions: c[0].data.filter((p) => typeof p === "object").map((p) => p.y),
          levels: c[1].data.filter((p) => typeof p === "object").map((p) => p.y),
          xs: c[0].data.map((p, i) => (typeof p === "object" ? p.x === i : true)).every(Boolean),
          limiter: l[1].data.filter((p) => typeof p === "object").every((p) => p.y === -10),
        });
      }, 250);
    })`);
    assert.deepEqual(last.lengths, [100, 100, 100, 100]);
    assert.ok(last.reductions.includes(-5) && !last.reductions.includes(-2), String(last.reductions));
    assert.ok(last.levels.includes(-1) && !last.levels.includes(-3), String(last.levels));
    // Only the step that saw the messages carries them; later steps are at rest.
    assert.equal(last.reductions.filter((y) => y !== 0).length, 1);
    assert.equal(last.xs, true);
    assert.equal(last.limiter, true);
    await page.close();
  });
});

describe("page behaviour", () => {
  test("About dialog: placeholders replaced once, mode select posts one preference", async () => {
    const page = await driver.openPage(context, (await import("./common.mjs")).htmlPath);
    await driver.waitReady(page);
    const body = () => page.$eval("#aboutModal .modal-body p", (el) => el.textContent);
    await page.click(".plug-logo");
    await page.waitForSelector("#aboutModal.show");
    assert.match(await body(), /\{plugInfo\.version\}/);
    await page.click("#aboutModalOk");
    await page.waitForSelector("#aboutModal", { state: "hidden" });

    await driver.sendLoadSequence(page, { info: { dark: 2, copyright: "A <b>& B" } });
    assert.equal(await body(), "Version 1.1.2A <b>& BBuilt on Jun 13 2025");
    await driver.sent(page);
    for (let i = 0; i < 3; i++) {
      await page.click("footer .plug-logo");
      await page.waitForSelector("#aboutModal.show");
      assert.equal(await page.$eval("#dark", (el) => el.value), "2");
      await page.click("#aboutModal .btn-close");
      await page.waitForSelector("#aboutModal", { state: "hidden" });
    }
    await page.click("footer .plug-logo");
    await page.waitForSelector("#aboutModal.show");
    await page.selectOption("#dark", "1");
    assert.equal(await page.evaluate(() => document.documentElement.dataset.bsTheme), "light");
    const posted = await driver.sent(page);
    assert.equal(posted.length, 1);
    assert.deepEqual(posted[0], { msg: "SAMFUI", msgTag: 999, ctrlTag: -1, data: posted[0].data });
    assert.equal(decode(posted[0].data), '{"dark":"1"}');

    // A second information message finds no placeholders; it applies its mode.
    await driver.call(page, callText.SAMFD(-2, driver.plugInfoText({ dark: 2, version: "9.9.9" })));
    assert.equal(await body(), "Version 1.1.2A <b>& BBuilt on Jun 13 2025");
    assert.equal(await page.evaluate(() => document.documentElement.dataset.bsTheme), "dark");
    assert.deepEqual(page.__errors ?? [], []);
    await page.close();
  });

  test("mode Auto follows the system colour scheme", async () => {
    const page = await loadedPage(context, { info: { dark: 0 } });
    const theme = () => page.evaluate(() => document.documentElement.dataset.bsTheme);
    await page.emulateMedia({ colorScheme: "light" });
    await page.waitForFunction(() => document.documentElement.dataset.bsTheme === "light");
    await page.emulateMedia({ colorScheme: "dark" });
    await page.waitForFunction(() => document.documentElement.dataset.bsTheme === "dark");
    assert.equal(await theme(), "dark");
    await page.close();
  });

  test("Reset posts its message; the resize handle requests sizes within bounds", async () => {
    const page = await loadedPage(context);
    await page.click("#lufs-reset");
    assert.deepEqual(await driver.sent(page), [{ msg: "SAMFUI", msgTag: 99, ctrlTag: -1, data: "MQ==" }]);

    const handle = await page.locator("#resize-handle").boundingBox();
    await page.mouse.move(handle.x + 20, handle.y + 20);
    await page.mouse.down();
    await page.mouse.move(2000, 900);
    await page.mouse.move(100, 100);
    await page.mouse.move(700, 100);
    await page.mouse.up();
    await page.mouse.move(750, 100); // after the release: no request
    const sizes = (await driver.sent(page)).map((m) => {
      assert.equal(m.msgTag, -99);
      assert.equal(m.ctrlTag, -1);
      return JSON.parse(decode(m.data));
    });
    assert.deepEqual(sizes.at(-3), { x: 1600, y: 1200 });
    assert.deepEqual(sizes.at(-2), { x: 400, y: 300 });
    assert.deepEqual(sizes.at(-1), { x: 700, y: 525 });
    await page.close();
  });
});

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";
import { driver, fieldText, htmlPath, launchBrowser } from "./common.mjs";

let context;
before(async () => (context = await launchBrowser()));
after(async () => context?.close());

// What a user sees with every parameter at its default.
async function assertDefaultsShown(page) {
  assert.equal(await fieldText(page, "clip-gain-val"), "0");
  assert.equal(await fieldText(page, "limit-gain-val"), "0");
  assert.equal(await fieldText(page, "limit-ceiling-val"), "-0.2");
  assert.equal(await fieldText(page, "limit-release-val"), "100");
  const selected = (id) => page.$eval("#" + id, (el) => el.options[el.selectedIndex]?.text);
  assert.equal(await selected("clipper-type"), "Soft A");
  assert.equal(await selected("limiter-type"), "Trans.");
  assert.equal(await selected("limiter-sync-tempo"), "1/4");
  assert.equal(await selected("clipper-os"), "None");
  assert.equal(await selected("limiter-os"), "None");
  const checked = (id) => page.$eval("#" + id, (el) => el.checked);
  for (const id of ["clipper-on-off", "limiter-on-off"]) assert.equal(await checked(id), true, id);
  for (const id of ["limiter-autorelease", "limiter-lookahead", "gain-compensation", "delta"])
    assert.equal(await checked(id), false, id);
}

describe("start-up", () => {
  test("values from the plug-in show as the defaults and never travel back", async () => {
    // The release field's delay is counted on a clock of the test's own, in a
    // context of its own, so that a loaded machine cannot skew it.
    const clockContext = await launchBrowser();
    const page = await driver.openPage(clockContext, htmlPath, { fakeClock: true });
    // Set-up runs on the page's timers, which only move when the test says so.
    while (!(await page.evaluate(() => setupReady === true))) await page.clock.runFor(10);
    const disabled = () => page.$eval("#limit-release-val", (el) => el.disabled);
    // Sync is "1/4", so the release field goes disabled, but only after 200 ms.
    await page.evaluate(driver.loadSequenceText());
    assert.equal(await disabled(), false);
    await page.clock.runFor(199);
    assert.equal(await disabled(), false, "not before 200 ms");
    await page.clock.runFor(1);
    assert.equal(await disabled(), true, "at 200 ms");
    await assertDefaultsShown(page);
    assert.deepEqual(await page.evaluate(() => window.__sent), []);
    assert.deepEqual(page.__errors ?? [], []);
    await clockContext.close();
  });

  test("loaded by string, the page behaves as loaded from file, and requests nothing", async () => {
    const requests = [];
    const page = await context.newPage();
    page.on("request", (r) => requests.push(r.url()));
    await page.addInitScript("window.__sent = []; window.IPlugSendMsg = function (m) { window.__sent.push(JSON.stringify(m)); };");
    await page.setContent(await (await import("node:fs")).promises.readFile(htmlPath, "utf8"));
    await driver.waitReady(page);
    await driver.sendLoadSequence(page);
    await assertDefaultsShown(page);
    await page.goto(pathToFileURL(htmlPath).href);
    await driver.waitReady(page);
    await page.waitForTimeout(300);
    const outside = requests.filter((u) => !u.startsWith("data:") && u !== pathToFileURL(htmlPath).href);
    assert.deepEqual(outside, []);
    await page.close();
  });

  test("calls before set-up wait in the queues; events replay before values", async () => {
    const page = await context.newPage();
    const calls = [
      driver.callText.SAMFD(-1, driver.paramListText()),
      ...driver.defaultPlainValues().map((v, i) => driver.callText.SPVFD(i, driver.normalized(i, v))),
      driver.callText.SAMFD(-2, driver.plugInfoText({ dark: 1 })),
      driver.callText.SCVFD(98, -4.5),
    ];
    // Runs the calls from the first ControlSetup listener, before the page is
    // ready, and records what each replayed event finds.
    await page.addInitScript(`
      window.__sent = []; window.IPlugSendMsg = function (m) { window.__sent.push(JSON.stringify(m)); };
      window.__order = [];
      window.addEventListener("ControlSetup", () => {
        window.__queuedAtSetup = { before: setupReady };
        ${calls.join(";\n")};
        window.__queuedAtSetup.events = eventQueue.length;
        window.__queuedAtSetup.params = paramQueue.length;
      });
      window.addEventListener("ArbitraryMessage", (e) =>
        window.__order.push(["message", e.detail.tag, GetControlById("limit-release-val").getValue()]));
      window.addEventListener("ControlChange", (e) => window.__order.push(["control", e.detail.tag]));
    `);
    await page.goto(pathToFileURL(htmlPath).href);
    await driver.waitReady(page);
    const queued = await page.evaluate(() => window.__queuedAtSetup);
    assert.deepEqual(queued, { before: false, events: 3, params: 15 });
    // Arrival order among the events; every value is applied after them.
    assert.deepEqual(await page.evaluate(() => window.__order), [
      ["message", -1, 0],
      ["message", -2, 0],
      ["control", 98],
    ]);
    await assertDefaultsShown(page);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.bsTheme), "light");
    assert.equal(await page.evaluate(() => GetControlByMessageId(98)[0]._peakVal), 4);
    assert.deepEqual(await page.evaluate(() => window.__sent), []);
    assert.deepEqual(await page.evaluate(() => [eventQueue.length, paramQueue.length]), [0, 0]);
    await page.close();
  });

  test("without IPlugSendMsg the controls still work and nothing fails", async () => {
    const page = await driver.openPage(context, htmlPath, { bridgeScript: false });
    await driver.waitReady(page);
    await driver.sendLoadSequence(page);
    await page.selectOption("#clipper-type", "4");
    await page.click("#lufs-reset");
    assert.equal(await page.evaluate(() => GetControlById("clipper-type").getValue()), 1);
    assert.deepEqual(page.__errors ?? [], []);
    await page.close();
  });
});

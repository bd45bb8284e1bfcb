import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";
import { driver, fieldText, isDisabled, launchBrowser, loadedPage, value } from "./common.mjs";

let context;
let page;
before(async () => (context = await launchBrowser()));
after(async () => context?.close());
beforeEach(async () => {
  await page?.close();
  page = await loadedPage(context);
});

const close = (a, b, label) => assert.ok(Math.abs(a - b) < 1e-9, `${label}: ${a} vs ${b}`);
const posts = () => driver.sent(page);

describe("change rule", () => {
  test("setValue limits to 0..1 and posts one SPVFUI per change, none for the same value", async () => {
    const result = await page.evaluate(() => {
      const c = GetControlById("clip-gain-val");
      c.setValue(1.7);
      const high = c.getValue();
      c.setValue(1);
      c.setValue(-0.2);
      c.setValue(NaN);
      return [high, c.getValue()];
    });
    assert.deepEqual(result, [1, 0]);
    assert.deepEqual(await posts(), [
      { msg: "SPVFUI", paramIdx: 0, value: 1 },
      { msg: "SPVFUI", paramIdx: 0, value: 0 },
    ]);
  });

  test("Enter and blur apply the typed text, shown rounded to the step", async () => {
    await page.fill("#clip-gain-val", "5");
    await page.press("#clip-gain-val", "Enter");
    const [enter] = await posts();
    assert.equal(enter.paramIdx, 0);
    close(enter.value, 11 / 30, "5 dB");
    assert.equal(await fieldText(page, "clip-gain-val"), "5");

    await page.fill("#limit-gain-val", "12.345");
    await page.click("#clip-gain-val"); // blur
    const gain = (await posts()).filter((m) => m.paramIdx === 4);
    assert.equal(gain.length, 1);
    close(gain[0].value, (12.345 + 6) / 30, "12.345 dB");
    assert.equal(await fieldText(page, "limit-gain-val"), "12.3");

    // An emptied field reads as 0: 0 dB for a gain, the minimum 1 ms for the release.
    await page.fill("#clip-gain-val", "");
    await page.press("#clip-gain-val", "Enter");
    assert.equal(await fieldText(page, "clip-gain-val"), "0");
    await driver.call(page, driver.callText.SPVFD(8, 0)); // sync "None" enables the release
    await page.waitForFunction(() => !document.getElementById("limit-release-val").disabled);
    await page.fill("#limit-release-val", "");
    await page.press("#limit-release-val", "Enter");
    assert.equal(await fieldText(page, "limit-release-val"), "1");
    await driver.call(page, driver.callText.SPVFD(6, driver.normalized(6, 99.6)));
    assert.equal(await fieldText(page, "limit-release-val"), "100");
  });

  test("double-click sets and posts the default; a select posts the chosen option", async () => {
    await driver.call(page, driver.callText.SPVFD(1, 1));
    await page.dblclick("#clipper-type");
    assert.deepEqual(await posts(), [{ msg: "SPVFUI", paramIdx: 1, value: 0.25 }]);
    assert.equal(await page.$eval("#clipper-type", (el) => el.value), "1");

    await page.selectOption("#limiter-type", "1");
    assert.deepEqual(await posts(), [{ msg: "SPVFUI", paramIdx: 5, value: 0.25 }]);
    // A value between options shows the nearest one.
    await driver.call(page, driver.callText.SPVFD(5, 0.3));
    assert.equal(await page.$eval("#limiter-type", (el) => el.value), "1");
    assert.deepEqual(await posts(), []);
  });

  test("a switch click toggles and posts; a value from the plug-in follows silently", async () => {
    await page.click("#delta");
    assert.deepEqual(await posts(), [{ msg: "SPVFUI", paramIdx: 13, value: 1 }]);
    await driver.call(page, driver.callText.SPVFD(13, 0));
    assert.equal(await page.$eval("#delta", (el) => el.checked), false);
    assert.deepEqual(await posts(), []);
  });
});

describe("dragging and wheel", () => {
  async function dragUp(id, { shift = false } = {}) {
    const box = await page.locator("#" + id).boundingBox();
    const height = await page.evaluate((id) => GetControlById(id)._height, id);
    const x = Math.round(box.x + box.width / 2);
    const y = Math.round(box.y + box.height / 2);
    if (shift) await page.keyboard.down("Shift");
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y - Math.round(height / 2), { steps: 3 });
    await page.mouse.move(x, y - Math.round(height), { steps: 3 });
    // Read before the release: its blur applies the text, rounded to the step.
    const dragged = await value(page, id);
    await page.mouse.up();
    if (shift) await page.keyboard.up("Shift");
    return [dragged, Math.round(height) / height]; // and the share of its height moved
  }

  test("dragging up by the field's height raises it by 1/8, by 1/32 with Shift", async () => {
    const start = await value(page, "clip-gain-val");
    const [dragged, moved] = await dragUp("clip-gain-val");
    close(dragged - start, 0.125 * moved, "plain drag");
    const posted = await posts();
    assert.ok(posted.length >= 2 && posted.every((m) => m.paramIdx === 0));

    const middle = await value(page, "clip-gain-val");
    const [draggedFine, movedFine] = await dragUp("clip-gain-val", { shift: true });
    close(draggedFine - middle, 0.03125 * movedFine, "Shift drag");

    // Repeated key-downs while Shift is held do not multiply again, and
    // releasing it restores the normal step.
    await page.keyboard.down("Shift");
    await page.dispatchEvent("body", "keydown", { key: "Shift", repeat: true });
    await page.keyboard.up("Shift");
    assert.equal(await page.evaluate(() => GetControlById("clip-gain-val")._gearing), 4);
  });

  test("a value from the plug-in does not move a field being dragged", async () => {
    const box = await page.locator("#limit-gain-val").boundingBox();
    await page.mouse.move(box.x + 5, box.y + 5);
    await page.mouse.down();
    const before = await value(page, "limit-gain-val");
    await driver.call(page, driver.callText.SPVFD(4, 0.9));
    assert.equal(await value(page, "limit-gain-val"), before);
    await page.mouse.up();
  });

  test("one wheel step up raises a field by 0.0125", async () => {
    const start = await value(page, "limit-ceiling-val");
    const box = await page.locator("#limit-gain-val").boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const gain = await value(page, "limit-gain-val");
    await page.mouse.wheel(0, -100);
    await page.waitForFunction((g) => GetControlById("limit-gain-val").getValue() !== g, gain);
    close(await value(page, "limit-gain-val") - gain, 0.0125, "wheel");
    assert.equal(await value(page, "limit-ceiling-val"), start);
  });
});

describe("enable rules", () => {
  const limiterFields = ["limit-gain-val", "limit-ceiling-val", "limit-release-val", "limiter-type",
                         "limiter-sync-tempo", "limiter-autorelease", "limiter-os"];
  const states = (ids) => Promise.all(ids.map((id) => isDisabled(page, id)));

  test("the clipper switch disables and enables its controls at once", async () => {
    await page.click("#clipper-on-off");
    assert.deepEqual(await states(["clip-gain-val", "clipper-type", "clipper-os"]), [true, true, true]);
    await page.click("#clipper-on-off");
    assert.deepEqual(await states(["clip-gain-val", "clipper-type", "clipper-os"]), [false, false, false]);
  });

  test("limiter off and on: release and sync follow automatic release and sync", async () => {
    await driver.call(page, driver.callText.SPVFD(8, 0)); // sync "None"
    await page.waitForTimeout(250);
    await page.click("#limiter-on-off");
    assert.deepEqual(await states(limiterFields), limiterFields.map(() => true));
    await page.click("#limiter-on-off");
    assert.deepEqual(await states(limiterFields), limiterFields.map(() => false));

    // Automatic release on: release and sync disabled after 200 ms, and stay so
    // when the limiter is switched off and on again.
    await driver.call(page, driver.callText.SPVFD(9, 1));
    assert.deepEqual(await states(["limit-release-val", "limiter-sync-tempo"]), [false, false]);
    await page.waitForTimeout(250);
    assert.deepEqual(await states(["limit-release-val", "limiter-sync-tempo"]), [true, true]);
    await page.click("#limiter-on-off");
    await page.click("#limiter-on-off");
    assert.deepEqual(await states(["limit-release-val", "limiter-sync-tempo"]), [true, true]);

    // The sync rule does not look at automatic release.
    await driver.call(page, driver.callText.SPVFD(8, driver.normalized(8, 5)));
    await driver.call(page, driver.callText.SPVFD(8, 0));
    await page.waitForTimeout(250);
    assert.equal(await isDisabled(page, "limit-release-val"), false);
  });

  test("opening with a stage off shows the switch off but leaves its controls enabled", async () => {
    const plain = driver.defaultPlainValues();
    plain[3] = 0;
    await page.close();
    page = await loadedPage(context, { plain });
    assert.equal(await page.$eval("#clipper-on-off", (el) => el.checked), false);
    assert.deepEqual(await states(["clip-gain-val", "clipper-type", "clipper-os"]), [false, false, false]);
  });
});

// Shared by the page tests: the built page, one browser per test file, and a
// fresh page that has received the plug-in's start-up calls.

import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "../../../editor/page/tools/browser.mjs";
import * as driver from "../../../editor/page/tools/driver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const htmlPath =
  process.env.TAVREL_PAGE_HTML ?? path.resolve(here, "../../../editor/page/build/editor.html");

export { driver, launchBrowser };

export async function loadedPage(context, options = {}) {
  const page = await driver.openPage(context, htmlPath, options);
  await driver.waitReady(page);
  await driver.sendLoadSequence(page, options);
  await driver.sent(page); // start from an empty record
  return page;
}

export const value = (page, id) => page.evaluate((id) => GetControlById(id).getValue(), id);
export const fieldText = (page, id) => page.$eval("#" + id, (el) => el.value);
export const isDisabled = (page, id) => page.$eval("#" + id, (el) => el.disabled);
export const decode = (b64) => Buffer.from(b64, "base64").toString("utf8");

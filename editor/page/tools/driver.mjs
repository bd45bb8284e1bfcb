// Plays the plug-in's side of the page protocol against the built page: a
// stub IPlugSendMsg that records what the page posts, and the calls the
// plug-in makes, formatted as it formats them (printf "%f", base64 payloads).

import fs from "node:fs";
import { pathToFileURL } from "node:url";

// name, kind, min, max, default, step, label: the plug-in's 15 parameters.
export const PARAMS = [
  ["Clipper Gain", "float", -6, 24, 0, 0.1, "dB"],
  ["Clipper Type", "enum", 0, 4, 1, 1, ""],
  ["Clipper oversampling", "enum", 0, 4, 0, 1, ""],
  ["Clipper enabled", "bool", 0, 1, 1, 1, ""],
  ["Limiter Gain", "float", -6, 24, 0, 0.1, "dB"],
  ["Limiter Type", "enum", 0, 4, 3, 1, ""],
  ["Limiter Release", "float", 1, 500, 100, 1, "ms"],
  ["Limiter ceiling", "float", -15, 0, -0.2, 0.1, "dB"],
  ["Sync release to Tempo", "enum", 0, 21, 11, 1, ""],
  ["Auto release", "bool", 0, 1, 0, 1, ""],
  ["Limiter oversampling", "enum", 0, 4, 0, 1, ""],
  ["Limiter enabled", "bool", 0, 1, 1, 1, ""],
  ["Gain compensation", "bool", 0, 1, 0, 1, ""],
  ["Delta", "bool", 0, 1, 0, 1, ""],
  ["Limiter lookahead", "bool", 0, 1, 0, 1, ""],
];

// JSON numbers as the plug-in's JSON library writes doubles: "24.0", "0.1".
const jsonDouble = (x) => (Number.isInteger(x) ? x.toFixed(1) : String(x));

export function paramListText() {
  const elements = PARAMS.map(
    ([name, type, min, max, def, step, label], id) =>
      `{"default":${jsonDouble(def)},"displayType":0,"id":${id},"label":"${label}","max":${jsonDouble(max)},` +
      `"min":${jsonDouble(min)},"name":"${name}","rate":"control","step":${jsonDouble(step)},"type":"${type}"}`
  );
  return `{"id":"params","params":[${elements.join(",")}]}`;
}

export function normalized(id, plain) {
  const [, , min, max] = PARAMS[id];
  return Math.min(1, Math.max(0, (plain - min) / (max - min)));
}

export const defaultPlainValues = () => PARAMS.map((p) => p[4]);

export function plugInfoText({ dark = 2, version = "1.1.2", buildDate = "Jun 13 2025", copyright = "Copyright 2025 Tavrel" } = {}) {
  return JSON.stringify({ buildDate, copyright, dark, height: 600, manufacturer: "Tavrel", name: "TavrelBorvikRv3", trackname: "", version, width: 800 });
}

const b64 = (text) => Buffer.from(text, "utf8").toString("base64");
const f6 = (x) => x.toFixed(6);

export const callText = {
  SPVFD: (idx, value) => `SPVFD(${idx}, ${f6(value)})`,
  SCVFD: (tag, value) => `SCVFD(${tag}, ${f6(value)})`,
  SAMFD: (tag, text) => {
    const bytes = Buffer.byteLength(text, "utf8");
    return `SAMFD(${tag}, ${4 * Math.ceil(bytes / 3) + 1}, "${b64(text)}")`;
  },
};

// Stands in for the bridge the web view injects before the page's scripts.
const bridge = `
  window.__sent = [];
  window.IPlugSendMsg = function (m) { window.__sent.push(JSON.stringify(m)); };
`;

export async function openPage(context, htmlPath, { fromFile = true, bridgeScript = true, fakeClock = false } = {}) {
  const page = await context.newPage();
  // Tests that count the page's own timers run it on a clock they advance.
  // The clock is the context's: give such a page a context of its own.
  if (fakeClock) {
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
  }
  page.on("pageerror", (e) => (page.__errors ??= []).push(e.message));
  if (bridgeScript) await page.addInitScript(bridge);
  if (fromFile) {
    await page.goto(pathToFileURL(htmlPath).href);
  } else {
    await page.setContent(fs.readFileSync(htmlPath, "utf8"));
  }
  return page;
}

// Runs one call exactly as the plug-in would hand it to EvaluateJavaScript.
export const call = (page, text) => page.evaluate(text);

export async function sent(page, { clear = true } = {}) {
  const messages = await page.evaluate((clear) => {
    const m = window.__sent.slice();
    if (clear) window.__sent.length = 0;
    return m;
  }, clear);
  return messages.map((m) => JSON.parse(m));
}

// The start-up calls as one script, for tests that time what follows them.
export function loadSequenceText({ plain = defaultPlainValues(), info = {} } = {}) {
  return [
    callText.SAMFD(-1, paramListText()),
    ...plain.map((v, i) => callText.SPVFD(i, normalized(i, v))),
    callText.SAMFD(-2, plugInfoText(info)),
  ].join(";\n");
}

// What the plug-in sends after every completed load: the parameter list, every
// value, then the plug-in information.
export async function sendLoadSequence(page, { plain = defaultPlainValues(), info = {} } = {}) {
  await call(page, callText.SAMFD(-1, paramListText()));
  for (let i = 0; i < PARAMS.length; i++) await call(page, callText.SPVFD(i, normalized(i, plain[i])));
  await call(page, callText.SAMFD(-2, plugInfoText(info)));
}

export const waitReady = (page) => page.waitForFunction(() => setupReady === true);

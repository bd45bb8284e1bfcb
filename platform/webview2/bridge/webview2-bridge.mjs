// The browser side of the browser-backed WebView2: headless chromium through
// playwright-core, driven by JSON lines on stdin, reporting on stdout.
//
// Web-view operations: addInitScript, navigate (a string, served at a fixed
// URL so that init scripts run on a real new document), exec, bounds, close.
// Test operations (each answered with {reply: id, ...}): click, fill, press,
// select, drag, text, eval, waitFor, screenshot.
// Events: ready, webMessage {json}, navigationCompleted {nav, ok},
// console {text}, pageError {text}.

import readline from "node:readline";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const { launchBrowser } = await import(path.resolve(here, "../../../editor/page/tools/browser.mjs"));

const send = (message) => process.stdout.write(JSON.stringify(message) + "\n");
const pageUrl = "https://editor.tavrel.invalid/";
const width = Number(process.argv[2]) || 800;
const height = Number(process.argv[3]) || 600;

let context;
try {
  context = await launchBrowser({ viewport: { width, height } });
} catch (e) {
  send({ event: "failed", text: String(e) });
  process.exit(1);
}
const page = context.pages()[0] ?? (await context.newPage());
let html = "";

await page.route(pageUrl, (route) =>
  route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: html })
);
// Everything else stays off the network.
await page.route((url) => url.href !== pageUrl && !url.href.startsWith("data:"), (route) => route.abort());

// WebView2's own messaging: postMessage hands the JSON of the posted value to
// the host's WebMessageReceived handlers.
await page.exposeBinding("__tavrelWebMessage", (_source, json) => send({ event: "webMessage", json }));
await page.addInitScript(() => {
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(message) {
      const json = JSON.stringify(message);
      window.__tavrelWebMessage(json === undefined ? "null" : json);
    },
  };
});
page.on("console", (m) => send({ event: "console", text: m.text() }));
page.on("pageerror", (e) => send({ event: "pageError", text: String(e) }));

// Operations run one after another, in arrival order; scripts from exec are
// started at once (they are ordered among themselves by the protocol).
let chain = Promise.resolve();
const serial = (work) => (chain = chain.then(work).catch((e) => send({ event: "bridgeError", text: String(e) })));

async function reply(id, work) {
  try {
    const value = await work();
    send({ reply: id, ok: true, value: value ?? null });
  } catch (e) {
    send({ reply: id, ok: false, error: String(e) });
  }
}

const operations = {
  // Run at global scope, as WebView2 runs them: playwright wraps init
  // scripts, and a function they declare must still become a global.
  addInitScript: (m) => serial(() => page.addInitScript({ content: `(0, eval)(${JSON.stringify(m.script)});` })),
  navigate: (m) =>
    serial(async () => {
      html = m.html;
      let ok = true;
      try {
        const response = await page.goto(pageUrl, { waitUntil: "load" });
        ok = !!response && response.ok();
      } catch (e) {
        ok = false;
      }
      send({ event: "navigationCompleted", nav: m.nav, ok });
    }),
  exec: (m) => {
    const run = page.evaluate(m.script).then(
      (value) => ({ ok: true, value: JSON.stringify(value) ?? "null" }),
      (e) => ({ ok: false, value: "null", error: String(e) })
    );
    if (m.id !== undefined) run.then((r) => send({ reply: m.id, ...r }));
  },
  bounds: (m) => serial(() => page.setViewportSize({ width: Math.max(1, m.width), height: Math.max(1, m.height) })),
  click: (m) => serial(() => reply(m.id, () => page.click(m.selector, { timeout: 30000 }))),
  fill: (m) =>
    serial(() =>
      reply(m.id, async () => {
        await page.click(m.selector, { timeout: 30000 });
        await page.fill(m.selector, m.text, { timeout: 30000 });
        if (m.enter) await page.press(m.selector, "Enter");
      })
    ),
  select: (m) => serial(() => reply(m.id, () => page.selectOption(m.selector, m.value, { timeout: 30000 }))),
  press: (m) => serial(() => reply(m.id, () => page.keyboard.press(m.key))),
  drag: (m) =>
    serial(() =>
      reply(m.id, async () => {
        await page.mouse.move(m.from[0], m.from[1]);
        await page.mouse.down();
        for (const [x, y] of m.path) await page.mouse.move(x, y, { steps: 4 });
        await page.mouse.up();
      })
    ),
  text: (m) => serial(() => reply(m.id, () => page.textContent(m.selector, { timeout: 30000 }))),
  eval: (m) => serial(() => reply(m.id, async () => JSON.stringify(await page.evaluate(m.script)) ?? "null")),
  waitFor: (m) =>
    serial(() => reply(m.id, () => page.waitForFunction(m.script, null, { timeout: m.timeout ?? 30000 }).then(() => true))),
  screenshot: (m) => serial(() => reply(m.id, () => page.screenshot({ path: m.path }).then(() => m.path))),
};

const lines = readline.createInterface({ input: process.stdin });
let closing = false;
async function close() {
  if (closing) return;
  closing = true;
  await chain.catch(() => {});
  await context.close().catch(() => {});
  send({ event: "closed" });
  process.exit(0);
}
lines.on("line", (line) => {
  let message;
  try {
    message = JSON.parse(line);
  } catch (e) {
    send({ event: "bridgeError", text: "bad line: " + String(e) });
    return;
  }
  if (message.op === "close") return void close();
  const operation = operations[message.op];
  if (operation) operation(message);
  else if (message.id !== undefined) send({ reply: message.id, ok: false, error: "unknown op " + message.op });
});
lines.on("close", close);

send({ event: "ready" });

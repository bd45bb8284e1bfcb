// Measures the CPU the editor page costs while nothing changes: the page is
// loaded as the plug-in loads it, left to settle, then every chromium process's
// CPU time is summed over a window. With --resting-meters the page also gets
// what the plug-in sends every 50 ms while its input is silent (zero
// reductions, "-inf" levels), as it does inside a host with stopped transport.
//
// The graphs scroll ten seconds of history, so after a change the page needs
// that long to come to rest: --settle gives the wait before the window.
//
// usage: node tools/idle-cpu.mjs <editor.html> [--seconds S] [--settle S] [--resting-meters]

import { launchBrowser } from "./browser.mjs";
import * as driver from "./driver.mjs";

const args = process.argv.slice(2);
const htmlPath = args.find((a) => !a.startsWith("--"));
if (!htmlPath) {
  console.error("usage: node tools/idle-cpu.mjs <editor.html> [--seconds S] [--settle S] [--resting-meters]");
  process.exit(2);
}
const secondsAt = args.indexOf("--seconds");
const seconds = secondsAt >= 0 ? Number(args[secondsAt + 1]) : 10;
const settleAt = args.indexOf("--settle");
const settle = settleAt >= 0 ? Number(args[settleAt + 1]) : 12;
const restingMeters = args.includes("--resting-meters");

const context = await launchBrowser({ viewport: { width: 800, height: 600 } });
try {
  const page = await driver.openPage(context, htmlPath);
  await driver.waitReady(page);
  await driver.sendLoadSequence(page);
  if (restingMeters) {
    const { SCVFD, SAMFD } = driver.callText;
    const calls = [SCVFD(98, 0), SCVFD(99, 0), SAMFD(100, "-inf"), SAMFD(101, "-inf"),
                   SAMFD(102, "-inf"), SAMFD(103, "0.00"), SAMFD(104, "-inf")].join(";");
    await page.evaluate((text) => setInterval(() => (0, eval)(text), 50), calls);
  }
  await page.waitForTimeout(settle * 1000);

  const browserSession = await context.browser()?.newBrowserCDPSession();
  const pageSession = await context.newCDPSession(page);
  await pageSession.send("Performance.enable");
  const cpu = async () => {
    if (!browserSession) return NaN;
    const { processInfo } = await browserSession.send("SystemInfo.getProcessInfo");
    return processInfo.reduce((sum, p) => sum + p.cpuTime, 0);
  };
  const metric = async (name) =>
    (await pageSession.send("Performance.getMetrics")).metrics.find((m) => m.name === name)?.value ?? NaN;

  const cpu0 = await cpu();
  const task0 = await metric("TaskDuration");
  const layout0 = await metric("LayoutCount");
  const start = performance.now();
  await page.waitForTimeout(seconds * 1000);
  const wall = (performance.now() - start) / 1000;
  const cpu1 = await cpu();
  const task1 = await metric("TaskDuration");
  const layout1 = await metric("LayoutCount");

  console.log(`window ${wall.toFixed(1)} s${restingMeters ? ", resting meters every 50 ms" : ", no calls"}`);
  console.log(`all chromium processes: ${((100 * (cpu1 - cpu0)) / wall).toFixed(2)} % of one core`);
  console.log(`page main thread busy:  ${((100 * (task1 - task0)) / wall).toFixed(2)} % (TaskDuration)`);
  console.log(`layouts per second:     ${((layout1 - layout0) / wall).toFixed(1)}`);
} finally {
  await context.close();
}

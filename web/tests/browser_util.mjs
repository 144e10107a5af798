// What the browser scripts share: puppeteer-core (from NODE_PATH) and Debian's
// Chromium, checks printed one per line and counted, and a bounded wait for a state.
import { createRequire } from "node:module";

export const puppeteer = createRequire(import.meta.url)("puppeteer-core");
export const chromium = process.env.CHROMIUM || "/usr/bin/chromium";

let failed = 0;
export const failures = () => failed;
export function check(ok, what) {
  console.log((ok ? "ok   " : "FAIL ") + what);
  if (!ok) failed++;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// fn's first truthy value, asked every step ms; after ms, fn's value then.
export async function until(fn, ms, step = 50) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = await fn();
    if (v) return v;
    await sleep(step);
  }
  return fn();
}

// What the browser tests share: Debian's chromium, headless, through
// puppeteer-core (which uses that browser and downloads nothing), a page
// opened with every request outside an allowed set refused and recorded,
// the console's errors collected, and the command run for its CSV.
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

export function findChromium() {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch {}
    }
  }
  throw new Error("chromium is not on PATH (scripts/install-deps installs Debian's chromium)");
}

// A browser with a new empty profile, removed when it closes.
export async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "volprofile-chromium-"));
  const args = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    `--user-data-dir=${profile}`,
  ];
  // The sandbox cannot start as root (CI runs the tests as root).
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({
    executablePath: findChromium(),
    headless: true,
    args,
    defaultViewport: { width: 1100, height: 720 },
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// Opens url in a new tab. Requests for anything but the URLs `allowed`
// accepts are aborted and listed in `blocked`; console errors and uncaught
// exceptions are listed in `errors`. `prepare(page)`, when given, runs before
// the page loads (to add scripts of the test's own).
export async function open(browser, url, allowed = (u) => u === url, prepare = null) {
  const page = await browser.newPage();
  if (prepare) await prepare(page);
  const blocked = [], errors = [];
  await page.setRequestInterception(true);
  page.on("request", (r) => {
    if (allowed(r.url())) {
      r.continue();
    } else {
      blocked.push(r.url());
      r.abort();
    }
  });
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url, { waitUntil: "load" });
  return { page, blocked, errors };
}

// Runs the command; throws with its standard error when it fails.
export function run(volprofile, args) {
  const r = spawnSync(volprofile, args, { encoding: "utf8", maxBuffer: 1 << 28 });
  if (r.status !== 0) throw new Error(`volprofile ${args.join(" ")}: ${r.stderr}`);
  return r.stdout;
}

// CSV text as objects keyed by the header's names.
export function parseCsv(text) {
  const [head, ...lines] = text.trim().split("\n");
  const names = head.split(",");
  return lines.map((l) => Object.fromEntries(l.split(",").map((v, i) => [names[i], v])));
}

export { execFileSync };

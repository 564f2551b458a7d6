// The --html page in a real browser: made from the samples by the command,
// opened from disk in headless chromium with every further request refused,
// then hovered, zoomed, panned, regrouped, themed and driven by keyboard;
// the tooltip's numbers are checked against the command's CSV.
// node --test page_test.mjs, with VOLPROFILE (the command), VOLPROFILE_DATA
// (the samples' folder) and VOLPROFILE_OUT (where pages and screenshots go)
// in the environment; VOLPROFILE_README_SHOT=FILE also writes the README's
// screenshot there.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";
import { launch, open, parseCsv, run } from "./browser.mjs";

const volprofile = process.env.VOLPROFILE;
const data = process.env.VOLPROFILE_DATA;
const out = process.env.VOLPROFILE_OUT;
assert.ok(volprofile && data && out, "VOLPROFILE, VOLPROFILE_DATA and VOLPROFILE_OUT must be set");
fs.mkdirSync(out, { recursive: true });
const trades = path.join(data, "sample_trades.csv");
const week = path.join(data, "sample_week.csv");

// Each page kind the command makes from the samples, with the options that
// make it.
const kinds = {
  profile: [trades],
  rows: [trades, "--row-size", "0.05"],
  bucket: [trades, "--mode", "bucket"],
  days: [week, "--split", "day"],
  hours: [week, "--split", "hour", "--from", "2024-06-11T09:00-04:00", "--to", "2024-06-11T16:00-04:00"],
  footprint: [trades, "--footprint", "30min", "--row-size", "0.05", "--tz", "America/New_York"],
  levels: [week, "--split", "day", "--vwap-bands", "1,2", "--levels"],
  tpo: [week, "--tpo", "30min", "--row-size", "0.05", "--tz", "America/New_York"],
};
const pages = {};
for (const [name, args] of Object.entries(kinds)) {
  const file = path.join(out, `${name}.html`);
  run(volprofile, [...args, "--html", file]);
  pages[name] = { file, url: pathToFileURL(file).href, args };
}

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

async function state(page) {
  return page.evaluate(() => {
    const p = window.volprofilePage, r = document.getElementById("vp-chart").getBoundingClientRect();
    return { view: p.view, full: p.full, layout: { ...p.layout }, columns: p.columns, x: r.x, y: r.y,
      status: document.getElementById("vp-status").textContent };
  });
}

// The page point at the middle of the row [low, high] (integer price units)
// in column k, worked out from the axis bounds the page reports.
function pointOf(s, k, low, high) {
  const { view, layout } = s;
  const mid = (low + high + 1) / 2;
  const colW = layout.w / s.columns;
  return { x: s.x + layout.left + colW * k + colW / 3, y: s.y + layout.top + (view.hi - mid) / (view.hi - view.lo) * layout.h };
}

async function tooltip(page) {
  return page.evaluate(() => {
    const tip = document.getElementById("vp-tip");
    if (tip.classList.contains("vp-hidden")) return null;
    const get = (k) => tip.querySelector(`[data-k="${k}"]`).textContent.replaceAll(",", "");
    return { range: get("range"), volume: get("volume"), a: get("a"), b: get("b"), delta: get("delta"),
      share: get("share"), head: tip.querySelector(".vp-head").textContent };
  });
}

const units = (text) => Math.round(Number(text) * 100);  // the samples' prices have two decimals

// Hovers three rows of column k (the lowest, the point of control, the
// highest) and checks the tooltip against the CSV rows and the period's total.
async function checkRows(page, k, rows, total, label) {
  const poc = rows.reduce((m, r) => (Number(r.volume) > Number(m.volume) ? r : m), rows[0]);
  const s = await state(page);
  for (const row of [rows[0], poc, rows[rows.length - 1]]) {
    const pt = pointOf(s, k, units(row.low), units(row.high));
    await page.mouse.move(pt.x, pt.y);
    const t = await tooltip(page);
    assert.ok(t, `no tooltip at ${row.price}`);
    assert.equal(t.range, `${row.low} \u2013 ${row.high}`, `range of ${row.price}`);
    assert.equal(Number(t.volume), Number(row.volume), `volume at ${row.price}`);
    assert.equal(Number(t.a), Number(row.buy), `buy at ${row.price}`);
    assert.equal(Number(t.b), Number(row.sell), `sell at ${row.price}`);
    assert.equal(Number(t.delta), Number(row.buy) - Number(row.sell), `delta at ${row.price}`);
    assert.equal(t.share, `${(100 * Number(row.volume) / total).toFixed(2)}%`, `share at ${row.price}`);
    if (label) assert.ok(t.head.startsWith(label), `${t.head} names ${label}`);
  }
}

describe("every page kind", () => {
  for (const name of Object.keys(kinds)) {
    test(`${name}: loads nothing, logs no error, draws its columns`, async () => {
      const { page, blocked, errors } = await open(browser, pages[name].url);
      const s = await state(page);
      assert.deepEqual(blocked, []);
      assert.deepEqual(errors, []);
      assert.equal(s.columns, { days: 5, hours: 7, footprint: 13, levels: 5, tpo: 5 }[name] ?? 1);
      // The page holds its script, styles and data: no src or href to load.
      const html = fs.readFileSync(pages[name].file, "utf8");
      assert.doesNotMatch(html, /\b(src|href)\s*=/i);
      await page.screenshot({ path: path.join(out, `${name}.png`) });
      await page.close();
    });
  }

  test("a page that tries to fetch is caught", async () => {
    // The interception itself: a page with an image from elsewhere is seen.
    // (The page's own Content-Security-Policy would refuse such a load before
    // any request, so this page has none.)
    const file = path.join(out, "fetching.html");
    fs.writeFileSync(file, '<!DOCTYPE html><title>x</title><img src="http://127.0.0.1:9/x.png">');
    const { page, blocked } = await open(browser, pathToFileURL(file).href);
    assert.deepEqual(blocked, ["http://127.0.0.1:9/x.png"]);
    await page.close();
  });
});

describe("tooltip", () => {
  test("profile: three rows as the CSV has them", async () => {
    const { page, errors } = await open(browser, pages.profile.url);
    const rows = parseCsv(run(volprofile, [trades, "--format", "csv"]));
    const total = Number(parseCsv(run(volprofile, [trades, "--summary", "--format", "csv"]))[0].volume);
    await checkRows(page, 0, rows, total);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("days: three rows of the third day as the CSV has them", async () => {
    const { page } = await open(browser, pages.days.url);
    const all = parseCsv(run(volprofile, [week, "--split", "day", "--format", "csv"]));
    const periods = [...new Set(all.map((r) => r.period))];
    const day = all.filter((r) => r.period === periods[2]);
    const total = day.reduce((s, r) => s + Number(r.volume), 0);
    await checkRows(page, 2, day, total, periods[2].slice(0, 10));
    await page.close();
  });

  test("footprint: three cells of the fourth bar as the footprint CSV has them, with trades and imbalance", async () => {
    const { page, errors } = await open(browser, pages.footprint.url);
    const cells = parseCsv(run(volprofile, [...kinds.footprint, "--format", "csv"]));
    const bars = [...new Set(cells.map((c) => c.bar_start))];
    const bar = cells.filter((c) => c.bar_start === bars[3]);
    const total = bar.reduce((t, c) => t + Number(c.volume), 0);
    const rows = bar.map((c) => ({ ...c, price: c.price, low: c.low, high: c.high }));
    await checkRows(page, 3, rows, total);
    // The imbalanced cell among them, and the trades of each.
    const s = await state(page);
    for (const c of [bar[0], bar[bar.length - 1], bar.find((x) => x.imbalance) ?? bar[1]]) {
      const pt = pointOf(s, 3, units(c.low), units(c.high));
      await page.mouse.move(pt.x, pt.y);
      const t = await page.evaluate(() => ({
        trades: document.querySelector('#vp-tip [data-k="trades"]').textContent,
        imbalance: document.querySelector('#vp-tip [data-k="imbalance"]').textContent }));
      const n = Number(c.buy_trades) + Number(c.sell_trades);
      assert.equal(t.trades, `${n.toLocaleString("en-US")} (buy ${Number(c.buy_trades).toLocaleString("en-US")}, sell ${Number(c.sell_trades).toLocaleString("en-US")})`);
      assert.equal(t.imbalance, { "": "none", buy: "buy", sell: "sell", both: "buy and sell" }[c.imbalance]);
    }
    assert.deepEqual(errors, []);
    await page.screenshot({ path: path.join(out, "footprint-tooltip.png") });
    await page.close();
  });

  test("letter profile: three rows of the second day with their letters as the CSV has them", async () => {
    const { page, errors } = await open(browser, pages.tpo.url);
    const all = parseCsv(run(volprofile, [...kinds.tpo, "--format", "csv"]));
    const days = [...new Set(all.map((r) => r.period))];
    const day = all.filter((r) => r.period === days[1]);
    const letters = day.reduce((t, r) => t + Number(r.tpo), 0);
    const s = await state(page);
    const most = day.reduce((m, r) => (Number(r.tpo) > Number(m.tpo) ? r : m), day[0]);
    for (const row of [day[0], most, day[day.length - 1]]) {
      const pt = pointOf(s, 1, units(row.low), units(row.high));
      await page.mouse.move(pt.x, pt.y);
      const t = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll("#vp-tip [data-k]")].map((e) => [e.dataset.k, e.textContent])));
      assert.equal(t.range, `${row.low} \u2013 ${row.high}`);
      assert.equal(t.letters, row.letters);
      assert.equal(Number(t.tpo), Number(row.tpo));
      assert.equal(Number(t.volume.replaceAll(",", "")), Number(row.volume));
      assert.equal(t.share, `${(100 * Number(row.tpo) / letters).toFixed(2)}%`);
    }
    assert.deepEqual(errors, []);
    await page.screenshot({ path: path.join(out, "tpo-tooltip.png") });
    await page.close();
  });

  test("rows of --row-size: the range is the row's", async () => {
    const { page } = await open(browser, pages.rows.url);
    const rows = parseCsv(run(volprofile, [trades, "--row-size", "0.05", "--format", "csv"]));
    const total = rows.reduce((s, r) => s + Number(r.volume), 0);
    await checkRows(page, 0, rows, total);
    await page.close();
  });
});

describe("price axis", () => {
  test("wheel zooms about the cursor, drag pans, double click resets", async () => {
    const { page } = await open(browser, pages.profile.url);
    const s0 = await state(page);
    assert.deepEqual(s0.view, s0.full);
    // The full axis spans the lowest row's low to the highest row's high.
    const rows = parseCsv(run(volprofile, [trades, "--format", "csv"]));
    assert.equal(s0.full.lo, units(rows[0].low));
    assert.equal(s0.full.hi, units(rows[rows.length - 1].high) + 1);
    assert.equal(s0.status, `prices ${rows[0].low} to ${rows[rows.length - 1].high}`);

    // Mouse events carry whole pixels.
    const cx = Math.round(s0.x + s0.layout.left + s0.layout.w / 2), cy = Math.round(s0.y + s0.layout.top + s0.layout.h / 4);
    const at = s0.view.hi - (cy - s0.y - s0.layout.top) / s0.layout.h * (s0.view.hi - s0.view.lo);
    await page.mouse.move(cx, cy);
    for (let i = 0; i < 3; ++i) await page.mouse.wheel({ deltaY: -100 });
    const s1 = await state(page);
    const span0 = s0.view.hi - s0.view.lo, span1 = s1.view.hi - s1.view.lo;
    assert.ok(Math.abs(span1 - span0 / 1.25 ** 3) < 1e-6, `span ${span1}`);
    // The price under the cursor stays where it was.
    const at1 = s1.view.hi - (cy - s1.y - s1.layout.top) / s1.layout.h * span1;
    assert.ok(Math.abs(at1 - at) < 1e-6, `${at1} ${at}`);
    assert.ok(s1.view.lo > s0.view.lo && s1.view.hi < s0.view.hi);

    // Dragging down by a quarter of the plot moves the axis up by a quarter of the span.
    const dy = Math.round(s1.layout.h / 4);
    await page.mouse.down();
    await page.mouse.move(cx, cy + dy, { steps: 4 });
    await page.mouse.up();
    const s2 = await state(page);
    assert.ok(Math.abs(s2.view.lo - (s1.view.lo + dy / s1.layout.h * span1)) < 1e-6);
    assert.ok(Math.abs(s2.view.hi - s2.view.lo - span1) < 1e-6);

    for (let i = 0; i < 3; ++i) await page.mouse.wheel({ deltaY: 100 });
    const s3 = await state(page);
    assert.ok(Math.abs(s3.view.hi - s3.view.lo - span0) < 1e-6);
    await page.mouse.click(cx, cy, { clickCount: 2 });
    assert.deepEqual((await state(page)).view, s0.full);
    await page.close();
  });

  test("zoomed in, the tooltip still finds rows, and the grid labels stay inside the bounds", async () => {
    const { page } = await open(browser, pages.profile.url);
    const s0 = await state(page);
    await page.mouse.move(s0.x + s0.layout.left + 50, s0.y + s0.layout.top + s0.layout.h / 2);
    for (let i = 0; i < 10; ++i) await page.mouse.wheel({ deltaY: -100 });
    const rows = parseCsv(run(volprofile, [trades, "--format", "csv"]));
    const s = await state(page);
    const inside = rows.filter((r) => units(r.low) >= s.view.lo && units(r.high) + 1 <= s.view.hi);
    assert.ok(inside.length >= 3 && inside.length < rows.length / 4, `${inside.length} rows in view`);
    const total = rows.reduce((t, r) => t + Number(r.volume), 0);
    await checkRows(page, 0, inside, total);
    await page.screenshot({ path: path.join(out, "profile-zoomed.png") });
    await page.close();
  });
});

describe("row size chosen in the page", () => {
  for (const [name, k, rowSize] of [["profile", 10, "0.10"], ["days", 5, "0.05"]]) {
    test(`${name}: rows of ${rowSize} sum as --row-size ${rowSize} does`, async () => {
      const { page } = await open(browser, pages[name].url);
      const options = await page.$$eval("#vp-rows option", (os) => os.map((o) => [o.value, o.textContent]));
      assert.deepEqual(options[0], ["1", "as given"]);
      assert.ok(options.some(([v, t]) => v === String(k) && t === `${rowSize} each`), JSON.stringify(options));
      await page.select("#vp-rows", String(k));
      const args = name === "days" ? [week, "--split", "day"] : [trades];
      let rows = parseCsv(run(volprofile, [...args, "--row-size", rowSize, "--format", "csv"]));
      let col = 0;
      if (name === "days") {
        const periods = [...new Set(rows.map((r) => r.period))];
        rows = rows.filter((r) => r.period === periods[1]);
        col = 1;
      }
      const total = rows.reduce((t, r) => t + Number(r.volume), 0);
      await checkRows(page, col, rows, total);
      assert.match((await state(page)).status, new RegExp(`^rows of ${rowSize}; `));
      await page.screenshot({ path: path.join(out, `${name}-rows-${rowSize}.png`) });
      await page.select("#vp-rows", "1");
      const full = parseCsv(run(volprofile, [...args, "--format", "csv"]));
      const given = name === "days" ? full.filter((r) => r.period === rows[0].period) : full;
      await checkRows(page, col, given, total);
      await page.close();
    });
  }
});

describe("rows of --rows, a width per period", () => {
  // --rows 20 gives each day rows of its own width (the sample's are 0.03,
  // 0.04 and 0.08 wide on the second to the fourth day): a coarser choice is
  // a multiple of each.
  test("2x each period's width sums as that period's --row-size", async () => {
    const args = [week, "--split", "day", "--rows", "20"];
    const file = path.join(out, "rows-per-period.html");
    run(volprofile, [...args, "--html", file]);
    const { page, errors } = await open(browser, pathToFileURL(file).href);
    const options = await page.$$eval("#vp-rows option", (os) => os.map((o) => [o.value, o.textContent]));
    assert.ok(options.some(([v, t]) => v === "2" && t === "2\u00d7 each period's width"), JSON.stringify(options));
    await page.select("#vp-rows", "2");
    assert.match((await state(page)).status, /^rows of 2\u00d7 each period's width; /);
    const given = parseCsv(run(volprofile, [...args, "--format", "csv"]));
    const periods = [...new Set(given.map((r) => r.period))];
    const widths = new Set();
    for (const col of [1, 2, 3]) {
      const day = given.filter((r) => r.period === periods[col]);
      const width = units(day[0].high) - units(day[0].low) + 1;
      widths.add(width);
      const rowSize = (2 * width / 100).toFixed(2);
      const rows = parseCsv(run(volprofile, [week, "--split", "day", "--row-size", rowSize, "--format", "csv"]))
        .filter((r) => r.period === periods[col]);
      const total = rows.reduce((t, r) => t + Number(r.volume), 0);
      await checkRows(page, col, rows, total);
    }
    assert.ok(widths.size > 1, "the days' widths differ");
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("a page of no trades", () => {
  test("says so, with no axis of made-up prices", async () => {
    const { spawn } = await import("node:child_process");
    const input = path.join(out, "no-trades.csv"), file = path.join(out, "no-trades.html");
    fs.writeFileSync(input, "price,size\n");
    fs.rmSync(file, { force: true });
    const proc = spawn(volprofile, [input, "--follow", "--html", file], { stdio: "ignore" });
    const ended = new Promise((resolve) => proc.on("exit", resolve));
    for (let i = 0; i < 400 && !fs.existsSync(file); ++i) await new Promise((r) => setTimeout(r, 50));
    proc.kill("SIGTERM");
    assert.equal(await ended, 0);
    const { page, errors } = await open(browser, pathToFileURL(file).href);
    const s = await state(page);
    assert.equal(s.status, "no trades");
    assert.equal(await page.$eval("#vp-sub", (e) => e.textContent), "no trades");
    assert.deepEqual(await page.$$eval("#vp-rows option", (os) => os.map((o) => o.value)), ["1"]);
    await page.screenshot({ path: path.join(out, "no-trades.png") });
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("themes", () => {
  const background = (page) => page.evaluate(() => {
    const c = document.getElementById("vp-chart"), d = c.getContext("2d").getImageData(2, 2, 1, 1).data;
    return [d[0], d[1], d[2]];
  });
  const dark = (rgb) => rgb.every((c) => c < 60);
  const light = (rgb) => rgb.every((c) => c > 200);

  test("follow the system setting, and the button overrides it", async () => {
    const { page } = await open(browser, pages.days.url);
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
    assert.ok(light(await background(page)));
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
    await page.waitForFunction(() => getComputedStyle(document.body).backgroundColor !== "rgb(255, 255, 255)");
    await page.evaluate(() => window.dispatchEvent(new Event("resize")));
    assert.ok(dark(await background(page)), String(await background(page)));
    await page.screenshot({ path: path.join(out, "days-dark.png") });
    // system (dark) -> dark -> light -> system
    await page.click("#vp-theme");
    assert.equal(await page.$eval("#vp-theme", (b) => b.textContent), "Theme: dark");
    assert.ok(dark(await background(page)));
    await page.click("#vp-theme");
    assert.equal(await page.$eval("html", (h) => h.dataset.theme), "light");
    assert.ok(light(await background(page)));
    await page.click("#vp-theme");
    assert.equal(await page.$eval("html", (h) => h.dataset.theme ?? null), null);
    assert.ok(dark(await background(page)));
    await page.close();
  });
});

describe("keyboard", () => {
  test("controls in tab order; arrows walk rows and periods, + - 0 zoom", async () => {
    const { page } = await open(browser, pages.days.url);
    const order = [];
    for (let i = 0; i < 6; ++i) {
      await page.keyboard.press("Tab");
      order.push(await page.evaluate(() => document.activeElement.id));
    }
    assert.deepEqual(order, ["vp-rows", "vp-zoom-in", "vp-zoom-out", "vp-reset", "vp-theme", "vp-chart"]);
    await page.focus("#vp-chart");
    await page.keyboard.press("ArrowUp");
    const first = await tooltip(page);
    assert.ok(first && first.head.startsWith("2024-06-10"), JSON.stringify(first));
    await page.keyboard.press("ArrowUp");
    const second = await tooltip(page);
    assert.ok(units(second.range.split(" ")[0]) > units(first.range.split(" ")[0]));
    await page.keyboard.press("ArrowRight");
    assert.ok((await tooltip(page)).head.startsWith("2024-06-11"));
    await page.keyboard.press("Escape");
    assert.equal(await tooltip(page), null);
    const s0 = await state(page);
    await page.keyboard.press("+");
    const s1 = await state(page);
    assert.ok(Math.abs((s1.view.hi - s1.view.lo) - (s0.view.hi - s0.view.lo) / 1.25) < 1e-6);
    await page.keyboard.press("PageUp");
    assert.ok((await state(page)).view.lo > s1.view.lo);
    await page.keyboard.press("0");
    assert.deepEqual((await state(page)).view, s0.full);
    // Enter on a focused button acts as a click.
    await page.focus("#vp-zoom-in");
    await page.keyboard.press("Enter");
    assert.ok((await state(page)).view.hi - (await state(page)).view.lo < s0.view.hi - s0.view.lo);
    await page.close();
  });
});

// Every text the chart draws, with its box in page pixels, recorded by
// wrapping the canvas's fillText before the page loads (the letters of a
// letter profile, in the monospace font, left out). `drawn(page)` redraws the
// chart and gives the texts of that drawing.
async function recordTexts(page) {
  await page.evaluateOnNewDocument(() => {
    const fill = CanvasRenderingContext2D.prototype.fillText;
    window.vpTexts = [];
    CanvasRenderingContext2D.prototype.fillText = function (text, x, y, ...rest) {
      if (this.canvas.id === "vp-chart" && !/mono/i.test(this.font) && String(text) !== "") {
        const m = this.measureText(text);
        window.vpTexts.push({ text: String(text), left: x - m.actualBoundingBoxLeft, right: x + m.actualBoundingBoxRight,
          top: y - m.fontBoundingBoxAscent, bottom: y + m.fontBoundingBoxDescent });
      }
      return fill.call(this, text, x, y, ...rest);
    };
  });
}
async function drawn(page) {
  return page.evaluate(() => {
    window.vpTexts = [];
    window.dispatchEvent(new Event("resize"));
    return window.vpTexts;
  });
}
const lineLabel = /^(POC|VAH|VAL|VWAP|naked|[+\u2212]\d)/;
// No two texts overlap, and every text drawn on the plot (a line's label:
// not the price axis on its left, nor the periods' labels under it) lies
// inside it (or, for a single profile, the margin on its right), so none is
// cut off.
function checkTexts(texts, s, what) {
  const { layout } = s, single = s.columns === 1;
  for (let i = 0; i < texts.length; ++i) {
    for (let j = i + 1; j < texts.length; ++j) {
      const a = texts[i], b = texts[j];
      const overlap = a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
      assert.ok(!overlap, `${what}: '${a.text}' overlaps '${b.text}'`);
    }
  }
  for (const t of texts.filter((t) => t.left >= layout.left - 0.5 && t.top < layout.top + layout.h)) {
    const right = layout.left + layout.w + (single ? layout.right : 0);
    assert.ok(t.top >= layout.top - 0.5 && t.bottom <= layout.top + layout.h + 0.5 &&
      t.left >= layout.left - 0.5 && t.right <= right + 0.5, `${what}: '${t.text}' is cut off at the plot's edge`);
  }
}

// Trades of consecutive weekdays from `day` (UTC dates), `perDay` a day from
// 14:30Z on, a minute apart, the price a seeded walk in cents from `start`
// (each day's walk from `starts[d]` when given).
function tradesCsv(file, day, days, perDay, starts) {
  let seed = 12345;
  const rand = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
  const lines = ["time,price,size,side"];
  let price = starts[0];
  for (let d = 0, date = new Date(day + "T14:30:00Z"); d < days; date = new Date(date.getTime() + 86400000)) {
    if (date.getUTCDay() === 0 || date.getUTCDay() === 6) continue;
    if (starts[d] !== undefined && d > 0 && starts.length > 1) price = starts[d];
    for (let i = 0; i < perDay; ++i) {
      price += Math.floor(rand() * 5) - 2;
      const t = new Date(date.getTime() + i * 60000).toISOString();
      lines.push(`${t},${(price / 100).toFixed(2)},${1 + Math.floor(rand() * 50)},${rand() < 0.5 ? "buy" : "sell"}`);
    }
    ++d;
  }
  fs.writeFileSync(file, lines.join("\n") + "\n");
}

describe("labels", () => {
  test("a month of days with bands and levels: no label overlaps another or is cut off", async () => {
    const csv = path.join(out, "month.csv"), file = path.join(out, "month.html");
    tradesCsv(csv, "2024-03-04", 30, 200, [10000]);
    run(volprofile, [csv, "--split", "day", "--tz", "America/New_York", "--vwap-bands", "1,2", "--levels", "--html", file]);
    const { page, errors } = await open(browser, pathToFileURL(file).href, undefined, recordTexts);
    const s = await state(page);
    assert.equal(s.columns, 30);
    const texts = await drawn(page);
    assert.ok(texts.filter((t) => lineLabel.test(t.text)).length > 0, "some lines are labelled");
    checkTexts(texts, s, "month");
    // Zoomed in, there is room for more of them.
    await page.focus("#vp-chart");
    for (let i = 0; i < 4; ++i) await page.keyboard.press("+");
    checkTexts(await drawn(page), await state(page), "month, zoomed in");
    assert.deepEqual(errors, []);
    await page.screenshot({ path: path.join(out, "month.png") });
    await page.close();
  });

  test("five days: every day's point of control is labelled", async () => {
    const { page } = await open(browser, pages.levels.url, undefined, recordTexts);
    const texts = await drawn(page);
    checkTexts(texts, await state(page), "five days");
    const pocs = parseCsv(run(volprofile, [week, "--split", "day", "--summary", "--format", "csv"])).map((r) => r.poc);
    for (const poc of pocs) assert.ok(texts.some((t) => t.text === `POC ${poc}`), `POC ${poc} is labelled`);
    await page.close();
  });

  test("one profile whose value area reaches its top row: its labels stay inside", async () => {
    const csv = path.join(out, "top.csv"), file = path.join(out, "top.html");
    fs.writeFileSync(csv, "price,size\n99.50,1\n101.25,3\n101.30,5\n101.25,2\n");
    run(volprofile, [csv, "--html", file]);
    const { page } = await open(browser, pathToFileURL(file).href, undefined, recordTexts);
    const texts = await drawn(page);
    assert.ok(texts.some((t) => t.text.startsWith("VAH ")));
    checkTexts(texts, await state(page), "top row");
    await page.close();
  });

  test("long price labels (a negative price of many digits, 1e-8 ticks) stay on the page, whole", async () => {
    const cases = {
      negative: ["price,size\n-123456.125,1\n-123455.5,2\n"],
      tiny: ["price,size\n0.00000123,1000\n0.00000124,2000\n0.00000125,500\n"],
      "tiny, zoomed out": ["price,size\n0.00000123,1000\n0.00000124,2000\n0.00000125,500\n", "-", "-"],
      "tiny, two days": ["time,price,size\n2024-06-10T15:00Z,0.00000123,1\n2024-06-11T15:00Z,0.00000124,2\n", "--split", "day"],
    };
    for (const [what, [text, ...more]] of Object.entries(cases)) {
      const csv = path.join(out, "wide.csv"), file = path.join(out, "wide.html");
      fs.writeFileSync(csv, text);
      const zoomOut = more[0] === "-";
      run(volprofile, [csv, ...(zoomOut ? [] : more), "--html", file]);
      const { page, errors } = await open(browser, pathToFileURL(file).href, undefined, recordTexts);
      if (zoomOut) {
        await page.focus("#vp-chart");
        for (const key of more) await page.keyboard.press(key);
      }
      const texts = await drawn(page);
      const labels = texts.filter((t) => /^-?\d*\.\d+$/.test(t.text));
      assert.ok(labels.length >= 2, `${what}: the price axis is labelled`);
      for (const t of labels) assert.ok(t.left >= 0, `${what}: price label '${t.text}' is cut off at the page's left edge`);
      checkTexts(texts, await state(page), what);
      assert.deepEqual(errors, []);
      await page.close();
    }
  });

  test("a footprint of two days' minute bars: bars labelled with their dates, no text overlaps, no grey veil of column lines", async () => {
    const csv = path.join(out, "minutes.csv"), file = path.join(out, "minutes.html");
    // The second day trades far above the first, so the middle of the plot is empty.
    tradesCsv(csv, "2024-06-10", 2, 390, [10000, 20000]);
    run(volprofile, [csv, "--footprint", "1min", "--tz", "America/New_York", "--html", file]);
    const { page, errors } = await open(browser, pathToFileURL(file).href, undefined, recordTexts);
    const s = await state(page);
    assert.equal(s.columns, 780);
    const texts = await drawn(page);
    checkTexts(texts, s, "minute bars");
    for (const date of ["2024-06-10", "2024-06-11"]) assert.ok(texts.some((t) => t.text === date), `${date} under its bars`);
    // Rows of pixels across the empty middle: the page's background, not
    // 780 column separators drawn into one another.
    const share = await page.evaluate((l) => {
      const c = document.getElementById("vp-chart"), ctx = c.getContext("2d"), dpr = window.devicePixelRatio || 1;
      const bg = ctx.getImageData(2, 2, 1, 1).data;
      let best = 0;
      for (const f of [0.42, 0.47, 0.53, 0.58]) {
        const y = Math.round((l.top + l.h * f) * dpr), d = ctx.getImageData(Math.round(l.left * dpr) + 2, y, Math.round(l.w * dpr) - 4, 1).data;
        let same = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] === bg[0] && d[i + 1] === bg[1] && d[i + 2] === bg[2]) ++same;
        best = Math.max(best, same / (d.length / 4));
      }
      return best;
    }, s.layout);
    assert.ok(share > 0.9, `only ${(100 * share).toFixed(1)}% of the empty middle is background`);
    assert.deepEqual(errors, []);
    await page.screenshot({ path: path.join(out, "minutes.png") });
    await page.close();
  });
});

test("the README's screenshot", async () => {
  // The README's command: volprofile --tz America/New_York --split day --html FILE data/sample_week.csv
  const args = ["--tz", "America/New_York", "--split", "day"];
  const file = path.join(out, "readme.html");
  run(volprofile, [...args, "--html", file, week]);
  const { page, blocked, errors } = await open(browser, pathToFileURL(file).href);
  await page.setViewport({ width: 1000, height: 620 });
  // Drawn at the new size before the row's place is worked out.
  await page.evaluate(() => window.dispatchEvent(new Event("resize")));
  const s = await state(page);
  const all = parseCsv(run(volprofile, [...args, "--format", "csv", week]));
  const day = all.filter((r) => r.period === all.find((r) => r.period > all[0].period).period);
  const poc = day.reduce((m, r) => (Number(r.volume) > Number(m.volume) ? r : m), day[0]);
  const pt = pointOf(s, 1, units(poc.low), units(poc.high));
  await page.mouse.move(pt.x, pt.y);
  assert.ok(await tooltip(page));
  assert.deepEqual([blocked, errors], [[], []]);
  await page.screenshot({ path: path.join(out, "readme.png") });
  if (process.env.VOLPROFILE_README_SHOT) fs.copyFileSync(path.join(out, "readme.png"), process.env.VOLPROFILE_README_SHOT);
  await page.close();
});

describe("served page", () => {
  test("--follow --serve: the page redraws with each update and asks only its server", async () => {
    const { spawn } = await import("node:child_process");
    const lines = fs.readFileSync(trades, "utf8").split("\n");
    const file = path.join(out, "followed.csv");
    fs.writeFileSync(file, lines.slice(0, 2001).join("\n") + "\n");
    const proc = spawn(volprofile, [file, "--follow", "--serve", "127.0.0.1:0", "--refresh", "100", "--summary"],
      { stdio: ["ignore", "pipe", "pipe"] });
    try {
      const url = await new Promise((resolve, reject) => {
        let err = "";
        const timer = setTimeout(() => reject(new Error(`no address: ${err}`)), 20000);
        proc.stderr.on("data", (d) => {
          err += d;
          const m = /serving (http:\/\/127\.0\.0\.1:\d+\/)/.exec(err);
          if (m) { clearTimeout(timer); resolve(m[1]); }
        });
      });
      const allowed = (u) => u === url || u === url + "events";
      const { page, blocked, errors } = await open(browser, url, allowed);
      const rowsShown = () => page.$eval("#vp-sub", (e) => Number(/^(\d+) rows?/.exec(e.textContent)?.[1] ?? 0));
      const want = (csvText) => parseCsv(csvText).length;
      const before = want(run(volprofile, [file, "--format", "csv"]));
      // The first update may come before the file is read (an empty profile).
      await page.waitForFunction((n) => document.getElementById("vp-sub").textContent.startsWith(`${n} rows`), { timeout: 20000 }, before);
      assert.equal(await rowsShown(), before);
      // Zoomed in, an update keeps the zoom.
      await page.focus("#vp-chart");
      await page.keyboard.press("+");
      const zoomed = (await state(page)).view;
      fs.appendFileSync(file, lines.slice(2001, 12001).join("\n") + "\n");
      const after = want(run(volprofile, [file, "--format", "csv"]));
      await page.waitForFunction((n) => document.getElementById("vp-sub").textContent.startsWith(`${n} rows`), { timeout: 20000 }, after);
      assert.ok(after > before);
      assert.deepEqual((await state(page)).view, zoomed);
      await page.screenshot({ path: path.join(out, "served.png") });
      assert.deepEqual(blocked, []);
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      proc.kill("SIGTERM");
      await new Promise((r) => proc.on("close", r));
    }
  });
});

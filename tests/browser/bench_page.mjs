// How long the --html page takes in headless chromium: from the start of the
// navigation to the first drawing (the data parsed, the rows decoded and
// drawn), and one redraw each for a zoom step, a hover and a switch to
// coarser rows. Medians of repetitions; the figures go in docs/performance.md.
// node bench_page.mjs PAGE.html [REPETITIONS]
import fs from "node:fs";
import { pathToFileURL } from "node:url";
import { launch, open } from "./browser.mjs";

const file = process.argv[2], reps = Number(process.argv[3] || 9);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const browser = await launch();
const times = { ready: [], zoom: [], hover: [], rows: [] };
for (let i = 0; i < reps; ++i) {
  const { page, blocked, errors } = await open(browser, pathToFileURL(file).href);
  if (blocked.length || errors.length) throw new Error(`requests ${blocked}, errors ${errors}`);
  const t = await page.evaluate(() => {
    const c = document.getElementById("vp-chart"), r = c.getBoundingClientRect();
    const at = (x, y) => ({ clientX: r.left + x, clientY: r.top + y, bubbles: true });
    const time = (f) => { const t0 = performance.now(); f(); return performance.now() - t0; };
    const select = document.getElementById("vp-rows");
    return {
      ready: window.volprofilePage.ready,
      zoom: time(() => c.dispatchEvent(new WheelEvent("wheel", { ...at(300, 300), deltaY: -100, cancelable: true }))),
      hover: time(() => c.dispatchEvent(new MouseEvent("mousemove", at(300, 320)))),
      rows: time(() => { select.selectedIndex = 3; select.dispatchEvent(new Event("change")); }),
    };
  });
  for (const k of Object.keys(times)) times[k].push(t[k]);
  if (process.env.DEBUG) console.log(t);
  await page.close();
}
await browser.close();
const size = fs.statSync(file).size;
console.log(`${file}: ${(size / 1e6).toFixed(2)} MB; medians of ${reps} (ms): ` +
  Object.entries(times).map(([k, v]) => `${k} ${median(v).toFixed(1)}`).join(", "));

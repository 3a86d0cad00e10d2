"use strict";
// The pages of corvane report in headless chromium, checked against the
// tool's own answers (corvane query). Run by run_tests.sh, which writes the
// record folders below REPORT_OUT and points CORVANE and CHROMIUM at the tool
// and the browser. Screenshots of every view go to REPORT_OUT; the figures
// measured at 100,000 defects and at 1,000 boards to REPORT_OUT/figures.txt.
const { describe, test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const puppeteer = require("puppeteer-core");

const OUT = process.env.REPORT_OUT;
const CORVANE = process.env.CORVANE;
const FIGURES = path.join(OUT, "figures.txt");

function corvane(args) {
  return spawnSync(CORVANE, args, { encoding: "utf8", maxBuffer: 1 << 30 });
}
function recordFiles(folder) {
  return fs.readdirSync(folder).sort((a, b) => a.localeCompare(b, "en", { numeric: true })).map((f) => path.join(folder, f));
}
function query(folder) {
  const r = corvane(["query", ...recordFiles(folder)]);
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}
// The collected input count as corvane query --show-input reports it.
function collectedCount(folder) {
  const r = corvane(["query", ...recordFiles(folder), "--render", path.join(OUT, "inputs-probe.png"), "--show-input"]);
  assert.equal(r.status, 0, r.stderr);
  return Number(/over (\d+) collected input defects/.exec(r.stderr)[1]);
}
function report(out, args) {
  const r = corvane(["report", path.join(OUT, out), ...args]);
  assert.equal(r.status, 0, r.stderr);
  return { file: path.join(OUT, out), stderr: r.stderr };
}
const num = (v) => (typeof v === "number" ? v : Number(v));
const close = (a, b) => Math.abs(a - b) <= 1e-3 * Math.max(1, Math.abs(a), Math.abs(b));
const figure = (line) => {
  console.log(line);
  fs.appendFileSync(FIGURES, line + "\n");
};

let browser;
before(async () => {
  fs.rmSync(FIGURES, { force: true });
  browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM,
    headless: true,
    userDataDir: fs.mkdtempSync(path.join(OUT, "profile-")),
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", ...(process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [])],
  });
});
after(async () => {
  if (browser) await browser.close();
});

// Opens a page with every request outside the page file recorded and refused.
async function open(file, { script = true, width = 1400, height = 900, hash = "" } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  await page.setJavaScriptEnabled(script);
  const requests = [];
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.setRequestInterception(true);
  const own = "file://" + file;
  page.on("request", (r) => {
    if (r.url().split("#")[0] === own) return r.continue();
    requests.push(r.url());
    r.abort();
  });
  await page.goto(own + hash, { waitUntil: "load" });
  return { page, requests, errors };
}
// The browser keeps verdicts per board; each test that gives some starts clean.
const clearVerdicts = (page) => page.evaluate(() => localStorage.clear());

// Files the page hands to the browser as downloads, caught before they go.
async function catchDownloads(page) {
  await page.evaluate(() => {
    window.downloads_ = [];
    const blobs = new Map(), create = URL.createObjectURL;
    URL.createObjectURL = (blob) => { const url = create(blob); blobs.set(url, blob); return url; };
    HTMLAnchorElement.prototype.click = function () {
      if (this.download) window.downloads_.push({ name: this.download, blob: blobs.get(this.href) });
    };
  });
}
const lastDownload = (page) => page.evaluate(async () => {
  const d = window.downloads_.pop();
  return { name: d.name, text: await d.blob.text() };
});
const csvRows = (text) => text.trim().split("\r\n").map((line) => line.split(","));

// Box counts of the drawing and rows of the table, per category.
async function drawnAndListed(page, root) {
  return page.evaluate((root) => {
    const section = document.querySelector(root);
    const boxes = {}, rows = {}, inputs = {};
    const visible = (el) => getComputedStyle(el).display !== "none" && getComputedStyle(el.parentNode).display !== "none";
    section.querySelectorAll("g.finals path").forEach((p) => {
      if (visible(p)) boxes[p.dataset.cat] = (p.getAttribute("d").match(/M/g) || []).length;
    });
    section.querySelectorAll("g.inputs path").forEach((p) => {
      if (visible(p)) inputs[p.dataset.cat] = (p.getAttribute("d").match(/M/g) || []).length;
    });
    section.querySelectorAll(".table-wrap tbody tr[data-i]").forEach((tr) => {
      const k = /c(\d+)/.exec(tr.className)[1];
      rows[k] = (rows[k] || 0) + 1;
    });
    return { boxes, rows, inputs };
  }, root);
}
const total = (counts) => Object.values(counts).reduce((a, b) => a + b, 0);
function byCategory(defects) {
  const counts = {};
  for (const d of defects) counts[d.category] = (counts[d.category] || 0) + 1;
  return counts;
}

// The screen point of a panel point.
async function screenPoint(page, root, x, y) {
  return page.evaluate((root, x, y) => {
    const m = document.querySelector(root + " svg.panel-view").getScreenCTM();
    return { x: m.a * x + m.c * y + m.e, y: m.b * x + m.d * y + m.f };
  }, root, x, y);
}
const unitBox = (r) => ({
  x0: Math.min(num(r.x), num(r.x) + num(r.width)), y0: Math.min(num(r.y), num(r.y) + num(r.height)),
  x1: Math.max(num(r.x), num(r.x) + num(r.width)), y1: Math.max(num(r.y), num(r.y) + num(r.height)),
});
// A defect whose centre lies in no other box: hovering there must show it.
function clearDefects(defects) {
  const boxes = defects.map((d) => unitBox(d.rect));
  const pad = 2;
  return defects.filter((d, i) => {
    const b = boxes[i], cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
    return boxes.every((o, j) => j === i || cx < o.x0 - pad || cx > o.x1 + pad || cy < o.y0 - pad || cy > o.y1 + pad);
  });
}
// The view, selection and outline of a panel, and where box and row are on screen.
function panelState(page, root) {
  return page.evaluate((root) => {
    const svg = document.querySelector(root + " svg.panel-view");
    const hl = document.querySelector(root + " rect.hl");
    const rect = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right }; };
    const tr = document.querySelector(root + " tr.selected");
    return {
      view: svg.getAttribute("viewBox").split(" ").map(Number), extent: svg.dataset.extent.split(" ").map(Number),
      shown: getComputedStyle(hl).display !== "none", position: Number(hl.dataset.position),
      x: Number(hl.getAttribute("x")), y: Number(hl.getAttribute("y")),
      w: Number(hl.getAttribute("width")), h: Number(hl.getAttribute("height")),
      mark: rect(hl), row: tr && rect(tr), selected: [...document.querySelectorAll(root + " tr.selected")].map((r) => Number(r.dataset.i)),
      record: document.querySelector(root + " .record").dataset.position,
      link: document.querySelector(root + " .permalink").getAttribute("href"), innerHeight,
    };
  }, root);
}
const onScreen = (r, height) => r.top >= 0 && r.bottom <= height;
// The sides in pixels of every box the drawing shows.
function drawnSides(page, root) {
  return page.evaluate((root) => {
    const svg = document.querySelector(root + " svg.panel-view");
    const a = svg.getScreenCTM().a;
    const sides = [];
    svg.querySelectorAll("g.finals path").forEach((p) => {
      for (const m of p.getAttribute("d").matchAll(/M(\S+) (\S+)h(\S+)v(\S+)h(\S+)z/g)) sides.push([Math.abs(m[3]) * a, Math.abs(m[4]) * a]);
    });
    return sides;
  }, root);
}

describe("board page", () => {
  const folder = () => path.join(OUT, "sample");
  let file, answer, tab;
  before(async () => {
    file = report("board.html", ["--board", folder()]).file;
    answer = query(path.join(folder(), "defects"));
    tab = await open(file);
    await clearVerdicts(tab.page);
  });
  after(async () => tab && tab.page.close());
  const root = "section.panel";

  test("boxes and table rows equal the querier's defects, per category", async () => {
    const { boxes, rows } = await drawnAndListed(tab.page, root);
    const expected = byCategory(answer.defects);
    assert.ok(answer.count > 0);
    assert.equal(total(boxes), answer.count);
    assert.deepEqual(boxes, Object.fromEntries(Object.entries(expected).map(([k, v]) => [k, v])));
    assert.deepEqual(rows, boxes);
    const n = await tab.page.$eval(root + " .counts", (p) =>
      Object.fromEntries([...p.querySelectorAll("b")].map((b) => [b.className.slice(2), Number(b.textContent)])));
    assert.equal(n.final, answer.count);
    assert.equal(n.collected, answer.collected);
    // The steps add up in the order they are shown.
    assert.equal(n.input - n.uncollected, n.collected);
    assert.equal(n.collected - n.merged, n.final);
  });

  test("at 1400 x 900 the first screen holds the drawing and the ranked categories; the rest lies below", async () => {
    const seen = await tab.page.evaluate(() => {
      const rect = (sel) => { const r = document.querySelector(sel).getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right }; };
      return {
        svg: rect("svg.panel-view"), ranking: rect("table.ranking"), pareto: rect("figure.pareto.small"),
        record: rect(".record"), classify: rect("section.classify"), learn: rect("section.learn"),
        ranked: [...document.querySelectorAll("table.ranking tbody tr")].map((tr) => ({
          cat: tr.dataset.cat, n: Number(tr.cells[1].textContent), share: tr.cells[2].textContent })),
        bars: [...document.querySelectorAll("figure.pareto.small rect[data-cat]")].map((r) => [r.dataset.cat, Number(r.dataset.n)]),
      };
    });
    for (const part of ["svg", "ranking", "pareto"]) assert.ok(onScreen(seen[part], 900), `${part} on the first screen`);
    assert.ok(seen.svg.bottom - seen.svg.top >= 500, "the drawing takes most of the screen");
    // The record card sits beside the drawing, never over it.
    assert.ok(seen.record.left >= seen.svg.right || seen.record.top >= seen.svg.bottom);
    assert.ok(seen.classify.top >= seen.svg.bottom && seen.learn.top > seen.classify.top);
    // Most final defects first, each with its share; the Pareto chart has the same bars.
    const expected = byCategory(answer.defects);
    const listed = seen.ranked.filter((r) => r.n > 0);
    assert.deepEqual(listed.map((r) => r.n), Object.values(expected).sort((a, b) => b - a));
    for (const r of listed) {
      assert.equal(r.n, expected[r.cat]);
      assert.equal(r.share, (Math.round((1000 * r.n) / answer.count) / 10).toFixed(1) + " %");
    }
    assert.deepEqual(seen.bars, listed.map((r) => [r.cat, r.n]));
    await tab.page.screenshot({ path: path.join(OUT, "report-board.png") });
  });

  test("a legend toggle hides exactly that category's boxes and rows", async () => {
    const before = await drawnAndListed(tab.page, root);
    for (const k of Object.keys(before.boxes)) {
      await tab.page.click(`${root} .legend input[data-cat="${k}"]`);
      const off = await drawnAndListed(tab.page, root);
      const expected = { ...before.boxes };
      delete expected[k];
      assert.deepEqual(off.boxes, expected, `category ${k} off`);
      assert.deepEqual(off.rows, expected, `category ${k} off`);
      await tab.page.click(`${root} .legend input[data-cat="${k}"]`);
      assert.deepEqual(await drawnAndListed(tab.page, root), before, `category ${k} on again`);
    }
  });

  test("boxes are drawn at least 7 pixels wide and high at every zoom; hovering shows the true size", async () => {
    for (let zoom = 0; zoom < 4; zoom++) {
      const sides = await drawnSides(tab.page, root);
      assert.equal(sides.length, answer.count);
      for (const [w, h] of sides) assert.ok(w >= 6.99 && h >= 6.99, `a box of ${w} x ${h} px at zoom ${zoom}`);
      await tab.page.click(`${root} [data-zoom="in"]`);
    }
    await tab.page.click(`${root} [data-zoom="fit"]`);
    // The smallest box is drawn larger than it is; under the pointer its outline is its own size.
    const small = answer.defects.reduce((a, d) => (num(d.rect.width) * num(d.rect.height) < num(a.rect.width) * num(a.rect.height) ? d : a));
    const b = unitBox(small.rect);
    const p = await screenPoint(tab.page, root, (b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2);
    await tab.page.mouse.move(p.x, p.y);
    await tab.page.waitForFunction((pos) => document.querySelector(".record").dataset.position === String(pos), { timeout: 2000 }, small.position);
    const hover = await tab.page.$eval(root + " rect.hover", (r) => ["x", "y", "width", "height"].map((k) => Number(r.getAttribute(k))));
    assert.deepEqual(hover, [b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0]);
    await tab.page.mouse.move(1, 1);
  });

  test("clicking a row outlines its box, centres the view on it and scrolls both into sight", async () => {
    await tab.page.click(`${root} [data-zoom="in"]`);
    await tab.page.click(`${root} [data-zoom="in"]`);
    for (const d of answer.defects) {
      await tab.page.click(`${root} .table-wrap tr[data-i="${d.position - 1}"]`);
      const seen = await panelState(tab.page, root);
      const b = unitBox(d.rect);
      assert.ok(seen.shown);
      assert.equal(seen.position, d.position);
      assert.deepEqual(seen.selected, [d.position - 1]);
      // The outline holds the box and is centred on it.
      assert.ok(seen.x < b.x0 && seen.y < b.y0 && seen.x + seen.w > b.x1 && seen.y + seen.h > b.y1, `outline of ${d.position}`);
      assert.ok(close(seen.x + seen.w / 2, (b.x0 + b.x1) / 2) && close(seen.y + seen.h / 2, (b.y0 + b.y1) / 2));
      const [vx, vy, vw, vh] = seen.view;
      assert.ok(close(vx + vw / 2, (b.x0 + b.x1) / 2) && close(vy + vh / 2, (b.y0 + b.y1) / 2), `view centred on ${d.position}`);
      assert.ok(onScreen(seen.mark, seen.innerHeight) && onScreen(seen.row, seen.innerHeight), `box and row of ${d.position} in sight`);
    }
    await tab.page.screenshot({ path: path.join(OUT, "report-select.png") });
    await tab.page.click(`${root} [data-zoom="fit"]`);
  });

  test("hovering a box shows its record; clicking it selects its row", async () => {
    const candidates = clearDefects(answer.defects);
    assert.ok(candidates.length > 0);
    await tab.page.evaluate(() => window.scrollTo(0, 0));
    for (const d of candidates) {
      const b = unitBox(d.rect);
      const p = await screenPoint(tab.page, root, (b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2);
      await tab.page.mouse.move(p.x, p.y);
      await tab.page.waitForFunction((root, pos) => document.querySelector(root + " .record").dataset.position === String(pos),
        { timeout: 2000 }, root, d.position);
      const text = await tab.page.$eval(root + " .record", (r) => r.textContent);
      assert.match(text, new RegExp(`id${d.id}type${d.type}category${d.category} `));
      assert.match(text, new RegExp(`frame id${d.frameId}`));
      assert.match(text, /source\d+unit(panel|[ABC] \d+)/);
      await tab.page.mouse.click(p.x, p.y);
      const selected = await tab.page.$$eval(root + " tr.selected", (trs) => trs.map((tr) => Number(tr.dataset.i)));
      assert.deepEqual(selected, [d.position - 1]);
    }
    await tab.page.screenshot({ path: path.join(OUT, "report-panel.png") });
  });

  test("the input switch adds the collected input defects under the final ones", async () => {
    const expected = collectedCount(path.join(folder(), "defects"));
    const hidden = await drawnAndListed(tab.page, root);
    assert.equal(total(hidden.inputs), 0);
    await tab.page.click(`${root} .show-inputs`);
    const shown = await drawnAndListed(tab.page, root);
    assert.equal(total(shown.inputs), expected);
    assert.deepEqual(shown.boxes, hidden.boxes);
    assert.equal(await tab.page.$eval(root + " .n-collected", (b) => Number(b.textContent)), expected);
    // Close up on the largest box, where the merge shows.
    await tab.page.click(`${root} .table-wrap tr[data-i="0"]`);
    for (let k = 0; k < 3; k++) await tab.page.click(`${root} [data-zoom="in"]`);
    const el = await tab.page.$(root + " .view-wrap");
    await el.screenshot({ path: path.join(OUT, "report-inputs.png") });
    await tab.page.click(`${root} [data-zoom="fit"]`);
    await tab.page.click(`${root} .show-inputs`);
  });

  test("keys pan (arrows, wasd), zoom (+, -) and fit (0); ? lists the keys", async () => {
    const view = () => tab.page.$eval(root + " svg.panel-view", (s) => s.getAttribute("viewBox").split(" ").map(Number));
    await tab.page.keyboard.press("Escape");
    await tab.page.evaluate(() => document.activeElement.blur());
    await tab.page.keyboard.press("0");
    const fit = await view();
    await tab.page.keyboard.press("+");
    const zoomed = await view();
    assert.ok(close(zoomed[2], fit[2] / 1.6) && close(zoomed[3], fit[3] / 1.6));
    for (const [key, dx, dy] of [["d", 1, 0], ["ArrowRight", 1, 0], ["a", -1, 0], ["ArrowLeft", -1, 0], ["s", 0, 1], ["ArrowDown", 0, 1], ["w", 0, -1], ["ArrowUp", 0, -1]]) {
      const from = await view();
      await tab.page.keyboard.press(key);
      const to = await view();
      assert.ok(close(to[0] - from[0], dx * 0.1 * from[2]) && close(to[1] - from[1], dy * 0.1 * from[3]), `${key} pans`);
      assert.ok(close(to[2], from[2]) && close(to[3], from[3]));
    }
    await tab.page.keyboard.press("-");
    const out = await view();
    assert.ok(close(out[2], fit[2]));
    await tab.page.keyboard.press("0");
    assert.deepEqual(await view(), fit);
    assert.equal(await tab.page.$eval(".keys-help", (h) => h.hidden), true);
    await tab.page.keyboard.press("?");
    const help = await tab.page.$eval(".keys-help", (h) => ({ hidden: h.hidden, keys: [...h.querySelectorAll("kbd")].map((k) => k.textContent) }));
    assert.equal(help.hidden, false);
    for (const key of ["c", "f", "u", "n", "p", "w", "a", "s", "d", "+", "−", "0", "?"]) assert.ok(help.keys.includes(key), key);
    await tab.page.screenshot({ path: path.join(OUT, "report-keys.png") });
    await tab.page.keyboard.press("Escape");
    assert.equal(await tab.page.$eval(".keys-help", (h) => h.hidden), true);
  });

  test("a permalink to a board, defect and view opens the page there", async () => {
    const d = answer.defects[2];
    await tab.page.click(`${root} .table-wrap tr[data-i="${d.position - 1}"]`);
    await tab.page.click(`${root} [data-zoom="in"]`);
    await tab.page.waitForFunction((root) => /\/view=/.test(document.querySelector(root + " .permalink").getAttribute("href")), {}, root);
    const here = await panelState(tab.page, root);
    assert.match(here.link, new RegExp(`^#board-1/defect-${d.position}/view=[-\\d.e]+,[-\\d.e]+,[-\\d.e]+,[-\\d.e]+$`));
    assert.equal(await tab.page.evaluate(() => location.hash), here.link);
    const other = await open(file, { hash: here.link });
    const there = await panelState(other.page, root);
    assert.equal(there.position, d.position);
    assert.equal(there.record, String(d.position));
    here.view.forEach((v, k) => assert.ok(close(there.view[k], v), `view ${k}: ${there.view[k]} for ${v}`));
    assert.ok(onScreen(there.mark, there.innerHeight) && onScreen(there.row, there.innerHeight));
    assert.deepEqual(other.errors, []);
    await other.page.close();
    await tab.page.click(`${root} [data-zoom="fit"]`);
  });

  test("download CSV gives the rows as filtered and sorted", async () => {
    await catchDownloads(tab.page);
    await tab.page.click(`${root} th[data-col="7"]`); // area, ascending
    await tab.page.click(`${root} th[data-col="7"]`); // descending
    const off = String(answer.defects[0].category);
    await tab.page.click(`${root} .legend input[data-cat="${off}"]`);
    await tab.page.click(`${root} .download-rows`);
    const { name, text } = await lastDownload(tab.page);
    assert.equal(name, "sample-defects.csv");
    const [head, ...rows] = csvRows(text);
    assert.deepEqual(head.slice(0, 5), ["position", "Verification", "id", "type", "category"]);
    const listed = await tab.page.$$eval(`${root} .table-wrap tr[data-i]`, (trs) => trs.map((tr) => Number(tr.dataset.i) + 1));
    assert.deepEqual(rows.map((r) => Number(r[0])), listed);
    const expected = answer.defects.filter((d) => String(d.category) !== off)
      .sort((a, b) => num(b.rect.width) * num(b.rect.height) - num(a.rect.width) * num(a.rect.height) || a.position - b.position);
    assert.deepEqual(listed, expected.map((d) => d.position));
    for (const r of rows) {
      const d = answer.defects[Number(r[0]) - 1];
      assert.deepEqual([Number(r[2]), Number(r[3]), Number(r[4]), r[1]], [d.id, d.type, d.category, "NotVerifiedYet"]);
    }
    await tab.page.click(`${root} .legend input[data-cat="${off}"]`);
    await tab.page.click(`${root} th[data-col="0"]`);
  });

  test("hovering a histogram gives the bin and its count", async () => {
    const chart = "section.learn figure.hist svg";
    const probe = await tab.page.evaluate((sel) => {
      const svg = document.querySelector(sel);
      svg.scrollIntoView();
      const bins = JSON.parse(svg.dataset.bins);
      const m = svg.getScreenCTM();
      const bin = 130;
      const x = Number(svg.dataset.left) + (bin + 0.5) * Number(svg.dataset.dx);
      const y = Number(svg.dataset.top) + 20;
      return { bin, count: bins[bin], x: m.a * x + m.e, y: m.d * y + m.f };
    }, chart);
    await tab.page.mouse.move(probe.x, probe.y);
    const readout = await tab.page.$eval(chart + " .readout", (t) => t.textContent);
    assert.equal(readout, `bin ${probe.bin}: count ${probe.count}`);
    const charts = await tab.page.$("section.learn .charts");
    await charts.screenshot({ path: path.join(OUT, "report-histograms.png") });
    const learn = await tab.page.$$("section.learn");
    const box = await learn[1].boundingBox();
    await tab.page.screenshot({ path: path.join(OUT, "report-learn.png"), captureBeyondViewport: true,
      clip: { x: box.x, y: box.y + (await tab.page.evaluate(() => scrollY)), width: box.width, height: Math.min(box.height, 1000) } });
  });

  test("the page makes no request and runs without error", async () => {
    assert.deepEqual(tab.requests, []);
    assert.deepEqual(tab.errors, []);
  });

  test("without script the tables and the drawing are there", async () => {
    const plain = await open(file, { script: false });
    const seen = await plain.page.evaluate(() => ({
      rows: document.querySelectorAll("table.defects.static tbody tr").length,
      boxes: [...document.querySelectorAll("g.finals path")].reduce((n, p) => n + p.getAttribute("d").match(/M/g).length, 0),
      ranked: document.querySelectorAll("table.ranking tbody tr").length,
      cameras: document.querySelectorAll("table.cameras tbody tr").length,
      learn: document.querySelectorAll("table.learn-values").length,
    }));
    assert.equal(seen.rows, answer.count);
    assert.equal(seen.boxes, answer.count);
    assert.ok(seen.ranked > 0 && seen.cameras > 0 && seen.learn === 3);
    await plain.page.screenshot({ path: path.join(OUT, "report-noscript.png"), fullPage: true });
    assert.deepEqual(plain.requests, []);
    await plain.page.close();
  });
});

describe("verdicts", () => {
  const folder = () => path.join(OUT, "sample");
  const root = "section.panel";
  let file, answer, tab;
  before(async () => {
    file = report("verdicts.html", ["--board", folder()]).file;
    answer = query(path.join(folder(), "defects"));
    tab = await open(file);
    await clearVerdicts(tab.page);
    await tab.page.reload({ waitUntil: "load" });
  });
  after(async () => tab && tab.page.close());
  const state = () => tab.page.evaluate((root) => ({
    selected: Number((document.querySelector(root + " tr.selected") || { dataset: { i: -1 } }).dataset.i),
    verdicts: Object.fromEntries([...document.querySelectorAll(root + " .table-wrap tr[data-i]")].map((tr) => [Number(tr.dataset.i) + 1, tr.cells[1].textContent])),
    progress: [...document.querySelectorAll(root + " .progress b")].map((b) => Number(b.textContent)),
    ranking: Object.fromEntries([...document.querySelectorAll(root + " table.ranking tr[data-cat]")].map((tr) =>
      [tr.dataset.cat, [Number(tr.querySelector(".v-confirmed").textContent), Number(tr.querySelector(".v-rejected").textContent)]])),
    record: document.querySelector(root + " .record").dataset.verdict,
  }), root);

  test("c, f and u give a verdict and step on; n and p step in the table's order and filter", async () => {
    await tab.page.click(`${root} .table-wrap tr[data-i="0"]`);
    await tab.page.keyboard.press("c"); // 1 confirmed, on to 2
    assert.equal((await state()).selected, 1);
    await tab.page.keyboard.press("f"); // 2 a false call, on to 3
    await tab.page.keyboard.press("f"); // 3 a false call, on to 4
    await tab.page.keyboard.press("p"); // back to 3
    await tab.page.keyboard.press("u"); // 3 not verified again, stays
    let s = await state();
    assert.equal(s.selected, 2);
    assert.deepEqual([s.verdicts[1], s.verdicts[2], s.verdicts[3], s.verdicts[4]], ["confirmed", "false call", "–", "–"]);
    assert.deepEqual(s.progress, [2, 1, 1]);
    // Per category beside the drawing: confirmed and false calls.
    const expected = {};
    answer.defects.forEach((d, k) => {
      const t = expected[d.category] || (expected[d.category] = [0, 0]);
      if (k === 0) t[0]++;
      if (k === 1) t[1]++;
    });
    for (const [cat, t] of Object.entries(expected)) assert.deepEqual(s.ranking[cat], t, `category ${cat}`);
    // The buttons do what the keys do.
    await tab.page.click(`${root} .table-wrap tr[data-i="4"]`);
    await tab.page.click(`${root} [data-verdict="DefectConfirmed"]`);
    s = await state();
    assert.equal(s.verdicts[5], "confirmed");
    assert.equal(s.selected, 5);
    // n and p follow the sorted order (by type) and skip what the filter hides.
    await tab.page.click(`${root} th[data-col="3"]`);
    await tab.page.$eval(root + " .verdict-filter", (sel) => { sel.value = "NotVerifiedYet"; sel.dispatchEvent(new Event("change")); });
    const listed = await tab.page.$$eval(`${root} .table-wrap tr[data-i]`, (trs) => trs.map((tr) => Number(tr.dataset.i)));
    const unverified = answer.defects.filter((d) => ![1, 2, 5].includes(d.position)).sort((a, b) => a.type - b.type || a.position - b.position).map((d) => d.position - 1);
    assert.deepEqual(listed, unverified);
    await tab.page.click(`${root} .table-wrap tr[data-i="${listed[0]}"]`);
    for (const i of listed.slice(1)) {
      await tab.page.keyboard.press("n");
      assert.equal((await state()).selected, i);
    }
    await tab.page.keyboard.press("ArrowUp"); // in the table the arrows step too
    assert.equal((await state()).selected, listed[listed.length - 2]);
    await tab.page.$eval(root + " .verdict-filter", (sel) => { sel.value = ""; sel.dispatchEvent(new Event("change")); });
    await tab.page.click(`${root} th[data-col="0"]`);
    await tab.page.keyboard.press("0");
    await tab.page.evaluate(() => window.scrollTo(0, 0));
    await tab.page.screenshot({ path: path.join(OUT, "report-verdicts.png") });
  });

  test("the browser keeps them for this board and these defects only", async () => {
    await tab.page.reload({ waitUntil: "load" });
    const s = await state();
    assert.deepEqual([s.verdicts[1], s.verdicts[2], s.verdicts[3], s.verdicts[5]], ["confirmed", "false call", "–", "confirmed"]);
    // The same board name over other defects (one result fewer) starts without verdicts.
    const other = path.join(OUT, "other", "sample");
    fs.rmSync(other, { recursive: true, force: true });
    fs.cpSync(folder(), other, { recursive: true });
    fs.rmSync(recordFiles(path.join(other, "defects"))[0]);
    const page = await open(report("other.html", ["--board", other]).file);
    const seen = await page.page.$$eval(`${root} .table-wrap td.verdict`, (tds) => tds.map((td) => td.textContent));
    assert.ok(seen.length > 0 && seen.every((t) => t === "–"), seen.join(" "));
    await page.page.close();
  });

  test("exported as CSV and JSON, they come back into the page and into corvane report --verdicts", async () => {
    await catchDownloads(tab.page);
    await tab.page.click(`${root} [data-export="csv"]`);
    const csv = await lastDownload(tab.page);
    await tab.page.click(`${root} [data-export="json"]`);
    const json = await lastDownload(tab.page);
    assert.deepEqual([csv.name, json.name], ["sample-verdicts.csv", "sample-verdicts.json"]);
    const [head, ...rows] = csvRows(csv.text);
    assert.deepEqual(head, ["board", "defectsHash", "position", "id", "type", "category", "Verification"]);
    assert.equal(rows.length, answer.count);
    const doc = JSON.parse(json.text);
    assert.equal(doc.boards.length, 1);
    const given = doc.boards[0].defects;
    assert.deepEqual(given.map((d) => [d.position, d.id, d.type, d.category]), answer.defects.map((d) => [d.position, d.id, d.type, d.category]));
    assert.deepEqual(rows.map((r) => r[6]), given.map((d) => d.Verification));
    assert.deepEqual(given.filter((d) => d.Verification !== "NotVerifiedYet").map((d) => [d.position, d.Verification]),
      [[1, "DefectConfirmed"], [2, "DefectRejected"], [5, "DefectConfirmed"]]);
    const csvFile = path.join(OUT, "sample-verdicts.csv"), jsonFile = path.join(OUT, "sample-verdicts.json");
    fs.writeFileSync(csvFile, csv.text);
    fs.writeFileSync(jsonFile, json.text);

    // Into a page of the same board whose browser holds none.
    await clearVerdicts(tab.page);
    await tab.page.reload({ waitUntil: "load" });
    assert.equal((await state()).progress[0], 0);
    const input = await tab.page.$(`${root} .verdicts input[type="file"]`);
    await input.uploadFile(csvFile);
    await tab.page.waitForFunction((root) => document.querySelector(root + " .import-note").textContent, {}, root);
    assert.match(await tab.page.$eval(`${root} .import-note`, (p) => p.textContent), /^9 verdicts of 1 board taken$/);
    assert.deepEqual((await state()).progress, [3, 2, 1]);

    // Into the page the tool writes: shown with and without script.
    await clearVerdicts(tab.page);
    for (const f of [csvFile, jsonFile]) {
      const written = report("given.html", ["--board", folder(), "--verdicts", f]);
      assert.doesNotMatch(written.stderr, /warning/);
      const plain = await open(written.file, { script: false });
      const cells = await plain.page.$$eval("table.defects.static td.verdict", (tds) => tds.map((td) => td.textContent));
      assert.deepEqual([cells[0], cells[1], cells[2], cells[4]], ["confirmed", "false call", "–", "confirmed"]);
      assert.deepEqual(await plain.page.$$eval(".progress b", (bs) => bs.map((b) => Number(b.textContent))), [3, 2, 1]);
      await plain.page.close();
      const live = await open(written.file);
      assert.deepEqual(await live.page.$$eval(".progress b", (bs) => bs.map((b) => Number(b.textContent))), [3, 2, 1]);
      await live.page.close();
    }
    // Verdicts on other defects are left out, with a warning.
    const otherFolder = path.join(OUT, "other", "sample");
    const stray = report("stray.html", ["--board", otherFolder, "--verdicts", jsonFile]);
    assert.match(stray.stderr, /warning: .*sample-verdicts\.json: board sample: the page's final defects are not the ones the verdicts were given on/);
    const bad = path.join(OUT, "bad-verdicts.csv");
    fs.writeFileSync(bad, "board,defectsHash,position,id,type,Verification\nsample,0,1,2,3,Maybe\n");
    assert.match(report("bad.html", ["--board", folder(), "--verdicts", bad]).stderr, /bad-verdicts\.csv: not a verdict file: line 2: Verification: "Maybe"/);
    assert.deepEqual(tab.errors, []);
    assert.deepEqual(tab.requests, []);
  });
});

describe("run page", () => {
  let file, tab, boards, answers;
  before(async () => {
    boards = recordFiles(path.join(OUT, "run"));
    answers = boards.map((b) => {
      const r = corvane(["query", ...recordFiles(path.join(b, "defects"))]);
      return r.status === 0 ? JSON.parse(r.stdout) : null;
    });
    file = report("run.html", ["--boards", ...boards]).file;
    tab = await open(file);
    await clearVerdicts(tab.page);
    await tab.page.reload({ waitUntil: "load" });
  });
  after(async () => tab && tab.page.close());

  test("the summary lists every board, flagged ones first, and its totals are the sums of the boards", async () => {
    const seen = await tab.page.evaluate(() => ({
      rows: [...document.querySelectorAll("table.boards tbody tr")].map((tr) => ({
        board: Number(tr.dataset.board), defects: Number(tr.dataset.defects), flagged: tr.classList.contains("flagged"),
        flag: tr.querySelector("td.flag") ? tr.querySelector("td.flag").textContent : "",
        count: tr.querySelector("td.defects").textContent,
        bar: [...tr.querySelectorAll("svg.bar rect")].reduce((n, r) => n + Number(r.dataset.n), 0),
      })),
      total: Number(document.querySelector(".summary .n-total").textContent),
      tallies: Object.fromEntries([...document.querySelectorAll(".summary .tally")].map((t) => [t.dataset.cat, Number(t.dataset.n)])),
      pareto: [...document.querySelectorAll("#summary figure.pareto rect[data-cat]")].reduce((n, r) => n + Number(r.dataset.n), 0),
      finals: [...document.querySelectorAll("section.board .n-final")].reduce((n, b) => n + Number(b.textContent), 0),
    }));
    assert.equal(seen.rows.length, boards.length);
    // Boards 3 and 7 (not classified), 5 (not decoded) and 8 (all results dropped) first, then the others in order.
    assert.deepEqual(seen.rows.map((r) => r.board), [3, 5, 7, 8, 1, 2, 4, 6]);
    assert.deepEqual(seen.rows.map((r) => r.flagged), [true, true, true, true, false, false, false, false]);
    const row = (k) => seen.rows.find((r) => r.board === k);
    assert.match(row(3).flag, /classification failed/);
    assert.match(row(5).flag, /result2\.bin/);
    assert.match(row(8).flag, /all results dropped: result without a source/);
    assert.equal(row(5).count, "not decoded");
    const perCategory = {};
    let sum = 0;
    answers.forEach((answer, i) => {
      const count = answer ? answer.count : 0;
      for (const d of answer ? answer.defects : []) perCategory[d.category] = (perCategory[d.category] || 0) + 1;
      assert.equal(row(i + 1).defects, count, path.basename(boards[i]));
      assert.equal(row(i + 1).bar, count, path.basename(boards[i]));
      sum += count;
    });
    assert.equal(seen.total, sum);
    assert.equal(seen.finals, sum);
    assert.equal(seen.pareto, sum);
    assert.deepEqual(seen.tallies, Object.fromEntries(Object.entries(perCategory).map(([k, v]) => [k, v])));
    assert.equal(row(1).count, String(row(1).defects));
    await tab.page.screenshot({ path: path.join(OUT, "report-run.png"), fullPage: true });
  });

  test("nothing of the Pareto chart lies over its texts", async () => {
    const covered = await tab.page.evaluate(() => [...document.querySelectorAll("#summary figure.pareto text")].filter((t) => {
      const b = t.getBoundingClientRect();
      const points = [];
      for (let i = 1; i < 6; ++i) for (let j = 1; j < 4; ++j) points.push([b.x + (b.width * i) / 6, b.y + (b.height * j) / 4]);
      // Over a label only the label itself, its bar or the chart's ground.
      return points.some(([x, y]) => !["text", "rect", "svg"].includes(document.elementFromPoint(x, y).localName));
    }).map((t) => t.textContent));
    assert.deepEqual(covered, []);
  });

  test("the defect map counts every drawable final defect of the run, per category switched on", async () => {
    const finite = (d) => [d.rect.x, d.rect.y, d.rect.width, d.rect.height].every((v) => typeof v === "number");
    const perCategory = {};
    for (const a of answers) for (const d of a ? a.defects.filter(finite) : []) perCategory[d.category] = (perCategory[d.category] || 0) + 1;
    const cells = () => tab.page.$$eval("figure.heat g.cells rect", (rs) => rs.reduce((n, r) => n + Number(r.dataset.n), 0));
    assert.equal(await cells(), total(perCategory));
    const [a, b] = Object.keys(perCategory);
    await tab.page.click(`figure.heat input[data-cat="${a}"]`);
    assert.equal(await cells(), total(perCategory) - perCategory[a]);
    await tab.page.click(`figure.heat input[data-cat="${b}"]`);
    assert.equal(await cells(), total(perCategory) - perCategory[a] - perCategory[b]);
    await tab.page.click(`figure.heat input[data-cat="${a}"]`);
    await tab.page.click(`figure.heat input[data-cat="${b}"]`);
    assert.equal(await cells(), total(perCategory));
  });

  test("defects with a non-finite rect are listed but not drawn", async () => {
    const answer = answers[3];
    const odd = answer.defects.filter((d) => ![d.rect.x, d.rect.y, d.rect.width, d.rect.height].every((v) => typeof v === "number"));
    assert.ok(odd.length > 0);
    await tab.page.goto("file://" + file + "#board-4", { waitUntil: "load" });
    const { boxes, rows } = await drawnAndListed(tab.page, "#board-4-panel");
    assert.equal(total(rows), answer.count);
    assert.equal(total(boxes), answer.count - odd.length);
    for (const d of odd) {
      const text = await tab.page.$eval(`#board-4-panel tr[data-i="${d.position - 1}"]`, (tr) => tr.textContent);
      assert.match(text, new RegExp(`${d.rect.x}, ${d.rect.y} · ${d.rect.width} × ${d.rect.height}`));
    }
    await tab.page.goto("file://" + file, { waitUntil: "load" });
  });

  test("clicking a board opens its section; the back link returns to the summary", async () => {
    await tab.page.click('table.boards tr[data-board="2"] td:first-child');
    await tab.page.waitForFunction(() => document.getElementById("board-2").classList.contains("open"));
    const seen = await tab.page.evaluate(() => ({
      summary: getComputedStyle(document.getElementById("summary")).display,
      open: [...document.querySelectorAll("section.board")].filter((s) => getComputedStyle(s).display !== "none").map((s) => s.id),
    }));
    assert.deepEqual(seen, { summary: "none", open: ["board-2"] });
    const { boxes, rows } = await drawnAndListed(tab.page, "#board-2-panel");
    assert.equal(total(boxes), answers[1].count);
    assert.deepEqual(rows, boxes);
    await tab.page.screenshot({ path: path.join(OUT, "report-run-board.png") });
    await tab.page.click("#board-2 .back a");
    await tab.page.waitForFunction(() => getComputedStyle(document.getElementById("summary")).display !== "none");
    assert.deepEqual(tab.requests, []);
    assert.deepEqual(tab.errors, []);
  });

  test("verdicts given in the browser make the summary that the tool writes from their export", async () => {
    // Board 1: confirm four, reject two; board 2: reject three. By keys.
    const give = async (board, keys) => {
      await tab.page.goto("file://" + file + `#board-${board}/defect-1`, { waitUntil: "load" });
      // A change of the hash alone is handled a moment later: a key pressed
      // before it would still give its verdict to the board open before.
      await tab.page.waitForFunction((root) => { const tr = document.querySelector(root + " tr.selected"); return tr && tr.dataset.i === "0"; },
        { timeout: 5000 }, `#board-${board}.open`);
      for (const k of keys) await tab.page.keyboard.press(k);
    };
    await give(1, ["c", "f", "c", "c", "f", "c"]);
    await give(2, ["f", "f", "f"]);
    await tab.page.goto("file://" + file + "#summary", { waitUntil: "load" });
    const summaryOf = (page) => page.evaluate(() => ({
      counts: [...document.querySelectorAll("#summary .counts b, #summary .counts span")].map((b) => b.textContent),
      falseCalls: [...document.querySelectorAll("table.false-calls tr")].map((tr) => [...tr.cells].map((c) => c.textContent.trim())),
      yield: [...document.querySelectorAll("table.yield tbody tr")].map((tr) => [tr.cells[0].textContent, tr.cells[1].textContent, tr.cells[2].textContent]),
      boards: [...document.querySelectorAll("table.boards tbody tr")].map((tr) =>
        [tr.dataset.board, ...[".v-verified", ".v-confirmed", ".v-rejected", ".v-rate"].map((c) => tr.querySelector(c).textContent)]),
    }));
    const live = await summaryOf(tab.page);
    const row = (k) => live.boards.find((r) => r[0] === String(k));
    assert.deepEqual(row(1).slice(1), [`6 of ${answers[0].count}`, "4", "2", "33.3 %"]);
    assert.deepEqual(row(2).slice(1), [`3 of ${answers[1].count}`, "0", "3", "100.0 %"]);
    // Export every board's verdicts; the tool's page from them says the same without script.
    await catchDownloads(tab.page);
    await tab.page.click('#summary [data-export="json"]');
    const exported = await lastDownload(tab.page);
    assert.equal(exported.name, "run-verdicts.json");
    const doc = JSON.parse(exported.text);
    assert.deepEqual(doc.boards.map((b) => b.board), ["board01", "board02"]);
    const verdictFile = path.join(OUT, "run-verdicts.json");
    fs.writeFileSync(verdictFile, exported.text);
    const written = report("run-verdicts.html", ["--boards", ...boards, "--verdicts", verdictFile]);
    assert.doesNotMatch(written.stderr, /left out|not a verdict file/);
    const plain = await open(written.file, { script: false });
    assert.deepEqual(await summaryOf(plain.page), live);
    await plain.page.close();
    // The false-call rate of each category: false calls among its verified defects.
    const byCat = {};
    for (const b of doc.boards) {
      for (const d of b.defects) {
        const t = byCat[d.category] || (byCat[d.category] = [0, 0]);
        if (d.Verification === "DefectConfirmed") t[0]++;
        if (d.Verification === "DefectRejected") t[1]++;
      }
    }
    for (const [cat, [c, r]] of Object.entries(byCat)) {
      const tr = live.falseCalls.find((cells) => cells[0].startsWith(cat + " "));
      assert.deepEqual(tr.slice(3), [String(c), String(r), c + r ? (Math.round((1000 * r) / (c + r)) / 10).toFixed(1) + " %" : "–"], `category ${cat}`);
    }
    await tab.page.screenshot({ path: path.join(OUT, "report-run.png"), fullPage: true });
    assert.deepEqual(tab.errors, []);
    assert.deepEqual(tab.requests, []);
    await clearVerdicts(tab.page);
  });
});

// Time from a page's navigation to its load event, to its first paint and to
// the script's panels and summary being ready.
const timings = (page) => page.evaluate(() => {
  const nav = performance.getEntriesByType("navigation")[0];
  const paint = performance.getEntriesByName("first-contentful-paint")[0];
  const ready = performance.getEntriesByName("corvane-ready")[0];
  return { load: nav.loadEventEnd, paint: paint ? paint.startTime : NaN, ready: ready ? ready.startTime : NaN };
});
// Frame gaps while the pointer drags across the drawing, the redraw when it
// ends, and the time a hover takes to show a record.
async function panAndHover(page, root, at) {
  const svg = await page.$(root + " svg.panel-view");
  const box = await svg.boundingBox();
  await page.evaluate(() => {
    window.frames_ = [];
    const tick = (t) => { window.frames_.push(t); if (window.frames_.length < 100000) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    // The redraw once the drag ends: the time to the second frame after it.
    window.addEventListener("pointerup", () => {
      const t0 = performance.now();
      requestAnimationFrame(() => requestAnimationFrame(() => { window.redraw_ = performance.now() - t0; }));
    }, { once: true });
  });
  const cx = box.x + box.width / 2, cy = box.y + box.height / 2;
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  for (let k = 1; k <= 60; k++) await page.mouse.move(cx - 4 * k, cy - 2 * k);
  await page.mouse.up();
  const redraw = await page.waitForFunction(() => window.redraw_, { timeout: 10000 }).then((h) => h.jsonValue());
  const frames = await page.evaluate(() => window.frames_.slice());
  const gaps = frames.slice(1).map((t, i) => t - frames[i]).sort((a, b) => a - b);
  await page.click(root + ' [data-zoom="fit"]');
  await page.waitForFunction((root) => document.querySelector(root + " svg.panel-view").style.transform === "", { timeout: 5000 }, root);
  // At rest: the fitted view painted.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const p = await screenPoint(page, root, at.x, at.y);
  const started = Date.now();
  await page.mouse.move(p.x, p.y);
  await page.waitForFunction((root) => document.querySelector(root + " .record").dataset.position, { timeout: 5000 }, root);
  return { median: gaps[Math.floor(gaps.length / 2)], p95: gaps[Math.floor(gaps.length * 0.95)], frames: gaps.length, redraw, hover: Date.now() - started };
}
const ms = (v) => `${Math.round(v)} ms`;

describe("large panel", () => {
  test("a 100,000-defect panel opens, pans and answers hover; figures written", async () => {
    const folder = path.join(OUT, "big");
    const started = Date.now();
    const file = report("big.html", ["--defects", ...recordFiles(path.join(folder, "defects"))]).file;
    const writtenMs = Date.now() - started;
    const answer = query(path.join(folder, "defects"));
    assert.ok(answer.count >= 100000, `${answer.count} final defects`);
    const tab = await open(file);
    const opened = await timings(tab.page);
    const { boxes } = await drawnAndListed(tab.page, "section.panel");
    assert.equal(total(boxes), answer.count);
    assert.equal(await tab.page.$eval("table.defects", (t) => Number(t.dataset.rows)), answer.count);
    const first = unitBox(answer.defects[0].rect);
    const at = { x: (first.x0 + first.x1) / 2, y: (first.y0 + first.y1) / 2 };
    const moved = await panAndHover(tab.page, "section.panel", at);
    // Hovering the largest box shows a record whose box holds the pointer.
    const shown = unitBox(answer.defects[Number(await tab.page.$eval(".record", (r) => r.dataset.position)) - 1].rect);
    // The box as drawn (at least 7 pixels) holds the pointer.
    const extent = await tab.page.$eval("svg.panel-view", (s) => [s.dataset.extent.split(" ").map(Number), s.clientWidth, s.clientHeight]);
    const upp = Math.max(extent[0][2] / extent[1], extent[0][3] / extent[2]);
    const slack = (first.x1 - first.x0) + 10 + 7 * upp;
    assert.ok(shown.x0 - slack <= at.x && at.x <= shown.x1 + slack && shown.y0 - slack <= at.y && at.y <= shown.y1 + slack);
    // A verdict by key on the big panel, and a step on.
    await tab.page.click('section.panel .table-wrap tr[data-i="0"]');
    const verdictStart = Date.now();
    await tab.page.keyboard.press("c");
    await tab.page.waitForFunction(() => document.querySelector("tr.selected") && document.querySelector("tr.selected").dataset.i === "1", { timeout: 5000 });
    const verdictMs = Date.now() - verdictStart;
    await clearVerdicts(tab.page);
    const mb = (fs.statSync(file).size / 1e6).toFixed(1);
    figure(`large panel: ${answer.count} defects, page ${mb} MB written in ${ms(writtenMs)}: load ${ms(opened.load)}, first paint ${ms(opened.paint)}, ` +
      `ready ${ms(opened.ready)}; pan frames median ${moved.median.toFixed(1)} ms, 95th percentile ${moved.p95.toFixed(1)} ms ` +
      `over ${moved.frames} frames, redraw at rest ${ms(moved.redraw)}; hover ${ms(moved.hover)}; a verdict and the step on ${ms(verdictMs)}`);
    // A close-up: the panel zoomed in, redrawn at rest, a box under the pointer.
    for (let k = 0; k < 5; k++) await tab.page.click('[data-zoom="in"]');
    await tab.page.waitForFunction(() => document.querySelector("svg.panel-view").style.transform === "", { timeout: 5000 });
    const svg = await (await tab.page.$("svg.panel-view")).boundingBox();
    await tab.page.mouse.move(svg.x + svg.width / 2 + 1, svg.y + svg.height / 2 + 1);
    await tab.page.mouse.move(svg.x + svg.width / 2, svg.y + svg.height / 2);
    await tab.page.screenshot({ path: path.join(OUT, "report-large.png") });
    assert.deepEqual(tab.requests, []);
    assert.deepEqual(tab.errors, []);
    await tab.page.close();
  });
});

describe("run of 1,000 boards", () => {
  test("the summary of 1,000 boards opens; a board opens, pans and answers hover; figures written", async () => {
    const boards = recordFiles(path.join(OUT, "line"));
    assert.equal(boards.length, 1000);
    const started = Date.now();
    const { file } = report("line.html", ["--boards", ...boards]);
    const writtenMs = Date.now() - started;
    const tab = await open(file);
    const opened = await timings(tab.page);
    const seen = await tab.page.evaluate(() => ({
      rows: document.querySelectorAll("table.boards tbody tr").length,
      total: Number(document.querySelector(".n-total").textContent),
    }));
    assert.equal(seen.rows, 1000);
    const board = 500;
    const answer = query(path.join(boards[board - 1], "defects"));
    // From its address to the first frame with its table drawn.
    const boardMs = await tab.page.evaluate((id) => new Promise((resolve) => {
      const t0 = performance.now();
      location.hash = "#board-" + id;
      const check = () => (document.querySelector(`#board-${id}-panel table.defects`).dataset.rows
        ? requestAnimationFrame(() => resolve(performance.now() - t0)) : requestAnimationFrame(check));
      check();
    }), board);
    const root = `#board-${board}-panel`;
    const { boxes } = await drawnAndListed(tab.page, root);
    assert.equal(total(boxes), answer.count);
    const first = unitBox(answer.defects[0].rect);
    const moved = await panAndHover(tab.page, root, { x: (first.x0 + first.x1) / 2, y: (first.y0 + first.y1) / 2 });
    const mb = (fs.statSync(file).size / 1e6).toFixed(1);
    figure(`run of 1,000 boards: ${seen.total} final defects, page ${mb} MB written in ${ms(writtenMs)}: load ${ms(opened.load)}, ` +
      `first paint ${ms(opened.paint)}, ready ${ms(opened.ready)}; a board of ${answer.count} defects opened in ${ms(boardMs)}; ` +
      `pan frames median ${moved.median.toFixed(1)} ms, 95th percentile ${moved.p95.toFixed(1)} ms, redraw at rest ${ms(moved.redraw)}; hover ${ms(moved.hover)}`);
    assert.deepEqual(tab.requests, []);
    assert.deepEqual(tab.errors, []);
    await tab.page.close();
  });
});

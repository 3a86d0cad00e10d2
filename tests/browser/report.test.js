"use strict";
// The pages of corvane report in headless chromium, checked against the
// tool's own answers (corvane query). Run by run_tests.sh, which writes the
// record folders below REPORT_OUT and points CORVANE and CHROMIUM at the tool
// and the browser. Screenshots of every view go to REPORT_OUT.
const { describe, test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync, spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const puppeteer = require("puppeteer-core");

const OUT = process.env.REPORT_OUT;
const CORVANE = process.env.CORVANE;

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
  return path.join(OUT, out);
}
const num = (v) => (typeof v === "number" ? v : Number(v));
const close = (a, b) => Math.abs(a - b) <= 1e-3 * Math.max(1, Math.abs(a), Math.abs(b));

let browser;
before(async () => {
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
async function open(file, { script = true, width = 1300, height = 900 } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  await page.setJavaScriptEnabled(script);
  const requests = [];
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.setRequestInterception(true);
  const own = "file://" + file;
  page.on("request", (r) => {
    if (r.url() === own) return r.continue();
    requests.push(r.url());
    r.abort();
  });
  await page.goto(own, { waitUntil: "load" });
  return { page, requests, errors };
}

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

describe("board page", () => {
  const folder = () => path.join(OUT, "sample");
  let file, answer, tab;
  before(async () => {
    file = report("board.html", ["--board", folder()]);
    answer = query(path.join(folder(), "defects"));
    tab = await open(file);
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

  test("clicking a row highlights its box and centres the view on it", async () => {
    await tab.page.click(`${root} [data-zoom="in"]`);
    await tab.page.click(`${root} [data-zoom="in"]`);
    for (const d of answer.defects) {
      await tab.page.click(`${root} .table-wrap tr[data-i="${d.position - 1}"]`);
      const seen = await tab.page.evaluate((root) => {
        const svg = document.querySelector(root + " svg.panel-view");
        const hl = svg.querySelector("rect.hl");
        const view = svg.getAttribute("viewBox").split(" ").map(Number);
        return {
          shown: getComputedStyle(hl).display !== "none", position: Number(hl.dataset.position),
          x: Number(hl.getAttribute("x")), y: Number(hl.getAttribute("y")),
          w: Number(hl.getAttribute("width")), h: Number(hl.getAttribute("height")), view,
          selected: [...document.querySelectorAll(root + " tr.selected")].map((tr) => Number(tr.dataset.i)),
        };
      }, root);
      const b = unitBox(d.rect);
      assert.ok(seen.shown);
      assert.equal(seen.position, d.position);
      assert.deepEqual(seen.selected, [d.position - 1]);
      // The outline lies a few pixels outside the box on every side.
      const pad = b.x0 - seen.x;
      assert.ok(pad > 0 && close(b.y0 - seen.y, pad) && close(seen.w, b.x1 - b.x0 + 2 * pad) &&
        close(seen.h, b.y1 - b.y0 + 2 * pad), `highlight of position ${d.position}`);
      const [vx, vy, vw, vh] = seen.view;
      assert.ok(close(vx + vw / 2, (b.x0 + b.x1) / 2) && close(vy + vh / 2, (b.y0 + b.y1) / 2), `view centred on ${d.position}`);
    }
    await tab.page.click(`${root} [data-zoom="fit"]`);
  });

  test("hovering a box shows its record; clicking it selects its row", async () => {
    const candidates = clearDefects(answer.defects);
    assert.ok(candidates.length > 0);
    await tab.page.$eval(root + " .legend", (legend) => legend.scrollIntoView());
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
    await tab.page.evaluate(() => window.scrollTo(0, 0));
    await tab.page.screenshot({ path: path.join(OUT, "report-board.png") });
    assert.deepEqual(tab.requests, []);
    assert.deepEqual(tab.errors, []);
  });

  test("without script the tables and the drawing are there", async () => {
    const plain = await open(file, { script: false });
    const seen = await plain.page.evaluate(() => ({
      rows: document.querySelectorAll("table.defects.static tbody tr").length,
      boxes: [...document.querySelectorAll("g.finals path")].reduce((n, p) => n + p.getAttribute("d").match(/M/g).length, 0),
      cameras: document.querySelectorAll("table.cameras tbody tr").length,
      learn: document.querySelectorAll("table.learn-values").length,
    }));
    assert.equal(seen.rows, answer.count);
    assert.equal(seen.boxes, answer.count);
    assert.ok(seen.cameras > 0 && seen.learn === 3);
    await plain.page.screenshot({ path: path.join(OUT, "report-noscript.png"), fullPage: true });
    assert.deepEqual(plain.requests, []);
    await plain.page.close();
  });
});

describe("run page", () => {
  let file, tab, boards;
  before(async () => {
    boards = recordFiles(path.join(OUT, "run"));
    file = report("run.html", ["--boards", ...boards]);
    tab = await open(file);
  });
  after(async () => tab && tab.page.close());

  test("the summary lists every board and its totals are the sums of the boards", async () => {
    const seen = await tab.page.evaluate(() => ({
      rows: [...document.querySelectorAll("table.boards tbody tr")].map((tr) => ({
        defects: Number(tr.dataset.defects), flagged: tr.classList.contains("flagged"),
        flag: tr.querySelector("td.flag") ? tr.querySelector("td.flag").textContent : "",
        count: tr.querySelector("td.defects").textContent,
        bar: [...tr.querySelectorAll("svg.bar rect")].reduce((n, r) => n + Number(r.dataset.n), 0),
      })),
      total: Number(document.querySelector(".summary .n-total").textContent),
      tallies: Object.fromEntries([...document.querySelectorAll(".summary .tally")].map((t) => [t.dataset.cat, Number(t.dataset.n)])),
      pareto: [...document.querySelectorAll("figure.pareto rect[data-cat]")].reduce((n, r) => n + Number(r.dataset.n), 0),
      finals: [...document.querySelectorAll("section.board .n-final")].reduce((n, b) => n + Number(b.textContent), 0),
    }));
    assert.equal(seen.rows.length, boards.length);
    const perCategory = {};
    let sum = 0;
    boards.forEach((board, i) => {
      const r = corvane(["query", ...recordFiles(path.join(board, "defects"))]);
      const count = r.status === 0 ? JSON.parse(r.stdout).count : 0;
      if (r.status === 0) {
        for (const d of JSON.parse(r.stdout).defects) perCategory[d.category] = (perCategory[d.category] || 0) + 1;
      }
      assert.equal(seen.rows[i].defects, count, path.basename(board));
      assert.equal(seen.rows[i].bar, count, path.basename(board));
      sum += count;
    });
    assert.equal(seen.total, sum);
    assert.equal(seen.finals, sum);
    assert.equal(seen.pareto, sum);
    assert.deepEqual(seen.tallies, Object.fromEntries(Object.entries(perCategory).map(([k, v]) => [k, v])));
    assert.deepEqual(seen.rows.map((r) => r.flagged), boards.map((b) => /board0[35]$/.test(b)));
    assert.match(seen.rows[2].flag, /classification failed/);
    assert.match(seen.rows[4].flag, /result2\.bin/);
    assert.equal(seen.rows[4].count, "not decoded");
    assert.equal(seen.rows[0].count, String(seen.rows[0].defects));
    await tab.page.screenshot({ path: path.join(OUT, "report-run.png"), fullPage: true });
  });

  test("nothing of the Pareto chart lies over its texts", async () => {
    const covered = await tab.page.evaluate(() => [...document.querySelectorAll("figure.pareto text")].filter((t) => {
      const b = t.getBoundingClientRect();
      const points = [];
      for (let i = 1; i < 6; ++i) for (let j = 1; j < 4; ++j) points.push([b.x + (b.width * i) / 6, b.y + (b.height * j) / 4]);
      // Over a label only the label itself, its bar or the chart's ground.
      return points.some(([x, y]) => !["text", "rect", "svg"].includes(document.elementFromPoint(x, y).localName));
    }).map((t) => t.textContent));
    assert.deepEqual(covered, []);
  });

  test("defects with a non-finite rect are listed but not drawn", async () => {
    const answer = query(path.join(boards[3], "defects"));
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
    const answer = query(path.join(boards[1], "defects"));
    const { boxes, rows } = await drawnAndListed(tab.page, "#board-2-panel");
    assert.equal(total(boxes), answer.count);
    assert.deepEqual(rows, boxes);
    await tab.page.screenshot({ path: path.join(OUT, "report-run-board.png") });
    await tab.page.click("#board-2 .back a");
    await tab.page.waitForFunction(() => getComputedStyle(document.getElementById("summary")).display !== "none");
    assert.deepEqual(tab.requests, []);
    assert.deepEqual(tab.errors, []);
  });
});

describe("large panel", () => {
  test("a 100,000-defect panel opens, pans and answers hover; timings printed", async () => {
    const folder = path.join(OUT, "big");
    const file = report("big.html", ["--defects", ...recordFiles(path.join(folder, "defects"))]);
    const answer = query(path.join(folder, "defects"));
    assert.ok(answer.count >= 100000, `${answer.count} final defects`);
    const started = Date.now();
    const tab = await open(file);
    const openMs = Date.now() - started;
    const { boxes } = await drawnAndListed(tab.page, "section.panel");
    assert.equal(total(boxes), answer.count);
    assert.equal(await tab.page.$eval("table.defects", (t) => Number(t.dataset.rows)), answer.count);
    // Frame times while dragging across the panel.
    const svg = await tab.page.$("svg.panel-view");
    const box = await svg.boundingBox();
    await tab.page.evaluate(() => {
      window.frames_ = [];
      const tick = (t) => { window.frames_.push(t); if (window.frames_.length < 100000) requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
      // The redraw once the drag ends: the time to the second frame after it.
      window.addEventListener("pointerup", () => {
        const t0 = performance.now();
        requestAnimationFrame(() => requestAnimationFrame(() => { window.redraw_ = performance.now() - t0; }));
      });
    });
    const cx = box.x + box.width / 2, cy = box.y + box.height / 2;
    await tab.page.mouse.move(cx, cy);
    await tab.page.mouse.down();
    for (let k = 1; k <= 60; k++) await tab.page.mouse.move(cx - 4 * k, cy - 2 * k);
    await tab.page.mouse.up();
    const settled = await tab.page.evaluate(async () => {
      const svg = document.querySelector("svg.panel-view");
      await new Promise((r) => setTimeout(r, 50));
      return svg.style.transform;
    });
    assert.equal(settled, "", "the drawing is redrawn when the drag ends");
    const redrawMs = await tab.page.waitForFunction(() => window.redraw_, { timeout: 10000 }).then((h) => h.jsonValue());
    const frames = await tab.page.evaluate(() => window.frames_.slice());
    const gaps = frames.slice(1).map((t, i) => t - frames[i]).sort((a, b) => a - b);
    const median = gaps[Math.floor(gaps.length / 2)], p95 = gaps[Math.floor(gaps.length * 0.95)];
    const view = await tab.page.$eval("svg.panel-view", (s) => s.getAttribute("viewBox"));
    assert.notEqual(view, await tab.page.$eval("svg.panel-view", (s) => s.dataset.extent));
    // Hovering the largest box shows a record whose box holds the pointer.
    await tab.page.click('[data-zoom="fit"]');
    const first = unitBox(answer.defects[0].rect);
    const at = { x: (first.x0 + first.x1) / 2, y: (first.y0 + first.y1) / 2 };
    const p = await screenPoint(tab.page, "section.panel", at.x, at.y);
    const hoverStart = Date.now();
    await tab.page.mouse.move(p.x, p.y);
    await tab.page.waitForFunction(() => document.querySelector(".record").dataset.position, { timeout: 5000 });
    const hoverMs = Date.now() - hoverStart;
    const shown = unitBox(answer.defects[Number(await tab.page.$eval(".record", (r) => r.dataset.position)) - 1].rect);
    const slack = (first.x1 - first.x0) + 10;
    assert.ok(shown.x0 - slack <= at.x && at.x <= shown.x1 + slack && shown.y0 - slack <= at.y && at.y <= shown.y1 + slack);
    const pageBytes = fs.statSync(file).size;
    const figures = `large panel: ${answer.count} defects, page ${(pageBytes / 1e6).toFixed(1)} MB, opened in ${openMs} ms, ` +
      `pan frames median ${median.toFixed(1)} ms, 95th percentile ${p95.toFixed(1)} ms over ${gaps.length} frames, ` +
      `redraw at rest ${redrawMs.toFixed(0)} ms, hover answered in ${hoverMs} ms`;
    console.log(figures);
    // ./run.sh browser prints them, also when ctest keeps a passing test's output to itself.
    fs.writeFileSync(path.join(OUT, "figures.txt"), figures + "\n");
    // A close-up: the panel zoomed in, redrawn at rest, a box under the pointer.
    for (let k = 0; k < 5; k++) await tab.page.click('[data-zoom="in"]');
    await tab.page.waitForFunction(() => document.querySelector("svg.panel-view").style.transform === "", { timeout: 5000 });
    await tab.page.mouse.move(cx + 1, cy + 1);
    await tab.page.mouse.move(cx, cy);
    await tab.page.screenshot({ path: path.join(OUT, "report-large.png") });
    assert.deepEqual(tab.requests, []);
    assert.deepEqual(tab.errors, []);
    await tab.page.close();
  });
});

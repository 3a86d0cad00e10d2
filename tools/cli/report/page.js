"use strict";
// Interaction of the review page. The page is complete without it: this adds
// zoom and pan of the panel, the record under the pointer, the sortable table
// linked with the drawing, the category and input switches, the verdicts of
// a verification station (kept in the browser's storage, exported and
// imported as files), the keys, the links to a board, defect and view, the
// run summary's figures from the verdicts, and the histogram readout.
(function () {
  document.documentElement.classList.add("js");

  // The defect categories by value: name, type codes, colour.
  const CATEGORIES = JSON.parse(document.getElementById("page-data").textContent).categories;
  // IPC-CFX's VerificationResult names, by verdict code.
  const VERDICTS = ["NotVerifiedYet", "DefectConfirmed", "DefectRejected"];
  const VERDICT_TEXT = ["–", "confirmed", "false call"];
  const VIRTUAL_ABOVE = 2000; // more rows than this are drawn as a window over the list
  const DRAW_LIVE_UP_TO = 5000; // larger panels are drawn anew only when the view rests
  // A box is drawn at least this wide and high, around its centre; where the
  // view holds so many boxes that they would cover it, less, down to the
  // second figure.
  const MIN_BOX_PX = 7;
  const MIN_BOX_CROWDED_PX = 2;
  const STORE = "corvane.verdicts/"; // prefix of the storage keys

  // Numbers of the data blocks; a non-finite one comes as its name.
  const fmt = (v) => String(v);
  const finite = (v) => typeof v === "number";
  const esc = (t) => String(t).replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);
  const unitText = (o) => (o.unit === null ? "panel" : o.unit + " " + o.index);
  const rectText = (r) => fmt(r.x) + ", " + fmt(r.y) + " · " + fmt(r.width) + " × " + fmt(r.height);
  const percent = (part, whole) => (whole ? (Math.round((1000 * part) / whole) / 10).toFixed(1) + " %" : "–");
  const csvField = (v) => (/[",\r\n]/.test(String(v)) ? '"' + String(v).replace(/"/g, '""') + '"' : String(v));
  const csvLine = (fields) => fields.map(csvField).join(",") + "\r\n";

  // Hands text to the browser as a downloaded file; nothing leaves the page.
  function download(name, text, type) {
    const a = document.createElement("a");
    a.href = URL.createObjectURL(new Blob([text], { type }));
    a.download = name;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 0);
  }
  const fileName = (name) => name.replace(/[^\w.-]+/g, "_");

  // ---- verdicts of a board, kept in the browser's storage under the board's
  // name and the hash of its final defects: a board whose defects differ
  // never sees them. The page's own verdicts (from --verdicts) stand where
  // the browser holds none.
  const storeKey = (info) => STORE + info.name + "/" + info.defectsHash;
  function readStore(info) {
    try {
      const stored = JSON.parse(localStorage.getItem(storeKey(info)) || "{}");
      return stored && typeof stored === "object" ? stored : {};
    } catch (e) {
      return {};
    }
  }
  function hasStore(info) {
    try {
      return localStorage.getItem(storeKey(info)) !== null;
    } catch (e) {
      return false;
    }
  }
  function writeStore(info, stored) {
    try {
      localStorage.setItem(storeKey(info), JSON.stringify(stored));
    } catch (e) {
      // No storage (full, or switched off): the verdicts live as long as the page.
    }
  }

  // The boards of the page with a panel, by their number; each parsed on
  // first use.
  const boardSections = new Map();
  document.querySelectorAll("section.panel").forEach((panel) => {
    if (panel.querySelector("script.board-data")) boardSections.set(Number(panel.closest("section.board").dataset.board), panel);
  });
  const boards = new Map();
  function board(index) {
    if (boards.has(index)) return boards.get(index);
    const section = boardSections.get(index);
    if (!section) return null;
    const d = JSON.parse(section.querySelector("script.board-data").textContent);
    const n = d.defects.length;
    const verdicts = new Uint8Array(n);
    const stored = readStore(d.board);
    for (const source of [d.verdicts, stored]) {
      for (const [position, name] of Object.entries(source)) {
        const i = Number(position) - 1, v = VERDICTS.indexOf(name);
        if (Number.isInteger(i) && i >= 0 && i < n && v >= 0) verdicts[i] = v;
      }
    }
    const b = { index, info: d.board, defects: d.defects, verdicts, stored, section, panel: null };
    boards.set(index, b);
    return b;
  }
  // Sets verdicts (pairs of index and code) on a board, keeps them and tells
  // its panel and the run summary.
  function setVerdicts(b, changes) {
    for (const [i, v] of changes) {
      b.verdicts[i] = v;
      b.stored[i + 1] = VERDICTS[v];
    }
    writeStore(b.info, b.stored);
    if (b.panel) b.panel.verdictsChanged(changes);
    if (summary) summary.boardChanged(b);
  }

  // ---- verdict files: CSV and JSON with the same fields ----
  const VERDICT_COLUMNS = ["board", "defectsHash", "position", "id", "type", "category", "Verification"];
  function verdictRows(b) {
    return b.defects.map((d, i) => [b.info.name, b.info.defectsHash, i + 1, d.id, d.type, d.category, VERDICTS[b.verdicts[i]]]);
  }
  function exportVerdicts(list, format, name) {
    if (format === "csv") {
      let text = csvLine(VERDICT_COLUMNS);
      for (const b of list) for (const row of verdictRows(b)) text += csvLine(row);
      return download(name + ".csv", text, "text/csv");
    }
    const doc = {
      boards: list.map((b) => ({
        board: b.info.name, defectsHash: b.info.defectsHash,
        defects: b.defects.map((d, i) => ({ position: i + 1, id: d.id, type: d.type, category: d.category, Verification: VERDICTS[b.verdicts[i]] })),
      })),
    };
    download(name + ".json", JSON.stringify(doc, null, 1) + "\n", "application/json");
  }
  // RFC 4180 records: fields in double quotes may hold commas, line ends
  // and doubled quotes.
  function csvRecords(text) {
    const records = [];
    let fields = [], field = "", quoted = false, any = false;
    for (let i = text.charCodeAt(0) === 0xfeff ? 1 : 0; i < text.length; i++) {
      const c = text[i];
      if (quoted) {
        if (c === '"' && text[i + 1] === '"') {
          field += '"';
          i++;
        } else if (c === '"') {
          quoted = false;
        } else {
          field += c;
        }
      } else if (c === '"' && field === "") {
        quoted = any = true;
      } else if (c === ",") {
        fields.push(field);
        field = "";
        any = true;
      } else if (c === "\n" || c === "\r") {
        if (c === "\r" && text[i + 1] === "\n") i++;
        if (any || field) {
          fields.push(field);
          records.push(fields);
        }
        fields = [];
        field = "";
        any = false;
      } else {
        field += c;
      }
    }
    if (quoted) throw new Error("a quoted field does not end");
    if (any || field) {
      fields.push(field);
      records.push(fields);
    }
    return records;
  }
  // The boards of a verdict file: [{board, defectsHash, defects: [{position, id, type, Verification}]}].
  function parseVerdicts(text) {
    if (/^\s*\{/.test(text)) {
      const doc = JSON.parse(text);
      if (!doc || !Array.isArray(doc.boards)) throw new Error('no "boards" list');
      return doc.boards;
    }
    const records = csvRecords(text);
    if (!records.length) throw new Error("no header line");
    const at = {};
    for (const c of ["board", "defectsHash", "position", "id", "type", "Verification"]) {
      at[c] = records[0].indexOf(c);
      if (at[c] < 0) throw new Error("the column " + c + " is missing");
    }
    const byBoard = new Map();
    for (const r of records.slice(1)) {
      const key = r[at.board] + "\n" + r[at.defectsHash];
      if (!byBoard.has(key)) byBoard.set(key, { board: r[at.board], defectsHash: r[at.defectsHash], defects: [] });
      byBoard.get(key).defects.push({ position: Number(r[at.position]), id: Number(r[at.id]), type: Number(r[at.type]), Verification: r[at.Verification] });
    }
    return [...byBoard.values()];
  }
  // Takes the verdicts of the files for the boards of this page; a note says
  // what was taken and what left out.
  async function importVerdicts(files, note) {
    const named = new Map();
    for (const index of boardSections.keys()) {
      const info = summary ? summary.info(index) : board(index).info;
      if (!named.has(info.name)) named.set(info.name, []);
      named.get(info.name).push(index);
    }
    let taken = 0, boardsTaken = 0;
    const notes = [];
    for (const file of files) {
      let entries;
      try {
        entries = parseVerdicts(await file.text());
      } catch (e) {
        notes.push(file.name + ": not a verdict file (" + e.message + ")");
        continue;
      }
      for (const entry of entries) {
        const indices = (named.get(entry.board) || []).filter((k) => (summary ? summary.info(k) : board(k).info).defectsHash === entry.defectsHash);
        if (!indices.length) {
          notes.push(file.name + ": board " + entry.board + (named.has(entry.board) ? ": its defects differ from this page's" : " is not on this page"));
          continue;
        }
        for (const k of indices) {
          const b = board(k);
          const changes = [];
          let strays = 0;
          for (const v of entry.defects || []) {
            const i = v.position - 1, code = VERDICTS.indexOf(v.Verification), d = b.defects[i];
            if (!d || d.id !== v.id || d.type !== v.type || code < 0) { strays++; continue; }
            changes.push([i, code]);
          }
          if (strays) notes.push(file.name + ": board " + entry.board + ": " + strays + " verdicts fit no defect");
          if (changes.length) { setVerdicts(b, changes); boardsTaken++; taken += changes.length; }
        }
      }
    }
    note.textContent = taken + " verdicts of " + boardsTaken + (boardsTaken === 1 ? " board" : " boards") + " taken" +
      (notes.length ? "; " + notes.join("; ") : "");
  }
  function verdictFileControls(root, list, name) {
    root.querySelectorAll("[data-export]").forEach((button) => button.addEventListener("click", () => exportVerdicts(list(), button.dataset.export, name())));
    const input = root.querySelector('input[type="file"]');
    input.addEventListener("change", async () => {
      await importVerdicts([...input.files], root.querySelector(".import-note"));
      input.value = "";
    });
  }

  // ---- one board's panel: drawing, ranking, record, table ----
  function setupPanel(b) {
    const section = b.section;
    const svg = section.querySelector("svg.panel-view");
    const data = b.defects;
    const n = data.length;
    const extent = svg.dataset.extent.split(" ").map(Number);
    let view = extent.slice();
    const hidden = new Set();
    let filter = -1; // a verdict code, or -1 for all
    const record = section.querySelector(".record");
    const cursor = section.querySelector(".toolbar .cursor");
    const link = section.querySelector(".toolbar .permalink");
    const wrap = section.querySelector(".table-wrap");
    const table = wrap.querySelector("table");
    const tbody = table.querySelector("tbody");
    const NS = "http://www.w3.org/2000/svg";
    const hoverBox = document.createElementNS(NS, "rect");
    hoverBox.setAttribute("class", "hover");
    hoverBox.style.display = "none";
    const mark = document.createElementNS(NS, "rect");
    mark.setAttribute("class", "hl");
    mark.style.display = "none";
    // Verdicts on the drawing: a confirmed box outlined in green, a false
    // call crossed out.
    const marks = document.createElementNS(NS, "g");
    marks.setAttribute("class", "marks");
    const confirmedMarks = document.createElementNS(NS, "path"), rejectedMarks = document.createElementNS(NS, "path");
    confirmedMarks.setAttribute("class", "mark-confirmed");
    rejectedMarks.setAttribute("class", "mark-rejected");
    marks.append(confirmedMarks, rejectedMarks);
    // On a layer of their own over the drawing, so that moving them never
    // paints the boxes anew.
    const overlay = document.createElementNS(NS, "svg");
    overlay.setAttribute("class", "overlay");
    overlay.setAttribute("preserveAspectRatio", "xMidYMid meet");
    overlay.append(marks, hoverBox, mark);
    svg.after(overlay);

    // Boxes for hit testing, as x0, y0, x1, y1 with non-negative sides.
    const boxes = new Float64Array(n * 4);
    for (let i = 0; i < n; i++) {
      const { x, y, width: w, height: h } = data[i].rect;
      const ok = finite(x) && finite(y) && finite(w) && finite(h);
      boxes[i * 4] = ok ? Math.min(x, x + w) : NaN;
      boxes[i * 4 + 1] = ok ? Math.min(y, y + h) : NaN;
      boxes[i * 4 + 2] = ok ? Math.max(x, x + w) : NaN;
      boxes[i * 4 + 3] = ok ? Math.max(y, y + h) : NaN;
    }
    // The side of box i as drawn: at least minSide panel units.
    let minSide = 0;
    const drawnBox = (i) => {
      const o = i * 4, w = boxes[o + 2] - boxes[o], h = boxes[o + 3] - boxes[o + 1];
      const ex = w < minSide ? (minSide - w) / 2 : 0, ey = h < minSide ? (minSide - h) / 2 : 0;
      return [boxes[o] - ex, boxes[o + 1] - ey, boxes[o + 2] + ex, boxes[o + 3] + ey];
    };

    // ---- view: zoom and pan by the viewBox, so lines stay sharp. On a large
    // panel the drawing is moved as a picture (a CSS transform) while the
    // pointer moves, and drawn anew once it rests.
    const wrapView = svg.parentNode;
    const deferred = n > DRAW_LIVE_UP_TO;
    let drawn = view.slice();
    let drawnScale = 0, drawnPixels = 0;
    let commitTimer = 0;
    const finalsGroup = svg.querySelector("g.finals"), inputsGroup = svg.querySelector("g.inputs");
    const paths = new Map();
    finalsGroup.querySelectorAll("path").forEach((p) => paths.set(Number(p.dataset.cat), p));
    if (deferred) svg.style.willChange = overlay.style.willChange = "transform";
    // The drawing's size, read once per resize: reading it after each change
    // of the page would lay the page out anew.
    let size = null;
    const sizeOf = () => size || (size = [svg.clientWidth, svg.clientHeight]);
    new ResizeObserver(() => {
      size = null;
      commit();
      drawAxes();
    }).observe(svg);
    function layout(v) {
      const [w, h] = sizeOf();
      const a = Math.min(w / v[2], h / v[3]);
      return { a, ex: (w - a * v[2]) / 2 - a * v[0], ey: (h - a * v[3]) / 2 - a * v[1] };
    }
    // The least side in pixels for the boxes in view v: MIN_BOX_PX unless
    // boxes that large would cover a quarter of the drawing.
    function minPixels(v) {
      let count = 0;
      for (let i = 0; i < n; i++) {
        const o = i * 4;
        if (boxes[o + 2] >= v[0] && boxes[o] <= v[0] + v[2] && boxes[o + 3] >= v[1] && boxes[o + 1] <= v[1] + v[3]) count++;
      }
      const [w, h] = sizeOf();
      const fits = Math.floor(Math.sqrt((0.25 * w * h) / Math.max(count, 1)));
      return Math.max(MIN_BOX_CROWDED_PX, Math.min(MIN_BOX_PX, fits));
    }
    // The final boxes at this scale: a box smaller than px pixels grows to
    // it around its centre; hovering shows its true size.
    function drawBoxes(a, px) {
      minSide = px / a;
      drawnPixels = px;
      const digits = Math.max(0, Math.min(20, Math.ceil(-Math.log10(minSide / 50))));
      const parts = new Map();
      for (const k of paths.keys()) parts.set(k, []);
      for (let i = 0; i < n; i++) {
        const o = i * 4;
        if (!(boxes[o] <= boxes[o + 2])) continue; // non-finite
        const list = parts.get(data[i].category);
        const r = data[i].rect;
        if (boxes[o + 2] - boxes[o] >= minSide && boxes[o + 3] - boxes[o + 1] >= minSide) {
          list.push("M" + r.x + " " + r.y + "h" + r.width + "v" + r.height + "h" + -r.width + "z");
          continue;
        }
        const [x0, y0, x1, y1] = drawnBox(i);
        const w = (x1 - x0).toFixed(digits);
        list.push("M" + x0.toFixed(digits) + " " + y0.toFixed(digits) + "h" + w + "v" + (y1 - y0).toFixed(digits) + "h-" + w + "z");
      }
      for (const [k, p] of paths) p.setAttribute("d", parts.get(k).join(""));
      drawnScale = a;
      drawMarks();
    }
    function drawMarks() {
      if (!drawnScale) return;
      const pad = 2 / drawnScale, confirmed = [], rejected = [];
      for (let i = 0; i < n; i++) {
        const v = b.verdicts[i];
        if (!v || hidden.has(data[i].category) || !(boxes[i * 4] <= boxes[i * 4 + 2])) continue;
        const [x0, y0, x1, y1] = drawnBox(i);
        if (v === 1) confirmed.push("M" + (x0 - pad) + " " + (y0 - pad) + "H" + (x1 + pad) + "V" + (y1 + pad) + "H" + (x0 - pad) + "z");
        else rejected.push("M" + x0 + " " + y0 + "L" + x1 + " " + y1 + "M" + x1 + " " + y0 + "L" + x0 + " " + y1);
      }
      confirmedMarks.setAttribute("d", confirmed.join(""));
      rejectedMarks.setAttribute("d", rejected.join(""));
    }
    function commit() {
      clearTimeout(commitTimer);
      commitTimer = 0;
      drawn = view.slice();
      svg.style.transform = overlay.style.transform = "";
      svg.setAttribute("viewBox", drawn.join(" "));
      overlay.setAttribute("viewBox", drawn.join(" "));
      // Line widths in panel units: a fixed number of pixels at this zoom.
      const a = layout(drawn).a;
      if (!(a > 0 && isFinite(a))) return; // not shown: no size to draw for
      const upp = 1 / a, px = minPixels(drawn);
      finalsGroup.style.strokeWidth = 1.5 * upp + "px";
      inputsGroup.style.strokeWidth = upp + "px";
      inputsGroup.style.strokeDasharray = 3 * upp + " " + 2 * upp;
      if (Math.abs(a - drawnScale) > 1e-6 * a || px !== drawnPixels) drawBoxes(a, px);
      if (selected >= 0) placeMark(selected);
      linkChanged();
    }
    // Panel coordinates along the top and left edges, for the view as shown.
    const axes = document.createElementNS(NS, "svg");
    axes.setAttribute("class", "axes");
    wrapView.append(axes);
    function niceStep(extent, ticks) {
      const raw = extent / ticks, p = Math.pow(10, Math.floor(Math.log10(raw))), m = raw / p;
      return (m < 1.5 ? 1 : m < 3.5 ? 2 : m < 7.5 ? 5 : 10) * p;
    }
    function ticks(from, to, pixels, spacing, place) {
      const step = niceStep(to - from, Math.max(2, pixels / spacing));
      const digits = Math.max(0, -Math.floor(Math.log10(step)));
      const parts = [];
      for (let k = Math.ceil(from / step); k * step <= to; k++) parts.push(place(k * step, (k * step).toFixed(digits)));
      return parts.join("");
    }
    function drawAxes() {
      const l = layout(view), [w, h] = sizeOf();
      if (!w || !h) return;
      axes.innerHTML =
        ticks(-l.ex / l.a, (w - l.ex) / l.a, w, 110, (v, t) => {
          const x = l.a * v + l.ex;
          return '<line x1="' + x + '" x2="' + x + '" y1="0" y2="6"/><text x="' + (x + 3) + '" y="15">' + t + "</text>";
        }) +
        ticks(-l.ey / l.a, (h - l.ey) / l.a, h, 70, (v, t) => {
          const y = l.a * v + l.ey;
          return '<text x="3" y="' + (y + 4) + '">' + t + "</text>";
        });
    }
    function setView(v, now) {
      view = v;
      drawAxes();
      if (!deferred || now) return commit();
      const from = layout(drawn), to = layout(view);
      const k = to.a / from.a;
      svg.style.transformOrigin = overlay.style.transformOrigin = "0 0";
      svg.style.transform = overlay.style.transform =
        "translate(" + (to.ex - k * from.ex) + "px," + (to.ey - k * from.ey) + "px) scale(" + k + ")";
      clearTimeout(commitTimer);
      commitTimer = setTimeout(commit, 180);
    }
    function toPanel(clientX, clientY) {
      const r = wrapView.getBoundingClientRect();
      const l = layout(view);
      return { x: (clientX - r.left - svg.clientLeft - l.ex) / l.a, y: (clientY - r.top - svg.clientTop - l.ey) / l.a };
    }
    const unitsPerPixel = () => 1 / layout(view).a;
    function zoomAt(factor, p) {
      const w = view[2] * factor, h = view[3] * factor;
      setView([p.x - (p.x - view[0]) * factor, p.y - (p.y - view[1]) * factor, w, h]);
    }
    const zoom = (factor) => zoomAt(factor, { x: view[0] + view[2] / 2, y: view[1] + view[3] / 2 });
    const pan = (fx, fy) => setView([view[0] + fx * view[2], view[1] + fy * view[3], view[2], view[3]]);
    const fit = () => setView(extent.slice(), true);
    function centreOn(i) {
      const cx = (boxes[i * 4] + boxes[i * 4 + 2]) / 2, cy = (boxes[i * 4 + 1] + boxes[i * 4 + 3]) / 2;
      if (!isFinite(cx) || !isFinite(cy)) return;
      let w = view[2], h = view[3];
      const bw = boxes[i * 4 + 2] - boxes[i * 4], bh = boxes[i * 4 + 3] - boxes[i * 4 + 1];
      if (bw * 1.5 > w || bh * 1.5 > h) {
        const f = Math.max((bw * 3) / w, (bh * 3) / h);
        w *= f;
        h *= f;
      }
      setView([cx - w / 2, cy - h / 2, w, h], true);
    }
    // True when box i lies inside the view, away from its edges.
    function inView(i) {
      const o = i * 4, mx = view[2] * 0.05, my = view[3] * 0.05;
      return boxes[o] >= view[0] + mx && boxes[o + 2] <= view[0] + view[2] - mx &&
        boxes[o + 1] >= view[1] + my && boxes[o + 3] <= view[1] + view[3] - my;
    }
    svg.addEventListener("wheel", (e) => {
      e.preventDefault();
      zoomAt(Math.exp(e.deltaY * 0.0015), toPanel(e.clientX, e.clientY));
    }, { passive: false });
    section.querySelectorAll("[data-zoom]").forEach((button) => button.addEventListener("click", () => {
      const z = button.dataset.zoom;
      if (z === "fit") return fit();
      zoom(z === "in" ? 1 / 1.6 : 1.6);
    }));
    let drag = null;
    let frame = 0;
    svg.addEventListener("pointerdown", (e) => {
      if (e.button !== 0) return;
      drag = { x: e.clientX, y: e.clientY, view: view.slice(), upp: unitsPerPixel(), moved: false };
      svg.setPointerCapture(e.pointerId);
    });
    svg.addEventListener("pointermove", (e) => {
      if (drag) {
        const dx = e.clientX - drag.x, dy = e.clientY - drag.y;
        if (Math.abs(dx) + Math.abs(dy) > 3) drag.moved = true;
        if (!drag.moved) return;
        svg.classList.add("dragging");
        const v = [drag.view[0] - dx * drag.upp, drag.view[1] - dy * drag.upp, drag.view[2], drag.view[3]];
        if (!frame) frame = requestAnimationFrame(() => { frame = 0; setView(v); });
        return;
      }
      hoverAt(e.clientX, e.clientY);
    });
    svg.addEventListener("pointerup", (e) => {
      const d = drag;
      drag = null;
      svg.classList.remove("dragging");
      if (d && d.moved) {
        if (frame) cancelAnimationFrame(frame);
        frame = 0;
        const dx = e.clientX - d.x, dy = e.clientY - d.y;
        setView([d.view[0] - dx * d.upp, d.view[1] - dy * d.upp, d.view[2], d.view[3]], true);
      } else if (d) {
        const i = hitTest(e.clientX, e.clientY);
        if (i >= 0) select(i, "box");
      }
    });
    svg.addEventListener("pointerleave", () => {
      if (drag) return;
      hoverBox.style.display = "none";
      showSelected();
    });

    // ---- the box under the pointer: of the visible boxes that hold it as
    // drawn (at least minSide), the smallest as drawn, then the one whose
    // centre is nearest ----
    function hitTest(clientX, clientY) {
      const p = toPanel(clientX, clientY);
      const slack = 3 * unitsPerPixel(), side = minSide;
      let best = -1, bestArea = Infinity, bestDistance = Infinity;
      for (let i = 0; i < n; i++) {
        const o = i * 4;
        const w = Math.max(boxes[o + 2] - boxes[o], side), h = Math.max(boxes[o + 3] - boxes[o + 1], side);
        const dx = Math.abs(p.x - (boxes[o] + boxes[o + 2]) / 2), dy = Math.abs(p.y - (boxes[o + 1] + boxes[o + 3]) / 2);
        // Written so that a box with a non-finite side never holds the point.
        if (!(dx <= w / 2 + slack && dy <= h / 2 + slack)) continue;
        if (hidden.has(data[i].category)) continue;
        const area = w * h, distance = dx * dx + dy * dy;
        if (area < bestArea || (area === bestArea && distance < bestDistance)) {
          best = i;
          bestArea = area;
          bestDistance = distance;
        }
      }
      return best;
    }
    // The selection's outline, a few pixels outside the box as drawn.
    function placeMark(i) {
      const pad = 4 / layout(drawn).a;
      const [x0, y0, x1, y1] = drawnBox(i);
      if (!isFinite(x0 + y0 + x1 + y1)) { mark.style.display = "none"; return; }
      mark.setAttribute("x", x0 - pad);
      mark.setAttribute("y", y0 - pad);
      mark.setAttribute("width", x1 - x0 + 2 * pad);
      mark.setAttribute("height", y1 - y0 + 2 * pad);
      mark.style.display = "";
    }
    // The box under the pointer at its true size.
    function placeHover(i) {
      const o = i * 4;
      hoverBox.setAttribute("x", boxes[o]);
      hoverBox.setAttribute("y", boxes[o + 1]);
      hoverBox.setAttribute("width", boxes[o + 2] - boxes[o]);
      hoverBox.setAttribute("height", boxes[o + 3] - boxes[o + 1]);
      hoverBox.style.display = "";
    }
    function showRecord(i) {
      const d = data[i], v = b.verdicts[i];
      const rows = [
        ["position", i + 1], ["verdict", v ? VERDICT_TEXT[v] : "not verified"], ["id", d.id], ["type", d.type],
        ["category", d.category + " " + CATEGORIES[d.category].name],
        ["centre", fmt(d.center.x) + ", " + fmt(d.center.y)], ["rect", rectText(d.rect)],
        ["area", fmt(d.area)], ["frame id", d.frameId], ["frame rect", rectText(d.frameRect)],
        ["source", d.origin.sourceId], ["unit", unitText(d.origin)]];
      const o = i * 4;
      const small = boxes[o + 2] - boxes[o] < minSide || boxes[o + 3] - boxes[o + 1] < minSide;
      record.innerHTML = "<table>" + rows.map((r) => "<tr><th>" + r[0] + "</th><td>" + esc(r[1]) + "</td></tr>").join("") + "</table>" +
        (small ? '<p class="muted">drawn at ' + drawnPixels + " px; the dashed outline under the pointer is its true size</p>" : "");
      record.dataset.position = String(i + 1);
      record.dataset.verdict = VERDICTS[v];
    }
    // Away from every box the record of the selected one stays.
    function showSelected() {
      if (selected >= 0) return showRecord(selected);
      record.innerHTML = '<p class="muted">Hover or select a defect to see its record.</p>';
      delete record.dataset.position;
      delete record.dataset.verdict;
    }
    // One hit test per frame, at the pointer's latest position.
    let hoverFrame = 0;
    let pointer = null;
    function hoverAt(clientX, clientY) {
      pointer = { x: clientX, y: clientY };
      if (hoverFrame) return;
      hoverFrame = requestAnimationFrame(() => {
        hoverFrame = 0;
        const x = pointer.x, y = pointer.y;
        const p = toPanel(x, y);
        cursor.textContent = "x " + p.x.toFixed(2) + "  y " + p.y.toFixed(2);
        const i = hitTest(x, y);
        if (i < 0) {
          hoverBox.style.display = "none";
          showSelected();
          return;
        }
        placeHover(i);
        showRecord(i);
      });
    }

    // ---- the table: sorted, filtered by the categories and the verdict, a
    // window when long ----
    const UNIT_ORDER = { null: 0, A: 1, B: 2, C: 3 };
    const KEYS = [
      (i) => i, (i) => b.verdicts[i], (i) => data[i].id, (i) => data[i].type, (i) => data[i].category,
      (i) => [data[i].center.x, data[i].center.y], (i) => [data[i].rect.x, data[i].rect.y], (i) => data[i].area,
      (i) => data[i].frameId, (i) => [data[i].frameRect.x, data[i].frameRect.y], (i) => data[i].origin.sourceId,
      (i) => [UNIT_ORDER[data[i].origin.unit], data[i].origin.unit === null ? 0 : data[i].origin.index]];
    const COLUMNS = KEYS.length;
    const order = Array.from({ length: n }, (_, i) => i);
    let rows = order.slice();
    let selected = -1;
    let rowHeight = 23;
    const virtual = n > VIRTUAL_ABOVE;
    const shown = section.querySelector(".rows-shown");
    function compareValues(a, c) {
      if (Array.isArray(a)) {
        for (let k = 0; k < a.length; k++) {
          const r = compareValues(a[k], c[k]);
          if (r) return r;
        }
        return 0;
      }
      // Non-finite values after every number.
      if (a === c) return 0;
      if (!finite(a)) return finite(c) ? 1 : 0;
      if (!finite(c)) return -1;
      return a < c ? -1 : 1;
    }
    function sortBy(col, dir) {
      const key = KEYS[col];
      order.sort((i, j) => {
        const c = compareValues(key(i), key(j));
        return c ? c * dir : i - j;
      });
      table.querySelectorAll("th").forEach((th) => th.classList.remove("asc", "desc"));
      table.querySelector('th[data-col="' + col + '"]').classList.add(dir > 0 ? "asc" : "desc");
      filterRows();
    }
    const listed = (i) => !hidden.has(data[i].category) && (filter < 0 || b.verdicts[i] === filter);
    function filterRows() {
      rows = hidden.size || filter >= 0 ? order.filter(listed) : order.slice();
      shown.textContent = rows.length === n ? n + " rows" : rows.length + " of " + n + " rows";
      renderRows();
    }
    function rowHtml(i) {
      const d = data[i], k = d.category, v = b.verdicts[i];
      const cells = [i + 1, VERDICT_TEXT[v], d.id, d.type, '<span class="swatch c' + k + '"></span>' + k,
        fmt(d.center.x) + ", " + fmt(d.center.y), rectText(d.rect), fmt(d.area), d.frameId, rectText(d.frameRect),
        d.origin.sourceId, unitText(d.origin)];
      return '<tr class="c' + k + (i === selected ? " selected" : "") + '" data-i="' + i + '"><td>' + cells[0] +
        '</td><td class="verdict v' + v + '">' + cells.slice(1).join("</td><td>") + "</td></tr>";
    }
    function renderRows() {
      let first = 0, last = rows.length;
      if (virtual) {
        first = Math.max(0, Math.floor(wrap.scrollTop / rowHeight) - 20);
        last = Math.min(rows.length, first + Math.ceil(wrap.clientHeight / rowHeight) + 40);
      }
      const parts = [];
      if (first > 0) parts.push('<tr class="pad"><td colspan="' + COLUMNS + '" style="height:' + first * rowHeight + 'px"></td></tr>');
      for (let k = first; k < last; k++) parts.push(rowHtml(rows[k]));
      if (last < rows.length) parts.push('<tr class="pad"><td colspan="' + COLUMNS + '" style="height:' + (rows.length - last) * rowHeight + 'px"></td></tr>');
      tbody.innerHTML = parts.join("");
      table.dataset.rows = String(rows.length);
    }
    let scrollFrame = 0;
    wrap.addEventListener("scroll", () => {
      if (!virtual || scrollFrame) return;
      scrollFrame = requestAnimationFrame(() => { scrollFrame = 0; renderRows(); });
    });
    table.querySelector("thead").addEventListener("click", (e) => {
      const th = e.target.closest("th");
      if (!th) return;
      sortBy(Number(th.dataset.col), th.classList.contains("asc") ? -1 : 1);
    });
    tbody.addEventListener("click", (e) => {
      const tr = e.target.closest("tr[data-i]");
      if (tr) select(Number(tr.dataset.i), "row");
    });
    // The row of defect i in the table's own scroll, when it is listed.
    function rowTop(i) {
      const k = rows.indexOf(i);
      return k < 0 ? -1 : table.querySelector("thead").offsetHeight + k * rowHeight;
    }
    function showRow(i, atTop) {
      const top = rowTop(i);
      if (top < 0) return;
      const head = table.querySelector("thead").offsetHeight;
      if (atTop) wrap.scrollTop = top - head;
      else if (top < wrap.scrollTop + head || top + rowHeight > wrap.scrollTop + wrap.clientHeight) wrap.scrollTop = top - wrap.clientHeight / 2;
      if (virtual) renderRows();
    }
    // Scrolls the page so that the selected box and its row are both in
    // sight; when they are too far apart the row moves up in the table.
    function reveal(i) {
      const margin = 12, room = window.innerHeight - 2 * margin;
      const l = layout(view), svgRect = svg.getBoundingClientRect();
      const [, y0, , y1] = drawnBox(i);
      const drawnTop = isFinite(y0) ? svgRect.top + svg.clientTop + l.a * y0 + l.ey : svgRect.top;
      const drawnBottom = isFinite(y1) ? svgRect.top + svg.clientTop + l.a * y1 + l.ey : svgRect.top;
      const spanOf = () => {
        const tr = tbody.querySelector('tr[data-i="' + i + '"]');
        const r = tr ? tr.getBoundingClientRect() : wrap.getBoundingClientRect();
        return { top: Math.min(drawnTop, r.top), bottom: Math.max(drawnBottom, r.bottom) };
      };
      let span = spanOf();
      if (span.bottom - span.top > room) {
        showRow(i, true);
        span = spanOf();
      }
      if (span.top < margin) window.scrollBy(0, span.top - margin);
      else if (span.bottom > window.innerHeight - margin) window.scrollBy(0, Math.min(span.bottom - (window.innerHeight - margin), span.top - margin));
    }
    // how: "row" (a click in the table), "box" (a click in the drawing),
    // "key" (stepping), "link" (a permalink).
    function select(i, how) {
      selected = i;
      placeMark(i);
      mark.dataset.position = String(i + 1);
      showRecord(i);
      if (how === "row" || how === "link") centreOn(i);
      else if (how === "key" && !inView(i)) centreOn(i);
      if (how !== "row") showRow(i, false);
      renderRows();
      if (how !== "box") reveal(i);
      linkChanged();
    }
    function unselect() {
      selected = -1;
      mark.style.display = "none";
      delete mark.dataset.position;
      showSelected();
      renderRows();
      linkChanged();
    }
    // The next (+1) or previous (-1) listed defect from the selected one.
    function step(dir) {
      if (!rows.length) return;
      let k = selected < 0 ? -1 : rows.indexOf(selected);
      if (k < 0) k = dir > 0 ? -1 : rows.length;
      const next = rows[k + dir];
      if (next !== undefined) select(next, "key");
    }
    // A verdict on the selected defect; confirming or rejecting steps on to
    // the next defect in the table.
    function verdict(code) {
      if (selected < 0) return;
      const i = selected, k = rows.indexOf(i);
      const next = code ? rows[k + 1] : undefined;
      setVerdicts(b, [[i, code]]);
      if (next !== undefined) select(next, "key");
    }
    section.querySelectorAll("[data-verdict]").forEach((button) => button.addEventListener("click", () => verdict(VERDICTS.indexOf(button.dataset.verdict))));
    verdictFileControls(section.querySelector(".verdicts"), () => [b], () => fileName(b.info.name) + "-verdicts");
    section.querySelector(".verdict-filter").addEventListener("change", (e) => {
      filter = e.target.value ? VERDICTS.indexOf(e.target.value) : -1;
      filterRows();
      e.target.blur(); // the keys are the table's again
    });
    section.querySelector(".download-rows").addEventListener("click", () => {
      let text = csvLine(["position", "Verification", "id", "type", "category", "categoryName", "centerX", "centerY",
        "x", "y", "width", "height", "area", "frameId", "frameX", "frameY", "frameWidth", "frameHeight", "sourceId", "unit"]);
      for (const i of rows) {
        const d = data[i], r = d.rect, f = d.frameRect;
        text += csvLine([i + 1, VERDICTS[b.verdicts[i]], d.id, d.type, d.category, CATEGORIES[d.category].name, d.center.x,
          d.center.y, r.x, r.y, r.width, r.height, d.area, d.frameId, f.x, f.y, f.width, f.height, d.origin.sourceId, unitText(d.origin)]);
      }
      download(fileName(b.info.name) + "-defects.csv", text, "text/csv");
    });

    // ---- ranking and progress: the verdicts per category ----
    const progress = section.querySelector(".progress");
    function countVerdicts() {
      const confirmed = new Array(CATEGORIES.length).fill(0), rejected = confirmed.slice();
      for (let i = 0; i < n; i++) {
        if (b.verdicts[i] === 1) confirmed[data[i].category]++;
        else if (b.verdicts[i] === 2) rejected[data[i].category]++;
      }
      section.querySelectorAll("table.ranking tr[data-cat]").forEach((tr) => {
        const k = Number(tr.dataset.cat);
        tr.querySelector(".v-confirmed").textContent = confirmed[k];
        tr.querySelector(".v-rejected").textContent = rejected[k];
      });
      const c = confirmed.reduce((s, x) => s + x, 0), r = rejected.reduce((s, x) => s + x, 0);
      progress.querySelector(".n-verified").textContent = c + r;
      progress.querySelector(".n-confirmed").textContent = c;
      progress.querySelector(".n-rejected").textContent = r;
    }
    function verdictsChanged() {
      countVerdicts();
      drawMarks();
      if (filter >= 0) filterRows();
      else renderRows();
      if (selected >= 0) showRecord(selected);
    }

    // ---- category switches ----
    section.querySelectorAll('.legend input[type="checkbox"]').forEach((box) => box.addEventListener("change", () => {
      const k = Number(box.dataset.cat);
      if (box.checked) hidden.delete(k); else hidden.add(k);
      box.closest("tr").classList.toggle("off", !box.checked);
      svg.querySelectorAll('path[data-cat="' + k + '"]').forEach((p) => p.classList.toggle("off", !box.checked));
      if (selected >= 0 && hidden.has(data[selected].category)) unselect();
      drawMarks();
      filterRows();
    }));
    section.querySelector(".show-inputs").addEventListener("change", (e) => {
      svg.classList.toggle("with-inputs", e.target.checked);
    });

    // ---- the link to this board, defect and view ----
    const short = (v) => String(Number(v.toPrecision(7)));
    function permalink() {
      let hash = "#board-" + b.index;
      if (selected >= 0) hash += "/defect-" + (selected + 1);
      if (view.some((v, k) => Math.abs(v - extent[k]) > 1e-9 * Math.max(1, Math.abs(extent[k])))) hash += "/view=" + view.map(short).join(",");
      return hash;
    }
    let linkTimer = 0;
    function linkChanged() {
      clearTimeout(linkTimer);
      linkTimer = setTimeout(() => {
        const hash = permalink();
        link.setAttribute("href", hash);
        // Only while the address still names this board: a link followed
        // meanwhile (the run summary, another board) is not taken back.
        const now = parseLink(location.hash);
        const ours = !location.hash || (now && now.board === b.index);
        if (active() === controller && ours && location.hash !== hash) history.replaceState(null, "", hash);
      }, 150);
    }
    // Opens what a link names: the defect at a position, then the view.
    function follow(position, v) {
      if (position >= 1 && position <= n) {
        const i = position - 1;
        if (hidden.has(data[i].category)) section.querySelector('.legend input[data-cat="' + data[i].category + '"]').click();
        select(i, "link");
      }
      if (v && v.length === 4 && v.every(Number.isFinite) && v[2] > 0 && v[3] > 0) {
        setView(v, true);
        if (position >= 1 && position <= n) reveal(position - 1);
      }
    }

    const controller = { index: b.index, select, step, verdict, pan, zoom, fit, follow, unselect, verdictsChanged, wrap };
    commit();
    drawAxes();
    filterRows();
    countVerdicts();
    showSelected();
    const firstRow = tbody.querySelector("tr[data-i]");
    if (firstRow && firstRow.offsetHeight > 0) {
      rowHeight = firstRow.offsetHeight;
      if (virtual) renderRows();
    }
    return controller;
  }

  // ---- histogram charts: bin and count under the pointer ----
  function setupHistogram(svg) {
    const bins = JSON.parse(svg.dataset.bins);
    const left = Number(svg.dataset.left), dx = Number(svg.dataset.dx);
    const top = Number(svg.dataset.top), height = Number(svg.dataset.height);
    const readout = svg.querySelector(".readout");
    const line = document.createElementNS("http://www.w3.org/2000/svg", "line");
    line.setAttribute("class", "cursorline");
    line.setAttribute("y1", top);
    line.setAttribute("y2", top + height);
    line.style.display = "none";
    svg.append(line);
    svg.addEventListener("pointermove", (e) => {
      const m = svg.getScreenCTM().inverse();
      const x = m.a * e.clientX + m.c * e.clientY + m.e;
      const bin = Math.floor((x - left) / dx);
      if (bin < 0 || bin >= bins.length) {
        readout.textContent = "";
        line.style.display = "none";
        return;
      }
      const at = left + (bin + 0.5) * dx;
      line.setAttribute("x1", at);
      line.setAttribute("x2", at);
      line.style.display = "";
      readout.textContent = "bin " + bin + ": count " + fmt(bins[bin]);
    });
    svg.addEventListener("pointerleave", () => {
      readout.textContent = "";
      line.style.display = "none";
    });
  }

  // Panels are set up when first shown: hidden sections have no layout.
  const ready = new WeakSet();
  function setupWithin(root) {
    root.querySelectorAll("section.panel").forEach((s) => {
      if (ready.has(s) || !s.querySelector("script.board-data")) return;
      ready.add(s);
      const b = board(Number(s.closest("section.board").dataset.board));
      b.panel = setupPanel(b);
    });
    root.querySelectorAll("figure.hist svg").forEach((svg) => {
      if (ready.has(svg)) return;
      ready.add(svg);
      setupHistogram(svg);
    });
  }

  // ---- the run summary: figures that depend on verdicts, from the page's
  // verdicts and, for boards the browser holds verdicts of, from those ----
  const run = document.querySelector("main.run");
  const summary = run ? setupSummary() : null;
  function setupSummary() {
    const root = document.getElementById("summary");
    const rd = JSON.parse(document.getElementById("run-data").textContent);
    const byIndex = new Map(rd.boards.map((x) => [x.index, x]));
    // A board's tallies ([final, confirmed, rejected]) per category and unit.
    function tallies(b) {
      const categories = CATEGORIES.map(() => [0, 0, 0]), units = {};
      b.defects.forEach((d, i) => {
        const v = b.verdicts[i], key = d.origin.unit === null ? "panel" : d.origin.unit + " " + d.origin.index;
        const t = units[key] || (units[key] = [0, 0, 0]);
        for (const x of [categories[d.category], t]) {
          x[0]++;
          if (v) x[v]++;
        }
      });
      return { categories, units };
    }
    for (const x of rd.boards) {
      if (boardSections.has(x.index) && hasStore(x)) Object.assign(x, tallies(board(x.index)));
    }
    const rows = new Map([...root.querySelectorAll("table.boards tbody tr[data-board]")].map((tr) => [Number(tr.dataset.board), tr]));
    const sum = (list) => list.reduce((t, x) => [t[0] + x[0], t[1] + x[1], t[2] + x[2]], [0, 0, 0]);
    function render() {
      const inspected = rd.boards.filter((x) => x.inspected);
      const all = sum(inspected.map((x) => sum(x.categories)));
      let unverified = 0;
      for (const x of rd.boards) {
        const t = sum(x.categories), tr = rows.get(x.index);
        const open = x.inspected && t[1] + t[2] < t[0];
        unverified += open;
        tr.classList.toggle("unverified", open);
        if (!x.inspected) continue;
        tr.querySelector(".v-verified").textContent = t[1] + t[2] + " of " + t[0];
        tr.querySelector(".v-confirmed").textContent = t[1];
        tr.querySelector(".v-rejected").textContent = t[2];
        tr.querySelector(".v-rate").textContent = percent(t[2], t[1] + t[2]);
      }
      const counts = root.querySelector(".counts");
      counts.querySelector(".n-unverified").textContent = unverified;
      counts.querySelector(".n-rate").textContent = percent(all[2], all[1] + all[2]);
      counts.querySelector(".n-rejected").textContent = all[2];
      counts.querySelector(".n-verified").textContent = all[1] + all[2];
      // False calls by category.
      const fc = root.querySelector("table.false-calls");
      fc.querySelectorAll("tbody tr[data-cat]").forEach((tr) => {
        const t = sum(inspected.map((x) => x.categories[Number(tr.dataset.cat)]));
        tr.cells[1].textContent = t[0];
        tr.cells[2].textContent = t[1] + t[2];
        tr.cells[3].textContent = t[1];
        tr.cells[4].textContent = t[2];
        tr.cells[5].textContent = percent(t[2], t[1] + t[2]);
      });
      const foot = fc.querySelector("tfoot tr");
      [all[0], all[1] + all[2], all[1], all[2]].forEach((v, k) => { foot.cells[k + 1].textContent = v; });
      foot.cells[5].textContent = percent(all[2], all[1] + all[2]);
      // Yield by unit position: units with no defect but false calls.
      root.querySelectorAll("table.yield tr[data-unit]").forEach((tr) => {
        const key = tr.dataset.unit;
        const failed = inspected.filter((x) => {
          const t = key ? x.units[key] : sum(Object.values(x.units));
          return t && t[0] - t[2] > 0;
        }).length;
        const good = inspected.length - failed;
        tr.querySelector(".failed").textContent = failed;
        tr.querySelector(".rate").textContent = percent(good, inspected.length);
        tr.querySelector("rect").setAttribute("width", inspected.length ? (100 * good) / inspected.length : 0);
      });
    }
    let pending = 0;
    const later = () => { if (!pending) pending = requestAnimationFrame(() => { pending = 0; render(); }); };
    render();
    root.querySelector(".only-unverified").addEventListener("change", (e) => root.querySelector("table.boards").classList.toggle("only-unverified", e.target.checked));
    verdictFileControls(root.querySelector(".verdicts"), () => rd.boards.filter((x) => boardSections.has(x.index)).map((x) => board(x.index))
      .filter((b) => b.verdicts.some((v) => v)), () => "run-verdicts");
    // The heat map drawn anew for the categories switched on.
    const heat = root.querySelector("figure.heat");
    if (heat) {
      const h = rd.heat, cw = h.extent[2] / h.cols, ch = h.extent[3] / h.rows;
      const g = heat.querySelector("g.cells");
      const drawHeat = () => {
        const on = [...heat.querySelectorAll(".heat-toggles input:checked")].map((box) => box.dataset.cat);
        const cells = new Map();
        for (const k of on) {
          const list = h.cells[k] || [];
          for (let j = 0; j < list.length; j += 2) cells.set(list[j], (cells.get(list[j]) || 0) + list[j + 1]);
        }
        let highest = 1;
        for (const v of cells.values()) highest = Math.max(highest, v);
        const num = (v) => String(Math.fround(v)).replace(/(\.\d{6})\d+/, "$1");
        const parts = [];
        for (const [c, v] of cells) {
          const x = h.extent[0] + (c % h.cols) * cw, y = h.extent[1] + Math.floor(c / h.cols) * ch;
          parts.push('<rect x="' + x + '" y="' + y + '" width="' + cw + '" height="' + ch + '" fill-opacity="' +
            (0.12 + 0.88 * Math.sqrt(v / highest)) + '" data-n="' + v + '"><title>' + v + " at x " + num(x) + " to " +
            num(x + cw) + ", y " + num(y) + " to " + num(y + ch) + "</title></rect>");
        }
        g.innerHTML = parts.join("");
        heat.querySelector(".heat-max").textContent = highest;
      };
      heat.querySelectorAll(".heat-toggles input").forEach((box) => box.addEventListener("change", drawHeat));
    }
    return {
      info: (index) => byIndex.get(index),
      boardChanged(b) {
        Object.assign(byIndex.get(b.index), tallies(b));
        later();
      },
    };
  }

  // ---- keys ----
  const help = document.querySelector(".keys-help");
  const toggleHelp = (on) => { help.hidden = on === undefined ? !help.hidden : !on; };
  help.addEventListener("click", (e) => { if (e.target === help) toggleHelp(false); });
  document.querySelectorAll(".toolbar .help").forEach((button) => button.addEventListener("click", () => toggleHelp()));
  // The panel the keys act on: the open board's.
  function active() {
    const open = run ? run.querySelector("section.board.open") : document.querySelector("section.board");
    const b = open && boards.get(Number(open.dataset.board));
    return b ? b.panel : null;
  }
  const PAN = { ArrowLeft: [-0.1, 0], a: [-0.1, 0], ArrowRight: [0.1, 0], d: [0.1, 0], ArrowUp: [0, -0.1], w: [0, -0.1], ArrowDown: [0, 0.1], s: [0, 0.1] };
  document.addEventListener("keydown", (e) => {
    // Keys typed into a field are the field's.
    if (e.ctrlKey || e.metaKey || e.altKey || e.target.matches('textarea, select, input:not([type="checkbox"]):not([type="file"])')) return;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    if (key === "?") return toggleHelp();
    if (key === "Escape") {
      if (!help.hidden) return toggleHelp(false);
      const p = active();
      return p && p.unselect();
    }
    const p = active();
    if (!p) return;
    const inTable = p.wrap.contains(document.activeElement);
    let done = true;
    if (key === "c") p.verdict(1);
    else if (key === "f") p.verdict(2);
    else if (key === "u") p.verdict(0);
    else if (key === "n" || (inTable && key === "ArrowDown")) p.step(1);
    else if (key === "p" || (inTable && key === "ArrowUp")) p.step(-1);
    else if (PAN[key] && !e.shiftKey) p.pan(...PAN[key]);
    else if (key === "+" || key === "=") p.zoom(1 / 1.6);
    else if (key === "-" || key === "_") p.zoom(1.6);
    else if (key === "0") p.fit();
    else done = false;
    if (done) e.preventDefault();
  });

  // ---- addresses: #board-N[/defect-K][/view=x,y,w,h], #summary ----
  function parseLink(hash) {
    const m = /^#board-(\d+)(?:\/defect-(\d+))?(?:\/view=([^/]+))?$/.exec(hash);
    return m && { board: Number(m[1]), defect: m[2] ? Number(m[2]) : 0, view: m[3] ? m[3].split(",").map(Number) : null };
  }
  function route() {
    const link = parseLink(location.hash);
    let open = null;
    if (run) {
      open = link && document.getElementById("board-" + link.board);
      run.querySelectorAll("section.board.open").forEach((s) => { if (s !== open) s.classList.remove("open"); });
      if (open) open.classList.add("open");
      run.classList.toggle("open-board", !!open);
      if (open) {
        window.scrollTo(0, 0);
        setupWithin(open);
      }
    }
    const p = link && active();
    if (p && p.index === link.board && (link.defect || link.view)) p.follow(link.defect, link.view);
  }
  if (run) {
    run.querySelector("table.boards tbody").addEventListener("click", (e) => {
      const tr = e.target.closest("tr[data-board]");
      if (tr && !e.target.closest("a")) location.hash = "#board-" + tr.dataset.board;
    });
  } else {
    setupWithin(document);
  }
  window.addEventListener("hashchange", route);
  route();
  performance.mark("corvane-ready");
})();

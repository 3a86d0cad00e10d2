"use strict";
// Interaction of the review page. The page is complete without it: this adds
// zoom and pan of the panel, the record under the pointer, the sortable table
// linked with the drawing, the category and input switches, the histogram
// readout and the navigation between the run summary and the boards.
(function () {
  document.documentElement.classList.add("js");

  // The defect categories by value: name, type codes, colour.
  const CATEGORIES = JSON.parse(document.getElementById("page-data").textContent).categories;
  const VIRTUAL_ABOVE = 2000; // more rows than this are drawn as a window over the list
  const DRAW_LIVE_UP_TO = 5000; // larger panels are drawn anew only when the view rests

  // Numbers of the data blocks; a non-finite one comes as its name.
  const fmt = (v) => String(v);
  const unitText = (o) => (o.unit === null ? "panel" : o.unit + " " + o.index);
  const rectText = (r) => fmt(r.x) + ", " + fmt(r.y) + " · " + fmt(r.width) + " × " + fmt(r.height);
  const finite = (v) => typeof v === "number";
  const esc = (t) => String(t).replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);

  function setupPanel(section) {
    const svg = section.querySelector("svg.panel-view");
    const data = JSON.parse(section.querySelector("script.finals-data").textContent);
    const n = data.length;
    const extent = svg.dataset.extent.split(" ").map(Number);
    let view = extent.slice();
    const hidden = new Set();
    const record = section.querySelector(".record");
    const cursor = section.querySelector(".toolbar .cursor");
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
    svg.append(hoverBox, mark);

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

    // ---- view: zoom and pan by the viewBox, so lines stay sharp. On a large
    // panel the drawing is moved as a picture (a CSS transform) while the
    // pointer moves, and drawn anew once it rests.
    const wrapView = svg.parentNode;
    const deferred = n > DRAW_LIVE_UP_TO;
    let drawn = view.slice();
    let commitTimer = 0;
    const finalsGroup = svg.querySelector("g.finals"), inputsGroup = svg.querySelector("g.inputs");
    if (deferred) svg.style.willChange = "transform";
    function layout(v) {
      const w = svg.clientWidth, h = svg.clientHeight;
      const a = Math.min(w / v[2], h / v[3]);
      return { a, ex: (w - a * v[2]) / 2 - a * v[0], ey: (h - a * v[3]) / 2 - a * v[1] };
    }
    function commit() {
      clearTimeout(commitTimer);
      commitTimer = 0;
      drawn = view.slice();
      svg.style.transform = "";
      svg.setAttribute("viewBox", drawn.join(" "));
      // Line widths in panel units: a fixed number of pixels at this zoom.
      const upp = 1 / layout(drawn).a;
      finalsGroup.style.strokeWidth = 1.5 * upp + "px";
      inputsGroup.style.strokeWidth = upp + "px";
      inputsGroup.style.strokeDasharray = 3 * upp + " " + 2 * upp;
      if (selected >= 0) placeRect(mark, selected);
    }
    // Panel coordinates along the top and left edges, for the view as shown.
    const axes = document.createElementNS(NS, "svg");
    axes.setAttribute("class", "axes");
    wrapView.insertBefore(axes, record);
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
      const l = layout(view), w = svg.clientWidth, h = svg.clientHeight;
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
      svg.style.transformOrigin = "0 0";
      svg.style.transform = "translate(" + (to.ex - k * from.ex) + "px," + (to.ey - k * from.ey) + "px) scale(" + k + ")";
      clearTimeout(commitTimer);
      commitTimer = setTimeout(commit, 180);
    }
    function toPanel(clientX, clientY) {
      const r = wrapView.getBoundingClientRect();
      const l = layout(view);
      return { x: (clientX - r.left - svg.clientLeft - l.ex) / l.a, y: (clientY - r.top - svg.clientTop - l.ey) / l.a };
    }
    function unitsPerPixel() {
      return 1 / layout(view).a;
    }
    function zoomAt(factor, p) {
      const w = view[2] * factor, h = view[3] * factor;
      setView([p.x - (p.x - view[0]) * factor, p.y - (p.y - view[1]) * factor, w, h]);
    }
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
    svg.addEventListener("wheel", (e) => {
      e.preventDefault();
      zoomAt(Math.exp(e.deltaY * 0.0015), toPanel(e.clientX, e.clientY));
    }, { passive: false });
    section.querySelectorAll("[data-zoom]").forEach((b) => b.addEventListener("click", () => {
      const z = b.dataset.zoom;
      if (z === "fit") return setView(extent.slice(), true);
      zoomAt(z === "in" ? 1 / 1.6 : 1.6, { x: view[0] + view[2] / 2, y: view[1] + view[3] / 2 });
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
        if (i >= 0) select(i, false);
      }
    });
    svg.addEventListener("pointerleave", () => {
      if (drag) return;
      hoverBox.style.display = "none";
      showSelected();
    });

    // ---- the box under the pointer: the smallest visible one that holds it ----
    function hitTest(clientX, clientY) {
      const p = toPanel(clientX, clientY);
      const slack = 3 * unitsPerPixel();
      let best = -1, bestArea = Infinity;
      for (let i = 0; i < n; i++) {
        const o = i * 4;
        // Written so that a box with a non-finite side never holds the point.
        if (!(p.x >= boxes[o] - slack && p.x <= boxes[o + 2] + slack && p.y >= boxes[o + 1] - slack && p.y <= boxes[o + 3] + slack)) continue;
        if (hidden.has(data[i].category)) continue;
        const area = (boxes[o + 2] - boxes[o]) * (boxes[o + 3] - boxes[o + 1]);
        if (area < bestArea) { best = i; bestArea = area; }
      }
      return best;
    }
    // The outline of box i, drawn a few pixels outside it so that a small box
    // stays visible.
    function placeRect(el, i) {
      const pad = (el === mark ? 5 : 2) / layout(drawn).a;
      el.setAttribute("x", boxes[i * 4] - pad);
      el.setAttribute("y", boxes[i * 4 + 1] - pad);
      el.setAttribute("width", boxes[i * 4 + 2] - boxes[i * 4] + 2 * pad);
      el.setAttribute("height", boxes[i * 4 + 3] - boxes[i * 4 + 1] + 2 * pad);
      el.style.display = "";
    }
    function showRecord(i) {
      const d = data[i];
      const rows = [
        ["position", i + 1], ["id", d.id], ["type", d.type],
        ["category", d.category + " " + CATEGORIES[d.category].name],
        ["centre", fmt(d.center.x) + ", " + fmt(d.center.y)], ["rect", rectText(d.rect)],
        ["area", fmt(d.area)], ["frame id", d.frameId], ["frame rect", rectText(d.frameRect)],
        ["source", d.origin.sourceId], ["unit", unitText(d.origin)]];
      record.innerHTML = "<table>" + rows.map((r) => "<tr><th>" + r[0] + "</th><td>" + esc(r[1]) + "</td></tr>").join("") + "</table>";
      record.dataset.position = String(i + 1);
    }
    // Away from every box the record of the selected one stays.
    function showSelected() {
      if (selected >= 0) return showRecord(selected);
      record.innerHTML = "";
      delete record.dataset.position;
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
        placeRect(hoverBox, i);
        showRecord(i);
      });
    }

    // ---- the table: sorted, filtered by the legend, a window when long ----
    const UNIT_ORDER = { null: 0, A: 1, B: 2, C: 3 };
    const KEYS = [
      (i) => i, (i) => data[i].id, (i) => data[i].type, (i) => data[i].category,
      (i) => [data[i].center.x, data[i].center.y], (i) => [data[i].rect.x, data[i].rect.y], (i) => data[i].area,
      (i) => data[i].frameId, (i) => [data[i].frameRect.x, data[i].frameRect.y], (i) => data[i].origin.sourceId,
      (i) => [UNIT_ORDER[data[i].origin.unit], data[i].origin.unit === null ? 0 : data[i].origin.index]];
    const order = Array.from({ length: n }, (_, i) => i);
    let rows = order.slice();
    let selected = -1;
    let rowHeight = 23;
    const virtual = n > VIRTUAL_ABOVE;
    function compareValues(a, b) {
      if (Array.isArray(a)) {
        for (let k = 0; k < a.length; k++) {
          const c = compareValues(a[k], b[k]);
          if (c) return c;
        }
        return 0;
      }
      // Non-finite values after every number.
      if (a === b) return 0;
      if (!finite(a)) return finite(b) ? 1 : 0;
      if (!finite(b)) return -1;
      return a < b ? -1 : 1;
    }
    function sortBy(col, dir) {
      const key = KEYS[col];
      order.sort((a, b) => {
        const c = compareValues(key(a), key(b));
        return c ? c * dir : a - b;
      });
      table.querySelectorAll("th").forEach((th) => th.classList.remove("asc", "desc"));
      table.querySelector('th[data-col="' + col + '"]').classList.add(dir > 0 ? "asc" : "desc");
      filterRows();
    }
    function filterRows() {
      rows = hidden.size ? order.filter((i) => !hidden.has(data[i].category)) : order.slice();
      renderRows();
    }
    function rowHtml(i) {
      const d = data[i], k = d.category;
      const cells = [i + 1, d.id, d.type, '<span class="swatch c' + k + '"></span>' + k,
        fmt(d.center.x) + ", " + fmt(d.center.y), rectText(d.rect), fmt(d.area), d.frameId, rectText(d.frameRect),
        d.origin.sourceId, unitText(d.origin)];
      return '<tr class="c' + k + (i === selected ? " selected" : "") + '" data-i="' + i + '"><td>' + cells.join("</td><td>") + "</td></tr>";
    }
    function renderRows() {
      let first = 0, last = rows.length;
      if (virtual) {
        first = Math.max(0, Math.floor(wrap.scrollTop / rowHeight) - 20);
        last = Math.min(rows.length, first + Math.ceil(wrap.clientHeight / rowHeight) + 40);
      }
      const parts = [];
      if (first > 0) parts.push('<tr class="pad"><td colspan="11" style="height:' + first * rowHeight + 'px"></td></tr>');
      for (let k = first; k < last; k++) parts.push(rowHtml(rows[k]));
      if (last < rows.length) parts.push('<tr class="pad"><td colspan="11" style="height:' + (rows.length - last) * rowHeight + 'px"></td></tr>');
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
      const col = Number(th.dataset.col);
      sortBy(col, th.classList.contains("asc") ? -1 : 1);
    });
    tbody.addEventListener("click", (e) => {
      const tr = e.target.closest("tr[data-i]");
      if (tr) select(Number(tr.dataset.i), true);
    });
    function select(i, fromRow) {
      selected = i;
      placeRect(mark, i);
      mark.dataset.position = String(i + 1);
      showRecord(i);
      if (fromRow) {
        centreOn(i);
      } else {
        const k = rows.indexOf(i);
        const head = table.querySelector("thead").offsetHeight;
        const top = head + k * rowHeight;
        if (k >= 0 && (top < wrap.scrollTop + head || top + rowHeight > wrap.scrollTop + wrap.clientHeight)) {
          wrap.scrollTop = top - wrap.clientHeight / 2;
        }
      }
      renderRows();
    }

    // ---- legend and input switch ----
    section.querySelectorAll('.legend input[type="checkbox"]').forEach((box) => box.addEventListener("change", () => {
      const k = Number(box.dataset.cat);
      if (box.checked) hidden.delete(k); else hidden.add(k);
      box.closest("label").classList.toggle("off", !box.checked);
      svg.querySelectorAll('path[data-cat="' + k + '"]').forEach((p) => p.classList.toggle("off", !box.checked));
      if (selected >= 0 && hidden.has(data[selected].category)) {
        selected = -1;
        mark.style.display = "none";
        delete mark.dataset.position;
        showSelected();
      }
      filterRows();
    }));
    section.querySelector(".show-inputs").addEventListener("change", (e) => {
      svg.classList.toggle("with-inputs", e.target.checked);
    });

    commit();
    drawAxes();
    renderRows();
    const firstRow = tbody.querySelector("tr[data-i]");
    if (firstRow && firstRow.offsetHeight > 0) {
      rowHeight = firstRow.offsetHeight;
      if (virtual) renderRows();
    }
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
      const b = Math.floor((x - left) / dx);
      if (b < 0 || b >= bins.length) {
        readout.textContent = "";
        line.style.display = "none";
        return;
      }
      const at = left + (b + 0.5) * dx;
      line.setAttribute("x1", at);
      line.setAttribute("x2", at);
      line.style.display = "";
      readout.textContent = "bin " + b + ": count " + fmt(bins[b]);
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
      if (ready.has(s) || !s.querySelector("script.finals-data")) return;
      ready.add(s);
      setupPanel(s);
    });
    root.querySelectorAll("figure.hist svg").forEach((svg) => {
      if (ready.has(svg)) return;
      ready.add(svg);
      setupHistogram(svg);
    });
  }

  const run = document.querySelector("main.run");
  if (!run) {
    setupWithin(document);
    return;
  }
  function route() {
    const m = /^#board-(\d+)$/.exec(location.hash);
    let open = null;
    run.querySelectorAll("section.board").forEach((b) => {
      const on = !!m && b.id === "board-" + m[1];
      b.classList.toggle("open", on);
      if (on) open = b;
    });
    run.classList.toggle("open-board", !!open);
    if (open) {
      setupWithin(open);
      window.scrollTo(0, 0);
    }
  }
  run.querySelector("table.boards tbody").addEventListener("click", (e) => {
    const tr = e.target.closest("tr[data-board]");
    if (tr && !e.target.closest("a")) location.hash = "#board-" + tr.dataset.board;
  });
  window.addEventListener("hashchange", route);
  route();
})();

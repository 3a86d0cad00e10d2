// corvane export's tables through DuckDB's own readers: the counts by SQL
// agree with corvane query on the same boards, in JSON Lines, CSV, a
// Parquet file DuckDB writes from them, and the partitioned layout.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { DuckDBInstance } = require('@duckdb/node-api');

const corvane = process.env.CORVANE;
const out = process.env.EXPORT_OUT;
const run = path.join(out, 'run');
const boards = fs.readdirSync(run).sort().map((name) => path.join(run, name));
let connection;

function exportRun(args) {
  const result = spawnSync(corvane, ['export', ...boards, ...args], { cwd: out, encoding: 'utf8' });
  return result;
}

async function rows(sql) {
  const reader = await connection.runAndReadAll(sql);
  return reader.getRowObjectsJS();
}

// board -> { count, categories } from corvane query, for the boards whose
// defect results decode.
const queried = {};

before(async () => {
  connection = await (await DuckDBInstance.create(':memory:')).connect();
  for (const board of boards) {
    const answer = spawnSync(corvane, ['query', path.join(board, 'defects')], { cwd: out, encoding: 'utf8' });
    if (answer.status !== 0) continue;
    const json = JSON.parse(answer.stdout);
    queried[path.basename(board)] = { count: json.count, categories: json.categories };
  }
  const flat = exportRun(['--out', 'flat', '--format', 'both']);
  // board05's records do not decode: exit 1, the others exported.
  assert.equal(flat.status, 1, flat.stderr);
  assert.match(flat.stderr, /board05\/defects\/result2\.bin: .*byte/);
  const parts = exportRun(['--out', 'parts', '--partition', 'product']);
  assert.equal(parts.status, 1, parts.stderr);
});

after(() => connection && connection.closeSync());

const flat = (name) => `'${path.join(out, 'flat', name)}'`;
const readers = {
  jsonl: (table) => `read_json_auto(${flat(table + '.jsonl')})`,
  csv: (table) => `read_csv_auto(${flat(table + '.csv')})`,
};

// Final defects per board and category, from a defects table.
async function countsOf(from) {
  const counts = {};
  for (const r of await rows(`SELECT board, category, count(*)::INTEGER AS n FROM ${from} GROUP BY ALL`)) {
    counts[r.board] ??= {};
    counts[r.board][r.category] = r.n;
  }
  return counts;
}

function assertCountsMatchQuery(counts) {
  assert.ok(Object.keys(queried).length >= 7, 'boards that corvane query reads');
  for (const [board, q] of Object.entries(queried)) {
    const mine = counts[board] ?? {};
    const total = Object.values(mine).reduce((a, b) => a + b, 0);
    assert.equal(total, q.count, `${board}: defects`);
    for (const [category, n] of Object.entries(q.categories)) {
      assert.equal(mine[category] ?? 0, n, `${board}: ${category}`);
    }
  }
  assert.equal(counts.board05, undefined, 'no defect rows of a board that does not decode');
}

test('JSON Lines and CSV give corvane query its counts per board and category', async () => {
  for (const form of Object.keys(readers)) assertCountsMatchQuery(await countsOf(readers[form]('defects')));
});

test('both forms have the same columns, types and values', async () => {
  for (const table of ['defects', 'boards']) {
    const json = await rows(`DESCRIBE SELECT * FROM ${readers.jsonl(table)}`);
    const csv = await rows(`DESCRIBE SELECT * FROM ${readers.csv(table)}`);
    // DuckDB's JSON reader takes an integer column holding both negative and
    // positive values for HUGEINT (its CSV reader for BIGINT): one family.
    const type = (c) => (c.column_name === 'lineage' ? '' : c.column_type.replace('HUGEINT', 'BIGINT'));
    const shape = (d) => d.map((c) => `${c.column_name} ${type(c)}`);
    assert.deepEqual(shape(csv), shape(json), table);
    // Row for row the same, non-finite floats and missing values null in both;
    // the CSV's lineage split at '|' is the JSON's list.
    const columns = json.map((c) => c.column_name).filter((c) => c !== 'lineage');
    const keys = table === 'defects' ? 'board, position' : 'board';
    const select = (from, lineage) => `SELECT ${columns.join(', ')}${lineage} FROM ${from}`;
    const differ = await rows(
      `SELECT count(*)::INTEGER AS n FROM (
         (${select(readers.jsonl(table), table === 'defects' ? ', lineage' : '')}
          EXCEPT ALL
          ${select(readers.csv(table), table === 'defects' ? ", string_split(lineage, '|')" : '')})
         UNION ALL
         (${select(readers.csv(table), table === 'defects' ? ", string_split(lineage, '|')" : '')}
          EXCEPT ALL
          ${select(readers.jsonl(table), table === 'defects' ? ', lineage' : '')}))`);
    assert.equal(differ[0].n, 0, `${table}: rows that differ (keys ${keys})`);
  }
  const types = Object.fromEntries(
    (await rows(`DESCRIBE SELECT * FROM ${readers.csv('defects')}`)).map((c) => [c.column_name, c.column_type]));
  assert.equal(types.rectX, 'DOUBLE');
  assert.equal(types.unitIndex, 'BIGINT');
  assert.equal(types.board, 'VARCHAR');
});

test('board rows: counts, drops, flags and the board that did not decode', async () => {
  for (const form of Object.keys(readers)) {
    const byBoard = Object.fromEntries((await rows(`SELECT * FROM ${readers[form]('boards')}`)).map((r) => [r.board, r]));
    assert.equal(Object.keys(byBoard).length, boards.length, form);
    for (const [board, q] of Object.entries(queried)) {
      assert.equal(Number(byBoard[board].defects), q.count, `${form} ${board}`);
      for (const [category, n] of Object.entries(q.categories)) assert.equal(Number(byBoard[board][category]), n);
      const r = byBoard[board];
      const dropped = Object.keys(r).filter((c) => c.startsWith('dropped')).reduce((a, c) => a + Number(r[c]), 0);
      assert.equal(dropped + Number(r.defects), Number(r.inputDefects), `${form} ${board}: every input accounted for`);
    }
    assert.equal(byBoard.board05.decoded, false);
    assert.match(byBoard.board05.error, /result2\.bin/);
    assert.equal(byBoard.board05.defects, null);
    assert.equal(byBoard.board08.allResultsDropped, true);
    assert.equal(byBoard.board03.classified, false);
    assert.equal(byBoard.board03.product, null);
    assert.equal(Number(byBoard.sample.learnStage), 1);
  }
});

test('lineage names input defects that exist, the own one first', async () => {
  const r = await rows(`SELECT count(*)::INTEGER AS n, sum(merged)::INTEGER AS merged,
                               sum(len(lineage))::INTEGER AS inputs,
                               count(*) FILTER (WHERE lineage[1] NOT LIKE file || '#%')::INTEGER AS wrong
                        FROM ${readers.jsonl('defects')}`);
  assert.ok(r[0].merged > 0);
  assert.equal(r[0].inputs, r[0].n + r[0].merged);
  assert.equal(r[0].wrong, 0);
  // Each board's lineages together name distinct input defects.
  const twice = await rows(`SELECT board, input, count(*) AS c FROM
                              (SELECT board, unnest(lineage) AS input FROM ${readers.jsonl('defects')})
                            GROUP BY ALL HAVING c > 1`);
  assert.deepEqual(twice, []);
});

test('a Parquet file DuckDB writes from the export gives the same counts', async () => {
  const parquet = path.join(out, 'defects.parquet');
  await connection.run(`COPY (SELECT * FROM ${readers.jsonl('defects')}) TO '${parquet}' (FORMAT parquet)`);
  assertCountsMatchQuery(await countsOf(`read_parquet('${parquet}')`));
  const csvParquet = path.join(out, 'defects-csv.parquet');
  await connection.run(`COPY (SELECT * FROM ${readers.csv('defects')}) TO '${csvParquet}' (FORMAT parquet)`);
  assertCountsMatchQuery(await countsOf(`read_parquet('${csvParquet}')`));
});

test('the partitioned layout reads back with hive_partitioning', async () => {
  const glob = (table) => `'${path.join(out, 'parts', '*', table + '.jsonl')}'`;
  const folders = fs.readdirSync(path.join(out, 'parts')).sort();
  assert.deepEqual(folders, ['product=PX-2041', 'product=__HIVE_DEFAULT_PARTITION__']);
  const defects = `read_json_auto(${glob('defects')}, hive_partitioning = true)`;
  assertCountsMatchQuery(await countsOf(defects));
  // The product of each defect row is its board's classification answer.
  const products = await rows(`SELECT DISTINCT d.board, d.product AS part, f.product AS flat
                               FROM ${defects} d JOIN ${readers.jsonl('boards')} f USING (board)`);
  for (const p of products) assert.equal(p.part === '__HIVE_DEFAULT_PARTITION__' ? null : p.part, p.flat, p.board);
  const perProduct = await rows(`SELECT product, count(*)::INTEGER AS n
                                 FROM read_json_auto(${glob('boards')}, hive_partitioning = true) GROUP BY ALL`);
  assert.equal(perProduct.reduce((a, r) => a + r.n, 0), boards.length);
});

test('a run exported again replaces the files whole; stale partitions go', async () => {
  const parts = path.join(out, 'parts');
  fs.mkdirSync(path.join(parts, 'product=OLD'));
  fs.writeFileSync(path.join(parts, 'product=OLD', 'defects.jsonl'), '{"board":"old"}\n');
  const again = spawnSync(corvane, ['export', boards[0], '--out', 'parts', '--partition', 'product'],
                          { cwd: out, encoding: 'utf8' });
  assert.equal(again.status, 0, again.stderr);
  assert.deepEqual(fs.readdirSync(parts).sort(), ['product=PX-2041']);
  assert.deepEqual(fs.readdirSync(path.join(parts, 'product=PX-2041')).sort(), ['boards.jsonl', 'defects.jsonl']);
  const n = await rows(`SELECT count(DISTINCT board)::INTEGER AS n FROM read_json_auto('${path.join(parts, '*', 'boards.jsonl')}')`);
  assert.equal(n[0].n, 1);
});

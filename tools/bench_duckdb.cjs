// The peer query of tools/bench_peers.py: one job on a headerless
// aggregated-trades file through DuckDB's node binding, the rows as CSV on
// standard output (row or price, then volume, or buy and sell volume).
//
//   NODE_PATH=DIR/node_modules node tools/bench_duckdb.cjs JOB FILE THREADS
//
// (DIR holds `npm install @duckdb/node-api`.)
const { DuckDBInstance } = require("@duckdb/node-api");

const COLUMNS =
  "{'id': 'BIGINT', 'price': 'DECIMAL(18,2)', 'qty': 'DECIMAL(18,5)', 'first': 'BIGINT', " +
  "'last': 'BIGINT', 'time': 'BIGINT', 'maker': 'BOOLEAN'}";

function query(job, file) {
  const src = `read_csv('${file}', header = false, columns = ${COLUMNS})`;
  switch (job) {
    case "rows":
      return `SELECT floor(price) AS r, sum(qty) AS v FROM ${src} GROUP BY r ORDER BY r`;
    case "prices":
      return (
        `SELECT price, sum(qty) FILTER (WHERE NOT maker) AS buy, ` +
        `sum(qty) FILTER (WHERE maker) AS sell FROM ${src} GROUP BY price ORDER BY price`
      );
    case "days":
      return (
        `SELECT time // 86400000 AS d, floor(price) AS r, sum(qty) AS v FROM ${src} ` +
        `GROUP BY d, r ORDER BY d, r`
      );
  }
  throw new Error("unknown job " + job);
}

// The point of control and the 70% value area of rows in price order, as the
// command grows it (two rows a side at a time), so that every peer does the
// same analysis.
function valueArea(volumes) {
  let poc = 0;
  for (let i = 1; i < volumes.length; ++i) if (volumes[i] > volumes[poc]) poc = i;
  const total = volumes.reduce((a, b) => a + b, 0);
  let lo = poc, hi = poc, sum = volumes[poc];
  while (sum < 0.7 * total && (lo > 0 || hi < volumes.length - 1)) {
    const up = (volumes[hi + 1] || 0) + (volumes[hi + 2] || 0);
    const down = (volumes[lo - 1] || 0) + (volumes[lo - 2] || 0);
    if (up >= down && hi < volumes.length - 1) {
      hi = Math.min(hi + 2, volumes.length - 1);
    } else {
      lo = Math.max(lo - 2, 0);
    }
    sum = 0;
    for (let i = lo; i <= hi; ++i) sum += volumes[i];
  }
  return { poc, lo, hi };
}

async function main() {
  const [job, file, threads] = process.argv.slice(2);
  const db = await DuckDBInstance.create(":memory:", { threads: String(threads) });
  const con = await db.connect();
  const reader = await con.runAndReadAll(query(job, file));
  const rows = reader.getRows();
  const out = rows.map((r) => r.map((x) => String(x)).join(","));
  if (job === "rows") {
    const va = valueArea(rows.map((r) => Number(String(r[1]))));
    out.push(`# poc ${rows[va.poc][0]} value area ${rows[va.lo][0]} to ${rows[va.hi][0]}`);
  }
  process.stdout.write(out.join("\n") + "\n");
}

main().catch((e) => {
  process.stderr.write(String(e) + "\n");
  process.exit(2);
});

// Bridge benchmark: start-up to first paint, round trips of a trivial command, and one 5 MB
// JSON result, each against the obvious alternative measured in the same run.
//   QUARLO_BIN=build/app/shell/quarlo xvfb-run -a dbus-run-session -- node bench/bridge.mjs
import { freshDirs, startApp } from "../tests/e2e/harness.mjs";

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(3)} ms`;

async function startup() {
  const times = [];
  for (let i = 0; i < 3; i++) {
    const dirs = freshDirs(null);
    const t0 = Date.now();
    const app = await startApp(null, { dirs });
    const paint = await app.waitFor(() => {
      const p = performance.getEntriesByType("paint");
      const e = p.find((x) => x.name === "first-contentful-paint") || p[0];
      return e ? performance.timeOrigin + e.startTime : null;
    });
    times.push(paint - t0);
    await app.quit();
  }
  return median(times);
}

const app = await startApp(null, { dirs: freshDirs(null) });
try {
  const calls = await app.execAsync(async () => {
    const b = window.__QUARLO__;
    for (let i = 0; i < 50; i++) await b.invoke("debug_result", { id: i, value: "x" });
    let t = performance.now();
    for (let i = 0; i < 1000; i++) await b.invoke("debug_result", { id: i, value: "x" });
    const bridge = (performance.now() - t) / 1000;
    t = performance.now();
    for (let i = 0; i < 1000; i++) await (await fetch("boot.js", { cache: "no-store" })).text();
    const scheme = (performance.now() - t) / 1000;
    return { bridge, scheme };
  });

  const big = await app.execAsync(async () => {
    const b = window.__QUARLO__;
    const bridge = [], parse = [];
    let bytes = 0;
    for (let i = 0; i < 5; i++) {
      let t = performance.now();
      const v = await b.invoke("shell:bench_payload", { bytes: 5 * 1024 * 1024 });
      bridge.push(performance.now() - t);
      const text = JSON.stringify(v);
      bytes = text.length;
      t = performance.now();
      JSON.parse(text);
      parse.push(performance.now() - t);
    }
    const m = (xs) => [...xs].sort((a, c) => a - c)[2];
    return { bridge: m(bridge), parse: m(parse), bytes };
  });

  console.log("bridge round trip, trivial command (1,000 calls):");
  console.log(`  invoke debug_result        ${fmt(calls.bridge)} per call`);
  console.log(`  fetch of a page file       ${fmt(calls.scheme)} per call`);
  console.log(`  ratio invoke / fetch       ${(calls.bridge / calls.scheme).toFixed(2)}`);
  console.log(`one JSON result of ${(big.bytes / 1048576).toFixed(2)} MiB (median of 5):`);
  console.log(`  invoke, parsed in page     ${fmt(big.bridge)}`);
  console.log(`  JSON.parse alone in page   ${fmt(big.parse)}`);
  console.log(`  ratio invoke / parse       ${(big.bridge / big.parse).toFixed(2)}`);
} finally {
  await app.quit();
}
console.log(`start-up to first paint (median of 3): ${fmt(await startup())}`);

// The editor's CPU figures through editor-cpu.mjs: the real bundle's editor in brivola-host on a
// private virtual display (scripts/with-display.sh), 30 s per case. Skipped with a note when the
// build folder (BRIVOLA_BUILD_DIR, default <repo>/build) has no brivola-host or VST3 bundle.
//
//   node bench/page/editor-cpu.bench.js PAGEDIR [OUTDIR]

import { spawnSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname (fileURLToPath (import.meta.url));
const repo = join (here, "..", "..");
const [, outDir] = process.argv.slice (2);
const build = process.env.BRIVOLA_BUILD_DIR || join (repo, "build");
const host = join (build, "tools", "brivola-host");
const bundle = join (build, "plugin", "Brivola_artefacts", "Release", "VST3", "Brivola.vst3");
if (! existsSync (host) || ! existsSync (bundle))
{
    console.log (`editor-cpu: skipped (needs ${host} and ${bundle})`);
    process.exit (0);
}

const run = spawnSync (join (repo, "scripts", "with-display.sh"),
                       [process.execPath, join (here, "editor-cpu.mjs"), host, bundle, process.env.BRIVOLA_EDITOR_WINDOW_S || "30"],
                       { stdio: ["ignore", "pipe", "inherit"], encoding: "utf8", timeout: 900000 });
const text = run.stdout || "";
const json = text.slice (text.lastIndexOf ("\n{") + 1);
if (run.status !== 0 || ! json.startsWith ("{"))
{
    console.log (`editor-cpu: failed (exit ${run.status}), figures left out`);
    process.exit (0);
}
const figures = JSON.parse (json);
console.log (JSON.stringify (figures, null, 2));
if (outDir)
    writeFileSync (join (outDir, "editor-cpu.json"), JSON.stringify ({ benchmarks: [{ name: "editor_cpu", ...figures }] }, null, 2) + "\n");

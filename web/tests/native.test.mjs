// The wasm encoder against the native one (the C library through the
// Python package's command line) sample by sample, in every mode at 44100
// and 48000 Hz. Both builds do the same arithmetic operation by operation;
// the libraries' sines may differ in the last bit.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";

import { load } from "../src/index.js";

const PYTHON = process.env.QEL_PYTHON ?? "python3";
const TOLERANCE = 1e-6;
const TEXT = "7h2k9v0qa";

function nativeSamples(mode, rate) {
  const args = ["-m", "qelsdk", "encode", TEXT, "--mode", mode, "--rate", String(rate), "-o", "-"];
  const raw = execFileSync(PYTHON, args, { maxBuffer: 64 << 20 });
  return new Float32Array(new Uint8Array(raw).buffer);
}

test("wasm samples match the native encoder's", async (t) => {
  const qel = await load();
  for (const mode of ["audible", "nonaudible", "compression", "custom", "all"]) {
    for (const rate of [48000, 44100]) {
      await t.test(`${mode} at ${rate} Hz`, () => {
        const native = nativeSamples(mode, rate);
        const wasm = qel.encode(TEXT, { mode, rate });
        assert.equal(wasm.length, native.length);
        let worst = 0;
        let identical = 0;
        for (let i = 0; i < wasm.length; ++i) {
          worst = Math.max(worst, Math.abs(wasm[i] - native[i]));
          identical += wasm[i] === native[i];
        }
        t.diagnostic(`${mode} ${rate}: ${identical} of ${wasm.length} samples identical, largest difference ${worst}`);
        assert.ok(worst <= TOLERANCE, `largest difference ${worst}`);
      });
    }
  }
});

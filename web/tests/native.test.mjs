// The wasm build against the native one, through the Python package: the
// encoder sample by sample in every mode at 44100 and 48000 Hz, and the
// receiver event by event on a stream of messages in every band of the
// all-modes receiver, one from a sender clock 1.5 % fast, in light noise.
// Both builds do the engine's arithmetic operation by operation; the
// libraries' sines may differ in the last bit, and FFTW and soxr take other
// code paths natively (SIMD): the receiver's figures agree to about 1e-6,
// not bit for bit.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { load } from "../src/index.js";

const PYTHON = process.env.QEL_PYTHON ?? "python3";
const NATIVE_SIDE = fileURLToPath(new URL("native_side.py", import.meta.url));
const SAMPLE_TOLERANCE = 1e-6;
const FIGURE_TOLERANCE = 1e-5;
const TEXT = "7h2k9v0qa";
let qel;

before(async () => {
  qel = await load();
});

const bytesOf = (samples) => Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);
const floatsOf = (raw) => new Float32Array(new Uint8Array(raw).buffer);
const python = (args, input) => execFileSync(PYTHON, args, { input, maxBuffer: 64 << 20 });

function nativeSamples(mode, rate) {
  return floatsOf(python(["-m", "qelsdk", "encode", TEXT, "--mode", mode, "--rate", String(rate), "-o", "-"]));
}

test("wasm samples match the native encoder's", async (t) => {
  for (const mode of ["audible", "nonaudible", "compression", "custom", "all", "phone"]) {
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
        assert.ok(worst <= SAMPLE_TOLERANCE, `largest difference ${worst}`);
      });
    }
  }
});

// Half a second of quiet, then each message followed by `gap` seconds,
// all under uniform noise 60 dB below full scale from a fixed seed.
function stream(messages, rate, gap) {
  const parts = [0.5 * rate, ...messages.flatMap((message) => [message.length, gap * rate])];
  const out = new Float32Array(parts.reduce((sum, length) => sum + length, 0));
  let at = 0.5 * rate;
  for (const message of messages) {
    out.set(message, at);
    at += message.length + gap * rate;
  }
  let seed = 12345;
  for (let i = 0; i < out.length; ++i) {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    out[i] += (seed / 2 ** 32 - 0.5) * 2e-3;
  }
  return out;
}

// Figures compared within FIGURE_TOLERANCE (relative); everything else exactly.
const FIGURES = new Set(["confidence", "errorConfidence", "noiseDb", "volumeDb", "drift"]);

test("wasm receiver's events match the native receiver's", (t) => {
  const rate = 48000;
  const nonaudible = qel.encode("f4st15pct", { mode: "nonaudible", rate });
  const fast = floatsOf(python([NATIVE_SIDE, "clock", String(rate), "1.015"], bytesOf(nonaudible)));
  const messages = [qel.encode("aud1ble00", { rate }), fast, qel.encode("c0mpre55d", { mode: "compression", rate })];
  const samples = stream(messages, rate, 0.7);
  const native = JSON.parse(python([NATIVE_SIDE, "listen", "all", String(rate)], bytesOf(samples)));
  const receiver = new qel.Receiver({ mode: "all", rate });
  const wasm = [...receiver.feed(samples), ...receiver.flush()];
  receiver.close();
  assert.deepEqual(
    wasm.filter((event) => event.type === "message").map((event) => event.text),
    ["aud1ble00", "f4st15pct", "c0mpre55d"],
  );
  assert.equal(wasm.length, native.length);
  let worst = 0;
  native.forEach((expected, index) => {
    for (const [name, value] of Object.entries(expected)) {
      const got = wasm[index][name];
      if (!FIGURES.has(name)) {
        assert.deepEqual(got, value, `event ${index} ${JSON.stringify(wasm[index])}: ${name}`);
        continue;
      }
      const difference = Math.abs(got - value) / Math.max(1, Math.abs(value));
      worst = Math.max(worst, difference);
      assert.ok(difference <= FIGURE_TOLERANCE, `event ${index}: ${name} ${got}, natively ${value}`);
    }
  });
  t.diagnostic(`${wasm.length} events alike, largest relative difference of a figure ${worst}`);
});

// Feeding cost of the WebAssembly module under Node.js: the JavaScript
// Receiver (web/src) fed streams in chunks, side by side in one process, as
// bench/feed_cost.cpp feeds the C library: slices of whole chunks, each
// slice to every receiver in turn, in an order that rotates from slice to
// slice; CPU time of the process (process.cpuUsage) around the feeding
// calls alone. Node.js compiles a wasm function at its first call and
// optimises it once it runs often, on threads of its own: a receiver of
// each kind first hears the start of its stream, untimed. bench/idle_cost.py and bench/busy_speed.py run it beside
// their C figures (web/build.sh builds the module first).
//
//   node bench/wasm_cost.mjs RATE CHUNK SLICE_SECONDS receiver:MODE:DRIFT:FILE...
//
// MODE is a mode's name, DRIFT "-" for the default search over sender
// clocks or a maxDrift, FILE a .npy file of float32 samples at RATE. Prints
// one line of JSON per receiver, in their order, as bench/feed_cost does.

import { readFileSync } from "node:fs";

import { load } from "../web/src/index.js";

// The samples of a .npy file of little-endian float32 in C order.
function readNpy(path) {
  const bytes = readFileSync(path);
  if (bytes.toString("latin1", 1, 6) !== "NUMPY") throw new Error(`${path} is not a .npy file`);
  const version = bytes[6];
  const [lengthAt, lengthSize] = version >= 2 ? [8, 4] : [8, 2];
  const headerSize = lengthSize === 4 ? bytes.readUInt32LE(lengthAt) : bytes.readUInt16LE(lengthAt);
  const start = lengthAt + lengthSize + headerSize;
  const header = bytes.toString("latin1", lengthAt + lengthSize, start);
  if (!header.includes("'<f4'") || !header.includes("'fortran_order': False")) {
    throw new Error(`${path} does not hold float32 samples in C order`);
  }
  const count = (bytes.length - start) / Float32Array.BYTES_PER_ELEMENT;
  // A Float32Array over the file's bytes needs them aligned; copy otherwise.
  const offset = bytes.byteOffset + start;
  if (offset % Float32Array.BYTES_PER_ELEMENT === 0) return new Float32Array(bytes.buffer, offset, count);
  return new Float32Array(bytes.buffer.slice(offset, offset + count * Float32Array.BYTES_PER_ELEMENT));
}

// Seconds of each stream heard before any clock starts.
const WARM_UP_SECONDS = 20;

function cpuSeconds() {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1e6;
}

class Contestant {
  constructor(qel, rate, described, streams) {
    const [kind, mode, drift, ...path] = described.split(":");
    if (kind !== "receiver" || path.length === 0) throw new Error(`not a receiver: ${described}`);
    const file = path.join(":");
    if (!streams.has(file)) streams.set(file, readNpy(file));
    this.stream = streams.get(file);
    this.rate = rate;
    const options = { mode, rate, ...(drift === "-" ? {} : { maxDrift: Number(drift) }) };
    const warm = new qel.Receiver(options);
    warm.feed(this.stream.subarray(0, WARM_UP_SECONDS * rate));
    warm.close();
    this.receiver = new qel.Receiver(options);
    Object.assign(this, { cpu: 0, calls: 0, good: [], damaged: 0 });
  }

  feedSlice(from, to, chunk) {
    const began = cpuSeconds();
    for (let at = from; at < to; at += chunk) {
      this.#take(this.receiver.feed(this.stream.subarray(at, Math.min(at + chunk, to))));
      this.calls += 1;
    }
    this.cpu += cpuSeconds() - began;
  }

  finish() {
    const began = cpuSeconds();
    this.#take(this.receiver.flush());
    this.receiver.close();
    this.cpu += cpuSeconds() - began;
  }

  #take(events) {
    for (const event of events) {
      if (event.type !== "message") continue;
      if (event.ok) this.good.push(event.text);
      else this.damaged += 1;
    }
  }

  report() {
    const { cpu, calls, damaged, good } = this;
    return JSON.stringify({ cpu, audio: this.stream.length / this.rate, calls, damaged, good });
  }
}

async function main([rateText, chunkText, sliceText, ...described]) {
  const [rate, chunk, sliceSeconds] = [Number(rateText), Number(chunkText), Number(sliceText)];
  if (!(rate > 0 && chunk > 0 && sliceSeconds > 0) || described.length === 0) {
    throw new Error("usage: node bench/wasm_cost.mjs RATE CHUNK SLICE_SECONDS receiver:MODE:DRIFT:FILE...");
  }
  const qel = await load();
  const streams = new Map();
  const contestants = described.map((text) => new Contestant(qel, rate, text, streams));
  const slice = Math.max(1, Math.floor((sliceSeconds * rate) / chunk)) * chunk;
  const longest = Math.max(...contestants.map((c) => c.stream.length));
  for (let from = 0, number = 0; from < longest; from += slice, number += 1) {
    contestants.forEach((_, i) => {
      const c = contestants[(i + number) % contestants.length];
      const to = Math.min(from + slice, c.stream.length);
      if (from < to) c.feedSlice(from, to, chunk);
    });
  }
  for (const c of contestants) {
    c.finish();
    console.log(c.report());
  }
}

main(process.argv.slice(2)).catch((error) => {
  console.error(`wasm_cost: ${error.message}`);
  process.exit(1);
});

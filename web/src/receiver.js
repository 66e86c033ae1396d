// The streaming receiver: the receiver library's QELR_ functions over the
// wasm module's memory. A cheap detector looks for message starts in every
// band it listens for, at every sender clock within the search; engines wake
// only where it sees one, reading the input resampled for that clock.

import { RECEIVER_OPTIONS, checkOptions } from "./checks.js";
import { allocate, readStruct, withMemory } from "./wasm.js";

// Samples copied into wasm memory per call: the size of a receiver's buffer.
const PIECE = 16384;
const FLOAT = { heap: "HEAPF32", feed: "_QELR_FeedFloat" };
const INT16 = { heap: "HEAP16", feed: "_QELR_FeedInt16" };

// Frees what a receiver left unclosed holds once it is collected.
const unclosed = new FinalizationRegistry((release) => release());

export function bindReceiver(library) {
  return class Receiver extends LibraryReceiver {
    constructor(options) {
      super(library, options);
    }
  };
}

class LibraryReceiver {
  #library;
  #mode;
  #rate;
  #handle;
  #event;
  #samples;
  #release;

  constructor(library, options = {}) {
    checkOptions(options, RECEIVER_OPTIONS, library.facts);
    const { listenMode, rate: defaultRate } = library.facts.defaults;
    const { mode = listenMode, rate = defaultRate, fast } = options;
    const { core } = library;
    this.#library = library;
    this.#mode = mode;
    this.#rate = rate;
    this.#event = allocate(core, library.facts.layouts.QELR_Event.size);
    this.#samples = allocate(core, Float32Array.BYTES_PER_ELEMENT * PIECE);
    // The library's fast is 0 off, 1 on, by default on for the modes it serves.
    const fields = { ...options, fast: fast === undefined ? undefined : Number(fast) };
    const [handle, result] = library.withOptions("QELR_Options", fields, (pointer) =>
      withMemory(core, 4, (out) => {
        const created = core._QELR_Create(library.modeNumbers[mode], rate, pointer, out);
        return [created, core.HEAP32[out / 4]];
      }),
    );
    const [event, samples] = [this.#event, this.#samples];
    this.#release = () => {
      core._QELR_Destroy(handle);
      core._free(event);
      core._free(samples);
    };
    if (!handle) {
      this.#release();
      throw library.refusal("receive", { ...options, mode, rate }, result);
    }
    this.#handle = handle;
    unclosed.register(this, this.#release, this);
  }

  get mode() {
    return this.#mode;
  }

  get rate() {
    return this.#rate;
  }

  // Samples fed since the stream started.
  get position() {
    return Number(this.#library.core._QELR_Position(this.#open()));
  }

  // Hears the next samples of the stream (any length) and returns the
  // events they completed, in order.
  feed(samples) {
    const kind = samples instanceof Float32Array ? FLOAT : samples instanceof Int16Array ? INT16 : null;
    if (!kind) {
      const given = samples?.constructor?.name ?? String(samples);
      throw new TypeError(`the samples must be a Float32Array or an Int16Array, not ${given}`);
    }
    const handle = this.#open();
    const { core } = this.#library;
    const events = [];
    for (let done = 0; done < samples.length; done += PIECE) {
      const piece = samples.subarray(done, done + PIECE);
      core[kind.heap].set(piece, this.#samples / piece.BYTES_PER_ELEMENT);
      this.#take(core[kind.feed](handle, this.#samples, BigInt(piece.length)), events);
    }
    return events;
  }

  // Ends the stream: completes a message that ends at the last sample fed
  // and reports every message still waiting for other engines. Feeding may
  // go on afterwards, as after a pause.
  flush() {
    const handle = this.#open();
    return this.#take(this.#library.core._QELR_Flush(handle), []);
  }

  // Starts a new stream: fresh engines, position 0.
  reset() {
    this.#check(this.#library.core._QELR_Reset(this.#open()));
  }

  // Frees the receiver; it cannot be used afterwards.
  close() {
    if (!this.#handle) return;
    unclosed.unregister(this);
    this.#release();
    this.#handle = 0;
  }

  #open() {
    if (!this.#handle) throw new Error("the receiver is closed");
    return this.#handle;
  }

  #check(result) {
    if (result < 0) throw new Error(`the receiver failed: ${this.#library.resultText(result)}`);
    return result;
  }

  // Appends the events ready (`ready`, a count or a failure) to `events`.
  #take(ready, events) {
    if (this.#check(ready) === 0) return events;
    const { core, facts } = this.#library;
    while (core._QELR_NextEvent(this.#handle, this.#event, facts.layouts.QELR_Event.size) === 1) {
      events.push(this.#shape(readStruct(core, facts.layouts.QELR_Event, this.#event)));
    }
    return events;
  }

  #shape(e) {
    const { eventTypes, facts, modeNames } = this.#library;
    const type = eventTypes[e.kind];
    if (type === "start") return { type, at: e.at, start: e.start };
    if (type === "token") {
      return { type, at: e.at, position: e.position, token: e.token, symbol: facts.alphabet[e.token] };
    }
    const rate = this.#rate;
    return {
      type,
      at: e.at,
      start: e.start,
      rate,
      text: e.text,
      ok: e.ok === 1,
      confidence: e.confidence,
      errorConfidence: e.errorConfidence,
      noiseDb: e.noiseDb,
      volumeDb: e.volumeDb,
      mode: modeNames[e.mode],
      drift: e.drift,
      time: e.start / rate,
    };
  }
}

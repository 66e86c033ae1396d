// The streaming receiver.
//
// PROVISIONAL: this one runs a single engine handle over the stream as it
// comes, so it hears senders whose clock is close to nominal only. The
// receiver library (drift search, resampling, merging of what its engines
// hear) replaces the body of this class; the interface stays:
//   new Receiver({ mode, rate }), feed(samples) -> events, reset(), close().

import { allocate, openEngine, readAscii } from "./engine.js";
import { ALPHABET, HEARD_MODES, checkMode, checkRate } from "./plan.js";

const NEED_MORE_AUDIO = -1;
const START_FOUND = -2;
const MESSAGE_COMPLETE = -3;
const CHECK_AGREES = 9;
// Samples handed to the engine per call; events are timed at the end of the
// piece that produced them.
const PIECE = 512;

export function bindReceiver(core) {
  return class Receiver extends EngineReceiver {
    constructor(options) {
      super(core, options);
    }
  };
}

class EngineReceiver {
  constructor(core, { mode = "all", rate = 48000 } = {}) {
    this.mode = checkMode(mode);
    this.rate = checkRate(rate, mode);
    this.core = core;
    this.handle = openEngine(core, mode, rate, PIECE);
    // The decoded text (nine symbols and a NUL) and the samples of a piece.
    this.text = allocate(core, 16);
    this.piece = allocate(core, 4 * PIECE);
    this.fed = 0;
    this.tokens = 0;
    this.startTime = 0;
  }

  // Decodes the next samples of the stream (any length) and returns the
  // events they completed, in order.
  feed(samples) {
    if (!this.handle) throw new Error("the receiver is closed");
    const events = [];
    for (let done = 0; done < samples.length; done += PIECE) {
      const piece = samples.subarray(done, done + PIECE);
      this.core.HEAPF32.set(piece, this.piece / 4);
      this.fed += piece.length;
      let status = this.core._QEL_DecodeAudioBuffer(this.piece, piece.length, this.handle);
      while (status !== NEED_MORE_AUDIO) {
        events.push(this.event(status));
        status = this.core._QEL_DecodeAudioBuffer(0, 0, this.handle);
      }
    }
    return events;
  }

  // Forgets the stream so far.
  reset() {
    if (!this.handle) throw new Error("the receiver is closed");
    this.core._QEL_Destroy(this.handle);
    this.handle = 0;
    this.handle = openEngine(this.core, this.mode, this.rate, PIECE);
    this.fed = 0;
    this.tokens = 0;
  }

  close() {
    if (!this.handle) return;
    this.core._QEL_Destroy(this.handle);
    this.core._free(this.text);
    this.core._free(this.piece);
    this.handle = 0;
  }

  event(status) {
    const time = this.fed / this.rate;
    if (status === START_FOUND) {
      this.tokens = 0;
      this.startTime = time;
      return { type: "start", time };
    }
    if (status === MESSAGE_COMPLETE) return this.message();
    this.tokens += 1;
    return { type: "token", position: this.tokens, token: status, symbol: ALPHABET[status], time };
  }

  message() {
    const { core, handle } = this;
    const result = core._QEL_GetDecodedData(this.text, handle);
    const heard = core._QEL_GetDecodedMode(handle);
    const confidence = core._QEL_GetConfidence(handle);
    return {
      type: "message",
      text: readAscii(core, this.text),
      ok: result === CHECK_AGREES,
      // NaN from the engine when no token was heard cleanly.
      confidence: Number.isFinite(confidence) ? confidence : 0,
      mode: HEARD_MODES[heard] ?? this.mode,
      time: this.startTime,
    };
  }
}

// The receiver library's C interface in the API's terms: its facts, its
// results as sentences, option structures filled from the API's options,
// and the Error for what it refuses.

import { readAscii, readFacts, withMemory, writeStruct } from "./wasm.js";

// The function that fills each option structure with the defaults.
const DEFAULTS = { QELR_Options: "_QELR_DefaultOptions", QELR_EncodeOptions: "_QELR_DefaultEncodeOptions" };

const inverse = (names) => Object.fromEntries(Object.entries(names).map(([name, number]) => [number, name]));

export class Library {
  constructor(core) {
    this.core = core;
    this.facts = Object.freeze(readFacts(core));
    // The library's numbers of the modes, by name, in the order of its table.
    this.modeNumbers = Object.fromEntries(this.facts.modes.map(({ name, number }) => [name, number]));
    this.modeNames = inverse(this.modeNumbers);
    this.eventTypes = inverse(this.facts.events);
    this.version = readAscii(core, core._QELR_GetVersion());
  }

  resultText(result) {
    return readAscii(this.core, this.core._QELR_ResultText(result));
  }

  // Runs use(pointer) on the option structure `name` (QELR_Options or
  // QELR_EncodeOptions) holding the library's defaults, and its size,
  // overridden by the API's `options` (camelCase names of its fields).
  withOptions(name, options, use) {
    const layout = this.facts.layouts[name];
    return withMemory(this.core, layout.size, (pointer) => {
      this.core[DEFAULTS[name]](pointer, layout.size);
      writeStruct(this.core, layout, pointer, options);
      return use(pointer);
    });
  }

  // The lowest tone and the highest frequency of `mode` at `rate` Hz for
  // the custom band in `options`.
  band(mode, rate, options) {
    const { core } = this;
    return this.withOptions("QELR_Options", options, (pointer) =>
      withMemory(core, 8, (out) => {
        core._QELR_Band(this.modeNumbers[mode], rate, pointer, out, out + 4);
        return Array.from(core.HEAPF32.subarray(out / 4, out / 4 + 2));
      }),
    );
  }

  // The bands a receiver of `mode` at `rate` Hz listens for (those the rate
  // carries), for the custom band in `options`.
  listenedBands(mode, rate, options) {
    const { core } = this;
    const capacity = this.facts.modes.length;
    return this.withOptions("QELR_Options", options, (pointer) =>
      withMemory(core, 4 * capacity, (out) => {
        const count = core._QELR_ListenedBands(this.modeNumbers[mode], rate, pointer, out, capacity);
        if (count < 0) throw this.refusal("receive", { ...options, mode, rate }, count);
        return Array.from(core.HEAP32.subarray(out / 4, out / 4 + count), (number) => this.modeNames[number]);
      }),
    );
  }

  // The Error for the library's refusal (`result`) to `action` (send,
  // receive) with the API's `options`.
  refusal(action, { mode, rate, ...others }, result) {
    const given = Object.entries(others)
      .filter(([, value]) => value !== undefined)
      .map(([name, value]) => `${name} ${JSON.stringify(value)}`);
    const said = given.length ? ` with ${given.join(", ")}` : "";
    let text = `cannot ${action} ${mode} at ${rate} Hz${said}: ${this.resultText(result)}`;
    if (result === this.facts.results.band) {
      const [lowest, highest] = this.band(mode, rate, others).map(Math.round);
      text += ` (they span ${lowest} to ${highest} Hz, and ${rate} Hz carries up to ${rate / 2})`;
    }
    return new Error(text);
  }
}

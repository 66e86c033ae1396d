// QelCoreLib in JavaScript: nine-symbol texts to audio and back, through the
// receiver library compiled to WebAssembly. Runs in a page, a Worker and
// Node.js.
//
//   import { load } from "qelcore";
//   const qel = await load();
//   const samples = qel.encode("123456789", { mode: "audible", rate: 48000 });
//   const receiver = new qel.Receiver({ mode: "all", rate: 48000 });
//   for (const event of receiver.feed(samples)) ...

import createQelCore from "../dist/qelcore.mjs";
import { ENCODE_OPTIONS, RECEIVER_OPTIONS, checkOptions, checkText } from "./checks.js";
import { Library } from "./library.js";
import { bindReceiver } from "./receiver.js";
import { withMemory, writeAscii } from "./wasm.js";

// Loads the module; every object of the API returned shares that instance.
export async function load() {
  const library = new Library(await createQelCore());
  const { facts } = library;
  const { sendMode, listenMode, rate } = facts.defaults;
  return Object.freeze({
    version: library.version,
    ALPHABET: facts.alphabet,
    SYMBOLS: facts.symbols,
    MODES: Object.freeze({ ...library.modeNumbers }),
    BANDS: Object.freeze(Object.fromEntries(facts.modes.map(({ name, heard }) => [name, Object.freeze([...heard])]))),
    DEFAULTS: Object.freeze({ sendMode, listenMode, rate }),
    MAX_DRIFT: facts.limits.maxDrift,
    INPUT_RATES: Object.freeze({ ...facts.inputRates }),
    encode: (text, options) => encode(library, text, options),
    listenedBands: (options = {}) => {
      checkOptions(options, RECEIVER_OPTIONS, facts);
      const { mode = facts.defaults.listenMode, rate = facts.defaults.rate } = options;
      return library.listenedBands(mode, rate, options);
    },
    Receiver: bindReceiver(library),
  });
}

// The mono samples of the message for `text` in `mode` at `rate` Hz.
function encode(library, text, options = {}) {
  const { core, facts } = library;
  checkText(text, facts);
  checkOptions(options, ENCODE_OPTIONS, facts);
  const { mode = facts.defaults.sendMode, rate = facts.defaults.rate } = options;
  return library.withOptions("QELR_EncodeOptions", options, (settings) =>
    withMemory(core, text.length + 1, (textPointer) => {
      writeAscii(core, textPointer, text);
      // Asked with no buffer, the library tells the message's size.
      const call = (samples, capacity) =>
        Number(core._QELR_Encode(textPointer, library.modeNumbers[mode], rate, settings, samples, BigInt(capacity)));
      const count = call(0, 0);
      if (count < 0) throw library.refusal("send", { ...options, mode, rate }, count);
      return withMemory(core, Float32Array.BYTES_PER_ELEMENT * count, (samples) => {
        const written = call(samples, count);
        if (written !== count) throw new Error(`the encoder wrote ${written} of ${count} samples`);
        return core.HEAPF32.slice(samples / 4, samples / 4 + count);
      });
    }),
  );
}

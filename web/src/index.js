// QelCoreLib in JavaScript: nine-symbol texts to audio and back, through the
// engine compiled to WebAssembly. Runs in a page, a Worker and Node.js.
//
//   import { load } from "qelcore";
//   const qel = await load();
//   const samples = qel.encode("123456789", { mode: "audible", rate: 48000 });
//   const receiver = new qel.Receiver({ mode: "all", rate: 48000 });
//   for (const event of receiver.feed(samples)) ...

import createQelCore from "../dist/qelcore.mjs";
import { openEngine, readAscii, withMemory, writeAscii } from "./engine.js";
import { checkCustomBand, checkMode, checkRate, checkText } from "./plan.js";
import { bindReceiver } from "./receiver.js";

export { ALPHABET, HEARD_MODES, MODES, RATES } from "./plan.js";

// Loads the engine; every object of the API returned shares that instance.
export async function load() {
  const core = await createQelCore();
  return Object.freeze({
    version: readAscii(core, core._QEL_GetVersion()),
    encode: (text, options) => encode(core, text, options),
    setCustomBaseFrequency: (frequency, separation) => setCustomBaseFrequency(core, frequency, separation),
    Receiver: bindReceiver(core),
  });
}

// The mono samples of the message for `text` in `mode` at `rate` Hz.
function encode(core, text, { mode = "audible", rate = 48000 } = {}) {
  checkText(text);
  checkMode(mode);
  checkRate(rate, mode);
  // A buffer of ten seconds, the longest message, hands it out in one piece.
  const handle = openEngine(core, mode, rate, rate * 10);
  try {
    if (mode === "custom") {
      checkCustomBand(core._QEL_GetDecodingBeginFreq(handle), core._QEL_GetDecodingEndFreq(handle), rate);
    }
    const count = withMemory(core, text.length + 1, (pointer) => {
      writeAscii(core, pointer, text);
      return core._QEL_EncodeDataToAudioBuffer(pointer, text.length, 0, 0, 0, handle);
    });
    if (count < 0) throw new Error(`the engine refused the text ${JSON.stringify(text)}`);
    return withMemory(core, 4 * count, (pointer) => readSamples(core, handle, pointer, count));
  } finally {
    core._QEL_Destroy(handle);
  }
}

// The custom mode's tones for every engine of this instance: the lowest at
// the analysis bin nearest `frequency` Hz, 3 * (separation + 2) bins of a
// 2048-point window at 44100 Hz apart. Receivers made before keep their tones.
function setCustomBaseFrequency(core, frequency, separation = 1) {
  if (!(Number.isFinite(frequency) && frequency > 0)) {
    throw new Error(`the custom base frequency must be a positive number of Hz, not ${JSON.stringify(frequency)}`);
  }
  if (!(Number.isInteger(separation) && separation >= -1)) {
    throw new Error(`the custom separation must be an integer of -1 or more, not ${JSON.stringify(separation)}`);
  }
  core._QEL_SetCustomBaseFreq(frequency, separation, 0);
}

function readSamples(core, handle, pointer, count) {
  const samples = new Float32Array(count);
  for (let filled = 0; filled < count; ) {
    const got = core._QEL_GetEncodedAudioBuffer(pointer, handle);
    if (got <= 0) throw new Error("the engine handed out fewer samples than it synthesised");
    samples.set(core.HEAPF32.subarray(pointer / 4, pointer / 4 + got), filled);
    filled += got;
  }
  return samples;
}

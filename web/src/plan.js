// What the engine accepts: alphabet, modes and sampling rates, checked
// before any call so that a bad argument is named in a JavaScript Error.

export const ALPHABET = "0123456789abcdefghijklmnopqrstuv";
export const SYMBOLS = 9;
const ALPHABET_TEXT = "digits 0-9 and letters a-v, case-insensitive";

// Public mode names and the engine's numbers for them (QEL_MODE).
export const MODES = Object.freeze({ audible: 2, nonaudible: 3, compression: 4, all: 5, custom: 6 });
// Names of the plans the decoder reports, in its own numbering.
export const HEARD_MODES = Object.freeze(["audible", "nonaudible", "compression", "custom"]);
// Rates with their own analysis window; any other would leave the tones
// unresolved.
export const RATES = Object.freeze([48000, 44100, 22050, 11050]);
// Highest frequency each built-in mode sends or listens to, Hz (tone 8 plus
// the largest position shift); the rate must leave it below Nyquist. Custom
// tones are checked against the engine's own band.
const BAND_TOP = { audible: 9850, nonaudible: 20050, compression: 15650, all: 20050 };

export function checkText(text) {
  if (typeof text !== "string") throw new TypeError(`the text must be a string, not ${typeof text}`);
  if (text.length !== SYMBOLS) {
    throw new Error(`the text has ${text.length} symbols; a message holds exactly ${SYMBOLS} (${ALPHABET_TEXT})`);
  }
  for (let i = 0; i < text.length; ++i) {
    if (!ALPHABET.includes(text[i].toLowerCase())) {
      throw new Error(`symbol ${JSON.stringify(text[i])} at position ${i + 1} is outside the alphabet (${ALPHABET_TEXT})`);
    }
  }
  return text;
}

export function checkMode(mode) {
  if (!Object.hasOwn(MODES, mode)) {
    throw new Error(`unknown mode ${JSON.stringify(mode)}; choose one of ${Object.keys(MODES).join(", ")}`);
  }
  return mode;
}

export function checkRate(rate, mode) {
  if (!RATES.includes(rate)) {
    throw new Error(`sampling rate ${JSON.stringify(rate)} is not served; use one of ${RATES.join(", ")} Hz`);
  }
  const top = BAND_TOP[mode];
  if (top !== undefined && top >= rate / 2) {
    throw new Error(`${mode} mode reaches ${top} Hz, which a rate of ${rate} Hz cannot carry (its limit is ${rate / 2} Hz)`);
  }
  return rate;
}

// Fails unless the custom tones, from `low` to `high` Hz as the engine
// reports them, lie within what `rate` carries.
export function checkCustomBand(low, high, rate) {
  if (!(low > 0 && high < rate / 2)) {
    throw new Error(
      `the custom tones span ${Math.round(low)} to ${Math.round(high)} Hz, outside what ${rate} Hz carries ` +
        `(0 to ${rate / 2} Hz)`,
    );
  }
}

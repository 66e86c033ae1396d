// The API's arguments, checked before any call into the library so that a
// bad one is named in a JavaScript Error. The alphabet, the modes and the
// limits come from the library's facts (QELR_Facts); which rates and bands a
// mode can use the library answers itself.

export const ENCODE_OPTIONS = ["mode", "rate", "customBase", "customSeparation"];
export const RECEIVER_OPTIONS = ["mode", "rate", "maxDrift", "fast", "customBase", "customSeparation"];

// The modes the fast path serves: "audible and all".
const fastModes = (facts) =>
  facts.modes
    .filter(({ fast }) => fast)
    .map(({ name }) => name)
    .join(" and ");

const show = (value) => (typeof value === "string" ? JSON.stringify(value) : String(value));

// Each option's check: what is wrong with `value`, or "" when nothing is.
const CHECKS = {
  mode: (value, facts) =>
    facts.modes.some(({ name }) => name === value)
      ? ""
      : `unknown mode ${show(value)}; choose one of ${facts.modes.map(({ name }) => name).join(", ")}`,
  rate: (value) =>
    Number.isInteger(value) && value > 0 ? "" : `sampling rate ${show(value)} is not a whole number of Hz`,
  maxDrift: (value, facts) =>
    typeof value === "number" && value >= 0 && value <= facts.limits.maxDrift
      ? ""
      : `maxDrift ${show(value)} is outside the search: give how far from 1 the sender clock ratios searched reach, ` +
        `0 (the nominal clock alone) to ${facts.limits.maxDrift}`,
  fast: (value, facts) =>
    typeof value === "boolean"
      ? ""
      : `fast must be true or false (left out: on for the ${fastModes(facts)} modes), not ${show(value)}`,
  customBase: (value) =>
    Number.isFinite(value) && value > 0 ? "" : `customBase must be a positive number of Hz, not ${show(value)}`,
  customSeparation: (value, facts) =>
    Number.isInteger(value) && value >= facts.limits.minCustomSeparation
      ? ""
      : `customSeparation must be an integer of ${facts.limits.minCustomSeparation} or more, not ${show(value)}`,
};

// Fails on a name outside `names` or a value its check refuses; values left
// undefined take the library's defaults.
export function checkOptions(options, names, facts) {
  if (typeof options !== "object" || options === null) {
    throw new TypeError(`the options must be an object, not ${show(options)}`);
  }
  for (const [name, value] of Object.entries(options)) {
    if (!names.includes(name)) throw new Error(`unknown option ${show(name)}; the options are ${names.join(", ")}`);
    const wrong = value === undefined ? "" : CHECKS[name](value, facts);
    if (wrong) throw new Error(wrong);
  }
  return options;
}

// Fails unless `text` holds exactly the symbols of a message.
export function checkText(text, facts) {
  if (typeof text !== "string") throw new TypeError(`the text must be a string, not ${typeof text}`);
  const alphabet = `${facts.alphabet} (case-insensitive)`;
  if (text.length !== facts.symbols) {
    throw new Error(
      `the text has ${text.length} symbols; a message holds exactly ${facts.symbols} of ${alphabet}, ` +
        "the length every receiver reads",
    );
  }
  for (let i = 0; i < text.length; ++i) {
    if (!facts.alphabet.includes(text[i].toLowerCase())) {
      throw new Error(`symbol ${show(text[i])} at position ${i + 1} is outside the alphabet ${alphabet}`);
    }
  }
  return text;
}
